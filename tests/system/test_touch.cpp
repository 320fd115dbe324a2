// The touch panel from the command line: `--touch` options and the `touch`
// steps of scenario scripts, against a probe that reads the panel through
// the ADC and writes "T xxx yyy" (pen down, the codes in hex), "M xxx yyy"
// (moved) and "U" (pen up) on the console.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

const std::string kEcho = S3CEV40_PROBES_DIR "/input_echo.elf";

// A run that hangs is killed by timeout after 60 seconds and exits with 124, so it fails the
// callers' status checks instead of blocking the suite.
CommandResult run_echo(const std::string& options) {
  return run_command("timeout 60 " + board_run(kEcho, "--no-stdin " + options));
}

// The process id in the name keeps test processes running at once apart. Within one process the
// same name gives the same path, so a later call overwrites the file; the caller removes it.
std::string script_file(const std::string& name, const std::string& text) {
  const std::string path =
      ::testing::TempDir() + "touch-" + name + "-" + std::to_string(::getpid()) + ".script";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a run opens it.
  std::ofstream(path) << text;
  return path;
}

// (160, 120) gives the codes 0x200, 0x200; (10, 20) 0x05c, 0x0a5; (319, 239) 0x3bd, 0x39c.
TEST(TouchPanel, TouchOptionsTouchAtTheirTimesAndPlaces) {
  const CommandResult r =
      run_echo("--touch 160,120@10ms --touch 10,20@200ms+50ms --touch 319,239@400ms --for 600ms");
  EXPECT_EQ(r.status, 0) << r.output;
  // One contiguous match: each pen-up must come before the next touch, with no move line between.
  // The last touch starts at 400ms, so its release has to fall within the remaining 200ms.
  EXPECT_NE(r.output.find("T 200 200\r\nU\r\nT 05c 0a5\r\nU\r\nT 3bd 39c\r\nU\r\n"), std::string::npos)
      << r.output;
}

TEST(TouchPanel, ScriptStepsTouchHoldDragAndRelease) {
  // The second touch comes while the first is still held, so the probe must report a move (M) and
  // not a new pen-down (T).
  const std::string path = script_file("steps",
                                       "at 10ms touch 160 120\n"
                                       "expect \"T 200 200\" within 50ms\n"
                                       "expect \"U\" within 200ms\n"
                                       "after 50ms touch 10 20 hold\n"
                                       "expect \"T 05c 0a5\" within 50ms\n"
                                       "after 300ms touch 319 239 hold\n"
                                       "expect \"M 3bd 39c\" within 50ms\n"
                                       "touch-release\n"
                                       "expect \"U\" within 50ms\n");
  // No --for here: the run has to end by itself once the script is done, or timeout's status fails
  // the check below.
  const CommandResult r = run_echo("--script " + quoted(path));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("U\r\nU"), std::string::npos) << "held: no pen-up before the release\n" << r.output;
  std::filesystem::remove(path);
}

TEST(TouchPanel, BadTouchesAreRefused) {
  const struct {
    std::string options;
    std::string message;
  } cases[] = {
      {"--touch 320,0@1s", "no point '320,0' in '320,0@1s' (x from 0 to 319, y from 0 to 239: LCD pixels)"},
      {"--touch 0,240@1s", "no point '0,240'"},
      {"--touch -1,5@1s", "no point '-1,5'"},
      {"--touch 5@1s", "expected X,Y@TIME or X,Y@TIME+HOLD"},
      {"--touch 1,2", "expected X,Y@TIME or X,Y@TIME+HOLD"},
      {"--touch 1,2@soon", "not a time: 'soon'"},
      {"--touch 1,2@1s+0", "not a hold duration"},
  };
  for (const auto& c : cases) {
    const CommandResult r = run_echo(c.options);
    // An option accepted by mistake would start a run with no time limit, and timeout would end it
    // with 124, not 2.
    EXPECT_EQ(r.status, 2) << c.options << ":\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.options << ":\n" << r.output;
  }
  // The first element spells out its pair type because the list's element type is deduced from it;
  // the bare braces after it convert to that type.
  for (const auto& [step, message] :
       {std::pair<std::string, std::string>{"touch 320 0", "not an x (LCD pixels) from 0 to 319: '320'"},
        {"touch 5", "missing a y (LCD pixels)"},
        {"touch 5 6 for soon", "not a duration: 'soon'"},
        {"touch-release now", "unexpected 'now'"}}) {
    const std::string path = script_file("bad", step + "\n");
    const CommandResult r = run_echo("--script " + quoted(path));
    EXPECT_EQ(r.status, 2) << step << ":\n" << r.output;
    EXPECT_NE(r.output.find(path + ":1: " + message), std::string::npos) << step << ":\n" << r.output;
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace s3cev40::testing
