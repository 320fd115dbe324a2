// `s3cev40 run --record FILE` and `--replay FILE`: a run recorded with its
// inputs (piped console input, --key, a debugger's writes, a loaded state)
// replays headless to the same console bytes, screen and counts; a recording
// that does not fit the run (another image, other files, an input option,
// another board or format, a truncated file) is refused before the run with
// status 2, and one whose inputs were changed diverges at the next
// checkpoint, with its time, and status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "board/board.hpp"
#include "board/debug/recording.hpp"
#include "common/command.hpp"
#include "system/child_process.hpp"
#include "system/raw_client.hpp"

namespace s3cev40::testing {
namespace {

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";
const std::string kAnswers = "15\n6\n24\n12\n0\n0\n";  // the date dialogue, as piped lines

std::string temp(const std::string& name) {
  return ::testing::TempDir() + "record-" + name + "-" + std::to_string(getpid());
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// "N instructions, M cycles" of the --summary line, and its virtual time.
std::string counts(const std::string& output) {
  std::smatch m;
  if (!std::regex_search(output, m,
                         std::regex("summary: (virtual [0-9.]+s), host [^,]+, [^,]+, ([0-9]+ "
                                    "instructions, [0-9]+ cycles)")))
    return "no summary in: " + output;
  return m[1].str() + ", " + m[2].str();
}

// A run's console (standard output) in a file, the rest of its output in the result.
struct Outcome {
  CommandResult result;
  std::string console;
};

Outcome start(const std::string& args, const std::string& input = "") {
  const std::string out = temp("console");
  Outcome r{run_command("{ " + board_run(kImage, args) + " >" + quoted(out) + "; }", input), {}};
  const std::vector<std::uint8_t> bytes = read_bytes(out);
  r.console.assign(bytes.begin(), bytes.end());
  std::remove(out.c_str());
  return r;
}

// A recording changed through its own format (so that its header stays whole).
std::string rewritten(const std::string& path, const std::string& name,
                      const std::function<void(Recording&)>& change) {
  Recording rec = Recording::decode(read_bytes(path));
  change(rec);
  const std::string out = temp(name) + ".rec";
  write_bytes(out, rec.encode());
  return out;
}

class RecordReplay : public ::testing::Test {
 protected:
  // Once for the suite: the dialogue piped in, key 2 at 6 s (a song plays),
  // screenshots before and after.
  static void SetUpTestSuite() {
    recording_ = new std::string(temp("jukebox") + ".rec");
    recorded_ = new Outcome(start("--media " + kMedia + " --key 2@6s --key 4@7.9s+50ms --for 8s --summary" +
                                      " --screenshot 5s:" + temp("a5") +
                                      ".png --screenshot 8s:" + temp("a8") + ".png --record " + *recording_,
                                  kAnswers));
  }
  static void TearDownTestSuite() {
    std::remove(recording_->c_str());
    delete recording_;
    delete recorded_;
  }
  static std::string* recording_;
  static Outcome* recorded_;
};
std::string* RecordReplay::recording_ = nullptr;
Outcome* RecordReplay::recorded_ = nullptr;

TEST_F(RecordReplay, AReplayGivesTheRecordedConsoleScreenAndCounts) {
  ASSERT_EQ(recorded_->result.status, 0) << recorded_->result.output;
  ASSERT_TRUE(contains(recorded_->console, "- Segundo: 0")) << "the dialogue was answered:\n"
                                                            << recorded_->console;
  // A screenshot of its own (an event the recorded run did not have, in the
  // middle of the banner's polls) changes nothing.
  const Outcome replay = start("--media " + kMedia + " --summary --screenshot 5s:" + temp("b5") +
                               ".png --screenshot 8s:" + temp("b8") + ".png --screenshot 37ms:" + temp("b0") +
                               ".png --replay " + *recording_);
  ASSERT_EQ(replay.result.status, 0) << replay.result.output;
  EXPECT_TRUE(contains(replay.result.output, "reproduced to its end at 8.000000s")) << replay.result.output;
  EXPECT_EQ(replay.console, recorded_->console);
  EXPECT_EQ(counts(replay.result.output), counts(recorded_->result.output));
  for (const char* t : {"5", "8"}) {
    const auto a = read_bytes(temp(std::string("a") + t) + ".png"),
               b = read_bytes(temp(std::string("b") + t) + ".png");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << "the screen at " << t << " s";
  }
  // The key made a difference the replay had to reproduce: the screens differ.
  EXPECT_NE(read_bytes(temp("a5") + ".png"), read_bytes(temp("a8") + ".png"));
  // --for ends a replay early, as asked, with what it reproduced so far.
  const Outcome part = start("--media " + kMedia + " --for 3s --summary --replay " + *recording_);
  EXPECT_EQ(part.result.status, 0) << part.result.output;
  EXPECT_EQ(part.console, recorded_->console.substr(0, part.console.size()));
  EXPECT_FALSE(contains(part.result.output, "diverged")) << part.result.output;
}

// A scripted run (the script's actions and polls are events in the board's
// queue) replays without its script to the same console and counts.
TEST(RecordScript, AScriptedRunReplaysWithoutItsScript) {
  const std::string rec = temp("script") + ".rec", dir = temp("script-out");
  std::filesystem::create_directories(dir);
  const Outcome recorded =
      start("--media " + kMedia +
            " --summary --script " S3CEV40_SOURCE_DIR "/examples/jukebox.script --script-output " + dir +
            " --record " + rec);
  ASSERT_EQ(recorded.result.status, 0) << recorded.result.output;
  const Outcome replay = start("--media " + kMedia + " --summary --replay " + rec);
  EXPECT_EQ(replay.result.status, 0) << replay.result.output;
  EXPECT_EQ(replay.console, recorded.console);
  EXPECT_EQ(counts(replay.result.output), counts(recorded.result.output));
  std::remove(rec.c_str());
  std::filesystem::remove_all(dir);
}

// The host's end of the console's line (its rate and frame format) is part of
// the recording: a terminal at 57600 baud against the jukebox's 117647 and
// bytes at the line's rate garble the dialogue both ways, and the replay,
// given neither option, garbles it the same.
TEST(RecordSerialLine, TheTerminalsLineSettingsReplay) {
  const std::string rec = temp("line") + ".rec";
  const Outcome recorded = start(
      "--media " + kMedia + " --summary --for 3s --console-rate line --serial-line 57600 --record " + rec,
      kAnswers);
  ASSERT_EQ(recorded.result.status, 0) << recorded.result.output;
  EXPECT_FALSE(contains(recorded.console, "Introduzca")) << "the banner garbled:\n" << recorded.console;
  const Outcome replay = start("--media " + kMedia + " --summary --replay " + rec);
  EXPECT_EQ(replay.result.status, 0) << replay.result.output;
  EXPECT_FALSE(contains(replay.result.output, "diverged")) << replay.result.output;
  EXPECT_EQ(replay.console, recorded.console);
  EXPECT_EQ(counts(replay.result.output), counts(recorded.result.output));
  std::remove(rec.c_str());
}

// The other devices' inputs (push-buttons and touches, from options and a
// script's drag) are recorded too: a probe that echoes them replays to the
// same console and counts.
TEST(RecordDevices, ButtonsAndTouchesReplay) {
  const std::string echo = S3CEV40_PROBES_DIR "/input_echo.elf";
  const std::string rec = temp("devices") + ".rec", script = temp("devices") + ".script";
  std::ofstream(script)
      << "at 300ms touch 10 20 hold\nafter 30ms touch 300 200 hold\nafter 30ms touch-release\n"
         "after 50ms end\n";
  const auto run = [&](const std::string& args) {
    const std::string out = temp("devices-console");
    Outcome r{
        run_command("{ " + board_run(echo, "--no-stdin --summary " + args) + " >" + quoted(out) + "; }"), {}};
    const std::vector<std::uint8_t> bytes = read_bytes(out);
    r.console.assign(bytes.begin(), bytes.end());
    std::remove(out.c_str());
    return r;
  };
  const Outcome recorded = run("--touch 160,120@10ms --button 1@100ms --button 2@200ms+20ms --script " +
                               script + " --record " + rec);
  ASSERT_EQ(recorded.result.status, 0) << recorded.result.output;
  ASSERT_TRUE(contains(recorded.console, "T 200 200") && contains(recorded.console, "M "))
      << "the touches reached the probe:\n"
      << recorded.console;
  const Outcome replay = run("--replay " + rec);
  EXPECT_EQ(replay.result.status, 0) << replay.result.output;
  EXPECT_EQ(replay.console, recorded.console);
  EXPECT_EQ(counts(replay.result.output), counts(recorded.result.output));
  std::remove(rec.c_str());
  std::remove(script.c_str());
}

// What does not fit the recording is refused before the run: one line, status 2.
TEST_F(RecordReplay, ARecordingThatDoesNotFitTheRunIsRefusedBeforeIt) {
  ASSERT_EQ(recorded_->result.status, 0) << recorded_->result.output;
  // Other media: one song with one sample changed.
  const std::string media = temp("media");
  std::filesystem::create_directories(media);
  for (const auto& f : std::filesystem::directory_iterator(kMedia))
    std::filesystem::copy_file(f.path(), media + "/" + f.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  std::vector<std::uint8_t> song = read_bytes(media + "/varo.raw");
  song.at(1000) ^= 1;
  write_bytes(media + "/varo.raw", song);
  // Another image: one byte of its code changed.
  const std::string other = temp("other") + ".elf";
  {
    std::vector<std::uint8_t> elf = read_bytes(kImage);
    Board b;
    b.load_elf(kImage);
    const std::vector<std::uint8_t>& code = b.image().segments.at(0).data;
    const auto at = std::search(elf.begin(), elf.end(), code.begin(), code.begin() + 64);
    ASSERT_NE(at, elf.end());
    at[100] ^= 1;
    write_bytes(other, elf);
  }
  const std::vector<std::uint8_t> file = read_bytes(*recording_);
  const std::string cut = temp("cut") + ".rec", text = temp("text") + ".rec",
                    format = temp("format") + ".rec";
  write_bytes(cut,
              std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(file.size() * 2 / 3)));
  std::ofstream(text) << "15\n6\n24\n";
  std::vector<std::uint8_t> two = file;
  two.at(18) = 2;  // the format, just after the magic
  write_bytes(format, two);
  const std::string board =
      rewritten(*recording_, "board", [](Recording& r) { r.board_version = "0123456789abcdef"; });
  const std::string& rec = *recording_;
  struct Case {
    std::string image, args, message;
  } cases[] = {
      {kImage, "--media " + media + " --replay " + rec,
       "the recorded run placed a file placed in memory (varo.raw, hash 0x"},
      {kImage, "--replay " + rec, "(splash.bmp, hash 0x"},
      {kImage, "--media " + kMedia + " --load " + text + "@0x0C100000 --replay " + rec,
       "this run places a file placed in memory (" + std::filesystem::path(text).filename().string()},
      {other, "--media " + kMedia + " --replay " + rec,
       "s3cev40: --replay: " + rec + ": a recording of another image (proyecto.elf, hash "},
      {kImage, "--media " + kMedia + " --replay " + board,
       "s3cev40: --replay: " + board + ": recorded on another build of the board (version 0123456789abcdef"},
      {kImage, "--media " + kMedia + " --key 1@1s --replay " + rec,
       "s3cev40: --replay: takes the run's inputs from its recording: --key cannot come with it"},
      {kImage, "--media " + kMedia + " --type x --replay " + rec, "--type cannot come with it"},
      {kImage, "--media " + kMedia + " --record " + temp("again") + ".rec --replay " + rec,
       "--record cannot come with it"},
      {kImage, "--media " + kMedia + " --replay " + cut, "s3cev40: --replay: " + cut + ": truncated: "},
      {kImage, "--replay " + text,
       "s3cev40: --replay: " + text + ": not a recording of the virtual S3CEV40 board"},
      {kImage, "--replay " + format,
       "s3cev40: --replay: " + format + ": a recording of format 2; this board reads format 1"},
      {kImage, "--replay /nonexistent.rec", "s3cev40: --replay: /nonexistent.rec: cannot open: "},
      {kImage, "--record /nonexistent/dir/x.rec", "s3cev40: --record: /nonexistent/dir/x.rec: no directory"},
      {kImage, "--gdb 0 --gdb-history 16 --record " + temp("gdb-history") + ".rec",
       "a recorded run goes forward only: no reverse execution with --record"},
  };
  for (const Case& c : cases) {
    const CommandResult r = run_command(board_run(c.image, "--no-stdin " + c.args));
    EXPECT_EQ(r.status, 2) << c.args << ":\n" << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << c.args << ":\n" << r.output;
    EXPECT_FALSE(contains(r.output, "Tarn Firmware")) << c.args << ": refused before the run";
  }
  std::filesystem::remove_all(media);
  for (const std::string& f : {other, cut, text, format, board}) std::remove(f.c_str());
}

// An input changed in the recording (key 2 at 6.5 s instead of 6 s, another
// digit typed) shows at the first checkpoint after it takes effect.
TEST_F(RecordReplay, AChangedInputDivergesAtTheNextCheckpointWithItsTime) {
  ASSERT_EQ(recorded_->result.status, 0) << recorded_->result.output;
  struct Case {
    const char* name;
    std::function<void(Recording&)> change;
    double from, to;  // the divergence's time, in seconds, within (from, to]
  } cases[] = {
      {"a key later",
       [](Recording& r) {
         for (auto& e : r.entries)
           if (e.type == Recording::Entry::kInput && e.input.kind == Input::Kind::kKeySchedule &&
               e.input.unit == 2)
             e.input.a = 6500 * kMillisecond;
       },
       6.0, 6.1},
      {"another digit typed",
       [](Recording& r) {
         for (auto& e : r.entries)
           if (e.type == Recording::Entry::kInput && e.input.kind == Input::Kind::kType) {
             e.input.bytes[0] = '2';
             return;
           }
       },
       2.0, 3.0},  // the firmware reads the day after its banner, at about 2.6 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string changed = rewritten(*recording_, "changed", c.change);
    const Outcome replay = start("--media " + kMedia + " --replay " + changed);
    EXPECT_EQ(replay.result.status, 1) << replay.result.output;
    std::smatch m;
    const std::string& out = replay.result.output;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex("--replay: .*: the run diverged at ([0-9.]+)s: (.*) differs")))
        << out;
    const double at = std::stod(m[1]);
    EXPECT_GT(at, c.from) << out;
    EXPECT_LE(at, c.to) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line:\n" << out;
    std::remove(changed.c_str());
  }
}

// A run started from a saved state records the state by its hash; the replay
// is given it again.
TEST(RecordState, ARunFromAStateReplaysFromTheSameState) {
  const std::string state = temp("menu") + ".state", rec = temp("from-state") + ".rec";
  const std::string a = temp("state-a") + ".png", b = temp("state-b") + ".png";
  const Outcome saved = start("--media " + kMedia + " --for 6s --save-state 6s:" + state, kAnswers);
  ASSERT_EQ(saved.result.status, 0) << saved.result.output;
  const Outcome recorded =
      start("--load-state " + state + " --key 3@6.5s --for 2s --summary --screenshot 7.9s:" + a +
            " --record " + rec);
  ASSERT_EQ(recorded.result.status, 0) << recorded.result.output;
  const Outcome replay =
      start("--load-state " + state + " --summary --screenshot 7.9s:" + b + " --replay " + rec);
  ASSERT_EQ(replay.result.status, 0) << replay.result.output;
  EXPECT_TRUE(contains(replay.result.output, "reproduced to its end at 8.000000s")) << replay.result.output;
  EXPECT_EQ(replay.console, recorded.console);
  EXPECT_EQ(counts(replay.result.output), counts(recorded.result.output));
  EXPECT_EQ(read_bytes(a), read_bytes(b));
  const CommandResult without = run_command(board_run(kImage, "--no-stdin --replay " + rec));
  EXPECT_EQ(without.status, 2) << without.output;
  const std::string name = state.substr(state.rfind('/') + 1);
  EXPECT_TRUE(contains(without.output, "the recorded run placed a saved state (" + name + ", hash"))
      << without.output;
  for (const std::string& f : {state, rec, a, b}) std::remove(f.c_str());
}

// A debugger's write to memory, at a breakpoint, is an input: the replay
// makes it at the same point without a debugger.
TEST(RecordDebugger, ADebuggersWritesReplayWithoutTheDebugger) {
  const std::string rec = temp("gdb") + ".rec";
  // The banner's first letter, in the image's read-only data.
  Board probe;
  probe.load_elf(kImage);
  std::uint32_t banner = 0;
  for (const ElfSegment& s : probe.image().segments) {
    const std::string text(s.data.begin(), s.data.end());
    if (const auto at = text.find("Tarn Firmware"); at != std::string::npos)
      banner = s.addr + static_cast<std::uint32_t>(at);
  }
  ASSERT_NE(banner, 0u);
  const auto packet = [](const std::string& payload) {
    unsigned sum = 0;
    for (const char c : payload) sum += static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + payload + tail;
  };
  char write[64];
  std::snprintf(write, sizeof write, "M%x,1:58", banner);  // 'X'
  Child board({S3CEV40_BINARY_DIR "/s3cev40", "run", kImage, "--headless", "--no-sound", "--no-stdin",
               "--speed", "fast", "--gdb", "0", "--for", "1s", "--record", rec},
              "record-gdb");
  const int port = board.port_after("listening on 127.0.0.1:", 20);
  ASSERT_GT(port, 0) << board.err();
  RawClient gdb(port);
  ASSERT_TRUE(gdb.connected());
  ASSERT_TRUE(board.wait_err("debugger attached", 10)) << board.err();
  // Stopped at main's breakpoint, part of the way into a slice: the banner changed there.
  char breakpoint[32];
  std::snprintf(breakpoint, sizeof breakpoint, "Z0,%x,4", probe.symbol("main"));
  gdb.send(packet("?"));
  EXPECT_TRUE(contains(gdb.reply(), "$T05"));
  gdb.send("+" + packet("qSupported"));
  EXPECT_FALSE(contains(gdb.reply(), "ReverseStep+")) << "a recorded run goes forward only";
  for (const std::string& p : {std::string(breakpoint), std::string("c")}) {
    gdb.send("+" + packet(p));
    const std::string reply = gdb.reply(10);
    EXPECT_TRUE(contains(reply, p == "c" ? "$T05" : "$OK")) << p << ": " << reply;
  }
  gdb.send("+" + packet(write));
  EXPECT_TRUE(contains(gdb.reply(), "$OK"));
  gdb.send("+" + packet("z" + std::string(breakpoint + 1)));
  EXPECT_TRUE(contains(gdb.reply(), "$OK"));
  gdb.send("+" + packet("c"));
  ASSERT_EQ(board.wait(20), 0) << board.err();
  ASSERT_TRUE(contains(board.out(), "Xarn Firmware")) << board.out();
  const Outcome replay = start("--replay " + rec);
  EXPECT_EQ(replay.result.status, 0) << replay.result.output;
  EXPECT_EQ(replay.console, board.out());
  std::remove(rec.c_str());
}

}  // namespace
}  // namespace s3cev40::testing
