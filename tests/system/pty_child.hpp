// A program the test runs at a pseudo-terminal, as a user at a terminal runs
// it: the test types keys and reads the screen's byte stream (standard output
// and error both), every wait bounded in wall-clock time, killed at the end
// if still running.
#pragma once
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "system/child_process.hpp"

namespace s3cev40::testing {

class PtyChild : public ChildProcess {
 public:
  // Starts `argv` at a terminal of `rows` x `cols` with a UTF-8 locale
  // (LANG=C.UTF-8), or with LANG=C when `utf8` is false.
  explicit PtyChild(const std::vector<std::string>& argv, int rows = 40, int cols = 100, bool utf8 = true) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::setenv("LANG", utf8 ? "C.UTF-8" : "C", 1);
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_CTYPE");
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      exec(argv);
    }
  }
  ~PtyChild() {
    if (fd_ >= 0) ::close(fd_);  // then ChildProcess ends the program if it still runs
  }

  bool started() const { return pid_ > 0 && fd_ >= 0; }

  // Everything the program wrote to the terminal so far.
  const std::string& screen() {
    pump(0);
    return out_;
  }

  // Types `keys` (a byte at a time, as a person types, `gap` apart).
  void type(const std::string& keys, std::chrono::milliseconds gap = std::chrono::milliseconds(20)) {
    for (const char c : keys) {
      (void)!::write(fd_, &c, 1);
      pump(static_cast<int>(gap.count()));
    }
  }

  // Waits until the terminal has shown `text` after `from` (a position in
  // screen()); false after `seconds`.
  bool wait_for(const std::string& text, double seconds, std::size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!pump(20) && !running()) return out_.find(text, from) != std::string::npos;
    }
    return true;
  }

  // The exit status once the program has ended within `seconds`; -1 if not.
  int wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running() && std::chrono::steady_clock::now() < end) pump(20);
    pump(0);
    return running() ? -1 : status_;
  }

  // Whether it still runs; once it has ended, what it wrote last is read too.
  bool running() {
    const bool was = !exited_;
    if (ChildProcess::running()) return true;
    if (was && exited_) pump(0);
    return false;
  }

 private:
  // Reads what there is, waiting up to `ms` for the first bytes; false at the end.
  bool pump(int ms) {
    bool any = true;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return any;
      char buf[65536];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;  // the program ended and closed the terminal
      out_.append(buf, static_cast<std::size_t>(n));
      ms = 0;
    }
  }

  int fd_ = -1;
  std::string out_;
};

}  // namespace s3cev40::testing
