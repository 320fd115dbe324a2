// What `s3cev40 run` refuses before it runs: durations that are no durations,
// files too large for where they go, scripts without an end.
#include <gtest/gtest.h>

#include <unistd.h>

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
    const CommandResult r = run_command("timeout 20 " + board_run(kImage, "--media " + kMedia + " --no-stdin " + c.args));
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
  const CommandResult r =
      run_command("timeout 20 " + board_run(kImage, "--media " + kMedia + " --no-stdin --for 0 --screenshot 0:" +
                                                        quoted(shot)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << "no instruction ran:\n" << r.output;
  std::ifstream png(shot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << "the screenshot due at 0 is written";
  std::remove(shot.c_str());
}

}  // namespace
}  // namespace s3cev40::testing
