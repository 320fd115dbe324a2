// Where the serial ports are, for `s3cev40 run`:
//
//   --serial stdio       UART0 on standard input and output (the default; app/console.cpp)
//   --serial pty         UART0 on a pseudo-terminal; its path is printed, for picocom,
//                        screen, minicom or any program that opens a tty
//   --serial tcp:PORT    UART0 on a TCP socket on 127.0.0.1:PORT (0: a free port,
//                        printed), one client at a time (nc, socat, telnet in raw mode)
//   --serial1 pty|tcp:PORT   UART1 the same way (nothing by default)
//   --serial1 stdout     UART1's output on standard output (no input)
//   --serial1 file:PATH  UART1's output into PATH, complete when the run ends (no input)
//   --console-rate line|instant   how bytes from the host reach either UART: at
//                        the line's rate, lost when the receive FIFO is full
//                        (line); or waiting while it is full (instant, the
//                        default at power-on; a loaded state keeps its own)
//   --serial-line RATE[,FORMAT]   the terminal's line on UART0: its rate and
//                        frame format (8N1 when not given; 7E1, 8O2...). A
//                        firmware set to another rate or format then gets
//                        frame and parity errors and garbage, and the terminal
//                        garbage, as on the board. auto (the default at
//                        power-on; a loaded state keeps its own): the terminal
//                        follows the firmware and every byte passes whole
//   --serial1-line RATE[,FORMAT]|auto   the same for UART1
//
// Bytes pass unchanged both ways (the pty is raw: no echo, no CR/LF
// translation; the firmware echoes and ends lines itself). What the board
// sends while nothing is attached waits (up to 1 MB, then the oldest goes),
// so that a client attaching late still reads the banner.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/feature.hpp"
#include "app/local_socket.hpp"
#include "board/base/output_file.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::app {
namespace {

// "auto" (baud 0), or RATE[,FORMAT] with FORMAT as 8N1: CLI::ValidationError
// naming `option` when it is neither.
Uart::HostLine parse_line(const std::string& option, const std::string& spec) {
  Uart::HostLine l;
  if (spec == "auto") return l;
  const auto comma = spec.find(',');
  const std::string rate = spec.substr(0, comma);
  const bool digits = !rate.empty() && rate.size() <= 9 && std::all_of(rate.begin(), rate.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  if (!digits || std::stoul(rate) == 0 || std::stoul(rate) > 100000000)
    throw CLI::ValidationError(option,
                               "expected auto or RATE[,FORMAT] (a baud rate from 1 to 100000000, e.g. "
                               "115200 or 9600,7E1), got '" +
                                   spec + "'");
  l.baud = static_cast<std::uint32_t>(std::stoul(rate));
  if (comma == std::string::npos) return l;
  const std::string f = spec.substr(comma + 1);
  static const std::string kParity = "OEMS";  // ULCON's codes 4 to 7
  const char p = f.size() == 3 ? static_cast<char>(std::toupper(static_cast<unsigned char>(f[1]))) : 0;
  if (f.size() != 3 || f[0] < '5' || f[0] > '8' || (p != 'N' && kParity.find(p) == std::string::npos) ||
      (f[2] != '1' && f[2] != '2'))
    throw CLI::ValidationError(option, "not a frame format: '" + f +
                                           "' (data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2: "
                                           "e.g. 8N1, 7E1)");
  l.format.data_bits = static_cast<std::uint8_t>(f[0] - '0');
  l.format.parity = p == 'N' ? 0 : static_cast<std::uint8_t>(4 + kParity.find(p));
  l.format.stop_bits = static_cast<std::uint8_t>(f[2] - '0');
  return l;
}

// One UART's port. UART0's is the console: stdio by default, its output
// through Board::on_console; UART1's has none by default and may go to
// standard output or a file.
class SerialPort : public Feature {
 public:
  static constexpr std::size_t kBacklog = 1u << 20;

  SerialPort(const char* option, const char* what, bool console)
      : option_(option), what_(what), console_(console) {
    spec_ = console ? "stdio" : "";
    line_option_ = std::string(option) + "-line";
  }

  // Before the stdio console decides whether it owns the terminal.
  int order() const override { return 5; }

  void add_options(CLI::App& run) override {
    if (console_) {
      run.add_option(option_, spec_, "the console: stdio (default), pty, or tcp:PORT on 127.0.0.1");
      run.add_option("--console-rate", rate_,
                     "how host bytes reach the UARTs: line (at the line's rate, lost when the receive "
                     "FIFO is full) or instant (waiting while it is full; the default)")
          ->check(CLI::IsMember({"line", "instant"}));
    } else {
      run.add_option(option_, spec_,
                     "UART1: pty or tcp:PORT on 127.0.0.1 (both ways), stdout or file:PATH (its output)");
    }
    run.add_option(line_option_, line_spec_,
                   std::string("the terminal's rate and frame format on ") + (console_ ? "UART0" : "UART1") +
                       " (e.g. 115200,8N1): a firmware set otherwise gets frame and parity errors and "
                       "garbage, as on the board; auto (the default): the terminal follows the firmware");
  }

  void validate(RunSettings& s) override {
    if (!line_spec_.empty()) line_ = parse_line(line_option_, line_spec_);
    if (spec_.empty() || (console_ && spec_ == "stdio")) return;
    if (spec_ == "pty") {
      mode_ = Mode::Pty;
    } else if (spec_.rfind("tcp:", 0) == 0) {
      mode_ = Mode::Tcp;
      const std::string p = spec_.substr(4);
      std::size_t used = 0;
      try {
        port_ = std::stoi(p, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (p.empty() || used != p.size() || port_ < 0 || port_ > 65535)
        throw CLI::ValidationError(option_, "not a port: '" + p + "'");
    } else if (!console_ && spec_ == "stdout") {
      mode_ = Mode::Stdout;
    } else if (!console_ && spec_.rfind("file:", 0) == 0) {
      mode_ = Mode::File;
      path_ = spec_.substr(5);
      check_output(option_, path_);
    } else {
      throw CLI::ValidationError(
          option_, std::string("expected ") +
                       (console_ ? "stdio, pty or tcp:PORT" : "pty, tcp:PORT, stdout or file:PATH") +
                       ", got '" + spec_ + "'");
    }
    if (console_) s.console_on_stdio = false;
  }

  void setup(Board& b, RunSettings&) override {
    // Inputs from outside, so that a recording carries them to its replay.
    if (console_ && !rate_.empty()) {
      b.input(Input::host_rate(0, rate_ == "line"));
      b.input(Input::host_rate(1, rate_ == "line"));
    }
    if (!line_spec_.empty())
      b.input(Input::host_line(console_ ? 0 : 1, line_.baud, line_.format.data_bits, line_.format.parity,
                               line_.format.stop_bits));
    // Who is at the other end: a terminal program, or the terminal itself.
    uart(b).terminal_attached = mode_ == Mode::Pty || mode_ == Mode::Tcp ||
                                (console_ && mode_ == Mode::None && isatty(STDOUT_FILENO));
    if (mode_ == Mode::None) return;
    if (mode_ == Mode::Pty) {
      open_pty();
    } else if (mode_ == Mode::Tcp) {
      open_tcp();
    } else if (mode_ == Mode::File) {
      file_ = std::make_unique<OutputFile>(path_);
      if (!file_->stream()) throw std::runtime_error(std::string(option_) + ": " + file_->error());
    }
    const auto out = [this](std::uint8_t c) { queue(c); };
    if (console_)
      b.on_console = out;
    else
      b.uart1().on_tx = out;
  }

  void on_slice(Board& b) override {
    if (mode_ == Mode::None) return;
    if (mode_ == Mode::Tcp && peer_ < 0) {
      peer_ = accept_client(listener_, 0);
      if (peer_ >= 0) std::fprintf(stderr, "s3cev40: %s: client attached\n", what_);
    }
    if (mode_ == Mode::Tcp && peer_ >= 0) {
      int extra = accept_client(listener_, 0);  // one client at a time
      close_fd(extra);
    }
    flush();
    read_input(b);
  }

  // A failed write of the file ends the run.
  bool wants_exit(Board&, int& code) override {
    if (!file_failed()) return false;
    code = kExitUsage;
    end_reason() = std::string(option_) + ": the file could not be written";
    return true;
  }

  // The run is over: the file is complete, put it in place.
  void ending(Board&, int& code) override {
    if (!file_) return;
    flush();
    if (!file_->commit()) report(file_->error());
    if (failed_) code = kExitUsage;
  }

  // Also after a failed setup: a file not completed is given up.
  void finish(Board& b) override {
    if (mode_ == Mode::None) return;
    if (!console_) b.uart1().on_tx = nullptr;
    uart(b).terminal_attached = false;
    file_.reset();
    flush();
    close_fd(peer_);
    close_fd(listener_);
    close_fd(master_);
    close_fd(slave_);
  }

 private:
  enum class Mode { None, Pty, Tcp, Stdout, File };

  void open_pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) < 0 || unlockpt(master_) < 0)
      throw std::runtime_error(std::string("serial: cannot open a pty: ") + std::strerror(errno));
    const char* name = ptsname(master_);
    if (!name) throw std::runtime_error(std::string("serial: ptsname: ") + std::strerror(errno));
    path_ = name;
    // Our own handle on the terminal keeps it open between clients, and sets it raw.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("serial: cannot open " + path_ + ": " + std::strerror(errno));
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::fprintf(stderr, "s3cev40: %s on %s\n", console_ ? "serial console" : what_, path_.c_str());
  }

  void open_tcp() {
    listener_ = listen_loopback(port_, what_);
    std::fprintf(stderr, "s3cev40: %s on 127.0.0.1:%d\n", console_ ? "serial console" : what_,
                 local_port(listener_));
  }

  void queue(std::uint8_t c) {
    if (backlog_.size() >= kBacklog) {
      backlog_.pop_front();
      if (!dropped_)
        std::fprintf(stderr, "s3cev40: %s: nobody reads the output; old output dropped\n", what_);
      dropped_ = true;
    }
    backlog_.push_back(static_cast<char>(c));
  }

  int out_fd() const { return mode_ == Mode::Pty ? master_ : peer_; }

  void flush() {
    if (mode_ == Mode::Stdout || mode_ == Mode::File) {
      std::FILE* f = mode_ == Mode::Stdout ? stdout : (file_ ? file_->stream() : nullptr);
      if (!f) return;
      for (char c : backlog_) std::fputc(c, f);
      backlog_.clear();
      std::fflush(f);
      return;
    }
    const int fd = out_fd();
    if (fd < 0) return;
    while (!backlog_.empty()) {
      char buf[4096];
      std::size_t n = 0;
      while (n < sizeof buf && n < backlog_.size()) {
        buf[n] = backlog_[n];
        ++n;
      }
      const ssize_t w =
          mode_ == Mode::Pty ? ::write(fd, buf, n) : ::send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w <= 0) {
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (mode_ == Mode::Tcp) lost_peer();
        return;
      }
      backlog_.erase(backlog_.begin(), backlog_.begin() + w);
    }
  }

  bool file_failed() {
    if (file_ && !file_->error().empty()) report(file_->error());
    return failed_;
  }
  void report(const std::string& why) {
    if (failed_) return;  // the first failure is the one told
    failed_ = true;
    std::fflush(stdout);
    std::fprintf(stderr, "\ns3cev40: %s: cannot write %s\n", option_, why.c_str());
  }

  Uart& uart(Board& b) const { return console_ ? b.uart0() : b.uart1(); }

  void read_input(Board& b) {
    if (mode_ != Mode::Pty && mode_ != Mode::Tcp) return;  // output only
    const int fd = mode_ == Mode::Pty ? master_ : peer_;
    if (fd < 0 || uart(b).host_queue() > 64) return;  // a person's pace of typing ahead
    if (!readable(fd, 0)) return;
    char buf[256];
    const ssize_t n =
        mode_ == Mode::Pty ? ::read(fd, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      b.input(Input::type(console_ ? 0 : 1, std::string(buf, static_cast<std::size_t>(n))));
    } else if (mode_ == Mode::Tcp && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
      lost_peer();
    }
  }

  void lost_peer() {
    std::fprintf(stderr, "s3cev40: %s: client gone\n", what_);
    close_fd(peer_);
  }

  const char* option_;
  const char* what_;  // in messages
  bool console_;
  std::string spec_, rate_, line_option_, line_spec_;
  Uart::HostLine line_;
  Mode mode_ = Mode::None;
  std::unique_ptr<OutputFile> file_;
  bool failed_ = false;
  int port_ = 0;
  std::string path_;
  int master_ = -1, slave_ = -1, listener_ = -1, peer_ = -1;
  std::deque<char> backlog_;
  bool dropped_ = false;
};

SerialPort g_serial("--serial", "serial", true);
Registration g_serial_reg(g_serial, "serial");
SerialPort g_serial1("--serial1", "serial1", false);
Registration g_serial1_reg(g_serial1, "serial1");

}  // namespace
}  // namespace s3cev40::app
