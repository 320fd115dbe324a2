// Features of `s3cev40 run`: each adds its own options and hooks into the run,
// so that the console, screenshots, keys, audio, the debugger stub and the
// front end live in files of their own. A feature registers itself with a
// static `Registration` object.
#pragma once
#include <CLI/CLI.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "board/board.hpp"

namespace s3cev40::app {

struct RunSettings {
  std::string image;
  bool realtime = false;  // pace virtual time to the wall clock
  bool interactive = false;
  // The console is on standard input and output (not on a pty or a socket).
  bool console_on_stdio = true;
  // Wall-clock time the run spent halted (a debugger, the monitor's pause):
  // realtime pacing leaves it out.
  std::chrono::steady_clock::duration paused{};
  // Virtual time stands still while set (the monitor's pause); the front
  // ends still see every slice.
  bool hold = false;
  // The board starts from a saved state (--load-state), not from power-on:
  // what only sets up a power-on leaves it as it is.
  bool from_state = false;
  // The run replays a recording (--replay): headless, fast, with no input
  // from the host (no standard input, no window); the recording's inputs
  // take the place of what the features would give the board.
  bool replay = false;
};

// Exit statuses of `s3cev40` and its converters.
inline constexpr int kExitDone = 0;           // the run or the conversion is done
inline constexpr int kExitScenario = 1;       // a scenario script's step did not hold
inline constexpr int kExitUsage = 2;          // bad usage or input, or an output that cannot be written
inline constexpr int kExitFatal = 3;          // the firmware reached its fatal-error path
inline constexpr int kExitFault = 4;          // the board stopped on a fault
inline constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM

// Why the run ended, in a few words, for the summary line of an interactive
// run: set by whoever ends it.
std::string& end_reason();

// Refuses (CLI::ValidationError naming `option` and `path`) an output file
// that cannot be written: an empty name, a directory, or a place whose
// directory is missing or not writable. Called while the options are
// validated, so that nothing runs before every output is known to be possible.
void check_output(const std::string& option, const std::string& path);

class Feature {
 public:
  virtual ~Feature() = default;
  // Lower runs first in every hook; features of the same order run in the
  // order of their names (never in the order the program happened to
  // construct them).
  virtual int order() const { return 50; }
  // Its name, given at registration.
  const std::string& name() const { return name_; }
  virtual void add_options(CLI::App& run) = 0;
  // After the options are parsed; may reject them by throwing CLI::ValidationError.
  virtual void validate(RunSettings&) {}
  // After the image is loaded and the board powered on, before it runs.
  virtual void setup(Board&, RunSettings&) {}
  // After every slice of virtual time (a few milliseconds).
  virtual void on_slice(Board&) {}
  // The run should end: set `code` and return true.
  virtual bool wants_exit(Board&, int& code) { return false; }
  // The run ends with exit status `code` (any reason, also Ctrl-C); may change it.
  virtual void ending(Board&, int& code) {}
  // At the end of the run, also after Ctrl-C, and after a setup of its own
  // or of a later feature threw (so from a partial setup): release what
  // observes the board, while the board is still there.
  virtual void finish(Board&) {}

 private:
  friend struct Registration;
  std::string name_;
};

// Every registered feature, by order() and then by name.
std::vector<Feature*>& features();

// True once SIGINT or SIGTERM has asked the run to end: a feature that waits
// on the host (a debugger holding the board) stops waiting.
bool interrupted();

// A TIME:FILE option value (`--screenshot 5s:menu.png`): the virtual time and
// the file; CLI::ValidationError naming `option` when malformed.
struct TimedFile {
  Time at;
  std::string file;
};
TimedFile parse_timed_file(const std::string& option, const std::string& spec);

// What follows the '@' at `at` in an option's WHAT@TIME[+HOLD] value (--key
// 2@3s+200ms, --touch 10,20@1s): the time and the hold, `hold` when none is
// given. CLI::ValidationError naming the option when either is not one.
struct TimeAndHold {
  Time at;
  Time hold;
};
TimeAndHold parse_time_and_hold(const std::string& option, const std::string& spec, std::size_t at,
                                Time hold);

// Registers `f` under `name` (unique), in its place by order() and name.
struct Registration {
  Registration(Feature& f, std::string name);
};

}  // namespace s3cev40::app

namespace s3cev40::app {

// Other subcommands of `s3cev40` (media converters and the like).
class Command {
 public:
  virtual ~Command() = default;
  virtual CLI::App* add(CLI::App& cli) = 0;
  // Exit status of the command.
  virtual int run() = 0;
};

std::vector<Command*>& commands();

struct CommandRegistration {
  explicit CommandRegistration(Command& c) { commands().push_back(&c); }
};

}  // namespace s3cev40::app
