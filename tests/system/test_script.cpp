// Scenario scripts (`run --script`): the jukebox example in the repository
// passes; scripts that fail, or cannot be read, say which line and why;
// several scripts run one after the other, and --junit reports them as a
// JUnit reader (junitparser, as CI systems read it) sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

// Writes small scenario scripts into temporary directories, runs the board program on them through
// the shell, and checks the exit status and the messages. Status 0 means the steps passed, 1 that
// a step failed or the run ended first, and 2 that a script or an option was refused before the
// firmware started. Each test begins with fresh_dir, so files left by an earlier run cannot make
// it pass. The JUnit tests go one stage further: a Python helper parses the written report and
// prints it as plain lines, which are compared as text.
const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";

// Runs a script from `dir` (the current directory of the run), bounded in time.
CommandResult run_script(const std::string& script, const std::string& dir, const std::string& extra = "") {
  // The cd decides where relative paths in a script end up, so `script` must be absolute or
  // relative to `dir`. timeout turns a hang into status 124, which no test expects. `extra` goes
  // to the shell as it is, so callers quote the paths in it.
  return run_command(
      "cd " + quoted(dir) + " && timeout 300 " +
      board_run(kImage, "--media " + quoted(kMedia) + " --script " + quoted(script) + " " + extra));
}

// Gives an empty directory, without a trailing slash, and wipes one of the same name first. The
// process id keeps test processes running side by side apart; within one process the names must
// differ, or a second call deletes the first one's files. Nothing removes the directory
// afterwards.
std::string fresh_dir(const std::string& name) {
  const fs::path d = fs::path(::testing::TempDir()) / ("script-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d.string();
}

TEST(Script, TheJukeboxExamplePasses) {
  // The script is named by its absolute path while the run's current directory is an empty one, so
  // the example must find its pictures without relying on where it is started.
  const auto r = run_script(S3CEV40_SOURCE_DIR "/examples/jukebox.script", fresh_dir("example"));
  EXPECT_EQ(r.status, 0) << r.output;
  // One line at the end, the count of its steps.
  EXPECT_EQ(r.output.find("jukebox.script:"), r.output.rfind("jukebox.script: ")) << r.output;
  const std::string last = " passed, 0 failed\n";
  // The last match starts exactly its own length before the end, which means the output ends with
  // this text.
  EXPECT_EQ(r.output.rfind(last), r.output.size() - last.size()) << r.output;
}

// The screen that differs from an expected picture: beside the picture, or
// in --script-output's directory; never in the current directory.
TEST(Script, ADifferingScreenIsWrittenBesideItsPictureOrIntoTheOutputDirectory) {
  // The pictures, the current directory and the output directory are kept apart, so the place
  // where a file turns up tells which rule put it there.
  const std::string dir = fresh_dir("actual"), cwd = fresh_dir("actual-cwd"), out = fresh_dir("actual-out");
  fs::create_directories(dir + "/pictures");
  // A copy, since the default is to write the differing screen beside the picture, which would
  // otherwise be in the source tree.
  fs::copy_file(S3CEV40_SOURCE_DIR "/examples/jukebox/menu.png", dir + "/pictures/menu.png");
  const std::string script = dir + "/screen.script";
  // One second after the start the menu is not up yet, so the third step must fail once its 10 ms
  // are over. The two steps before it pass, which gives the count of 2 passed, 1 failed.
  std::ofstream(script) << "after 1s\nscreenshot shot.png\nexpect-screen pictures/menu.png within 10ms\n";
  for (const bool with_output : {false, true}) {
    SCOPED_TRACE(with_output ? "--script-output" : "by default");
    const auto r = run_script(script, cwd, with_output ? "--script-output " + quoted(out) : "");
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string actual = with_output ? out + "/menu.actual.png" : dir + "/pictures/menu.actual.png";
    EXPECT_NE(r.output.find("(the screen is in " + actual + ")"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(actual));
    // Without --script-output a screenshot goes to the current directory, unlike the differing
    // screen; with the option both go to the same place.
    EXPECT_TRUE(fs::exists(with_output ? out + "/shot.png" : cwd + "/shot.png"))
        << "the screenshot step's file";
    EXPECT_NE(r.output.find("screen.script: 2 passed, 1 failed\n"), std::string::npos) << r.output;
  }
  // Counted after both passes: the one entry is shot.png from the first, and the second must have
  // added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(cwd), fs::directory_iterator()), 1)
      << "only the screenshot here";
  // A screenshot step that cannot be written stops the script before the run.
  std::ofstream(script) << "after 1s\nscreenshot /nonexistent/shot.png\n";
  const auto r = run_script(script, cwd);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("screen.script:2: screenshot: /nonexistent/shot.png: no directory"),
            std::string::npos)
      << r.output;
  // No banner in the output shows that the firmware was not started.
  EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << r.output;
}

// One script that must not pass. `name` also becomes the directory, the script's file name and the
// test's name, so it must be unique and made of letters, digits and underscores.
struct Failing {
  const char* name;
  const char* script;  // lines of the script
  const char* extra;   // more run options
  int status;
  const char* message;  // what follows "NAME.script:LINE: " (LINE in the text)
};

const std::string kMenu = S3CEV40_SOURCE_DIR "/examples/jukebox/menu.png";

// Rows with status 1 fail while running, rows with status 2 are refused on reading. Blank and
// comment lines count towards the line number: the LED step follows two empty lines and is
// reported as :3. A step's own `within` wins over `timeout`, so console_text reports 1.000000s and
// not 2. In run_ends_first the second step would need 5 s, but --for stops the run at 1 s.
const Failing kFailing[] = {
    {"console_text", "timeout 2s\nexpect \"Tarn Firmware\"\nexpect \"no such text\" within 1s\n", "", 1,
     ":3: expected \"no such text\" on the console within 1.000000s"},
    {"console_trigger", "on \"  - Dia: \" type \"15\\r\"\n\non \"  - Lunes: \" within 200ms type \"1\\r\"\n",
     "", 1, ":3: \"  - Lunes: \" did not appear on the console within 0.200000s"},
    {"screen", "# the menu is not up during the dialogue\nafter 1s\nexpect-screen MENU 10 10 within 100ms\n",
     "", 1, ":3: the screen is not "},
    {"led", "\n\nexpect-led right on within 50ms\n", "", 1,
     ":3: expected the right LED on within 0.050000s; it is off"},
    {"segments", "expect-segments 0x70 within 50ms\n", "", 1,
     ":1: expected the seven-segment latch at 0x70 within 0.050000s; it holds 0xFF"},
    {"run_ends_first", "after 100ms\nafter 5s\n", "--for 1s", 1, ":2: the run ended at "},
    {"bad_key", "timeout 1s\npress Z\n", "", 2, ":2: no key 'Z'"},
    {"unknown_step", "jump 3\n", "", 2, ":1: unknown step 'jump'"},
    {"bad_duration", "after soon\n", "", 2, ":1: not a duration: 'soon'"},
    {"open_quote", "expect \"Tarn\n", "", 2, ":1: a quoted text is not closed"},
    {"missing_picture", "expect-screen nowhere.png\n", "", 2, ":1: cannot read the picture"},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Failing. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Failing& f, std::ostream* os) { *os << f.name; }

class FailingScript : public ::testing::TestWithParam<Failing> {};

TEST_P(FailingScript, ReportsItsLine) {
  const Failing& f = GetParam();
  const std::string dir = fresh_dir(f.name);
  const std::string path = dir + "/" + f.name + ".script";
  std::string text = f.script;
  // The picture beside the script, where the screen that differs goes too.
  fs::copy_file(kMenu, dir + "/menu.png");
  // MENU stands for the picture's file name and is replaced once, 4 being its length; a row
  // without it is left as it is.
  if (const auto at = text.find("MENU"); at != std::string::npos) text.replace(at, 4, "menu.png");
  std::ofstream(path) << text;
  const auto r = run_script(path, dir, f.extra);
  EXPECT_EQ(r.status, f.status) << r.output;
  // The message starts with the script's path just as it was given on the command line, followed
  // by the line number.
  EXPECT_NE(r.output.find(path + f.message), std::string::npos) << "expected " << path << f.message << "\n"
                                                                << r.output;
  // A refused script runs no steps, so a count is expected of status 1 alone. It is always one
  // failure, because the steps after a failed one are not run.
  if (f.status == 1) {
    EXPECT_NE(r.output.find(" passed, 1 failed"), std::string::npos) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingScript, ::testing::ValuesIn(kFailing),
                         [](const auto& info) { return std::string(info.param.name); });

// The JUnit report as junitparser reads it: per suite its figures, per
// test case its time and result (with the first 60 characters of its message).
const char* const kReadJunit = R"(
import sys
from junitparser import JUnitXml
for s in JUnitXml.fromfile(sys.argv[1]):
    print('suite %s tests=%d failures=%d skipped=%d time=%.3f' % (s.name, s.tests, s.failures, s.skipped, s.time))
    for c in s:
        r = c.result
        what = ' '.join('%s %s' % (type(e).__name__, (e.message or '')[:60]) for e in r) or 'ok'
        print('  %s time=%.3f %s' % (c.name, c.time, what))
)";

// `file` is relative to `dir`, where the Python helper is written too. If the helper fails, the
// returned text matches no expected report, and the comparison then prints the reason.
std::string read_junit(const std::string& dir, const std::string& file) {
  std::ofstream(dir + "/read_junit.py") << kReadJunit;
  const auto r =
      run_command("/usr/bin/python3 " + quoted(dir + "/read_junit.py") + " " + quoted(dir + "/" + file));
  return r.status == 0 ? r.output : "junitparser failed: " + r.output;
}

// Asks the same interpreter that read_junit uses; another python3 on the PATH might not see the
// module.
bool have_junitparser() { return run_command("/usr/bin/python3 -c 'import junitparser'").status == 0; }

TEST(Script, SeveralRunOneAfterTheOtherAndJunitReportsEachStep) {
  if (!have_junitparser())
    GTEST_SKIP() << "junitparser is missing (scripts/setup.sh installs python3-junitparser)";
  const std::string dir = fresh_dir("junit");
  std::ofstream(dir + "/banner.script") << "expect \"Tarn Firmware\"   # the start-up banner\n"
                                           "after 250ms\n"
                                           "on \"  - Dia: \" type \"15\\r\"\n";
  std::ofstream(dir + "/wrong.script") << "timeout 300ms\n"
                                          "after 100ms\n"
                                          "\n"
                                          "expect \"<no & such>\"\n"
                                          "press 2\n";
  // The month prompt follows from the day typed by banner.script, so this passes only if the
  // scripts share one run and a failed script does not stop the next.
  std::ofstream(dir + "/month.script") << "on \"  - Mes: \" within 1s\n";
  const auto r = run_command("cd " + quoted(dir) + " && timeout 300 " +
                             board_run(kImage, "--media " + quoted(kMedia) +
                                                   " --script banner.script --script wrong.script"
                                                   " --script month.script --junit report.xml"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("wrong.script:4: expected \"<no & such>\" on the console within 0.300000s"),
            std::string::npos)
      << r.output;
  const std::string report = read_junit(dir, "report.xml");
  const std::string prefix = "suite banner tests=3 failures=0 skipped=0 time=";
  // A match at position 0 means the report starts with this. The suite's time is left out, as it
  // includes the start-up.
  ASSERT_EQ(report.rfind(prefix, 0), 0u) << report;
  // The first step waits for the banner: its time is the start-up's; the others are exact.
  const std::string rest = report.substr(report.find("  2: after 250ms"));
  EXPECT_EQ(rest.substr(0, rest.find("  3: ")), "  2: after 250ms time=0.250 ok\n") << report;
  // The suite's time is the sum of its steps, 0.100 + 0.300 + 0.000 = 0.400. The failure message
  // stops after "within" because the helper cuts it at 60 characters.
  EXPECT_NE(
      report.find(
          "suite wrong tests=3 failures=1 skipped=1 time=0.400\n"
          "  2: after 100ms time=0.100 ok\n"
          "  4: expect \"<no & such>\" time=0.300 Failure wrong.script:4: expected \"<no & such>\" on the "
          "console within\n"
          "  5: press 2 time=0.000 Skipped not run: an earlier step failed\n"
          "suite month tests=1 failures=0 skipped=0 time="),
      std::string::npos)
      << report;
}

TEST(Script, JunitTellsOfTheStepTheRunEndedInAndOfScriptsNeverStarted) {
  if (!have_junitparser())
    GTEST_SKIP() << "junitparser is missing (scripts/setup.sh installs python3-junitparser)";
  const std::string dir = fresh_dir("junit-cut");
  std::ofstream(dir + "/long.script") << "after 100ms\nafter 10s\nexpect \"x\"\n";
  std::ofstream(dir + "/later.script") << "expect \"y\"\n";
  const auto r = run_command(
      "cd " + quoted(dir) + " && " +
      board_run(kImage, "--media " + quoted(kMedia) +
                            " --for 1s --script long.script --script later.script --junit out.xml"));
  EXPECT_EQ(r.status, 1) << r.output;
  // The second step starts at 0.1 s and is cut off at 1 s, hence its 0.900. It counts as the
  // failure, while steps not reached are skipped, including those of a script that never started.
  // These times are virtual, so the whole report can be compared exactly.
  EXPECT_EQ(read_junit(dir, "out.xml"),
            "suite long tests=3 failures=1 skipped=1 time=1.000\n"
            "  1: after 100ms time=0.100 ok\n"
            "  2: after 10s time=0.900 Failure long.script:2: the run ended at 1.000000s before this step w\n"
            "  3: expect \"x\" time=0.000 Skipped not run: the run ended first\n"
            "suite later tests=1 failures=0 skipped=1 time=0.000\n"
            "  1: expect \"y\" time=0.000 Skipped not run: the run ended first\n");
}

TEST(Script, JunitNeedsAScriptAndAPlaceToGo) {
  const std::string dir = fresh_dir("junit-bad");
  // A script that would pass, so in the second run the status 2 can only come from the report's
  // path.
  std::ofstream(dir + "/ok.script") << "after 1ms\n";
  auto r = run_command(board_run(kImage, "--for 1s --junit " + quoted(dir + "/x.xml")));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--junit: needs a --script"), std::string::npos) << r.output;
  r = run_command(board_run(
      kImage, "--script " + quoted(dir + "/ok.script") + " --junit " + quoted(dir + "/no/such/dir/x.xml")));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--junit: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << "the run started";
  // Checking the topmost missing directory shows that no part of the path was created.
  EXPECT_FALSE(fs::exists(dir + "/no"));
}

}  // namespace
}  // namespace s3cev40::testing
