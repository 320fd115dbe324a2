// `s3cev40 run --eeprom FILE`: the serial EEPROM's contents come from FILE
// and go back to it when the run changed them; a file of another size is
// refused. The probe tests/probes/iic_eeprom.S writes the EEPROM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

const std::string kJukebox = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kProbe = S3CEV40_BINARY_DIR "/probes/iic_eeprom.elf";

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// What the probe writes over whatever the EEPROM held.
std::vector<std::uint8_t> probe_writes(std::vector<std::uint8_t> e) {
  e[0x000] = 0x11, e[0x001] = 0x22, e[0x123] = 0x5A, e[0x1FF] = 0xEE;
  const std::uint8_t page_10[] = {0x05, 0x06}, page_1c[] = {0x01, 0x02, 0x03, 0x04};
  for (int i = 0; i < 2; ++i) e[0x10 + i] = page_10[i];
  for (int i = 0; i < 4; ++i) e[0x1C + i] = page_1c[i];
  for (int i = 0; i < 16; ++i) e[0x40 + i] = static_cast<std::uint8_t>(i < 2 ? 0x20 + i : 0x10 + i);
  return e;
}

TEST(EepromOption, ContentsComeFromTheFileAndGoBackWhenChanged) {
  const std::string file = ::testing::TempDir() + "eeprom_round_trip.bin";
  std::remove(file.c_str());
  const std::string args = " --eeprom " + file + " --for 500ms --no-stdin";

  // A run that leaves the EEPROM alone writes nothing.
  CommandResult r = run_command(board_run(kJukebox, args));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(exists(file)) << "the jukebox does not use the EEPROM: no file";

  // No file: erased; the probe's writes go to a new file.
  r = run_command(board_run(kProbe, args));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(file), probe_writes(std::vector<std::uint8_t>(512, 0xFF)));

  // A file: loaded, the probe's writes over it, written back.
  std::vector<std::uint8_t> before(512);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i * 7);
  write_file(file, before);
  r = run_command(board_run(kProbe, args));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(file), probe_writes(before));

  // The same writes again change nothing: the file is not written (a new
  // file would be put in place of this one, another inode).
  struct stat before_run {};
  ASSERT_EQ(::stat(file.c_str(), &before_run), 0);
  r = run_command(board_run(kProbe, args));
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat after_run {};
  ASSERT_EQ(::stat(file.c_str(), &after_run), 0);
  EXPECT_EQ(after_run.st_ino, before_run.st_ino) << "written again";
  EXPECT_EQ(read_file(file), probe_writes(before));
  std::remove(file.c_str());
}

// A recording holds the contents the run started from (the run writes the
// file back, so the file could not be given again): its replay needs no
// file, and one given to it is left as it is.
TEST(EepromOption, ARecordedRunReplaysWithoutTheFileAndLeavesIt) {
  const std::string file = ::testing::TempDir() + "eeprom_recorded.bin",
                    rec = ::testing::TempDir() + "eeprom_recorded.rec";
  std::vector<std::uint8_t> before(512);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i * 5);
  write_file(file, before);
  CommandResult r =
      run_command(board_run(kProbe, " --eeprom " + file + " --for 500ms --no-stdin --record " + rec));
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(read_file(file), probe_writes(before));
  r = run_command(board_run(kProbe, " --no-stdin --replay " + rec));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("reproduced to its end"), std::string::npos) << r.output;
  write_file(file, before);
  r = run_command(board_run(kProbe, " --eeprom " + file + " --no-stdin --replay " + rec));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(file), before) << "a replay writes nothing back";
  std::remove(file.c_str());
  std::remove(rec.c_str());
}

TEST(EepromOption, AFileOfTheWrongSizeOrAStateIsRefused) {
  const std::string small = ::testing::TempDir() + "eeprom_small.bin";
  const std::string state = ::testing::TempDir() + "eeprom_option.state";
  write_file(small, std::vector<std::uint8_t>(100, 0x42));
  CommandResult r = run_command(board_run(kJukebox, "--for 10ms --no-stdin --save-state 5ms:" + state));
  ASSERT_EQ(r.status, 0) << r.output;
  const struct {
    std::string args, says;
  } cases[] = {
      {"--eeprom " + small, small + ": 100 bytes; the board's 24C04 EEPROM holds exactly 512"},
      {"--eeprom " + small + " --load-state " + state, "a run from --load-state has its state's contents"},
      {"--eeprom /nonexistent/dir/eeprom.bin", "/nonexistent/dir"},
  };
  for (const auto& c : cases) {
    r = run_command(board_run(kJukebox, c.args + " --for 10ms --no-stdin"));
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
  EXPECT_EQ(read_file(small), std::vector<std::uint8_t>(100, 0x42)) << "left as it was";
  std::remove(small.c_str());
  std::remove(state.c_str());
}

}  // namespace
}  // namespace s3cev40::testing
