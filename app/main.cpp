// s3cev40: the virtual S3CEV40 board.
//
//   s3cev40 run IMAGE.elf [options]   boot an image (see --help)
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "app/feature.hpp"
#include "board/board.hpp"
#include "board/loader.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::app {

std::vector<Feature*>& features() {
  static std::vector<Feature*> list;
  return list;
}

TimedFile parse_timed_file(const std::string& option, const std::string& spec) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size())
    throw CLI::ValidationError(option, "expected TIME:FILE, got " + spec);
  const auto at = parse_duration(spec.substr(0, colon));
  if (!at) throw CLI::ValidationError(option, "not a time: " + spec.substr(0, colon));
  return {*at, spec.substr(colon + 1)};
}

std::vector<Command*>& commands() {
  static std::vector<Command*> list;
  return list;
}

namespace {

std::atomic<bool> g_interrupted{false};
extern "C" void on_signal(int) { g_interrupted = true; }
}  // namespace

bool interrupted() { return g_interrupted; }

namespace {

// Options of the run itself: how long, how fast, what to load.
class RunControl : public Feature {
 public:
  int order() const override { return 0; }
  void add_options(CLI::App& run) override {
    for_option_ = run.add_option("--for", for_,
                                 "stop after this much virtual time (e.g. 5s, 250ms; 0 stops at once, "
                                 "after the setup, with every output completed)");
    run.add_flag("--until-idle", until_idle_,
                 "stop once the firmware waits for console input that will not come");
    run.add_option("--speed", speed_, "realtime (paced to the wall clock) or fast")
        ->check(CLI::IsMember({"realtime", "fast"}));
    run.add_option("--load", loads_, "place FILE's bytes at ADDR before the run (FILE@ADDR)");
    run.add_flag("--interpret", interpret_,
                 "interpret every instruction, hot code too (the same results, slower): to compare");
  }
  void validate(RunSettings& s) override {
    if (for_option_->count() > 0) {
      duration_ = parse_duration(for_);
      if (!duration_) throw CLI::ValidationError("--for", "not a duration: '" + for_ + "'");
    }
    if (speed_ == "realtime") s.realtime = true;
    else if (speed_ == "fast") s.realtime = false;
    for (const std::string& l : loads_) {
      const auto at = l.rfind('@');
      if (at == std::string::npos || at == 0)
        throw CLI::ValidationError("--load", "expected FILE@ADDR, got " + l);
      try {
        std::size_t used = 0;
        const unsigned long addr = std::stoul(l.substr(at + 1), &used, 0);
        if (used != l.size() - at - 1 || addr > 0xFFFFFFFFul) throw std::invalid_argument(l);
        parsed_loads_.emplace_back(l.substr(0, at), static_cast<std::uint32_t>(addr));
      } catch (const std::exception&) {
        throw CLI::ValidationError("--load", "not an address: " + l.substr(at + 1));
      }
    }
  }
  void setup(Board& b, RunSettings&) override {
    for (const auto& [file, addr] : parsed_loads_) b.load_file(file, addr);
    if (interpret_) b.cpu().set_translation(0);
    start_ = b.now();
  }
  bool wants_exit(Board& b, int& code) override {
    if (duration_ && b.now() - start_ >= *duration_) {
      code = 0;
      reason_ = "--for reached";
      return true;
    }
    if (until_idle_ && b.uart0().host_queue() == 0 && b.uart0().transmitter_idle() &&
        b.now() - b.uart0().last_activity() >= kSecond &&
        b.now() - b.uart0().last_empty_poll() < 10 * kMillisecond) {
      code = 0;
      reason_ = "idle: the firmware waits for input";
      return true;
    }
    return false;
  }
  std::string exit_reason() const override { return reason_; }
  Time limit() const { return duration_ ? start_ + *duration_ : kNever; }
  // Without --speed, a run is paced to the wall clock when someone is at it
  // (a terminal or a window): decided once every feature has said so.
  void settle_speed(RunSettings& s) const {
    if (speed_.empty()) s.realtime = s.realtime || s.interactive;
  }

 private:
  std::string for_, speed_;
  CLI::Option* for_option_ = nullptr;
  bool until_idle_ = false, interpret_ = false;
  std::vector<std::string> loads_;
  std::vector<std::pair<std::string, std::uint32_t>> parsed_loads_;
  std::optional<Time> duration_;
  Time start_ = 0;
  std::string reason_;
};

RunControl g_run_control;
Registration g_run_control_reg(g_run_control);

// The fatal-error path: one clear line, then the run ends.
class FatalReport : public Feature {
 public:
  int order() const override { return 90; }
  void add_options(CLI::App& run) override {
    run.add_flag("--keep-going", keep_going_, "keep running after the firmware's fatal-error report");
  }
  bool wants_exit(Board& b, int& code) override {
    if (reported_) return false;
    if (auto msg = b.fatal_message()) {
      reported_ = true;
      std::fflush(stdout);
      std::cerr << "\ns3cev40: the firmware reached its fatal-error path at " << format_time(b.now())
                << ": " << *msg << '\n';
      if (!keep_going_) {
        code = 3;
        return true;
      }
    }
    return false;
  }
  std::string exit_reason() const override { return "the firmware's fatal error"; }

 private:
  bool keep_going_ = false;
  bool reported_ = false;
};

FatalReport g_fatal;
Registration g_fatal_reg(g_fatal);

int run_loop(Board& board, RunSettings& settings);

// Finishes the first `count` features, each one even if another throws;
// the first exception thrown.
std::exception_ptr finish_features(Board& board, std::size_t count) {
  std::exception_ptr first;
  for (std::size_t i = 0; i < count && i < features().size(); ++i) {
    try {
      features()[i]->finish(board);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  return first;
}

int run_command(RunSettings& settings) {
  auto& list = features();
  std::stable_sort(list.begin(), list.end(),
                   [](const Feature* a, const Feature* b) { return a->order() < b->order(); });
  for (Feature* f : list) f->validate(settings);
  g_run_control.settle_speed(settings);

  BoardOptions options;
  Board board(options);
  board.load_elf(settings.image);
  board.power_on();
  // From here Ctrl-C ends the run cleanly, also while a feature waits in its
  // setup (for a debugger) or holds the board halted.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Features observe the board (listeners, the core's observers, events):
  // each one set up is finished before the board goes, however the run ends,
  // also when a setup or the run throws.
  std::size_t set_up = 0;
  int code = 0;
  try {
    for (Feature* f : list) {
      ++set_up;
      f->setup(board, settings);
    }
    code = run_loop(board, settings);
  } catch (...) {
    finish_features(board, set_up);  // the error being reported is the first one
    throw;
  }
  if (auto failed = finish_features(board, set_up)) std::rethrow_exception(failed);
  std::fflush(stdout);
  return code;
}

int run_loop(Board& board, RunSettings& settings) {
  auto& list = features();
  const Time kSlice = 5 * kMillisecond;
  const auto wall_start = std::chrono::steady_clock::now();
  const Time virt_start = board.now();
  int code = g_interrupted ? 130 : 0;
  bool done = g_interrupted;
  if (done) settings.exit_reason = "interrupted";
  while (!done) {
    const Time target = std::min(board.now() + kSlice, g_run_control.limit());
    board.run_for(target - board.now());
    for (Feature* f : list) f->on_slice(board);
    if (!board.error().empty()) {
      std::fflush(stdout);
      std::cerr << "\ns3cev40: " << board.error() << '\n';
      code = 2;
      settings.exit_reason = "error: " + board.error();
      break;
    }
    for (Feature* f : list) {
      if (f->wants_exit(board, code)) {
        done = true;
        settings.exit_reason = f->exit_reason();
        if (settings.exit_reason.empty()) settings.exit_reason = "status " + std::to_string(code);
        break;
      }
    }
    if (g_interrupted) {
      code = 130;
      settings.exit_reason = "interrupted";
      break;
    }
    if (settings.realtime) {
      const auto due = wall_start + settings.paused +
                       std::chrono::nanoseconds((board.now() - virt_start) / kNanosecond);
      std::this_thread::sleep_until(due);
    }
  }
  for (Feature* f : list) f->ending(board, code);
  return code;
}

}  // namespace
}  // namespace s3cev40::app

int main(int argc, char** argv) {
  using namespace s3cev40::app;
  CLI::App cli{"s3cev40: the virtual Embest S3CEV40 board (Samsung S3C44B0X, ARM7TDMI)"};
  cli.require_subcommand(1);
  RunSettings settings;
  CLI::App* run = cli.add_subcommand("run", "boot an ARM ELF image on the virtual board");
  run->add_option("image", settings.image, "the firmware image (an ARM ELF32 executable)")
      ->required()
      ->check(CLI::ExistingFile);
  for (Feature* f : features()) f->add_options(*run);
  std::vector<std::pair<CLI::App*, Command*>> others;
  for (Command* c : commands()) others.emplace_back(c->add(cli), c);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  try {
    for (auto& [sub, c] : others)
      if (sub->parsed()) return c->run();
    return run_command(settings);
  } catch (const CLI::Error& e) {
    std::cerr << "s3cev40: " << e.what() << '\n';
    return 2;
  } catch (const s3cev40::LoadError& e) {
    std::cerr << "s3cev40: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "s3cev40: " << e.what() << '\n';
    return 2;
  }
}
