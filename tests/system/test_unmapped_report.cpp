// A firmware whose pointer runs away where nothing is mapped: one line for
// the gap it runs through, and the count of all its accesses at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "board/board.hpp"
#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";

TEST(UnmappedReport, ARunawayLoopIsOneLineAndACountAtTheEnd) {
  // Where the dialogue first reads a number: ldr r0, =0x30000000 ; str r0, [r0], #4 ; b .-4
  Board b;
  b.load_elf(kImage);
  const std::string patch = ::testing::TempDir() + "runaway-" + std::to_string(getpid()) + ".bin";
  const std::uint32_t code[] = {0xE59F0008, 0xE4800004, 0xEAFFFFFD, 0, 0x30000000};
  std::ofstream(patch, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
  char addr[32], store_pc[32];
  std::snprintf(addr, sizeof addr, "0x%08X", b.symbol("uart0_getint"));
  std::snprintf(store_pc, sizeof store_pc, "0x%08X", b.symbol("uart0_getint") + 4);
  const CommandResult r = run_command(
      board_run(kImage, "--media " + kMedia + " --no-stdin --for 3s --load " + patch + "@" + addr));
  std::remove(patch.c_str());
  EXPECT_EQ(r.status, 0) << r.output;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = r.output.find("where nothing is mapped (pc", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 1u) << r.output;
  EXPECT_NE(r.output.find("write of 0x30000000 to 0x30000000, where nothing is mapped (pc " +
                          std::string(store_pc) + ")"),
            std::string::npos)
      << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.output, m,
      std::regex("s3cev40: ([0-9]+) accesses where nothing is mapped in all \\(1 reported\\)\n$")))
      << r.output;
  EXPECT_GT(std::stoull(m[1]), 100000u) << "a second of the loop";
}

}  // namespace
}  // namespace s3cev40::testing
