// Skipping whole passes of a loop whose every pass is the same as the one
// before: a menu that redraws the same pixels, a wait that polls the same
// port. The result is the same, bit for bit and to the picosecond, as running
// every pass: virtual time, the core's cycle and instruction counts, memory,
// registers and every event land where an unskipped run puts them.
//
// Finding a pass. From a run of the core on (when not backing off after a
// failure), the state of the first block to start is taken: its address,
// r0-r15 and CPSR, in ARM state.
// Cheaply, with a compare per block, the core is watched until a state taken
// comes back, the same block with the same registers: a candidate period.
// Two states are kept, the first and one moving on to the block 1, 2, 4,
// 8... blocks after it (Brent's cycle finding), so that a period is found
// wherever it starts. From a stop before that block (the head), a probe then
// follows every block of the next period (address, and cycles and
// instructions since the head), which must end at the head again with the
// same registers after exactly as many cycles. Meanwhile it checks that
//   - every store to memory writes the value already there, except stores
//     into a scratch window of the stack around the head's SP (calls push
//     and pop there), whose content must be back as it was at the end (the
//     core's store observer sees every store);
//   - there is no register (I/O) write, and every register read is of a
//     source the board declares without read side effects and changed only
//     by events or writes (the keypad port, the port data registers); the
//     values are kept;
//   - nothing else moved the core: no exception, no change of its registers
//     or code from outside, no write of memory by anything but the core (DMA,
//     loaders, the test API), no time jump (the idle mode), no poll skipped
//     by PollSkip (its cycles would be taken for the pass's), the same
//     clock; the mode and the ARM state stay; and the blocks hold no
//     instruction that changes the mode or banks (MSR, LDM^, data processing
//     to PC with S, SWI, coprocessor instructions), no SWP, no trap address,
//     and lie outside the window.
// Events may run meanwhile (an LCD frame, an IIS batch): the checks above are
// made again after each, at the next block.
// Then the pass is a function of the registers at its head, memory (all of it
// the same throughout, but for the window) and the values read, none of
// which changed: every later pass is the same, block for block and cycle for
// cycle, until something from outside changes, which only an event or a
// caller of the board can do. The probe keeps the registers and the window at
// checkpoints (about 512 over the pass).
//
// Skipping. While the core stays on the recorded path (each block it runs is
// checked against it, with its time and counts), at every block it may leap
// ahead to the last checkpoint whose start time is at or before the next
// stop, min(run limit, next event): registers and window as kept, time and
// counts advanced by exactly what the skipped blocks cost. Every block
// skipped starts before that stop, so an unskipped run executes it too, and
// nothing can differ in between: no event runs in a leap, memory is constant
// but for the window, the values read do not change without an event, and no
// interrupt is taken (none is requested without an event; the mask bits are
// those of the pass). The core then runs on from the checkpoint and stops for
// the event or the limit at the very block an unskipped run stops at. Events
// therefore run at their own times on the real state, and the board's
// callers see every stop an unskipped run makes. After each, the checks above
// are made again (same core state version, no memory written from outside,
// the same values read), and the path is dropped when one fails or a block
// leaves it. An event that only reads memory (an LCD frame) or streams DMA
// from memory to a FIFO without an interrupt or a change of anything the pass
// reads (an IIS batch) passes the checks, and skipping goes on after it.
//
// Off while a debugger has the core or a crash report's history records the
// blocks run, and for passes that read registers while the bus is traced
// (the trace would miss the reads skipped). Watching stops, until the next
// run, at a block the core fetches through the bus (a gap, a block's
// registers): no pass holding it is allowed, and without a watcher the core
// takes a gap's zeros at once.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "board/base/memory.hpp"
#include "board/base/scheduler.hpp"
#include "board/cpu/cpu.hpp"

namespace s3cev40 {

class Bus;
class StateArchive;

class PassSkip : public Cpu::Watcher {
 public:
  // The value a read of `size` bytes at `addr` gives now, without side
  // effects, for registers whose values change only through writes or events.
  using Peek = std::function<std::uint32_t(std::uint32_t addr, unsigned size)>;

  PassSkip(Cpu& cpu, Scheduler& sched, MemoryMap& mem, Bus& bus);
  ~PassSkip() override;
  PassSkip(const PassSkip&) = delete;
  PassSkip& operator=(const PassSkip&) = delete;

  // Registers in [base, base + size) that `peek` reads.
  void add_source(std::uint32_t base, std::uint32_t size, Peek peek);
  void set_enabled(bool on);
  bool enabled() const { return enabled_; }

  // Called by the board before each run of the core.
  void before_run();
  // Called by the core before each of its I/O accesses.
  void on_io(std::uint32_t addr, unsigned size, bool write);

  // Where the search or the tracking stands, with the pass recorded
  // (arm7tdmi_state.cpp); to be loaded after the core and the memories.
  void serialize(StateArchive& a);

  // Passes found, leaps made, and the virtual time leapt over.
  std::uint64_t passes() const { return passes_; }
  std::uint64_t leaps() const { return leaps_; }
  Time skipped() const { return skipped_; }

  // Scratch window around the head's stack pointer.
  static constexpr std::uint32_t kWindowBelow = 2048, kWindowAbove = 1024;

 private:
  bool before_block(std::uint32_t addr, std::uint32_t size) override;
  void stopped() override;
  void fetched_from_bus() override;

  // kWatch: waiting for the head to come back; kProbe: recording a period;
  // kTrack: on the recorded path.
  enum class State { kOff, kWatch, kProbe, kTrack };
  // Offsets from the pass's head at the start of a block.
  struct Step {
    std::uint32_t addr, size;
    std::uint64_t cycles, instructions;
  };
  struct Checkpoint {
    std::size_t index;  // into trace_
    std::uint32_t regs[17];
  };
  struct Read {
    std::uint32_t addr;
    unsigned size;
    std::uint32_t value;
  };
  struct Source {
    std::uint32_t base, size;
    Peek peek;
  };

  bool watch_block(std::uint32_t addr, std::uint32_t size);
  void start_probe();
  bool probe_block(std::uint32_t addr, std::uint32_t size);
  bool finish_probe();
  bool track_block(std::uint32_t addr);
  bool leap_wanted();
  void leap();
  void checkpoint(std::size_t index, const std::uint32_t (&regs)[17]);
  bool same_state(const std::uint32_t (&regs)[17], int* hint = nullptr) const;
  bool block_allowed(std::uint32_t addr, std::uint32_t size) const;
  bool consistent();
  void on_store(std::uint32_t addr, unsigned size, std::uint32_t value);
  bool fail();  // nothing found: back off; true if the core must stop (to drop the store observer)
  void drop();  // a path left: look again soon
  void stop_watching();
  const Source* source_of(std::uint32_t addr) const;

  Cpu& cpu_;
  Scheduler& sched_;
  MemoryMap& mem_;
  Bus& bus_;
  std::vector<Source> sources_;
  bool enabled_ = true;
  State state_ = State::kOff;
  Time retry_at_ = 0;
  Time backoff_;

  // What must hold for the path to stay valid.
  std::uint64_t version_ = 0, mem_writes_ = 0, starts_ = 0, hz_ = 0;
  Time ps_ = 0;

  // The pass.
  std::uint32_t head_[17] = {};
  std::uint32_t window_lo_ = 0, window_size_ = 0;
  std::uint8_t* window_ = nullptr;
  std::vector<std::uint8_t> head_window_;
  std::vector<Step> trace_;
  std::vector<Checkpoint> checkpoints_;
  std::vector<std::uint8_t> windows_;  // window_size_ bytes per checkpoint
  std::size_t stride_ = 1;
  std::vector<Read> reads_;
  std::uint64_t pass_cycles_ = 0, pass_instructions_ = 0;
  bool bad_ = false;  // a store or an access the probe cannot allow

  // Probe start, then the head of the pass the core is in.
  Time ref_time_ = 0;
  std::uint64_t ref_cycles_ = 0, ref_instructions_ = 0;
  std::size_t pos_ = 0;  // the block expected next
  // What stopped() is to do: start the probe, or leap (passes ahead, checkpoint to land at).
  bool probe_pending_ = false, leap_pending_ = false;
  std::uint64_t leap_passes_ = 0;
  std::size_t leap_checkpoint_ = 0;
  bool seen_head_ = false;   // kWatch: the head block has run once
  std::size_t watched_ = 0;  // kWatch: blocks so far
  // kWatch: states that may come back (registers, when, blocks after the first).
  struct Sample {
    std::uint32_t regs[17] = {};
    Time time = 0;
    std::uint64_t cycles = 0;
    std::uint64_t version = 0;  // the core's: a period across a change from outside is none
    std::size_t block = 0;
    int hint = 0;  // the register to compare first
  } anchor_, moving_;
  std::size_t power_ = 1;
  std::uint32_t code_lo_ = 0, code_hi_ = 0;  // kWatch: the code the blocks ran
  std::size_t period_blocks_ = 0;            // blocks of the period watched
  // Block addresses the probe has checked (direct-mapped; a miss checks again).
  static constexpr std::size_t kChecked = 1024;
  struct Checked {
    std::uint32_t addr = 1, size = 0;  // no block starts at an odd address
  } checked_[kChecked];

  std::uint64_t passes_ = 0, leaps_ = 0;
  Time skipped_ = 0;
};

}  // namespace s3cev40
