// `--record FILE` logs every input that reaches the board from outside —
// console bytes, keys, push-buttons, the clock's start date, a debugger's
// writes, and the identity (a hash) of each file placed: --load, --media,
// --flash, --load-state, --audio-in — at its exact virtual time, with a
// checkpoint every 100 ms of virtual time (board/debug/recording.hpp). They
// all come through Board::input, the board's one door for outside inputs.
// The file is written when the run ends, however it ends (also Ctrl-C).
//
// `--replay FILE` runs the recorded run again, headless and fast, without
// reading standard input or opening a window: the recording's inputs are
// applied at their times (the board stops exactly there within its runs),
// and the same files must be given again (--media, --load, --flash,
// --load-state, --audio-in), each checked by its hash before the run. The
// console bytes, the LCD's and the codec's frames and the counts are then
// the recorded run's, bit for bit. At each checkpoint the replay compares
// the core's registers and counts, the console's output, the screen and the
// codec's frames with the recording's: the first difference ends the run
// with one line giving its time and what differs, and status 1. Reaching
// the recording's end ends the run (status 0), with a line that says so.
// A recording of another image or board version, of another format, or
// truncated or corrupt, is refused before the run (status 2).
//
// With --replay, only outputs (and the files above) may be given: every
// option that gives the board inputs of its own is refused.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>

#include "app/feature.hpp"
#include "app/terminal.hpp"
#include "board/base/bounded_read.hpp"
#include "board/base/output_file.hpp"
#include "board/debug/recording.hpp"

namespace s3cev40::app {
namespace {

// What a replay may be given: outputs and checks of the run, how it ends,
// and the files a recording identifies by their hash.
const std::set<std::string> kWithReplay = {
    "--replay",
    "image",
    "--screenshot",
    "--audio",
    "--trace-io",
    "--trace-io-filter",
    "--vcd",
    "--vcd-timescale",
    "--save-state",
    "--coverage",
    "--coverage-counts",
    "--coverage-name",
    "--profile",
    "--profile-folded",
    "--summary",
    "--crash-report",
    "--raw-output",
    "--interpret",
    "--keep-going",
    "--for",
    "--headless",
    "--no-view",
    "--no-sound",
    "--no-stdin",
    "--media",
    "--load",
    "--flash",
    "--load-state",
    "--audio-in",
    "--eeprom",
};

// A time to the picosecond, for times that differ below the microsecond.
std::string precise(Time t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%012llus", static_cast<unsigned long long>(t / kSecond),
                static_cast<unsigned long long>(t % kSecond));
  return buf;
}

// The options of the run as given, for the recording's header.
std::string options_of(const CLI::App& run) {
  std::string out;
  for (const CLI::Option* o : run.get_options()) {
    if (o->count() == 0 || o->get_name() == "--record" || o->get_name() == "--help") continue;
    if (o->get_positional()) continue;
    const std::vector<std::string> values = o->results();
    if (o->get_items_expected_max() == 0) {
      out += (out.empty() ? "" : " ") + o->get_name();
      continue;
    }
    for (const std::string& v : values) {
      const bool plain = !v.empty() && v.find_first_of(" '\"\\\t\r\n") == std::string::npos;
      out += (out.empty() ? "" : " ") + o->get_name() + " " + (plain ? v : "'" + v + "'");
    }
  }
  return out;
}

class Recorder : public Feature {
 public:
  // Before anything gives the board an input (a loaded state is the first).
  int order() const override { return -20; }
  void add_options(CLI::App& run) override {
    run_ = &run;
    option_ = run.add_option("--record", path_,
                             "record every input of the run with its virtual time into FILE, to replay "
                             "it with --replay");
  }
  void validate(RunSettings&) override {
    if (option_->count() > 0) check_output("--record", path_);
  }
  void setup(Board& b, RunSettings&) override {
    if (path_.empty()) return;
    try {
      out_ = std::make_unique<OutputFile>(path_);
    } catch (const std::exception& e) {
      throw CLI::ValidationError("--record", e.what());
    }
    rec_.board_version = b.state_version();
    rec_.image_hash = b.image_hash();
    rec_.image_name = b.image().path;
    if (const auto slash = rec_.image_name.rfind('/'); slash != std::string::npos)
      rec_.image_name = rec_.image_name.substr(slash + 1);
    rec_.options = options_of(*run_);
    rec_.start = b.now();
    b.input_hook = [this, &b](const Input& in) {
      Recording::Entry e;
      e.at = b.now();
      e.input = in;
      rec_.entries.push_back(std::move(e));
      return true;
    };
    board_ = &b;
  }
  void on_slice(Board& b) override {
    if (!board_ || b.now() < next_mark_) return;
    mark(b, Recording::Entry::kMark);
    next_mark_ = (b.now() / Recording::kMarkEvery + 1) * Recording::kMarkEvery;
  }
  void ending(Board& b, int& code) override {
    if (!board_) return;
    b.input_hook = nullptr;
    mark(b, Recording::Entry::kEnd);
    rec_.entries.back().status = code;
    rec_.entries.back().reason = end_reason();
    const std::vector<std::uint8_t> bytes = rec_.encode();
    std::FILE* f = out_->stream();
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) out_->fail();
    if (!out_->commit()) {
      std::cerr << "s3cev40: --record: " << out_->error() << '\n';
      code = kExitUsage;
    }
    board_ = nullptr;
  }
  void finish(Board& b) override {
    if (board_) b.input_hook = nullptr;
    board_ = nullptr;
    out_.reset();  // not committed: the temporary goes
  }

 private:
  void mark(Board& b, Recording::Entry::Type type) {
    Recording::Entry e;
    e.type = type;
    e.at = b.now();
    e.mark = marks_.take(b);
    rec_.entries.push_back(std::move(e));
  }

  CLI::App* run_ = nullptr;
  CLI::Option* option_ = nullptr;
  std::string path_;
  std::unique_ptr<OutputFile> out_;
  Recording rec_;
  MarkTaker marks_;
  Board* board_ = nullptr;
  Time next_mark_ = Recording::kMarkEvery;
};

Recorder g_recorder;
Registration g_recorder_reg(g_recorder, "record");

// A replay's state, shared by its two features: the start (first, before
// any file is placed) and the end (last, once every feature is set up).
struct Replay {
  std::string path;
  Recording rec;
  std::size_t next = 0;  // the next entry to play
  Board* board = nullptr;
  MarkTaker marks;
  bool reached_end = false, diverged = false, limited = false;

  const Recording::Entry& entry() const { return rec.entries[next]; }
  const Recording::Entry& end() const { return rec.entries.back(); }

  // The recording's inputs due now, up to the first that is not one it
  // carries (a file, a checkpoint, the end, or a later one).
  void play_inputs() {
    while (next < rec.entries.size() && entry().type == Recording::Entry::kInput &&
           entry().at == board->now() && entry().input.kind != Input::Kind::kFile)
      board->apply_input(rec.entries[next++].input);
  }

  // A file placed by this run: the recording's next entry must be the same file.
  bool file(const Input& in) {
    play_inputs();
    const std::string here = " (" + format_time(board->now()) + ")";
    if (next >= rec.entries.size() || entry().type != Recording::Entry::kInput ||
        entry().input.kind != Input::Kind::kFile || entry().at != board->now())
      throw std::runtime_error("--replay: " + path + ": this run places " + in.describe() + here +
                               ", which the recorded run did not: give the files it was recorded with");
    const Input& want = entry().input;
    if (want.unit != in.unit || want.a != in.a || want.b != in.b)
      throw std::runtime_error("--replay: " + path + ": the recorded run placed " + want.describe() + here +
                               "; this run places " + in.describe() +
                               ": give the files it was recorded with");
    ++next;
    return true;
  }

  // Before the run: every file the recording placed at the start is placed.
  void started() {
    play_inputs();
    // A file next (at any time: a loaded state moves it) is one the
    // recorded run placed as it started, and this run did not.
    if (next < rec.entries.size() && entry().type == Recording::Entry::kInput &&
        entry().input.kind == Input::Kind::kFile)
      throw std::runtime_error("--replay: " + path + ": the recorded run placed " + entry().input.describe() +
                               " at " + format_time(entry().at) +
                               ", which this run does not: give the files it was recorded with");
    arm();
  }

  void arm() {
    if (next < rec.entries.size()) board->stop_at(entry().at, [this] { step(); });
  }

  // Virtual time has reached the next entry: play everything due.
  void step() {
    Board& b = *board;
    while (next < rec.entries.size() && entry().at <= b.now()) {
      const Recording::Entry& e = entry();
      const bool late = e.at != b.now();  // the core came to no boundary there: it ran otherwise
      if (late && e.type == Recording::Entry::kInput)
        return diverge(e.at, "the board came to " + precise(b.now()) + ", past the recorded run's " +
                                 precise(e.at) + " where " + e.input.describe() + " came");
      switch (e.type) {
        case Recording::Entry::kInput:
          if (e.input.kind == Input::Kind::kFile)
            return diverge(e.at,
                           "the recorded run placed " + e.input.describe() + " here, which a replay cannot");
          b.apply_input(e.input);
          ++next;
          break;
        case Recording::Entry::kMark:
        case Recording::Entry::kEnd: {
          const std::string what = marks.take(b).differs(e.mark);
          if (!what.empty()) return diverge(e.at, what + " differs from the recorded run's");
          if (late)
            return diverge(
                e.at, "the board came to " + precise(b.now()) + ", past the recorded run's " + precise(e.at));
          if (e.type == Recording::Entry::kEnd) {
            ++next;
            reached_end = true;
            b.interrupt();
            return;
          }
          ++next;
          break;
        }
      }
    }
    arm();
  }

  void diverge(Time at, const std::string& what) {
    diverged = true;
    std::fflush(stdout);
    end_console_line();
    std::cerr << "s3cev40: --replay: " << path << ": the run diverged at " << format_time(at) << ": " << what
              << '\n';
    board->stop_at(kNever, nullptr);
    board->interrupt();
  }
};

Replay g_replay;

class ReplayStart : public Feature {
 public:
  // Before the recorder and every feature that places a file.
  int order() const override { return -30; }
  void add_options(CLI::App& run) override {
    run_ = &run;
    run.add_option("--replay", g_replay.path,
                   "replay a run recorded with --record, headless: the same console, screen and sound, bit "
                   "for bit, or the first difference (give it the same --media, --load, --flash, "
                   "--load-state, --audio-in; outputs only besides)");
  }
  void validate(RunSettings& s) override {
    Replay& r = g_replay;
    if (r.path.empty()) return;
    for (const CLI::Option* o : run_->get_options()) {
      if (o->get_name() == "--speed" && o->count() > 0 && o->as<std::string>() == "fast") continue;  // it is
      if (o->count() > 0 && !kWithReplay.count(o->get_name()))
        throw CLI::ValidationError("--replay", "takes the run's inputs from its recording: " + o->get_name() +
                                                   " cannot come with it (only outputs, and the files the "
                                                   "recording names)");
    }
    BoundedFile f;
    try {
      f = read_bounded(r.path, Recording::kMaxFile);
    } catch (const FileReadError& e) {
      throw CLI::ValidationError("--replay", r.path + ": " + e.what());
    }
    if (f.too_large) throw CLI::ValidationError("--replay", r.path + ": more bytes than any recording holds");
    try {
      r.rec = Recording::decode(f.bytes);
    } catch (const RecordingError& e) {
      throw CLI::ValidationError("--replay", r.path + ": " + e.what());
    }
    const CLI::Option* for_option = run_->get_option_no_throw("--for");
    r.limited = for_option && for_option->count() > 0;
    s.replay = true;
    s.realtime = false;
  }
  void setup(Board& b, RunSettings&) override {
    Replay& r = g_replay;
    if (r.path.empty()) return;
    if (r.rec.board_version != b.state_version())
      throw std::runtime_error("--replay: " + r.path + ": recorded on another build of the board (version " +
                               r.rec.board_version + "; this board is version " + b.state_version() + ")");
    if (r.rec.image_hash != b.image_hash()) {
      std::string name = b.image().path;
      if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
      char hashes[64];
      std::snprintf(hashes, sizeof hashes, "%016llx; the image loaded is ",
                    static_cast<unsigned long long>(r.rec.image_hash));
      char mine[24];
      std::snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(b.image_hash()));
      throw std::runtime_error("--replay: " + r.path + ": a recording of another image (" + r.rec.image_name +
                               ", hash " + hashes + name + ", hash " + mine + ")");
    }
    r.board = &b;
    // The features' own inputs give way to the recording's; their files are checked.
    b.input_hook = [](const Input& in) { return in.kind == Input::Kind::kFile && g_replay.file(in); };
  }
  void finish(Board& b) override {
    if (!g_replay.board) return;
    b.input_hook = nullptr;
    b.stop_at(kNever, nullptr);
    g_replay.board = nullptr;
  }

 private:
  CLI::App* run_ = nullptr;
};

ReplayStart g_replay_start;
Registration g_replay_start_reg(g_replay_start, "replay");

class ReplayEnd : public Feature {
 public:
  // After every feature's setup (and after the fatal-error report decides).
  int order() const override { return 98; }
  void add_options(CLI::App&) override {}
  void setup(Board&, RunSettings&) override {
    if (g_replay.board) g_replay.started();
  }
  bool wants_exit(Board&, int& code) override {
    Replay& r = g_replay;
    if (!r.board) return false;
    if (r.diverged) {
      code = kExitScenario;
      end_reason() = "the replay diverged from its recording";
      return true;
    }
    if (!r.reached_end) return false;
    code = kExitDone;
    end_reason() = "the end of the recording";
    return true;
  }
  void ending(Board& b, int& code) override {
    Replay& r = g_replay;
    if (!r.board) return;
    // The board stopped (a fault) where the recorded run stopped: its end is checked there.
    if (!r.diverged && !r.reached_end && r.next + 1 == r.rec.entries.size() && b.now() == r.end().at)
      r.step();
    if (r.diverged) {
      code = kExitScenario;
      return;
    }
    if (r.reached_end) {
      const Recording::Entry& e = r.end();
      std::cerr << "s3cev40: --replay: " << r.path << ": reproduced to its end at " << format_time(e.at)
                << ", " << e.mark.instructions << " instructions, " << e.mark.cycles
                << " cycles (the recorded run ended "
                << (e.reason.empty() ? std::string("there") : "there: " + e.reason) << ", status " << e.status
                << ")\n";
      return;
    }
    if (r.limited) return;  // --for ended it, as asked
    r.diverge(b.now(),
              "the run ended (" +
                  (end_reason().empty() ? std::string("status ") + std::to_string(code) : end_reason()) +
                  ") before the recording's end at " + format_time(r.end().at));
    code = kExitScenario;
  }
};

ReplayEnd g_replay_end;
Registration g_replay_end_reg(g_replay_end, "replay-end");

}  // namespace
}  // namespace s3cev40::app
