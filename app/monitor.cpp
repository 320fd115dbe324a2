// The monitor at the terminal: the escape key (Ctrl-A unless --escape says
// otherwise), then a letter, reaches the board's front panel from the
// console's terminal, where there is no window to click:
//
//   k K     press keypad key K (0-9, a-f) for 100 ms    K K  hold it down / let it go
//   b N     press push-button N (1: EINT6, 2: EINT7)     B N  hold it down / let it go
//   r       let go of every key and button held
//   s       screenshot of the LCD (screen-TIME.png here)  t    virtual and host time
//   p       pause / resume virtual time                   v    live view on / off
//   z       save a snapshot (the board has none: says so)
//   q or x  quit (status 0)                               h ?  this list
//   :       a command line: press K [DUR], hold K, release K|all, button N [DUR],
//           screenshot FILE, time, pause, resume, quit
//   Ctrl-A  (the escape key again) sends the escape key itself to the board
//
// The push-buttons drive port G pins 6 and 7 low while pressed, the lines of
// EINT6 and EINT7. What the monitor says goes to standard error, each answer
// on a line of its own.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "app/terminal.hpp"
#include "board/devices/keypad.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/soc/gpio.hpp"
#include "tools/lib/png.hpp"

namespace s3cev40::app {

// The live view (app/view.cpp): on or off from the monitor; false if there is none.
bool toggle_view();

namespace {

// The length of a press when none is given: for the letters k and b, and for a typed press or
// button without a duration.
constexpr Time kPress = 100 * kMillisecond;

// A state machine fed one byte at a time by filter(). The escape key leads to command(), which
// acts at once or sets a state that sends the following bytes to argument() or line_char(). The
// typed words and the single letters end in the same helpers (press, hold, button, pause), so both
// act on the same held keys and the same pause flag.
class Monitor : public Feature {
 public:
  int order() const override { return 12; }  // after the console
  void add_options(CLI::App& run) override {
    run.add_option("--escape", escape_spec_,
                   "the monitor's escape key at the terminal: a letter for Ctrl+letter (default a, "
                   "Ctrl-A), or none");
  }
  // Turns the option's text into the control byte that filter() compares with. "b", "^B", "ctrl-b"
  // and "C-b" all give 2.
  void validate(RunSettings&) override {
    if (escape_spec_ == "none") {
      escape_ = -1;
      return;
    }
    std::string k = escape_spec_;
    if (k.size() == 2 && (k[0] == '^')) k = k.substr(1);
    // rfind with position 0 can match at the start alone, so it serves as a prefix test.
    if (k.rfind("ctrl-", 0) == 0 || k.rfind("Ctrl-", 0) == 0 || k.rfind("C-", 0) == 0)
      k = k.substr(k.find('-') + 1);
    // The refused letters have a meaning of their own at a terminal: Ctrl-C interrupts, Ctrl-Z
    // suspends, Ctrl-S and Ctrl-Q stop and restart output, and Ctrl-H, Ctrl-J and Ctrl-M are
    // backspace, line feed and carriage return.
    if (k.size() != 1 || !std::isalpha(static_cast<unsigned char>(k[0])) || std::tolower(k[0]) == 'c' ||
        std::string("hjmqsz").find(static_cast<char>(std::tolower(k[0]))) != std::string::npos)
      throw CLI::ValidationError(
          "--escape", "expected a letter for Ctrl+letter (not c, h, j, m, q, s or z) or none, got '" +
                          escape_spec_ + "'");
    // Ctrl+letter sends the letter's place in the alphabet: a is 1, z would be 26.
    escape_ = std::tolower(k[0]) - 'a' + 1;
  }
  void setup(Board& b, RunSettings& s) override {
    board_ = &b;
    settings_ = &s;
    wall_start_ = std::chrono::steady_clock::now();
  }
  // The quit commands just set quit_; the run ends when this is next asked, with the status and
  // the reason filled in here.
  bool wants_exit(Board&, int& code) override {
    if (!quit_) return false;
    code = kExitDone;
    end_reason() = "quit from the monitor";
    return true;
  }
  // The settings are used by reference between setup() and here, so p and t need a run in
  // progress.
  void finish(Board&) override { settings_ = nullptr; }

  // Every byte typed at the terminal: the monitor's own, or the board's.
  std::string filter(Board& b, const std::string& typed) {
    board_ = &b;
    std::string out;
    // state_ outlives the call, so a command may be split over several reads. With the default
    // escape key, the bytes x, Ctrl-A, k, 5, y press key 5 and return "xy".
    for (const char ch : typed) {
      // Through unsigned char a byte is 0 to 255, so it can never equal the -1 that stands for no
      // escape key, and everything typed then passes to the board.
      const int c = static_cast<unsigned char>(ch);
      switch (state_) {
        case State::Normal:
          if (c == escape_ && escape_ > 0)
            state_ = State::Escaped;
          else
            out.push_back(ch);
          break;
        case State::Escaped:
          // Reset before command() runs, because command() may choose the next state itself; a
          // reset afterwards would lose the argument or the line.
          state_ = State::Normal;
          if (c == escape_)
            out.push_back(ch);
          else
            command(c);
          break;
        case State::KeyArg:
        case State::HoldArg:
        case State::ButtonArg:
        case State::ButtonHoldArg: argument(c); break;
        case State::Line: line_char(c); break;
      }
    }
    return out;
  }

 private:
  enum class State { Normal, Escaped, KeyArg, HoldArg, ButtonArg, ButtonHoldArg, Line };

  // Finishes the console's partial line first, so that an answer does not run on from the board's
  // output. The explicit \r brings the cursor back to the first column even when the terminal does
  // not add it to a newline.
  void say(const std::string& text) {
    end_console_line();
    std::fprintf(stderr, "s3cev40 monitor: %s\r\n", text.c_str());
    std::fflush(stderr);
  }

  void command(int c) {
    switch (c) {
      case 'k': state_ = State::KeyArg; break;
      case 'K': state_ = State::HoldArg; break;
      case 'b': state_ = State::ButtonArg; break;
      case 'B': state_ = State::ButtonHoldArg; break;
      case 'r': release_all(); break;
      case 's': screenshot(""); break;
      case 't': time(); break;
      // Flips the current setting, so the same letter pauses and resumes, also after a typed
      // pause.
      case 'p': pause(!settings_->hold); break;
      case 'v':
        say(toggle_view() ? "live view switched"
                          : "no live view in this run (a terminal on standard error "
                            "and no window are needed)");
        break;
      case 'z': say("snapshots are not available: the board cannot save its state"); break;
      case 'q':
      case 'x':
        quit_ = true;
        say("quit");
        break;
      case 'h':
      case '?': help(); break;
      case ':':
        state_ = State::Line;
        line_.clear();
        end_console_line();
        std::fputs("s3cev40 monitor: ", stderr);
        std::fflush(stderr);
        break;
      default: {
        char name[16];
        // A printable byte is shown as itself in quotes, another in hex: Tab gives 0x09.
        std::snprintf(name, sizeof name, c >= 0x20 && c < 0x7F ? "'%c'" : "0x%02X", c);
        say(std::string("no command ") + name + " (escape key, then h: the commands)");
      }
    }
  }

  static int key_of(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return 10 + c - 'a';
    if (c >= 'A' && c <= 'F') return 10 + c - 'A';
    return -1;
  }

  // Takes the one byte after k, K, b or B. The state returns to Normal before the byte is checked,
  // so a wrong one ends the command and is not passed to the board.
  void argument(int c) {
    const State s = state_;
    state_ = State::Normal;
    if (s == State::KeyArg || s == State::HoldArg) {
      const int k = key_of(c);
      if (k < 0) return say("not a keypad key (0-9, a-f)");
      if (s == State::KeyArg) return press(k, kPress);
      // K toggles: the first holds the key down, the next lets it go. The typed hold and release
      // name the direction instead.
      hold(k, !held_[k]);
      return;
    }
    if (c != '1' && c != '2') return say("not a push-button (1 or 2)");
    const int i = c - '1';
    if (s == State::ButtonArg) return press_button(i, kPress);
    button(i, !button_held_[i]);
    say(std::string("push-button ") + char('1' + i) + (button_held_[i] ? " held down" : " let go"));
  }

  void press(int k, Time d) {
    board_->input(Input::key_hold(k, d));
    say("key " + std::string(1, "0123456789ABCDEF"[k]) + " pressed for " + format_time(d));
  }
  void hold(int k, bool down) {
    held_[k] = down;
    board_->input(Input::key(k, down));
    say("key " + std::string(1, "0123456789ABCDEF"[k]) + (down ? " held down" : " let go"));
  }
  void press_button(int i, Time d) {
    // After a timed press the button no longer counts as held, so the next B holds it down and r
    // passes over it.
    button_held_[i] = false;
    // Buttons are indexed from 0 here and numbered from 1 in Input.
    board_->input(Input::button_hold(i + 1, d));
    say(std::string("push-button ") + char('1' + i) + " pressed for " + format_time(d));
  }
  // Gives no answer of its own: argument() reports a single button, and release_all() reports once
  // for everything.
  void button(int i, bool down) {
    button_held_[i] = down;
    board_->input(Input::button(i + 1, down));
  }
  void release_all() {
    // Sends the release directly and not through hold(), which would print a line for each key.
    // Keys not marked as held get no event.
    for (int k = 0; k < Keypad::kKeys; ++k)
      if (held_[k]) {
        held_[k] = false;
        board_->input(Input::key(k, false));
      }
    for (int i = 0; i < 2; ++i)
      if (button_held_[i]) button(i, false);
    say("every key and button let go");
  }

  void screenshot(std::string path) {
    if (path.empty()) {
      const Time t = board_->now();
      char name[64];
      // Named by virtual time in seconds and milliseconds: 12.345 s gives screen-12.345s.png. Two
      // screenshots within the same virtual millisecond get the same name.
      std::snprintf(name, sizeof name, "screen-%llu.%03llus.png",
                    static_cast<unsigned long long>(t / kSecond),
                    static_cast<unsigned long long>(t % kSecond / kMillisecond));
      path = name;
    }
    // A path that cannot be written or a failed write becomes a message, and the run goes on.
    try {
      check_output("screenshot", path);
      media::write_levels_png(path, LcdPanel::kWidth, LcdPanel::kHeight, board_->lcd_panel().levels());
      say("the screen at " + format_time(board_->now()) + " is in " + path);
    } catch (const std::exception& e) {
      say(std::string("no screenshot: ") + e.what());
    }
  }

  void time() {
    // Host time counts from setup() on a steady clock, so a change of the system's clock does not
    // disturb it. It includes the time spent paused.
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    char line[128];
    std::snprintf(line, sizeof line, "virtual time %s, host time %.1fs%s", format_time(board_->now()).c_str(),
                  host, settings_->hold ? ", paused" : "");
    say(line);
  }

  void pause(bool on) {
    settings_->hold = on;
    say(on ? "paused at " + format_time(board_->now()) + " (escape key, then p: resume)"
           : "resumed at " + format_time(board_->now()));
  }

  void help() {
    // The inverse of the sum in validate(): 1 gives 'A'. Help is reached through the escape key,
    // so escape_ is at least 1 here.
    const char e = static_cast<char>('A' + escape_ - 1);
    char head[64];
    std::snprintf(head, sizeof head, "after Ctrl-%c:", e);
    end_console_line();
    std::fprintf(stderr,
                 "s3cev40 monitor, %s\r\n"
                 "  k K    press keypad key K (0-9, a-f) for 100 ms   K K  hold key K down / let it go\r\n"
                 "  b N    press push-button N (1 or 2) for 100 ms    B N  hold it down / let it go\r\n"
                 "  r      let go of every key and button\r\n"
                 "  s      screenshot (screen-TIME.png)               t    the virtual and host time\r\n"
                 "  p      pause / resume virtual time                v    the live view on / off\r\n"
                 "  z      save a snapshot (not available)            q x  quit\r\n"
                 "  :      a command: press K [DURATION], hold K, release K|all, button N [DURATION],\r\n"
                 "         screenshot FILE, time, pause, resume, quit\r\n"
                 "  Ctrl-%c send Ctrl-%c to the board                  h ?  this list\r\n",
                 head, e, e);
    std::fflush(stderr);
  }

  // Edits the line after ':' and echoes each accepted character itself. Nothing typed here goes to
  // the board, and the command runs when Enter arrives.
  void line_char(int c) {
    if (c == '\r' || c == '\n') {
      std::fputs("\r\n", stderr);
      state_ = State::Normal;
      run_line(line_);
      return;
    }
    // Terminals differ in which of the two bytes the backspace key sends. The echo steps back,
    // blanks the character and steps back again; on an empty line nothing is erased, so the prompt
    // stays.
    if (c == 0x7F || c == '\b') {
      if (!line_.empty()) {
        line_.pop_back();
        std::fputs("\b \b", stderr);
      }
    } else if (c == 0x1B || c == escape_) {
      std::fputs(" (cancelled)\r\n", stderr);
      state_ = State::Normal;
    } else if (c >= 0x20 && c < 0x7F && line_.size() < 256) {
      line_.push_back(static_cast<char>(c));
      std::fputc(c, stderr);
    }
    std::fflush(stderr);
  }

  void run_line(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty()) return;
    // The duration in word i, or kPress when the line is shorter: "press 5" lasts 100 ms, "press 5
    // 2s" two seconds. A malformed or zero duration is reported here and gives nullopt, so callers
    // simply do nothing.
    const auto duration = [&](std::size_t i) -> std::optional<Time> {
      if (w.size() <= i) return kPress;
      const auto d = parse_duration(w[i]);
      if (!d || *d == 0) say("not a duration: '" + w[i] + "' (e.g. 300ms, 2s)");
      return d && *d ? d : std::nullopt;
    };
    // The key named by the second word, which must be a single character: "a" gives 10, while "10"
    // is refused. It has already reported the error when it returns -1.
    const auto key = [&]() {
      const int k = w.size() >= 2 && w[1].size() <= 2 ? (w[1].size() == 1 ? key_of(w[1][0]) : -1) : -1;
      if (k < 0) say("expected a keypad key, 0-9 or a-f");
      return k;
    };
    const std::string& c = w[0];
    if (c == "press") {
      const int k = key();
      if (k >= 0)
        if (const auto d = duration(2)) press(k, *d);
    } else if (c == "hold") {
      if (const int k = key(); k >= 0) hold(k, true);
    } else if (c == "release") {
      // Tested before key(), which would refuse "all" as a key.
      if (w.size() >= 2 && w[1] == "all") return release_all();
      if (const int k = key(); k >= 0) hold(k, false);
    } else if (c == "button") {
      if (w.size() < 2 || (w[1] != "1" && w[1] != "2")) return say("expected a push-button, 1 or 2");
      if (const auto d = duration(2)) press_button(w[1][0] - '1', *d);
    } else if (c == "screenshot") {
      // Exactly one file name, so a name with a space is refused. The path is never empty here,
      // which screenshot() would take as a request for a name made from the time.
      if (w.size() != 2) return say("expected screenshot FILE");
      screenshot(w[1]);
    } else if (c == "time") {
      time();
    } else if (c == "pause" || c == "resume") {
      pause(c == "pause");
    } else if (c == "quit") {
      quit_ = true;
      say("quit");
    } else {
      say("no command '" + c + "' (press, hold, release, button, screenshot, time, pause, resume, quit)");
    }
  }

  std::string escape_spec_ = "a";
  int escape_ = 1;  // the byte of the escape key, -1: none
  State state_ = State::Normal;
  std::string line_;
  Board* board_ = nullptr;
  RunSettings* settings_ = nullptr;
  std::chrono::steady_clock::time_point wall_start_{};
  bool quit_ = false;
  // What the monitor itself holds down, which K and B toggle and r lets go; a timed key press is
  // not recorded.
  bool held_[Keypad::kKeys] = {};
  bool button_held_[2] = {};
};

// Defined before its registration, which takes a reference to it: objects in one file are
// initialised in the order they are defined.
Monitor g_monitor;
Registration g_monitor_reg(g_monitor, "monitor");

}  // namespace

// The way in from outside the unnamed namespace: takes what was typed and returns the part meant
// for the board, which may be empty.
std::string monitor_filter(Board& b, const std::string& typed) { return g_monitor.filter(b, typed); }

}  // namespace s3cev40::app
