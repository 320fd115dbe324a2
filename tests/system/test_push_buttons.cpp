// The push-buttons from the command line: `--button` options and the
// `button` step of scenario scripts, against a probe that writes "1" or "2"
// on the console for each falling edge of PG6 or PG7.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

// Each test runs the board as a child process through run_echo and judges it by exit status and
// captured text. Timed presses come either from command-line options or from a temporary script
// written by script_file. Tests that count or order presses turn contact bounce off, since a
// bouncing contact gives several edges for one press.
const std::string kEcho = S3CEV40_PROBES_DIR "/button_echo.elf";

CommandResult run_echo(const std::string& options) {
  // A hung board is killed after 60 seconds; timeout then exits with 124, which fails the status
  // checks instead of stalling the suite.
  return run_command("timeout 60 " + board_run(kEcho, "--no-stdin " + options));
}

// The process id in the name keeps concurrent test processes from overwriting each other's
// scripts. The caller removes the file.
std::string script_file(const std::string& name, const std::string& text) {
  const std::string path =
      ::testing::TempDir() + "buttons-" + name + "-" + std::to_string(::getpid()) + ".script";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and
  // closed before the board opens the file.
  std::ofstream(path) << text;
  return path;
}

TEST(PushButtons, ButtonOptionsPressThemAtTheirTimes) {
  const CommandResult r =
      run_echo("--button-bounce off --button 1@10ms --button 2@200ms+50ms --button 1@400ms --for 600ms");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("121"), std::string::npos) << r.output;
  // The search alone would accept an extra edge: "1121" also contains "121", but has three 1s.
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '1'), 2) << r.output;
}

TEST(PushButtons, BounceIsOnByDefaultAndFollowsItsSeed) {
  const auto run = [](const std::string& seed) {
    return run_echo("--button 1@10ms " + seed + " --for 200ms");
  };
  const CommandResult a = run(""), b = run("--button-seed 1"), c = run("--button-seed 4");
  EXPECT_EQ(a.status, 0) << a.output;
  // Only one press is scheduled, so a second "1" can come only from bounce.
  EXPECT_GT(std::count(a.output.begin(), a.output.end(), '1'), 1) << "the contact bounced:\n" << a.output;
  EXPECT_EQ(a.output, b.output) << "seed 1 is the default";
  EXPECT_EQ(c.status, 0) << c.output;
}

TEST(PushButtons, ScriptStepsPressHoldAndRelease) {
  const std::string path = script_file("steps",
                                       "at 10ms button 1\n"
                                       "expect \"1\" within 50ms\n"
                                       "after 200ms button 2 for 30ms\n"
                                       "expect \"2\" within 50ms\n"
                                       "after 100ms button 1 hold\n"
                                       "expect \"1\" within 50ms\n"
                                       "button 1 release\n"
                                       "after 50ms\n");
  const CommandResult r = run_echo("--button-bounce off --script " + quoted(path));
  // The script's own expect steps check the echoes, so the exit status is the only thing asserted
  // here.
  EXPECT_EQ(r.status, 0) << r.output;
  std::filesystem::remove(path);
}

TEST(PushButtons, BadButtonsAreRefused) {
  struct Case {
    std::string options;
    std::string message;
    bool ours;  // refused by the option's own parser (status 2), else by the option library
  } cases[] = {
      {"--button 3@1s", "no button '3' in '3@1s' (buttons are 1 and 2)", true},
      {"--button 1", "expected BUTTON@TIME or BUTTON@TIME+HOLD", true},
      {"--button 1@", "not a time", true},
      {"--button 1@1s+0", "not a hold duration", true},
      {"--button-bounce maybe", "--button-bounce: maybe not in {on,off}", false},
  };
  for (const Case& c : cases) {
    const CommandResult r = run_echo(c.options);
    if (c.ours) {
      EXPECT_EQ(r.status, 2) << c.options << ":\n" << r.output;
    }
    // For options refused by the library, any nonzero status will do; the exact value is pinned
    // only for the parser's own errors.
    EXPECT_NE(r.status, 0) << c.options << ":\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.options << ":\n" << r.output;
  }
  const std::string path = script_file("bad", "button 0 for 1s\n");
  const CommandResult r = run_echo("--script " + quoted(path));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(path + ":1: no push-button '0' (buttons are 1 and 2)"), std::string::npos)
      << r.output;
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace s3cev40::testing
