// `--save-state TIME:FILE` writes the whole board's state (board/state.hpp)
// at virtual time TIME to FILE; repeatable. `--load-state FILE` starts the
// run from a state saved with the same image instead of from power-on:
// virtual time, the screen, the console's and the keypad's state, every
// event go on from where they were. Times of other options (--key,
// --screenshot, --save-state) stay the board's virtual time, which a loaded
// state continues; --for counts from the start of this run. Options that
// set up a power-on leave a loaded state as it is (--rtc and --flash are
// refused with it; the keys' and buttons' bounce options apply only when
// given); those that place or type data (--media, --load, --type,
// --audio-in) still do, over it.
//
// A save is taken by an event at exactly TIME (at once if a loaded state is
// already past it), so it is the same on every run; the file is written
// beside FILE and put in place once complete. A state that cannot be read
// is refused before the run with one line saying why; a save that fails
// ends the run with status 2.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/feature.hpp"
#include "board/base/bounded_read.hpp"
#include "board/base/output_file.hpp"

namespace s3cev40::app {
namespace {

// A state file is well under this (the memories uncompressed are 10 MB).
constexpr std::size_t kMaxStateFile = std::size_t{1} << 30;

class States : public Feature {
 public:
  // Before anything else acts on the board: the state replaces the power-on.
  int order() const override { return -10; }

  void add_options(CLI::App& run) override {
    run.add_option("--save-state", specs_,
                   "write the whole board's state at virtual time TIME to FILE (TIME:FILE, e.g. "
                   "30s:menu.state; repeatable)");
    run.add_option("--load-state", load_,
                   "start from a state saved by --save-state with the same image, instead of from "
                   "power-on");
  }

  void validate(RunSettings& s) override {
    for (const std::string& spec : specs_) {
      const TimedFile t = parse_timed_file("--save-state", spec);
      saves_.push_back(std::make_unique<Save>(t.at, t.file));
    }
    if (!load_.empty()) s.from_state = true;
  }

  void setup(Board& b, RunSettings&) override {
    if (!load_.empty()) load(b);
    for (auto& s : saves_) {
      Save* save = s.get();
      save->event =
          std::make_unique<Event>("save state " + save->path, [this, save, &b](Time) { write(b, *save); });
      b.scheduler().schedule(*save->event, std::max(save->at, b.now()));
    }
  }

  bool wants_exit(Board&, int& code) override {
    if (!failed_) return false;
    code = kExitUsage;
    end_reason() = "--save-state: a state could not be written";
    return true;
  }

  void finish(Board& b) override {
    for (auto& s : saves_) {
      if (s->event && s->event->pending()) b.scheduler().cancel(*s->event);
      if (!s->done && s->event)
        std::cerr << "s3cev40: the run ended at " << format_time(b.now()) << ", before the state " << s->path
                  << " due at " << format_time(s->at) << ": not written\n";
    }
  }

 private:
  struct Save {
    Save(Time t, std::string p) : at(t), path(std::move(p)) {}
    Time at;
    std::string path;
    std::unique_ptr<Event> event;
    bool done = false;
  };

  void load(Board& b) {
    BoundedFile f;
    try {
      f = read_bounded(load_, kMaxStateFile);
    } catch (const FileReadError& e) {
      throw CLI::ValidationError("--load-state", load_ + ": " + e.what());
    }
    if (f.too_large) throw CLI::ValidationError("--load-state", load_ + ": more bytes than any state holds");
    try {
      b.restore_state(BoardState::decode(f.bytes));
    } catch (const StateError& e) {
      throw CLI::ValidationError("--load-state", load_ + ": " + e.what());
    }
    // A file placed: an input by its identity (a debugger's steps back,
    // which restore states too, are none).
    b.input(Input::file(Input::kState, 0, bytes_hash(f.bytes.data(), f.bytes.size()),
                        std::filesystem::path(load_).filename().string()));
  }

  void write(Board& b, Save& save) {
    save.done = true;  // reported here if it fails, not again at the end
    try {
      const std::vector<std::uint8_t> bytes = b.capture_state().encode();
      OutputFile out(save.path);
      std::FILE* f = out.stream();
      if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) out.fail();
      if (!out.commit()) throw std::runtime_error(out.error());
    } catch (const std::exception& e) {
      std::cerr << "s3cev40: --save-state: " << e.what() << '\n';
      failed_ = true;
    }
  }

  std::vector<std::string> specs_;
  std::string load_;
  std::vector<std::unique_ptr<Save>> saves_;
  bool failed_ = false;
};

States g_states;
Registration g_states_reg(g_states, "states");

}  // namespace
}  // namespace s3cev40::app
