// Traces of `s3cev40 run`:
//
//   --trace-io FILE    every register access of the core: virtual time (s),
//                      R or W, address, block.register, value, size, PC (of
//                      the instruction making the access)
//   --trace-io-filter BLOCK|ADDR[-ADDR]
//                      only the accesses to that block (uart0, keypad...) or
//                      to those addresses; repeatable, the accesses of any of them
//   --vcd FILE         the LEDs, L3 lines, key-down line and seven-segment
//                      latch as a VCD waveform (GTKWave, sigrok), in steps
//                      of --vcd-timescale (1us unless 1ns or 1ps is asked for)
//   --crash-report     on the firmware's fatal-error path, or when the core
//                      stops, print the registers and the last instructions
//                      executed, disassembled (records recent blocks: a little slower)
//
// Both files are written beside their target and put in place when the run
// ends (see OutputFile); a failed write ends the run with status 2.
//
// Accesses where nothing is mapped, and accesses to registers the board does
// not model, are reported once each with their PC on every run (the bus and
// the blocks do that).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/fatal_error.hpp"
#include "app/feature.hpp"
#include "board/base/output_file.hpp"
#include "board/debug/history.hpp"
#include "board/debug/vcd.hpp"

namespace s3cev40::app {
namespace {

class Traces : public Feature {
 public:
  int order() const override { return 20; }

  void add_options(CLI::App& run) override {
    io_option_ = run.add_option("--trace-io", io_path_, "write every register access to FILE");
    run.add_option("--trace-io-filter", filters_,
                   "with --trace-io: only the accesses to a block (e.g. uart0, keypad) or to an address or "
                   "a range of them (0x01D20040-0x01D20047); repeatable");
    vcd_option_ = run.add_option("--vcd", vcd_path_,
                                 "write the LED, L3, key-down and seven-segment pins to FILE (VCD)");
    run.add_option("--vcd-timescale", vcd_scale_,
                   "the VCD's time step: 1us (default: loads at once in sigrok), 1ns, or 1ps (every edge "
                   "exact, for GTKWave)")
        ->check(CLI::IsMember({"1ps", "1ns", "1us"}));
    run.add_flag("--crash-report", crash_report_,
                 "on the fatal-error path, print the registers and the last instructions executed "
                 "(a ring of the last 64 blocks: memory stays flat, but loops are no longer skipped, "
                 "so a run takes about 10 times longer; s3cev40-bench crash-report measures it)");
  }

  void validate(RunSettings&) override {
    if (io_option_->count() > 0) check_output("--trace-io", io_path_);
    if (!filters_.empty() && io_option_->count() == 0)
      throw CLI::ValidationError("--trace-io-filter", "needs --trace-io FILE");
    for (const std::string& f : filters_) {
      const auto number = [&](const std::string& t) -> std::optional<std::uint32_t> {
        if (t.size() < 3 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') ||
            t.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos || t.size() > 10)
          return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(t, nullptr, 16));
      };
      if (f.rfind("0x", 0) == 0 || f.rfind("0X", 0) == 0) {
        const auto dash = f.find('-');
        const auto lo = number(f.substr(0, dash));
        const auto hi = dash == std::string::npos ? lo : number(f.substr(dash + 1));
        if (!lo || !hi || *hi < *lo)
          throw CLI::ValidationError(
              "--trace-io-filter",
              "not an address or a range of them (0xADDR or 0xFIRST-0xLAST): '" + f + "'");
        ranges_.emplace_back(*lo, *hi);
      } else if (!f.empty() &&
                 f.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
        blocks_.insert(f);
      } else {
        throw CLI::ValidationError("--trace-io-filter", "not a block name or an address range: '" + f + "'");
      }
    }
    if (vcd_option_->count() > 0) check_output("--vcd", vcd_path_);
  }

  void setup(Board& b, RunSettings&) override {
    board_ = &b;
    if (!io_path_.empty()) {
      io_file_ = std::make_unique<OutputFile>(io_path_);
      io_ = io_file_->stream();
      if (!io_) throw std::runtime_error("--trace-io: " + io_file_->error());
      if (!blocks_.empty()) check_blocks(b);
      std::fprintf(io_, "# time_s rw address register value size pc\n");
      b.bus().set_listener([this](const Access& a) { trace(a); });
    }
    if (!vcd_path_.empty()) {
      const Time step = vcd_scale_ == "1ps" ? kPicosecond : vcd_scale_ == "1ns" ? kNanosecond : kMicrosecond;
      vcd_ = std::make_unique<PinTrace>(b, vcd_path_, step);
    }
    if (crash_report_) history_ = std::make_unique<ExecutionHistory>(b);
  }

  void on_slice(Board& b) override {
    if (!history_ || reported_) return;
    if (fatal_message(b)) {
      reported_ = true;
      std::fflush(stdout);
      std::cerr << "\ns3cev40: crash report: the firmware reached its fatal-error path after "
                << history_->report(history_->last_exception());
    } else if (!b.error().empty()) {
      reported_ = true;
      std::fflush(stdout);
      std::cerr << "\ns3cev40: crash report: " << b.error() << ": "
                << history_->report(history_->current("stop"));
    }
  }

  // A failed write ends the run.
  bool wants_exit(Board&, int& code) override {
    if (!write_failed()) return false;
    code = 2;
    return true;
  }

  // The run is over: the files are complete, put them in place.
  void ending(Board& b, int& code) override {
    if (io_file_) {
      b.bus().set_listener(nullptr);
      io_ = nullptr;
      if (!io_file_->commit()) report("--trace-io", io_file_->error());
    }
    if (vcd_) {
      const std::string why = vcd_->close();
      if (!why.empty()) report("--vcd", why);
    }
    if (failed_) code = 2;
  }

  // Also after a failed setup: what was not completed is given up (the
  // targets are left as they were).
  void finish(Board& b) override {
    if (io_file_) {
      b.bus().set_listener(nullptr);
      io_ = nullptr;
      io_file_.reset();
    }
    if (vcd_) vcd_->discard();
    vcd_.reset();
    history_.reset();  // before the board goes
  }

 private:
  bool write_failed() {
    if (io_file_ && io_ && !io_file_->error().empty()) report("--trace-io", io_file_->error());
    if (vcd_ && !vcd_->error().empty()) report("--vcd", vcd_->error());
    return failed_;
  }
  void report(const char* option, const std::string& why) {
    if (failed_) return;  // the first failure is the one told
    failed_ = true;
    std::fflush(stdout);
    std::cerr << "\ns3cev40: " << option << ": cannot write " << why << '\n';
  }

  // The blocks named by the filter are the board's.
  void check_blocks(Board& b) {
    std::set<std::string> names;
    const auto add = [&](std::uint32_t a) {
      if (const Device* d = b.bus().device_at(a)) names.insert(d->name());
    };
    for (std::uint32_t a = 0x01C00000; a < 0x02000000; a += 0x1000) add(a);
    add(0x02140000);
    add(0x06000000);
    for (const std::string& n : blocks_) {
      if (names.count(n)) continue;
      std::string known;
      for (const std::string& k : names) known += (known.empty() ? "" : ", ") + k;
      throw CLI::ValidationError("--trace-io-filter", "no block '" + n + "' (the blocks: " + known + ")");
    }
  }

  bool wanted(const Access& a, const Device* dev) const {
    if (blocks_.empty() && ranges_.empty()) return true;
    for (const auto& [lo, hi] : ranges_)
      if (a.addr >= lo && a.addr <= hi) return true;
    return dev && blocks_.count(dev->name());
  }

  void trace(const Access& a) {
    const Device* dev = board_->bus().device_at(a.addr);
    if (!wanted(a, dev)) return;
    const char* reg = board_->bus().reg_name(a.addr);
    std::string name = dev ? dev->name() + "." + (reg ? reg : "?") : "-";
    std::fprintf(io_, "%llu.%012llu %c 0x%08X %s 0x%08X %u 0x%08X\n",
                 static_cast<unsigned long long>(a.time / kSecond),
                 static_cast<unsigned long long>(a.time % kSecond), a.write ? 'W' : 'R', a.addr, name.c_str(),
                 a.value, unsigned(a.size), a.pc);
  }

  std::string io_path_, vcd_path_, vcd_scale_ = "1us";
  std::vector<std::string> filters_;
  std::set<std::string> blocks_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
  CLI::Option *io_option_ = nullptr, *vcd_option_ = nullptr;
  bool crash_report_ = false, reported_ = false, failed_ = false;
  Board* board_ = nullptr;
  std::unique_ptr<OutputFile> io_file_;
  std::FILE* io_ = nullptr;  // io_file_'s stream
  std::unique_ptr<PinTrace> vcd_;
  std::unique_ptr<ExecutionHistory> history_;
};

Traces g_traces;
Registration g_traces_reg(g_traces, "trace");

}  // namespace
}  // namespace s3cev40::app
