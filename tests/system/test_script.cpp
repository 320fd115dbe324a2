// Scenario scripts (`run --script`): the jukebox example in the repository
// passes; scripts that fail, or cannot be read, say which line and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";

// Runs a script from `dir` (the current directory of the run), bounded in time.
CommandResult run_script(const std::string& script, const std::string& dir, const std::string& extra = "") {
  return run_command("cd " + quoted(dir) + " && timeout 300 " +
                     board_run(kImage, "--media " + quoted(kMedia) + " --script " + quoted(script) + " " + extra));
}

std::string fresh_dir(const std::string& name) {
  const fs::path d = fs::path(::testing::TempDir()) / ("script-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d.string();
}

TEST(Script, TheJukeboxExamplePasses) {
  const auto r = run_script(S3CEV40_SOURCE_DIR "/examples/jukebox.script", fresh_dir("example"));
  EXPECT_EQ(r.status, 0) << r.output;
  // One line at the end, the count of its steps.
  EXPECT_EQ(r.output.find("jukebox.script:"), r.output.rfind("jukebox.script: ")) << r.output;
  const std::string last = " passed, 0 failed\n";
  EXPECT_EQ(r.output.rfind(last), r.output.size() - last.size()) << r.output;
}

// The screen that differs from an expected picture: beside the picture, or
// in --script-output's directory; never in the current directory.
TEST(Script, ADifferingScreenIsWrittenBesideItsPictureOrIntoTheOutputDirectory) {
  const std::string dir = fresh_dir("actual"), cwd = fresh_dir("actual-cwd"), out = fresh_dir("actual-out");
  fs::create_directories(dir + "/pictures");
  fs::copy_file(S3CEV40_SOURCE_DIR "/examples/jukebox/menu.png", dir + "/pictures/menu.png");
  const std::string script = dir + "/screen.script";
  std::ofstream(script) << "after 1s\nscreenshot shot.png\nexpect-screen pictures/menu.png within 10ms\n";
  for (const bool with_output : {false, true}) {
    SCOPED_TRACE(with_output ? "--script-output" : "by default");
    const auto r = run_script(script, cwd, with_output ? "--script-output " + quoted(out) : "");
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string actual = with_output ? out + "/menu.actual.png" : dir + "/pictures/menu.actual.png";
    EXPECT_NE(r.output.find("(the screen is in " + actual + ")"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(actual));
    EXPECT_TRUE(fs::exists(with_output ? out + "/shot.png" : cwd + "/shot.png")) << "the screenshot step's file";
    EXPECT_NE(r.output.find("screen.script: 2 passed, 1 failed\n"), std::string::npos) << r.output;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(cwd), fs::directory_iterator()), 1) << "only the screenshot here";
  // A screenshot step that cannot be written stops the script before the run.
  std::ofstream(script) << "after 1s\nscreenshot /nonexistent/shot.png\n";
  const auto r = run_script(script, cwd);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("screen.script:2: screenshot: /nonexistent/shot.png: no directory"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << r.output;
}

struct Failing {
  const char* name;
  const char* script;  // lines of the script
  const char* extra;   // more run options
  int status;
  const char* message;  // what follows "NAME.script:LINE: " (LINE in the text)
};

const std::string kMenu = S3CEV40_SOURCE_DIR "/examples/jukebox/menu.png";

const Failing kFailing[] = {
    {"console_text", "timeout 2s\nexpect \"Tarn Firmware\"\nexpect \"no such text\" within 1s\n", "", 1,
     ":3: expected \"no such text\" on the console within 1.000000s"},
    {"console_trigger", "on \"  - Dia: \" type \"15\\r\"\n\non \"  - Lunes: \" within 200ms type \"1\\r\"\n", "", 1,
     ":3: \"  - Lunes: \" did not appear on the console within 0.200000s"},
    {"screen", "# the menu is not up during the dialogue\nafter 1s\nexpect-screen MENU 10 10 within 100ms\n", "", 1,
     ":3: the screen is not "},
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

void PrintTo(const Failing& f, std::ostream* os) { *os << f.name; }

class FailingScript : public ::testing::TestWithParam<Failing> {};

TEST_P(FailingScript, ReportsItsLine) {
  const Failing& f = GetParam();
  const std::string dir = fresh_dir(f.name);
  const std::string path = dir + "/" + f.name + ".script";
  std::string text = f.script;
  // The picture beside the script, where the screen that differs goes too.
  fs::copy_file(kMenu, dir + "/menu.png");
  if (const auto at = text.find("MENU"); at != std::string::npos) text.replace(at, 4, "menu.png");
  std::ofstream(path) << text;
  const auto r = run_script(path, dir, f.extra);
  EXPECT_EQ(r.status, f.status) << r.output;
  EXPECT_NE(r.output.find(path + f.message), std::string::npos) << "expected " << path << f.message << "\n"
                                                                 << r.output;
  if (f.status == 1) {
    EXPECT_NE(r.output.find(" passed, 1 failed"), std::string::npos) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingScript, ::testing::ValuesIn(kFailing),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3cev40::testing
