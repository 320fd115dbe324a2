// The ARM7TDMI core of the S3C44B0X, as the rest of the board sees it.
//
// The core executes instructions; it takes exceptions (IRQ, FIQ, SWI,
// undefined, aborts), samples its IRQ and FIQ inputs, and advances virtual
// time by the cycles each instruction costs. Its I/O accesses go to the bus.
// The board makes its core with make_cpu; nothing outside board/cpu knows
// what is behind this interface.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/cpu/timing.hpp"

namespace s3cev40 {

class Bus;
class StateArchive;

enum class Reg { R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, CPSR, SPSR };

namespace mode {
inline constexpr std::uint32_t USR = 0x10, FIQ = 0x11, IRQ = 0x12, SVC = 0x13, ABT = 0x17, UND = 0x1B,
                               SYS = 0x1F;
inline constexpr std::uint32_t kI = 0x80, kF = 0x40, kT = 0x20;
}  // namespace mode

class Cpu {
 public:
  // Debug: a breakpoint, a watchpoint or a single step (see debug_stop()).
  enum class StopReason { Limit, Request, Trap, Debug };

  virtual ~Cpu() = default;
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Memory the core reads and writes directly (host buffers owned by the
  // board); everything else goes to the bus. `read_only`: the core reads and
  // fetches it directly, its stores go to the bus (a flash chip's commands).
  // Mapped again with `host` nullptr, the range goes to the bus for reads too
  // (a flash chip answering a query); mapped again with a buffer, the code
  // decoded from it is checked again.
  virtual void map_memory(std::uint32_t addr, std::size_t size, std::uint8_t* host,
                          bool read_only = false) = 0;

  // Runs from the current PC until virtual time reaches `limit` or the next
  // event is due, a stop is requested, or a trap address is reached.
  virtual StopReason run(Time limit) = 0;
  // Stop after the current instruction (safe to call from I/O callbacks).
  virtual void request_stop() = 0;
  // Execution stops before an instruction at `addr` (up to a few addresses).
  virtual void add_trap(std::uint32_t addr) = 0;
  virtual void remove_trap(std::uint32_t addr) = 0;
  virtual std::uint32_t trap_hit() const = 0;

  // ---- debugging (the debugger stub); nothing of it costs time while unused
  struct DebugStop {
    enum Kind { None, Breakpoint, Watchpoint, Step } kind = None;
    std::uint32_t addr = 0;   // the breakpoint's address, or the data address accessed
    std::uint64_t count = 0;  // stops so far, this one included
    bool read = false;        // a watchpoint stopped for a read
  };
  // Execution stops before the instruction at `addr`, in any code (also code
  // that already ran, and interrupt handlers).
  virtual void add_breakpoint(std::uint32_t addr) = 0;
  virtual void remove_breakpoint(std::uint32_t addr) = 0;
  // Execution stops before an instruction that accesses [addr, addr + len):
  // writes (kWrite), reads (kRead) or both (kAccess).
  enum WatchKind { kWrite = 1, kRead = 2, kAccess = 3 };
  virtual void add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind = kWrite) = 0;
  virtual void remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind = kWrite) = 0;
  virtual void clear_debug_points() = 0;
  // While on, run() executes one instruction, or enters one pending
  // interrupt, then returns Debug.
  virtual void set_single_step(bool on) = 0;
  // Why run() last returned Debug. Resuming at that PC runs the instruction
  // there without stopping for it again.
  virtual const DebugStop& debug_stop() const = 0;
  virtual bool debugging() const = 0;

  // Inputs from the interrupt controller, active high here (nIRQ/nFIQ inverted).
  Wire irq{false};
  Wire fiq{false};
  // Where an IRQ enters: the controller answers the fetch of the IRQ vector.
  std::function<std::uint32_t()> irq_vector = [] { return 0x18u; };
  std::function<std::uint32_t()> fiq_vector = [] { return 0x1Cu; };
  // The core is stopped (idle mode) until an interrupt request arrives.
  bool idle = false;

  // Clock of the core, from the PLL.
  virtual void set_clock(std::uint64_t hz) = 0;
  virtual std::uint64_t clock() const = 0;
  // Virtual time of one clock cycle.
  virtual Time cycle_time() const = 0;
  // The memory controller's and the cache's settings, for the access costs (timing.hpp).
  virtual void set_memory_timing(const MemoryTiming& t) = 0;
  virtual void set_cache(const CacheConfig& c) = 0;

  // Registers of the current mode. Setting CPSR with a mode the ARM7TDMI
  // does not have is refused (false), nothing changed.
  virtual std::uint32_t reg(Reg r) const = 0;
  virtual bool set_reg(Reg r, std::uint32_t v) = 0;
  std::uint32_t pc() const { return reg(Reg::PC); }
  std::uint32_t cpsr() const { return reg(Reg::CPSR); }
  virtual std::uint64_t instructions() const = 0;
  virtual std::uint64_t cycles() const = 0;

  // Architectural exception entry: SPSR_mode <- CPSR, mode switch, I set
  // (and F for FIQ/reset), ARM state, LR_mode <- `lr`, PC <- `vector`.
  virtual void enter_exception(std::uint32_t new_mode, std::uint32_t vector, std::uint32_t lr,
                               bool disable_fiq) = 0;
  // Power-on state of the core: SVC mode, I and F set, PC 0.
  virtual void reset() = 0;
  // Forget decoded code in [begin, end) (after code was written from outside).
  virtual void flush_code(std::uint32_t begin, std::uint32_t end) = 0;
  // Everything of the core that decides its future, listed once for saving
  // and loading (board/base/state.hpp): registers and banks, counts, clock,
  // time base, pending stop and idle. A load drops all decoded code.
  virtual void serialize(StateArchive& a) = 0;

  // Observers of exceptions taken (name, pc of the faulting or next instruction).
  std::function<void(const char* kind, std::uint32_t pc)> on_exception;
  // Told of each I/O access of the core before the bus serves it (time skipping).
  std::function<void(std::uint32_t addr, unsigned size, bool write)> on_io;
  // While set, told of every block of straight-line code the core enters
  // (address, bytes), oldest first, also where such code runs on into the
  // next page; the board's CoreObservers (board/debug/observers.hpp) share it.
  // With `first_runs_only`, told of a block the first time it runs after it
  // was decoded (again, if its code changes), and host code keeps looping
  // as with no observer; some blocks may be told more than once.
  virtual void set_block_observer(std::function<void(std::uint32_t, std::uint32_t)> f,
                                  bool first_runs_only = false) = 0;

  // The time limit of the current run, and whether a stop is pending.
  virtual Time run_limit() const = 0;
  virtual bool stop_pending() const = 0;
  // Address of the block of code that runs now (exact inside I/O callbacks).
  virtual std::uint32_t block_address() const = 0;
  // Memory reads for costing and disassembly; false if unmapped.
  virtual bool read_code(std::uint32_t addr, std::uint32_t& word) const = 0;

  // ---- skipping along a recorded path (pass_skip.hpp); nothing of it costs time while unused
  // While set, a watcher is told of every block about to run, at the block's
  // start time, after the stops for time, interrupts and traps. Returning
  // true stops the core before that block; once stopped, `stopped()` is
  // called, which may move the core with leap() or change observers, and
  // the core goes on.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual bool before_block(std::uint32_t addr, std::uint32_t size) = 0;
    virtual void stopped() = 0;
    // The block just told of is fetched through the bus (a gap, a block's
    // registers), an instruction at a time; while a watcher stays set, a
    // gap's zeros are stepped one by one.
    virtual void fetched_from_bus() {}
  };
  virtual void set_watcher(Watcher* w) = 0;
  // Puts the core at a state its own code reaches: r0-r15 and CPSR (same
  // mode) from `regs`, virtual time and the two counters as they stand there;
  // memory in [written_begin, written_end) was set to what that code leaves
  // there (decoded code of it is dropped).
  virtual void leap(const std::uint32_t (&regs)[17], Time now, std::uint64_t cycles,
                    std::uint64_t instructions, std::uint32_t written_begin, std::uint32_t written_end) = 0;
  // Inside an I/O callback (on_io): the core's own work of `cycles` and
  // `instructions` is done without running it (a poll's skipped rounds, which
  // change nothing else); virtual time moves on with it.
  virtual void skip_work(std::uint64_t cycles, std::uint64_t instructions) = 0;
  // r0-r15 and CPSR.
  virtual void read_state(std::uint32_t (&regs)[17]) const = 0;
  // While set, told of every store to memory before it is made (address,
  // size, value). Set it while the core is stopped; clearing it may happen
  // anywhere.
  virtual void set_store_observer(std::function<void(std::uint32_t, unsigned, std::uint32_t)> f) = 0;
  // Changes whenever the core's registers, code, costs or traps are changed
  // from outside its running code (the test API, exception entry, loaders).
  virtual std::uint64_t version() const = 0;
  // Runs of the core started so far: one more after every stop.
  virtual std::uint64_t starts() const = 0;
  virtual const std::vector<std::uint32_t>& traps() const = 0;
  // Code that ran `after_runs` times runs as host code from then on, where
  // the host allows it (the default: kTranslateAfter); 0: every instruction
  // is interpreted. The results are the same either way, to the cycle.
  static constexpr unsigned kTranslateAfter = 8;
  virtual void set_translation(unsigned after_runs) = 0;
  // Whether code can run as host code now.
  virtual bool translating() const = 0;
  // A run of the zeros fetched where nothing is mapped (no-ops to the core)
  // is taken at once up to the gap's end or the run's next stop (the
  // default), or stepped one instruction at a time. The results are the
  // same either way, to the cycle.
  virtual void set_gap_leaps(bool on) = 0;

 protected:
  Cpu() = default;
};

// The board's ARM7TDMI (arm7tdmi.hpp).
std::unique_ptr<Cpu> make_cpu(Context& ctx, Bus& bus);

}  // namespace s3cev40
