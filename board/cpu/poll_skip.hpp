// Skipping virtual time while the firmware polls a register that only time
// changes (a timer count) or that only an event can change (a port's pins).
//
// The core reports each of its I/O reads here before the bus answers it. When
// the same block of code reads the same 32-bit register three times at
// equal intervals with no other I/O in between, the loop is analysed: from the
// block's address the ARM instructions are interpreted on the current
// registers until they come back to it, with the value of the previous read.
// The loop qualifies only if
//   - it is made of data-processing instructions (immediate shifts), loads
//     with immediate offsets and branches, with no store, call or PC write;
//   - the polled register is its only I/O access, read once;
//   - every register or flag it writes is written before it is read in the
//     same iteration (so an iteration depends on nothing but the value read),
//     and is written unconditionally before the first conditional branch that
//     follows the read (so an exit sees nothing left from an earlier round).
// Then, for the coming reads (one every measured interval, up to two
// intervals before the next event or the end of the run), the register's
// source predicts the values and the interpreter, working on value ranges
// and bisecting them, finds the first read whose branches would differ from
// the repeating path. Time jumps to that read, or to the last one before the
// limit if none differs: the read in progress becomes it, and the core goes on
// from there as it would have after running every iteration in between: the
// rounds must also have taken the same cycles and instructions each, and
// their time must be the core's cycles alone, and the core's counts move on
// by the skipped rounds' (Cpu::skip_work). The result is the same, bit for
// bit and to the picosecond and the count, as running them all.
// `skipped()` tells how much time was jumped. Nothing is skipped while a
// debugger has the core (breakpoints, watchpoints, a single step): any
// round may stop.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "board/base/scheduler.hpp"

namespace s3cev40 {

class Cpu;
class StateArchive;

class PollSkip {
 public:
  // The value a read of `addr` gives at any time in [t1, t2] lies in [lo, hi]
  // while no register is written and no event runs (exact for t1 == t2);
  // false if the register's future is not known.
  using Predictor =
      std::function<bool(std::uint32_t addr, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi)>;

  PollSkip(Cpu& cpu, Scheduler& sched) : cpu_(cpu), sched_(sched) {}

  // Registers in [base, base + size) whose values `predict` knows.
  void add_source(std::uint32_t base, std::uint32_t size, Predictor predict);
  void set_enabled(bool on) {
    enabled_ = on;
    track_.valid = false;
  }
  bool enabled() const { return enabled_; }

  // Called by the core before each of its I/O accesses.
  void on_io(std::uint32_t addr, unsigned size, bool write);

  // The poll being tracked and the counts (arm7tdmi_state.cpp): the core's
  // counts after a skip depend on where the tracking stood.
  void serialize(StateArchive& a);

  std::uint64_t skips() const { return skips_; }
  Time skipped() const { return skipped_; }

 private:
  struct Source {
    std::uint32_t base, size;
    Predictor predict;
  };
  struct Track {
    bool valid = false;
    bool failed = false;  // analysed once and found unsuitable
    std::uint32_t pc = 0, addr = 0;
    Time t = 0, delta = 0;                         // time of the last read, interval before it
    std::uint64_t cycles = 0, instructions = 0;    // the core's counts at the last read
    std::uint64_t dcycles = 0, dinstructions = 0;  // and their intervals before it
    int stable = 0;                                // consecutive equal intervals
    std::uint32_t value = 0;                       // what the last read returned
  };
  void try_skip(const Source& src);

  Cpu& cpu_;
  Scheduler& sched_;
  std::vector<Source> sources_;
  bool enabled_ = true;
  Track track_;
  std::uint64_t skips_ = 0;
  Time skipped_ = 0;
};

}  // namespace s3cev40
