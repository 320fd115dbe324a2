// A program the test starts and watches while it runs (the board with its
// debugger stub or serial console, gdb against it): output to files, every
// wait bounded in wall-clock time, killed at the end if still running.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace s3cev40::testing {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What every child the tests start shares: its program run with `argv`,
// its exit status once it has ended (128 + the signal if one ended it), and
// killed when the test is done with it if it still runs.
class ChildProcess {
 public:
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) { ::kill(pid_, sig); }

  // Whether it still runs (its status taken once it has ended).
  bool running() {
    if (exited_ || pid_ <= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }

 protected:
  ChildProcess() = default;
  ~ChildProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // In the child: runs `argv` in place of the test (exit status 127 if it cannot).
  [[noreturn]] static void exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

class Child : public ChildProcess {
 public:
  // Starts `argv` with standard input from /dev/null and its outputs in
  // files named after `tag` in the test's temporary directory.
  Child(const std::vector<std::string>& argv, const std::string& tag) {
    static int serial = 0;
    const std::string base =
        ::testing::TempDir() + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    out_ = base + ".out";
    err_ = base + ".err";
    std::ofstream(out_, std::ios::trunc).flush();
    std::ofstream(err_, std::ios::trunc).flush();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setpgid(0, 0);  // a Ctrl-C of the test's terminal is not ours
      exec(argv);
    }
  }

  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }
  // The exit status, once it has ended within `seconds`; -1 if it has not.
  int wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return running() ? -1 : status_;
  }

  // Waits until the standard output (or error) holds `text`; false after `seconds`.
  bool wait_out(const std::string& text, double seconds) { return wait_in(out_, text, seconds); }
  bool wait_err(const std::string& text, double seconds) { return wait_in(err_, text, seconds); }

  // The number after "listening on 127.0.0.1:" (or another prefix) on standard error.
  int port_after(const std::string& prefix, double seconds) {
    if (!wait_err(prefix, seconds)) return -1;
    std::smatch m;
    const std::string e = err();
    if (!std::regex_search(e, m, std::regex(prefix + "([0-9]+)"))) return -1;
    return std::stoi(m[1]);
  }

 private:
  bool wait_in(const std::string& path, const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (slurp(path).find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= end || !running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return slurp(path).find(text) != std::string::npos;
  }

  std::string out_, err_;
};

}  // namespace s3cev40::testing
