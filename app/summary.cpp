// `--summary`: one line on standard error at the end of the run, for a CI
// log to grep:
//
//   s3cev40: summary: virtual 12.000000s, host 1.520s, 7.89x, 512345678 instructions,
//            640026005 cycles, exit 0 (--for reached)
//
// (one line): the virtual time the run covered, the host's wall-clock time
// for it, their ratio (virtual seconds per host second), the instructions
// and cycles the core counted, the exit status and why the run ended (as
// whoever ended it said: end_reason()).
// Virtual time and the counts are exact (the same on every run); the host
// time is not.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/feature.hpp"
#include "app/terminal.hpp"

namespace s3cev40::app {
namespace {

class Summary : public Feature {
 public:
  // Last: every other feature has set up before the clock starts, and has
  // had its say on the exit status before the line is written.
  int order() const override { return 100; }

  void add_options(CLI::App& run) override {
    run.add_flag("--summary", on_,
                 "at the end, print one line: virtual time, host time, their ratio, instructions, "
                 "cycles, exit status and why");
  }

  void setup(Board& b, RunSettings&) override {
    if (!on_) return;
    started_ = true;
    virt_ = b.now();
    instructions_ = b.cpu().instructions();
    cycles_ = b.cpu().cycles();
    wall_ = std::chrono::steady_clock::now();
  }

  void ending(Board& b, int& code) override {
    if (!started_) return;
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    const Time virt = b.now() - virt_;
    const double ratio = host > 0 ? static_cast<double>(virt) / kSecond / host : 0.0;
    const std::string why = end_reason().empty() ? "the run ended" : end_reason();
    std::fflush(stdout);
    end_console_line();
    std::fprintf(
        stderr,
        "s3cev40: summary: virtual %s, host %.3fs, %.2fx, %llu instructions, %llu cycles, exit %d (%s)\n",
        format_time(virt).c_str(), host, ratio,
        static_cast<unsigned long long>(b.cpu().instructions() - instructions_),
        static_cast<unsigned long long>(b.cpu().cycles() - cycles_), code, why.c_str());
    std::fflush(stderr);
  }

 private:
  bool on_ = false, started_ = false;
  Time virt_ = 0;
  std::uint64_t instructions_ = 0, cycles_ = 0;
  std::chrono::steady_clock::time_point wall_;
};

Summary g_summary;
Registration g_summary_reg(g_summary, "summary");

}  // namespace
}  // namespace s3cev40::app
