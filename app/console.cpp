// The serial console (UART0) on the terminal: bytes the firmware sends go to
// standard output as they are (ISO 8859-1 included); bytes typed go to the
// board. On a terminal, keys go through one by one (Enter is CR) and Ctrl-C
// still ends the run; from a pipe or file, each line feed becomes the CR that
// ends a line on the board (--raw-input keeps the bytes as they are).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/feature.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::app {
namespace {

class Console : public Feature {
 public:
  int order() const override { return 10; }
  void add_options(CLI::App& run) override {
    run.add_flag("--raw-input", raw_input_, "send piped console input unchanged (no LF to CR)");
    run.add_option("--type", typed_, "text typed on the console at start (\\n or \\r end a line)");
    run.add_flag("--no-stdin", no_stdin_, "do not read the console input from standard input");
  }
  void validate(RunSettings& s) override {
    if (s.console_on_stdio && !no_stdin_ && isatty(STDIN_FILENO)) s.interactive = true;
  }
  void setup(Board& b, RunSettings& s) override {
    if (s.console_on_stdio) b.on_console = [](std::uint8_t c) { std::fputc(c, stdout); };
    if (!typed_.empty()) b.type(unescape(typed_));
    if (!s.console_on_stdio) no_stdin_ = true;  // the console is elsewhere (--serial)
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
    std::fflush(stdout);
    if (no_stdin_ || eof_) return;
    // Keep only a little typed-ahead input queued, as a person types.
    if (b.uart0().host_queue() > 64) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      if (!tty_) eof_ = true;
      return;
    }
    std::string in(buf, static_cast<std::size_t>(n));
    if (!tty_ && !raw_input_)
      for (char& c : in)
        if (c == '\n') c = '\r';
    b.type(in);
  }
  void finish(Board&) override {
    std::fflush(stdout);
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    restore_ = false;
  }

 private:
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
  bool raw_input_ = false, no_stdin_ = false, tty_ = false, eof_ = false, restore_ = false;
  std::string typed_;
  termios saved_{};
};

Console g_console;
Registration g_console_reg(g_console);

}  // namespace
}  // namespace s3cev40::app
