// s3cev40: the virtual S3CEV40 board.
//
//   s3cev40 run IMAGE.elf [options]   boot an image (see --help)
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "app/fatal_error.hpp"
#include "app/feature.hpp"
#include "app/terminal.hpp"
#include "board/board.hpp"
#include "board/loader.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::app {

std::vector<Command*>& commands() {
  static std::vector<Command*> list;
  return list;
}

namespace {

std::atomic<bool> g_interrupted{false};
extern "C" void on_signal(int) { g_interrupted = true; }
}  // namespace

bool interrupted() { return g_interrupted; }

bool window_shown();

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
    if (speed_ == "realtime")
      s.realtime = true;
    else if (speed_ == "fast")
      s.realtime = false;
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
      code = kExitDone;
      end_reason() = "--for " + for_ + " reached";
      return true;
    }
    if (!until_idle_) return false;
    const Uart& u = b.uart0();
    if (u.host_queue() == 0 && u.transmitter_idle() && b.now() - u.last_activity() >= kSecond &&
        b.now() - u.last_empty_poll() < 10 * kMillisecond) {
      code = kExitDone;
      end_reason() = "idle: the firmware waits for console input";
      return true;
    }
    // Not idle for the console and not using it: the firmware waits on
    // something else. After a bound, the run ends with what that is.
    const Time quiet_since = std::max({start_, u.last_activity(), u.last_empty_poll()});
    if (!sampling_ && b.now() - quiet_since >= kIdleBound) {
      sampling_ = true;
      sample_end_ = b.now() + 50 * kMillisecond;
      reads_.clear();
      if (!b.bus().tracing()) {
        listening_ = true;
        b.bus().set_listener([this](const Access& a) {
          if (!a.write) ++reads_[a.addr];
        });
      }
    }
    if (sampling_ && b.now() >= sample_end_) {
      if (listening_) b.bus().set_listener(nullptr);
      listening_ = false;
      end_console_line();
      std::cerr << "s3cev40: --until-idle: in " << format_time(b.now() - quiet_since)
                << " of virtual time the firmware neither used the console nor waited for it; it waits on "
                << waited_on(b) << ": the run ends\n";
      code = kExitDone;
      end_reason() = "--until-idle: the firmware waits on something other than the console";
      return true;
    }
    return false;
  }
  void finish(Board& b) override {
    if (listening_) b.bus().set_listener(nullptr);
    listening_ = false;
  }
  // What the firmware waits on: the interrupts it accepts, the idle mode,
  // and the register it reads most often.
  std::string waited_on(Board& b) const {
    static const char* const kSources[Intc::kSources] = {"ADC",
                                                         "RTC alarm",
                                                         "UART1 send",
                                                         "UART0 send",
                                                         "SIO",
                                                         "IIC",
                                                         "UART1 receive",
                                                         "UART0 receive",
                                                         "timer 5",
                                                         "timer 4",
                                                         "timer 3",
                                                         "timer 2",
                                                         "timer 1",
                                                         "timer 0",
                                                         "UART errors",
                                                         "watchdog",
                                                         "BDMA1",
                                                         "BDMA0",
                                                         "ZDMA1",
                                                         "ZDMA0",
                                                         "RTC tick",
                                                         "EINT4-7 (push-buttons)",
                                                         "EINT3",
                                                         "EINT2",
                                                         "EINT1 (keypad)",
                                                         "EINT0"};
    std::string out;
    const std::uint32_t mask = b.intc().mask();
    std::string irqs;
    if (!(mask & Intc::kGlobal) && !(b.cpu().cpsr() & 0x80))
      for (int n = Intc::kSources - 1; n >= 0; --n)
        if (!(mask & (1u << n))) irqs += std::string(irqs.empty() ? "" : ", ") + kSources[n];
    out = irqs.empty() ? "no interrupt (all masked)" : "the interrupts of " + irqs;
    if (b.cpu().idle) out += ", in the idle mode";
    std::uint32_t most = 0;
    std::uint64_t count = 0;
    for (const auto& [addr, n] : reads_)
      if (n > count) {
        most = addr;
        count = n;
      }
    if (count > 0) {
      const Device* dev = b.bus().device_at(most);
      const char* reg = b.bus().reg_name(most);
      char where[32];
      std::snprintf(where, sizeof where, "0x%08X", most);
      out += std::string(", polling ") + (dev ? dev->name() + "." + (reg ? reg : "?") : "-") + " (" + where +
             ")";
    }
    return out;
  }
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
  // --until-idle without idleness: after kIdleBound of virtual time, a short
  // look at the register reads, then the run ends.
  static constexpr Time kIdleBound = 30 * kSecond;
  bool sampling_ = false, listening_ = false;
  Time sample_end_ = 0;
  std::map<std::uint32_t, std::uint64_t> reads_;
};

RunControl g_run_control;
Registration g_run_control_reg(g_run_control, "run-control");

// The fatal-error path: one clear line, then the run ends.
class FatalReport : public Feature {
 public:
  int order() const override { return 90; }
  void add_options(CLI::App& run) override {
    run.add_flag("--keep-going", keep_going_, "keep running after the firmware's fatal-error report");
  }
  bool wants_exit(Board& b, int& code) override {
    if (reported_) return false;
    if (auto msg = fatal_message(b)) {
      reported_ = true;
      std::fflush(stdout);
      std::cerr << "\ns3cev40: the firmware reached its fatal-error path at " << format_time(b.now()) << ": "
                << *msg << '\n';
      if (!keep_going_) {
        code = kExitFatal;
        end_reason() = "the firmware reached its fatal-error path";
        return true;
      }
    }
    return false;
  }

 private:
  bool keep_going_ = false;
  bool reported_ = false;
};

FatalReport g_fatal;
Registration g_fatal_reg(g_fatal, "fatal-error");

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
  const auto wall_start = std::chrono::steady_clock::now();
  const Time virt_start = board.now();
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
  const bool window_shown_at_end = window_shown();  // the window's run is one someone is at
  if (auto failed = finish_features(board, set_up)) std::rethrow_exception(failed);
  std::fflush(stdout);
  if (settings.interactive || window_shown_at_end) {
    // One line: how long the run was in virtual and in host time, and why it ended.
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    char line[160];
    std::snprintf(line, sizeof line, "s3cev40: %s of virtual time in %.1fs of host time; ",
                  format_time(board.now() - virt_start).c_str(), host);
    std::cerr << line << (end_reason().empty() ? std::string("the run ended") : end_reason()) << " (status "
              << code << ")\n";
  }
  return code;
}

int run_loop(Board& board, RunSettings& settings) {
  auto& list = features();
  const Time kSlice = 5 * kMillisecond;
  const auto wall_start = std::chrono::steady_clock::now();
  const Time virt_start = board.now();
  int code = g_interrupted ? 130 : 0;
  bool done = g_interrupted;
  while (!done) {
    if (settings.hold) {
      // Virtual time stands still (the monitor's pause): the front ends go on.
      const auto held_at = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      settings.paused += std::chrono::steady_clock::now() - held_at;
    } else {
      // Slices end on whole multiples of kSlice of virtual time, so that a run
      // from a saved state stops where the run that saved it did.
      const Time target = std::min((board.now() / kSlice + 1) * kSlice, g_run_control.limit());
      board.run_for(target - board.now());
    }
    for (Feature* f : list) f->on_slice(board);
    if (!board.error().empty()) {
      std::fflush(stdout);
      end_console_line();
      std::cerr << "s3cev40: the board stopped at " << format_time(board.now()) << ": " << board.error()
                << '\n';
      end_reason() = "the board stopped: " + board.error();
      code = kExitFault;
      break;
    }
    for (Feature* f : list) {
      if (f->wants_exit(board, code)) {
        done = true;
        break;
      }
    }
    if (g_interrupted) {
      code = 130;
      end_reason() = "interrupted (Ctrl-C or a signal)";
      break;
    }
    if (settings.realtime && !settings.hold) {
      const auto due =
          wall_start + settings.paused + std::chrono::nanoseconds((board.now() - virt_start) / kNanosecond);
      std::this_thread::sleep_until(due);
    }
  }
  for (Feature* f : list) f->ending(board, code);
  return code;
}

}  // namespace
}  // namespace s3cev40::app

namespace s3cev40::app {
namespace {

// Help without the parser's own labels (TEXT, UINT, ranges, Excludes...): an
// option's value is shown by what it is.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* o) const override {
    if (o->get_positional() || o->get_items_expected_max() == 0) return {};
    const std::string name = o->get_name();
    static const std::map<std::string, std::string> kValues = {
        {"--for", "DURATION"},
        {"--speed", "realtime|fast"},
        {"--load", "FILE@ADDR"},
        {"--key", "K@TIME[+HOLD]"},
        {"--key-bounce", "on|off"},
        {"--key-seed", "N"},
        {"--rtc", "\"YYYY-MM-DD HH:MM:SS\"|now"},
        {"--screenshot", "TIME:FILE"},
        {"--window-screenshot", "TIME:FILE"},
        {"--audio", "FILE.wav"},
        {"--audio-in", "FILE"},
        {"--media", "DIR"},
        {"--trace-io", "FILE"},
        {"--trace-io-filter", "BLOCK|ADDR-ADDR"},
        {"--vcd", "FILE"},
        {"--vcd-timescale", "1us|1ns|1ps"},
        {"--gdb", "PORT|unix:PATH"},
        {"--gdb-history", "MB"},
        {"--serial", "stdio|pty|tcp:PORT"},
        {"--serial1", "pty|tcp:PORT|stdout|file:PATH"},
        {"--console-rate", "line|instant"},
        {"--serial-line", "auto|RATE[,FORMAT]"},
        {"--serial1-line", "auto|RATE[,FORMAT]"},
        {"--scale", "N"},
        {"--script", "FILE"},
        {"--script-output", "DIR"},
        {"--type", "KEYS"},
        {"--escape", "KEY"},
        {"--view", "stderr|TTY"},
        {"--bytes", "N"},
        {"--flash", "FILE"},
        {"--eeprom", "FILE"},
        {"--button", "B@TIME[+HOLD]"},
        {"--button-bounce", "on|off"},
        {"--button-seed", "N"},
        {"--touch", "X,Y@TIME[+HOLD]"},
        {"--save-state", "TIME:FILE"},
        {"--load-state", "FILE"},
        {"--coverage", "FILE.info"},
        {"--coverage-name", "NAME"},
        {"--profile", "FILE"},
        {"--profile-folded", "FILE"},
        {"--junit", "FILE.xml"},
        {"--record", "FILE"},
        {"--replay", "FILE"},
    };
    const auto it = kValues.find(name);
    std::string value = it != kValues.end() ? it->second : "VALUE";
    if (o->get_expected_max() == CLI::detail::expected_max_vector_size) value += " (repeatable)";
    return " " + value;
  }
};

constexpr const char* kStatuses =
    "Exit status: 0 done; 1 a scenario script failed or a replay diverged; 2 bad usage or\n"
    "input, or an output that cannot be written; 3 the firmware reached its fatal-error\n"
    "path; 4 the board stopped on a fault; 130 Ctrl-C or SIGTERM.";

}  // namespace
}  // namespace s3cev40::app

int main(int argc, char** argv) {
  using namespace s3cev40::app;
  CLI::App cli{"s3cev40: the virtual Embest S3CEV40 board (Samsung S3C44B0X, ARM7TDMI)"};
  cli.require_subcommand(1);
  cli.formatter(std::make_shared<HelpFormatter>());
  cli.footer(kStatuses);
  RunSettings settings;
  CLI::App* run = cli.add_subcommand("run", "boot an ARM ELF image on the virtual board");
  run->add_option("image", settings.image, "the firmware image (an ARM ELF32 executable)")
      ->required()
      ->check(CLI::ExistingFile);
  for (Feature* f : features()) f->add_options(*run);
  run->footer(
      std::string("Durations: a number with h, min (or m), s, ms, us or ns (seconds without a unit),\n"
                  "e.g. 1m, 90s, 1.5s, 250ms, 10us.\n") +
      kStatuses);
  std::vector<std::pair<CLI::App*, Command*>> others;
  for (Command* c : commands()) others.emplace_back(c->add(cli), c);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    // Every other parser error is bad usage: one line, status 2.
    std::cerr << "s3cev40: " << e.what() << " (s3cev40 " << (run->parsed() ? "run " : "")
              << "--help lists the " << (run->parsed() ? "options" : "commands") << ")\n";
    return kExitUsage;
  }
  try {
    for (auto& [sub, c] : others)
      if (sub->parsed()) return c->run();
    return run_command(settings);
  } catch (const std::exception& e) {
    // Options the features refused, an image that cannot be loaded, an
    // output that cannot be opened: bad usage or input.
    end_console_line();
    std::cerr << "s3cev40: " << e.what() << '\n';
    return kExitUsage;
  }
}
