// What `s3cev40 run` refuses before it runs: durations that are no durations,
// files too large for where they go, scripts without an end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";

// Every duration option refuses what is no duration, with one clear line.
TEST(HostLimits, EveryDurationOptionRefusesWhatIsNoDuration) {
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--for ''", "--for: not a duration: ''"},
      {"--for 1e-400s", "--for: not a duration"},
      {"--for 1e-13s", "--for: not a duration"},
      {"--for -1s", "--for: not a duration"},
      {"--for nan", "--for: not a duration"},
      {"--for inf", "--for: not a duration"},
      {"--for 1e30s", "--for: not a duration"},
      {"--key 2@1e-400s", "not a time"},
      {"--key 2@", "not a time"},
      {"--key 2@1s+1e-400s", "not a hold duration"},
      {"--key 2@1s+0", "not a hold duration"},
      {"--screenshot 1e-400s:x.png", "not a time"},
      {"--screenshot -1s:x.png", "not a time"},
  };
  for (const Case& c : cases) {
    const CommandResult r =
        run_command("timeout 20 " + board_run(kImage, "--media " + kMedia + " --no-stdin " + c.args));
    EXPECT_EQ(r.status, 2) << c.args << ":\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ":\n" << r.output;
    EXPECT_LT(r.output.size(), 400u) << c.args << ":\n" << r.output;
  }
}

TEST(HostLimits, ForZeroStopsAtOnceWithItsOutputsComplete) {
  const std::string shot = ::testing::TempDir() + "for0-" + std::to_string(getpid()) + ".png";
  std::remove(shot.c_str());
  // Without a limit this run would wait for console input for ever; the test's
  // own timeout is the guard.
  const CommandResult r = run_command(
      "timeout 20 " +
      board_run(kImage, "--media " + kMedia + " --no-stdin --for 0 --screenshot 0:" + quoted(shot)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << "no instruction ran:\n" << r.output;
  std::ifstream png(shot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << "the screenshot due at 0 is written";
  std::remove(shot.c_str());
}

// Files with no end, or larger than where they go, are refused without being
// read further than that: one line naming the file, status 2.
TEST(HostLimits, EndlessOrOversizedInputFilesAreRefused) {
  const std::string dir = ::testing::TempDir() + "limits-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string long_line = dir + "/long-line.script", long_script = dir + "/long.script";
  std::ofstream(long_line) << "after 1s\n# " << std::string(5000, 'x') << "\nafter 1s\n";
  {
    std::ofstream out(long_script);
    for (int i = 0; i < 200000; ++i) out << "after 1ms\n";
  }
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--load /dev/zero@0x0C000000",
       "/dev/zero: more than 8388608 bytes do not fit in the 8388608 bytes from 0x0C000000 to the end of the "
       "board's SDRAM"},
      {"--load /dev/zero@0x0C7FFF00", "do not fit in the 256 bytes from 0x0C7FFF00"},
      {"--load " + quoted(dir) + "@0x0C000000", "is a directory"},
      {"--load " + quoted(long_line) + "@0x02000000", "0x02000000 is not in the board's SDRAM or SRAM"},
      {"--script /dev/zero", "--script: /dev/zero: larger than 1048576 bytes"},
      {"--script " + quoted(long_script), "long.script: larger than 1048576 bytes"},
      {"--script " + quoted(long_line), "long-line.script:2: a line of more than 4096 bytes"},
      {"--script " + quoted(dir), "cannot read it: a directory"},
  };
  for (const Case& c : cases) {
    const CommandResult r = run_command(
        "timeout 20 " + board_run(kImage, "--media " + kMedia + " --no-stdin --for 1s " + c.args));
    EXPECT_EQ(r.status, 2) << c.args << ":\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ":\n" << r.output;
    EXPECT_LT(r.output.size(), 400u) << c.args << ":\n" << r.output;
  }
  // The image itself: an endless one is no image.
  const CommandResult r = run_command("timeout 20 " + board_run("/dev/zero", "--no-stdin --for 1s"));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("/dev/zero: larger than 67108864 bytes, not an image"), std::string::npos)
      << r.output;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace s3cev40::testing
