// The serial console (UART0) on standard input and output.
//
// Typed: on a terminal, keys go through one by one as they are pressed, with
// Enter as CR and Backspace (DEL, 0x7F) as BS (0x08), the codes the firmware
// reads; Ctrl-C still ends the run and the escape key (Ctrl-A) reaches the
// monitor. From a pipe or a file, each line feed becomes the CR that ends a
// line on the board and DEL becomes BS. --raw-input sends every byte as it is.
//
// Shown: on a terminal, what the firmware sends is shown as a terminal would
// show the line: the CR it echoes for Enter moves to a new line (the
// firmware's own line ends are CR LF), and ISO 8859-1 characters appear as
// UTF-8 on a UTF-8 terminal. Into a file or a pipe, and with --raw-output,
// the bytes go out as they are. A run that ends inside a line ends it on the
// terminal, so that the shell's prompt starts on its own line.
//
// Piped input that ends while the firmware waits for console input ends the
// run (status 0) with a line that says so, unless --for, --script or a
// debugger decides when it ends.
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/feature.hpp"
#include "app/terminal.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::app {

Terminal& terminal() {
  static Terminal t;
  return t;
}

void end_console_line() {
  std::fflush(stdout);
  // Into a file or a pipe, the bytes stay the firmware's own.
  if (!terminal().out_tty) return;
  if (!terminal().line_open && !terminal().cr_pending) return;
  terminal().cr_pending = false;
  terminal().line_open = false;
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

namespace {

class Console : public Feature {
 public:
  int order() const override { return 10; }
  void add_options(CLI::App& run) override {
    run_ = &run;
    run.add_flag("--raw-input", raw_input_, "send console input byte for byte (no LF to CR, no DEL to BS)");
    run.add_flag("--raw-output", raw_output_,
                 "show the console's bytes as they are on a terminal too (no new line after an "
                 "echoed CR, no ISO 8859-1 to UTF-8)");
    run.add_option("--type", typed_, "text typed on the console at start (\\n or \\r end a line)");
    run.add_flag("--no-stdin", no_stdin_, "do not read the console input from standard input");
  }
  void validate(RunSettings& s) override {
    Terminal& t = terminal();
    t.in_tty = isatty(STDIN_FILENO);
    t.out_tty = isatty(STDOUT_FILENO);
    t.err_tty = isatty(STDERR_FILENO);
    std::setlocale(LC_CTYPE, "");
    const char* set = nl_langinfo(CODESET);
    t.utf8 = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
    if (s.replay) no_stdin_ = true;  // its input is the recording's
    if (s.console_on_stdio && !no_stdin_ && t.in_tty) s.interactive = true;
  }
  void setup(Board& b, RunSettings& s) override {
    shown_ = s.console_on_stdio && terminal().out_tty && !raw_output_;
    if (s.console_on_stdio) b.on_console = [this](std::uint8_t c) { show(c); };
    if (!typed_.empty()) send(b, unescape(typed_));
    if (!s.console_on_stdio) no_stdin_ = true;  // the console is elsewhere (--serial)
    // Who decides when the run ends, other than the input ending.
    const auto given = [this](const char* name) {
      const CLI::Option* o = run_->get_option_no_throw(name);
      return o && o->count() > 0;
    };
    others_decide_ = given("--for") || given("--script") || given("--gdb");
    if (no_stdin_) return;
    tty_ = isatty(STDIN_FILENO);
    if (tty_ && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
      raw.c_iflag &= ~(ICRNL | INLCR | IXON);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      restore_ = true;
    }
  }
  void on_slice(Board& b) override {
    if (b.uart0().transmitter_idle()) settle_cr();
    std::fflush(stdout);
    if (no_stdin_ || eof_) return;
    // Keep only a little typed-ahead input queued, as a person types.
    if (b.uart0().host_queue() > 64) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      if (!tty_) {
        eof_ = true;
        eof_at_ = b.now();
      }
      return;
    }
    std::string in(buf, static_cast<std::size_t>(n));
    if (tty_) in = monitor_filter(b, in);
    if (!raw_input_)
      for (char& c : in) {
        if (c == '\n' && !tty_)
          c = '\r';
        else if (c == 0x7F)
          c = '\b';
      }
    send(b, in);
  }
  bool wants_exit(Board& b, int& code) override {
    // The input has ended and the firmware waits for more: nothing will come.
    if (!eof_ || others_decide_ || !waits_for_input(b)) return false;
    end_console_line();
    std::fprintf(stderr,
                 "s3cev40: standard input ended at %s and the firmware waits for console input: "
                 "the run ends\n",
                 format_time(b.now()).c_str());
    code = 0;
    return true;
  }
  void finish(Board&) override {
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    restore_ = false;
    if (terminal().cr_pending) {
      terminal().cr_pending = false;
      std::fputc('\r', stdout);
      terminal().line_open = true;
    }
    end_console_line();
  }

 private:
  // The firmware has read the receive status and found nothing, recently,
  // with nothing typed still on its way and nothing being sent.
  static bool waits_for_input(Board& b) {
    const Uart& u = b.uart0();
    return u.host_queue() == 0 && u.transmitter_idle() && b.now() - u.last_empty_poll() < 10 * kMillisecond &&
           u.last_empty_poll() > u.last_activity();
  }

  void send(Board& b, const std::string& bytes) {
    for (const char c : bytes) echoes_due_ += c == '\r';
    b.type(bytes);
  }

  // One byte from the firmware to standard output, as a terminal shows it
  // when `shown_`, else as it is. A CR waits for the byte after it: with an
  // LF it is the firmware's own line end; without, while an Enter typed has
  // not been echoed yet, it is that echo, and shown as a new line.
  void show(std::uint8_t c) {
    if (!shown_) {
      std::fputc(c, stdout);
      terminal().line_open = c != '\n';
      return;
    }
    if (skip_lf_) {
      skip_lf_ = false;
      if (c == '\n') return;  // the new line is already there
    }
    if (terminal().cr_pending) {
      terminal().cr_pending = false;
      if (c == '\n') {
        std::fputs("\r\n", stdout);
        terminal().line_open = false;
        return;
      }
      if (echoes_due_ > 0) {
        --echoes_due_;
        std::fputs("\r\n", stdout);
      } else {
        std::fputc('\r', stdout);
      }
    }
    if (c == '\r') {
      terminal().cr_pending = true;
      return;
    }
    terminal().line_open = c != '\n';
    if (c < 0x80 || !terminal().utf8) {
      std::fputc(c, stdout);
    } else if (c < 0xA0) {
      std::fputs("\xEF\xBF\xBD", stdout);  // a C1 control code: shown as the replacement character
    } else {
      std::fputc(0xC0 | (c >> 6), stdout);
      std::fputc(0x80 | (c & 0x3F), stdout);
    }
  }
  // A CR still waiting when the firmware pauses: the echo of an Enter moves
  // to the new line at once (an LF after it is then dropped).
  void settle_cr() {
    if (!terminal().cr_pending || echoes_due_ == 0) return;
    terminal().cr_pending = false;
    --echoes_due_;
    std::fputs("\r\n", stdout);
    terminal().line_open = false;
    skip_lf_ = true;
  }

  static std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        const char n = s[++i];
        out.push_back(n == 'n' || n == 'r' ? '\r' : n == 't' ? '\t' : n == 'b' ? '\b' : n);
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }
  CLI::App* run_ = nullptr;
  bool raw_input_ = false, raw_output_ = false, no_stdin_ = false, tty_ = false, eof_ = false,
       restore_ = false, shown_ = false, skip_lf_ = false, others_decide_ = false;
  std::size_t echoes_due_ = 0;
  Time eof_at_ = 0;
  std::string typed_;
  termios saved_{};
};

Console g_console;
Registration g_console_reg(g_console, "console");

}  // namespace
}  // namespace s3cev40::app
