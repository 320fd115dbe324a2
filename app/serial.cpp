// Where the serial console (UART0) is, for `s3cev40 run`:
//
//   --serial stdio      standard input and output (the default; app/console.cpp)
//   --serial pty        a pseudo-terminal; its path is printed, for picocom,
//                       screen, minicom or any program that opens a tty
//   --serial tcp:PORT   a TCP socket on 127.0.0.1:PORT (0: a free port,
//                       printed), one client at a time (nc, socat, telnet in raw mode)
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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>

#include "app/feature.hpp"
#include "app/local_socket.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::app {
namespace {

class SerialConsole : public Feature {
 public:
  static constexpr std::size_t kBacklog = 1u << 20;

  // Before the stdio console decides whether it owns the terminal.
  int order() const override { return 5; }

  void add_options(CLI::App& run) override {
    run.add_option("--serial", spec_, "the console: stdio (default), pty, or tcp:PORT on 127.0.0.1");
  }

  void validate(RunSettings& s) override {
    if (spec_ == "stdio") return;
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
        throw CLI::ValidationError("--serial", "not a port: '" + p + "'");
    } else {
      throw CLI::ValidationError("--serial", "expected stdio, pty or tcp:PORT, got '" + spec_ + "'");
    }
    s.console_on_stdio = false;
  }

  void setup(Board& b, RunSettings&) override {
    if (mode_ == Mode::Stdio) return;
    if (mode_ == Mode::Pty)
      open_pty();
    else
      open_tcp();
    b.on_console = [this](std::uint8_t c) { queue(c); };
  }

  void on_slice(Board& b) override {
    if (mode_ == Mode::Stdio) return;
    if (mode_ == Mode::Tcp && peer_ < 0) {
      peer_ = accept_client(listener_, 0);
      if (peer_ >= 0) std::fprintf(stderr, "s3cev40: serial: client attached\n");
    }
    if (mode_ == Mode::Tcp && peer_ >= 0) {
      int extra = accept_client(listener_, 0);  // one client at a time
      close_fd(extra);
    }
    flush();
    read_input(b);
  }

  void finish(Board&) override {
    if (mode_ == Mode::Stdio) return;
    flush();
    close_fd(peer_);
    close_fd(listener_);
    close_fd(master_);
    close_fd(slave_);
  }

 private:
  enum class Mode { Stdio, Pty, Tcp };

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
    std::fprintf(stderr, "s3cev40: serial console on %s\n", path_.c_str());
  }

  void open_tcp() {
    listener_ = listen_loopback(port_, "serial");
    std::fprintf(stderr, "s3cev40: serial console on 127.0.0.1:%d\n", local_port(listener_));
  }

  void queue(std::uint8_t c) {
    if (backlog_.size() >= kBacklog) {
      backlog_.pop_front();
      if (!dropped_) std::fprintf(stderr, "s3cev40: serial: nobody reads the console; old output dropped\n");
      dropped_ = true;
    }
    backlog_.push_back(static_cast<char>(c));
  }

  int out_fd() const { return mode_ == Mode::Pty ? master_ : peer_; }

  void flush() {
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

  void read_input(Board& b) {
    const int fd = mode_ == Mode::Pty ? master_ : peer_;
    if (fd < 0 || b.uart0().host_queue() > 64) return;  // a person's pace of typing ahead
    if (!readable(fd, 0)) return;
    char buf[256];
    const ssize_t n =
        mode_ == Mode::Pty ? ::read(fd, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      b.type(std::string(buf, static_cast<std::size_t>(n)));
    } else if (mode_ == Mode::Tcp && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
      lost_peer();
    }
  }

  void lost_peer() {
    std::fprintf(stderr, "s3cev40: serial: client gone\n");
    close_fd(peer_);
  }

  std::string spec_ = "stdio";
  Mode mode_ = Mode::Stdio;
  int port_ = 0;
  std::string path_;
  int master_ = -1, slave_ = -1, listener_ = -1, peer_ = -1;
  std::deque<char> backlog_;
  bool dropped_ = false;
};

SerialConsole g_serial;
Registration g_serial_reg(g_serial, "serial");

}  // namespace
}  // namespace s3cev40::app
