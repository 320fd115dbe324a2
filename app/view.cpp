// The live view: a run with no window, at a terminal, shows the board at the
// bottom of the terminal, below the console: the LCD as a picture of block
// characters (two grey pixels a character, scaled to fit), then one line with
// the two LEDs, the seven-segment digit and the virtual time. It is redrawn
// four times a second of wall time when what it shows changed. The console
// scrolls above it (the terminal's scrolling region); the last picture stays
// when the run ends.
//
//   --no-view         no live view
//   --view TTY        the view on another terminal (the path `tty` prints
//                     there), using all of it; the console stays here
//
// On a terminal whose character set is not UTF-8 the picture is made of
// ASCII characters by brightness.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "app/terminal.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/leds.hpp"
#include "board/devices/segments.hpp"

namespace s3cev40::app {

bool window_shown();

namespace {

using WallClock = std::chrono::steady_clock;

// The character a seven-segment pattern shows (segments lit while their bit
// is 0, a=7 b=6 c=5 dp=4 d=3 e=2 g=1 f=0), '?' for another pattern, ' ' dark.
char digit_of(std::uint8_t latch) {
  // Lit segments as bits a..g = 6..0.
  const unsigned lit = ~latch & 0xFF;
  const unsigned abcdefg = (lit >> 7 & 1) << 6 | (lit >> 6 & 1) << 5 | (lit >> 5 & 1) << 4 |
                           (lit >> 3 & 1) << 3 | (lit >> 2 & 1) << 2 | (lit & 1) << 1 | (lit >> 1 & 1);
  static constexpr struct {
    unsigned segments;
    char c;
  } kDigits[] = {{0x7E, '0'}, {0x30, '1'}, {0x6D, '2'}, {0x79, '3'}, {0x33, '4'}, {0x5B, '5'},
                 {0x5F, '6'}, {0x70, '7'}, {0x7F, '8'}, {0x7B, '9'}, {0x77, 'A'}, {0x1F, 'b'},
                 {0x4E, 'C'}, {0x3D, 'd'}, {0x4F, 'E'}, {0x47, 'F'}, {0x00, ' '}};
  for (const auto& d : kDigits)
    if (d.segments == abcdefg) return d.c;
  return '?';
}

class View : public Feature {
 public:
  int order() const override { return 65; }  // after the window decided whether it opened
  void add_options(CLI::App& run) override {
    run.add_flag("--no-view", off_, "no live view of the board at the terminal when there is no window");
    run.add_option("--view", where_, "the live view on another terminal, TTY (e.g. /dev/pts/3), or stderr");
  }
  void validate(RunSettings&) override {
    if (where_.empty() || where_ == "stderr") return;
    if (off_) throw CLI::ValidationError("--view", "and --no-view both given");
    fd_ = ::open(where_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw CLI::ValidationError("--view", where_ + ": " + std::strerror(errno));
    if (!isatty(fd_)) {
      ::close(fd_);
      fd_ = -1;
      throw CLI::ValidationError("--view", where_ + ": not a terminal");
    }
    own_ = true;
  }
  void setup(Board&, RunSettings& s) override {
    if (off_ || window_shown()) return;
    if (!own_) {
      // On standard error, in a run someone is at.
      if (!s.interactive || !terminal().err_tty || !s.console_on_stdio) return;
      fd_ = STDERR_FILENO;
    }
    wanted_ = true;
    start();
  }
  void on_slice(Board& b) override {
    if (!active_) return;
    const auto now = WallClock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && (ws.ws_row != rows_ || ws.ws_col != cols_)) {
      stop();
      start();
      if (!active_) return;
    }
    draw(b);
  }
  void finish(Board& b) override {
    if (active_) draw(b);
    stop();
    if (own_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The monitor's `v`.
  bool toggle() {
    if (!wanted_) return false;
    if (active_)
      stop();
    else
      start();
    shown_.clear();
    return true;
  }

 private:
  void write_out(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        active_ = false;  // the terminal went away
        gone_ = true;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Makes room at the bottom (or takes the whole other terminal).
  void start() {
    winsize ws{};
    if (gone_ || ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return;
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
    // The picture's rows of characters: half the terminal here, all of another one.
    int text_rows = own_ ? rows_ - 1 : rows_ / 2 - 1;
    int w = std::min<int>(cols_, text_rows * 8 / 3);  // 320:240 with two pixels a character, square
    int h = w * 3 / 8;
    if (h < 4 || w < 16 || (!own_ && rows_ - (h + 1) < 6)) {
      if (!told_small_) {
        end_console_line();
        std::fprintf(stderr, "s3cev40: the terminal is too small for the live view (%dx%d)\r\n", cols_,
                     rows_);
        told_small_ = true;
      }
      return;
    }
    pic_w_ = w;
    pic_h_ = h;
    top_ = own_ ? 1 : rows_ - h;  // the first row of the view (1-based); the status line is the last
    std::fflush(stdout);
    std::string s;
    if (own_) {
      s = "\x1b[2J";
    } else {
      // New lines push the console's last lines up, then the scrolling region
      // stops above the view.
      s.append(static_cast<std::size_t>(h) + 1, '\n');
      s += "\x1b[" + std::to_string(h + 1) +
           "A\x1b"
           "7\x1b[1;" +
           std::to_string(top_ - 1) +
           "r\x1b"
           "8";
    }
    active_ = true;
    shown_.clear();
    write_out(s);
  }

  void stop() {
    if (!active_) return;
    active_ = false;
    if (own_) return;
    std::fflush(stdout);
    // The whole terminal scrolls again; the cursor goes below the view, so
    // that what follows (the summary, the shell's prompt) starts there.
    write_out(
        "\x1b"
        "7\x1b[r\x1b"
        "8\x1b[" +
        std::to_string(rows_) + ";1H\r\n");
    terminal().line_open = false;
  }

  void draw(Board& b) {
    const std::vector<std::uint8_t>& levels = b.lcd_panel().levels();
    std::string s;
    std::fflush(stdout);
    if (!own_)
      s += "\x1b"
           "7";
    if (levels != shown_) {
      shown_ = levels;
      picture(s, levels);
    }
    status(s, b);
    s += "\x1b[0m";
    if (!own_)
      s += "\x1b"
           "8";
    write_out(s);
  }

  // The mean level of the LCD pixels under picture pixel (x, y) of w x h.
  static int mean(const std::vector<std::uint8_t>& lv, int x, int y, int w, int h) {
    const int x0 = x * LcdPanel::kWidth / w, x1 = std::max(x0 + 1, (x + 1) * LcdPanel::kWidth / w);
    const int y0 = y * LcdPanel::kHeight / h, y1 = std::max(y0 + 1, (y + 1) * LcdPanel::kHeight / h);
    int sum = 0;
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) sum += lv[std::size_t(yy) * LcdPanel::kWidth + xx] & 0xF;
    return (sum + (x1 - x0) * (y1 - y0) / 2) / ((x1 - x0) * (y1 - y0));
  }
  // Level 0 (white) .. 15 (black) as one of the terminal's 24 greys.
  static int grey(int level) { return 232 + (23 * (15 - level) + 7) / 15; }

  void picture(std::string& s, const std::vector<std::uint8_t>& lv) {
    const bool utf8 = terminal().utf8;
    const int left = (cols_ - pic_w_) / 2 + 1;
    for (int row = 0; row < pic_h_; ++row) {
      s += "\x1b[" + std::to_string(top_ + row) + ";1H\x1b[0m\x1b[2K\x1b[" + std::to_string(top_ + row) +
           ";" + std::to_string(left) + "H";
      int fg = -1, bg = -1;
      for (int x = 0; x < pic_w_; ++x) {
        const int up = mean(lv, x, 2 * row, pic_w_, 2 * pic_h_),
                  down = mean(lv, x, 2 * row + 1, pic_w_, 2 * pic_h_);
        if (utf8) {
          const int f = grey(up), g = grey(down);
          if (f != fg) s += "\x1b[38;5;" + std::to_string(fg = f) + "m";
          if (g != bg) s += "\x1b[48;5;" + std::to_string(bg = g) + "m";
          s += "\xE2\x96\x80";  // the upper half block
        } else {
          static const char kRamp[] = " .:-=+*#%@";
          s.push_back(kRamp[(up + down) * 9 / 30]);
        }
      }
    }
  }

  void status(std::string& s, Board& b) {
    const bool utf8 = terminal().utf8;
    const char* on = utf8 ? "\xE2\x97\x8F" : "*";
    const char* off = utf8 ? "\xE2\x97\x8B" : "o";
    const std::uint8_t latch = b.segments().value.get();
    char digit[48];
    const char d = digit_of(latch);
    std::snprintf(digit, sizeof digit, "digit %c%s", d, latch & 0x10 ? " " : ".");
    std::string line = std::string("LEDs ") + (b.leds().left() ? on : off) + " " +
                       (b.leds().right() ? on : off) + "   " + digit + "   " + format_time(b.now());
    s += "\x1b[" + std::to_string(top_ + pic_h_) + ";1H\x1b[0m\x1b[2K " + line;
  }

  bool off_ = false, own_ = false, gone_ = false, wanted_ = false, active_ = false, told_small_ = false;
  std::string where_;
  int fd_ = -1;
  int rows_ = 0, cols_ = 0, pic_w_ = 0, pic_h_ = 0, top_ = 1;
  std::vector<std::uint8_t> shown_;
  WallClock::time_point last_{};
};

View g_view;
Registration g_view_reg(g_view, "view");

}  // namespace

bool toggle_view() { return g_view.toggle(); }

}  // namespace s3cev40::app
