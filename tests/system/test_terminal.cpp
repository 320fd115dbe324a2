// `s3cev40 run` at a terminal, as a user types at it: the console's keys and
// what it shows, the monitor behind Ctrl-A, the live view, the summary line.
// Each run is under a pseudo-terminal, paced to the wall clock as a person
// sees it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/command.hpp"
#include "system/pty_child.hpp"
#include "tools/lib/png.hpp"

namespace s3cev40::testing {
namespace {

const std::string kBoard = S3CEV40_BINARY_DIR "/s3cev40";
const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";

std::vector<std::string> run_args(std::vector<std::string> extra) {
  std::vector<std::string> a = {kBoard, "run", kImage, "--media", kMedia, "--headless", "--no-sound"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Answers the date and time dialogue key by key: "15", "6", then the year
// typed "2x", Backspace, "4"; then 12:00:00.
void answer_dialogue(PtyChild& t) {
  ASSERT_TRUE(t.wait_for("Dia: ", 20)) << t.screen();
  t.type("15\r");
  ASSERT_TRUE(t.wait_for("Mes: ", 5)) << t.screen();
  t.type("6\r");
  ASSERT_TRUE(t.wait_for("digitos): ", 5)) << t.screen();
  t.type(
      "2x\x7F"
      "4\r");
  ASSERT_TRUE(t.wait_for("Hora: ", 5)) << t.screen();
  t.type("12\r");
  ASSERT_TRUE(t.wait_for("Minuto: ", 5)) << t.screen();
  t.type("0\r");
  ASSERT_TRUE(t.wait_for("Segundo: ", 5)) << t.screen();
  t.type("0\r");
}

TEST(Terminal, TheDialogueReadsAsTypedAndTheRunEndsOnALineOfItsOwn) {
  PtyChild t(run_args({"--no-view"}));
  ASSERT_TRUE(t.started());
  answer_dialogue(t);
  ASSERT_TRUE(t.wait_for("Segundo: 0", 5)) << t.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.type("\x03");  // Ctrl-C
  EXPECT_EQ(t.wait(10), 130) << t.screen();
  const std::string s = t.screen();
  // Backspace reached the firmware as BS: it rubbed the x out ("\b \b").
  EXPECT_NE(s.find("2x\b \b4"), std::string::npos) << s;
  EXPECT_EQ(s.find('\x7F'), std::string::npos) << "DEL is not what the firmware reads";
  // Each echoed Enter moved to a new line: the next question is not written over the answer.
  EXPECT_TRUE(std::regex_search(s, std::regex("Dia: 15\r+\n  - Mes: 6\r+\n  - A\xC3\xB1o \\(2 digitos\\): ")))
      << s;
  // The last line ends before the summary, which says how the run ended.
  EXPECT_TRUE(std::regex_search(
      s, std::regex("Segundo: 0\r+\n[^\n]*\r?\n?s3cev40: [0-9.]+s of virtual time in [0-9.]+s of host time; "
                    "interrupted \\(Ctrl-C or a signal\\) \\(status 130\\)\r?\n$")))
      << s.substr(s.size() > 400 ? s.size() - 400 : 0);
}

TEST(Terminal, RawInputRawOutputAndOtherCharacterSets) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    bool utf8;
    std::vector<std::string> shown, not_shown;
  } cases[] = {
      {"--raw-output: the firmware's bytes",
       {"--raw-output"},
       true,
       {"Dia: 1\r  - Mes: ", "A\xF1o"},
       {"A\xC3\xB1o"}},
      {"a terminal that is not UTF-8", {}, false, {"A\xF1o", "Dia: 1\r\r\n"}, {"A\xC3\xB1o"}},
      {"--raw-input: DEL as it is", {"--raw-input"}, true, {"2x\x7F"}, {"2x\b \b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = {"--no-view"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    PtyChild t(run_args(options), 40, 100, c.utf8);
    ASSERT_TRUE(t.wait_for("Dia: ", 20)) << t.screen();
    t.type("1\r");
    ASSERT_TRUE(t.wait_for("Mes: ", 5)) << t.screen();
    t.type("2x\x7F\r");
    ASSERT_TRUE(t.wait_for("digitos): ", 5)) << t.screen();
    t.type("\x01q");
    EXPECT_EQ(t.wait(10), 0) << t.screen();
    const std::string s = t.screen();
    for (const std::string& want : c.shown)
      EXPECT_NE(s.find(want), std::string::npos) << want << " in:\n" << s;
    for (const std::string& no : c.not_shown) EXPECT_EQ(s.find(no), std::string::npos) << no << " in:\n" << s;
  }
}

// Piped input: DEL becomes BS there too, the bytes shown are the firmware's
// own, and input that ends while the firmware waits for more ends the run.
TEST(Terminal, PipedInputThatEndsWhileTheFirmwareWaitsEndsTheRun) {
  const CommandResult r = run_command("timeout 60 " + board_run(kImage, "--media " + kMedia),
                                      "1\n2\n2x\x7f"
                                      "4\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("2x\b \b4\r"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Dia: 1\r  - Mes: 2\r"), std::string::npos) << "untouched into a pipe:\n"
                                                                      << r.output;
  EXPECT_NE(r.output.find("s3cev40: standard input ended at "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("and the firmware waits for console input: the run ends"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Hora: "), std::string::npos) << "it ends where the firmware waits:\n" << r.output;
}

TEST(Terminal, TheMonitorPressesKeysTakesScreenshotsPausesAndQuits) {
  const std::string dir = ::testing::TempDir() + "monitor-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  PtyChild t(run_args({"--no-view"}));
  answer_dialogue(t);
  // The menu (its first second over), then song 1 from the keypad, through the monitor.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  std::size_t at = t.screen().size();
  t.type("\x01h");
  EXPECT_TRUE(t.wait_for("press keypad key K", 5, at)) << t.screen().substr(at);
  at = t.screen().size();
  t.type("\x01k0");
  EXPECT_TRUE(t.wait_for("key 0 pressed for 0.100000s", 5, at)) << t.screen().substr(at);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string shot = dir + "/cover.png";
  at = t.screen().size();
  t.type("\x01:screenshot " + shot + "\r");
  EXPECT_TRUE(t.wait_for("is in " + shot, 5, at)) << t.screen().substr(at);
  // Paused, virtual time stands still.
  at = t.screen().size();
  t.type("\x01p");
  ASSERT_TRUE(t.wait_for("paused at ", 5, at)) << t.screen().substr(at);
  at = t.screen().size();
  t.type("\x01t");
  ASSERT_TRUE(t.wait_for(", paused\r", 5, at));
  const std::string first = t.screen().substr(at);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  at = t.screen().size();
  t.type("\x01t");
  ASSERT_TRUE(t.wait_for(", paused\r", 5, at));
  const std::string second = t.screen().substr(at);
  const std::regex virt("virtual time ([0-9.]+s)");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(first, m1, virt) && std::regex_search(second, m2, virt)) << first << second;
  EXPECT_EQ(m1[1], m2[1]) << "virtual time moved while paused";
  t.type("\x01p");
  ASSERT_TRUE(t.wait_for("resumed at ", 5, at));
  // What is no command says so; Ctrl-A twice sends Ctrl-A; q quits with status 0.
  at = t.screen().size();
  t.type("\x01y");
  EXPECT_TRUE(t.wait_for("no command 'y'", 5, at)) << t.screen().substr(at);
  t.type("\x01z");
  EXPECT_TRUE(t.wait_for("snapshots are not available", 5, at)) << t.screen().substr(at);
  t.type("\x01q");
  EXPECT_EQ(t.wait(10), 0) << t.screen();
  EXPECT_NE(t.screen().find("quit from the monitor (status 0)"), std::string::npos) << t.screen();

  int w = 0, h = 0;
  const auto screen = media::read_levels_png(shot, w, h);
  const auto cover =
      media::read_levels_png(S3CEV40_SOURCE_DIR "/tests/system/golden/cover-daybreak.png", w, h);
  EXPECT_TRUE(screen == cover) << "the key pressed from the monitor played song 1, with its cover";
  std::filesystem::remove_all(dir);
}

TEST(Terminal, TheLiveViewShowsTheBoardBelowTheConsole) {
  PtyChild t(run_args({}), 40, 100);
  ASSERT_TRUE(t.wait_for("Dia: ", 20)) << t.screen();
  // The view: a scrolling region above it, the picture in grey half blocks,
  // the LEDs, the digit and the time on its last line.
  EXPECT_TRUE(t.wait_for("\x1b[1;21r", 5))
      << "40 rows: a picture of 18 rows and a status line below the console";
  EXPECT_TRUE(t.wait_for("\xE2\x96\x80", 5));
  EXPECT_TRUE(t.wait_for("\x1b[40;1H\x1b[0m\x1b[2K LEDs ", 5)) << t.screen().substr(0, 2000);
  const std::regex status("LEDs [^ ]+ [^ ]+   digit (.).   ([0-9.]+)s");
  const std::string s = t.screen();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(s, m, status)) << s.substr(0, 3000);
  t.type("\x01q");
  EXPECT_EQ(t.wait(10), 0);
  // At the end the whole terminal scrolls again, and the summary is below the view.
  const std::string end = t.screen().substr(s.size());
  EXPECT_NE(end.find("\x1b[r"), std::string::npos);
  EXPECT_NE(end.find("\x1b[40;1H\r"), std::string::npos);

  // --no-view: none of it.
  PtyChild plain(run_args({"--no-view"}), 40, 100);
  ASSERT_TRUE(plain.wait_for("Dia: ", 20));
  plain.type("\x01q");
  EXPECT_EQ(plain.wait(10), 0);
  EXPECT_EQ(plain.screen().find("\x1b["), std::string::npos) << plain.screen();
}

TEST(Terminal, BadEscapeKeysAreRefused) {
  for (const char* key : {"c", "ab", "1", "m"}) {
    const CommandResult r =
        run_command(board_run(kImage, std::string("--for 1ms --no-stdin --escape ") + key));
    EXPECT_EQ(r.status, 2) << key << ": " << r.output;
    EXPECT_NE(r.output.find("--escape"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace s3cev40::testing
