// `s3cev40 run --flash FILE`: the board boots from the boot flash holding
// FILE; a file that does not fit, or is not there, is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kFlash = S3CEV40_BINARY_DIR "/probes/flash_boot.bin";

TEST(FlashOption, TheBoardBootsFromTheFlashFile) {
  const std::string trace = ::testing::TempDir() + "flash_boot.trace";
  const CommandResult r =
      run_command(board_run(kImage, "--flash " + kFlash + " --for 20ms --no-stdin --trace-io " + trace));
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The file's first instructions read the memory controller at its reset
  // values, from the flash (PC under 0x100), with no boot ROM before them.
  EXPECT_NE(text.find("R 0x01C80000 memctl.BWSCON 0x00000002 4 0x00000028"), std::string::npos)
      << text.substr(0, 400);
  EXPECT_EQ(text.find("W 0x01C80000"), std::string::npos)
      << "the boot ROM programs BWSCON; the file does not";
  std::remove(trace.c_str());
}

TEST(FlashOption, AFileThatDoesNotFitOrIsMissingIsRefused) {
  const std::string big = ::testing::TempDir() + "flash_big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    out << std::string((2u << 20) + 1, '\xFF');
  }
  const struct {
    std::string args, says;
  } cases[] = {
      {"--flash " + big, "do not fit in the board's 2 MB boot flash"},
      {"--flash /nonexistent/flash.bin", "/nonexistent/flash.bin"},
  };
  for (const auto& c : cases) {
    const CommandResult r = run_command(board_run(kImage, c.args + " --for 10ms --no-stdin"));
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
  std::remove(big.c_str());
}

}  // namespace
}  // namespace s3cev40::testing
