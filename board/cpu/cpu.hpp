// The ARM7TDMI core of the S3C44B0X, on the Unicorn engine (TI925T model, an
// ARMv4T core like the ARM7TDMI: an ARMv5 instruction is undefined, as on the chip).
//
// Unicorn executes instructions; everything else a core does is here:
// exception entry (IRQ, FIQ, SWI, undefined, aborts), the IRQ and FIQ inputs,
// and the advance of virtual time by a cycle-cost model.
//
// Cycle-cost model (per translated block, computed once from the
// instructions it holds, then cached): the ARM7TDMI runs uncached from the
// board's 16-bit SDRAM, so every instruction costs `fetch` cycles (default 3),
// a load `load` more (2), a store `store` more (1), a load/store-multiple one
// more per register, a multiply `multiply` more (2), and every block ends in a
// pipeline refill of `refill` cycles (4). About four cycles an instruction on
// typical code; configurable. Thumb code is costed as if it were ARM.
//
// The rest of the board never names Unicorn: it sees this class.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

struct uc_struct;

namespace s3cev40 {

class Bus;

struct CycleModel {
  unsigned fetch = 3;
  unsigned load = 2;
  unsigned store = 1;
  unsigned multiply = 2;
  unsigned refill = 4;
};

enum class Reg {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, CPSR, SPSR
};

namespace mode {
inline constexpr std::uint32_t USR = 0x10, FIQ = 0x11, IRQ = 0x12, SVC = 0x13, ABT = 0x17,
                               UND = 0x1B, SYS = 0x1F;
inline constexpr std::uint32_t kI = 0x80, kF = 0x40, kT = 0x20;
}  // namespace mode

class Cpu {
 public:
  // Debug: a breakpoint, a watchpoint or a single step (see debug_stop()).
  enum class StopReason { Limit, Request, Trap, Error, Debug };

  Cpu(Context& ctx, Bus& bus);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Memory the engine reads and writes directly (host buffers owned by the board).
  void map_memory(std::uint32_t addr, std::size_t size, std::uint8_t* host);
  // Address ranges whose accesses go to the bus.
  void map_io(std::uint32_t addr, std::size_t size);

  // Runs from the current PC until virtual time reaches `limit` or the next
  // event is due, a stop is requested, or a trap address is reached.
  StopReason run(Time limit);
  // Stop at the next block boundary (safe to call from I/O callbacks).
  void request_stop() { stop_requested_ = true; }
  // Execution stops before an instruction at `addr` (up to a few addresses).
  void add_trap(std::uint32_t addr);
  void remove_trap(std::uint32_t addr);
  std::uint32_t trap_hit() const { return trap_hit_; }

  // ---- debugging (the debugger stub); nothing of it costs time while unused
  struct DebugStop {
    enum Kind { None, Breakpoint, Watchpoint, Step } kind = None;
    std::uint32_t addr = 0;  // the breakpoint's address, or the data address written
    std::uint64_t count = 0;  // stops so far, this one included
  };
  // Execution stops before the instruction at `addr`, in any code (also code
  // that already ran, and interrupt handlers).
  void add_breakpoint(std::uint32_t addr);
  void remove_breakpoint(std::uint32_t addr);
  // Execution stops before an instruction that writes into [addr, addr + len).
  void add_watchpoint(std::uint32_t addr, std::uint32_t len);
  void remove_watchpoint(std::uint32_t addr, std::uint32_t len);
  void clear_debug_points();
  // While on, run() executes one instruction, or enters one pending
  // interrupt, then returns Debug. Interrupts wait while stepping is off
  // only as long as they are masked, as usual.
  void set_single_step(bool on);
  // Why run() last returned Debug. Resuming at that PC runs the instruction
  // there without stopping for it again.
  const DebugStop& debug_stop() const;

  // Inputs from the interrupt controller, active high here (nIRQ/nFIQ inverted).
  Wire irq{false};
  Wire fiq{false};
  // Where an IRQ enters: the controller answers the fetch of the IRQ vector.
  std::function<std::uint32_t()> irq_vector = [] { return 0x18u; };
  std::function<std::uint32_t()> fiq_vector = [] { return 0x1Cu; };
  // The core is stopped (idle mode) until an interrupt request arrives.
  bool idle = false;

  // Clock of the core, from the PLL.
  void set_clock(std::uint64_t hz);
  std::uint64_t clock() const { return hz_; }
  void set_cycle_model(const CycleModel& m);
  const CycleModel& cycle_model() const { return model_; }

  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t v);
  std::uint32_t pc() const;
  std::uint32_t cpsr() const { return reg(Reg::CPSR); }
  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t cycles() const { return cycles_; }

  // Architectural exception entry: SPSR_mode <- CPSR, mode switch, I set
  // (and F for FIQ/reset), ARM state, LR_mode <- `lr`, PC <- `vector`.
  void enter_exception(std::uint32_t new_mode, std::uint32_t vector, std::uint32_t lr,
                       bool disable_fiq);
  // Power-on state of the core: SVC mode, I and F set, PC 0.
  void reset();
  // Forget translated code and block costs in [begin, end) (after code was written).
  void flush_code(std::uint32_t begin, std::uint32_t end);

  // Observers of exceptions taken (name, pc of the faulting or next instruction).
  std::function<void(const char* kind, std::uint32_t pc)> on_exception;
  // Told of each I/O access of the core before the bus serves it (time skipping).
  std::function<void(std::uint32_t addr, unsigned size, bool write)> on_io;
  // The time limit of the current run, and whether a stop is pending.
  Time run_limit() const { return limit_; }
  bool stop_pending() const { return stop_requested_; }
  // Address of the translated block that runs now (exact inside I/O callbacks,
  // where the PC register may still hold an earlier block's address).
  std::uint32_t block_address() const { return block_; }
  // Memory reads by the engine for costing and disassembly; false if unmapped.
  bool read_code(std::uint32_t addr, std::uint32_t& word) const;

  uc_struct* engine() { return uc_; }

  // ---- skipping along a recorded path (pass_skip.hpp); nothing of it costs time while unused
  // While set, a watcher is told of every block about to run, at the block's
  // start time, after the stops for time, interrupts and traps. Returning
  // true stops the core before that block; once the engine has stopped,
  // `stopped()` is called, which may move the core with leap() or change
  // observers, and the core goes on.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual bool before_block(std::uint32_t addr, std::uint32_t size) = 0;
    virtual void stopped() = 0;
  };
  void set_watcher(Watcher* w) { watcher_ = w; }
  // Puts the core at a state its own code reaches: r0-r15 and CPSR (same
  // mode) from `regs`, virtual time and the two counters as they stand there;
  // memory in [written_begin, written_end) was set to what that code leaves
  // there (translations of it are dropped).
  void leap(const std::uint32_t (&regs)[17], Time now, std::uint64_t cycles,
            std::uint64_t instructions, std::uint32_t written_begin, std::uint32_t written_end);
  // r0-r15 and CPSR. Inside a block hook, r15 may be stale (use the block's address).
  void read_state(std::uint32_t (&regs)[17]) const;
  // While set, told of every store to memory before it is made (address,
  // size, value), by code translated after it was set (flush_code() the
  // code to observe). Costly: for short observations. Set it while the core
  // is stopped; clearing it may happen anywhere.
  void set_store_observer(std::function<void(std::uint32_t, unsigned, std::uint32_t)> f);
  // Virtual time of one clock cycle.
  Time cycle_time() const { return ps_per_cycle_; }
  // Changes whenever the core's registers, code, costs or traps are changed
  // from outside its running code (the test API, exception entry, loaders).
  std::uint64_t version() const { return version_; }
  // Runs of the engine started so far: one more after every stop.
  std::uint64_t starts() const { return starts_; }
  bool debugging() const { return debug_ != nullptr; }
  const std::vector<std::uint32_t>& traps() const { return traps_; }

 private:
  Watcher* watcher_ = nullptr;
  bool leap_pending_ = false;
  std::uint64_t version_ = 0;
  std::uint64_t starts_ = 0;
  std::function<void(std::uint32_t, unsigned, std::uint32_t)> store_observer_;
  std::size_t store_hook_ = 0;
  static void store_hook(uc_struct* uc, int type, std::uint64_t addr, int size,
                         std::int64_t value, void* self);
  void write_reg(Reg r, std::uint32_t v);
  void forget_code(std::uint32_t begin, std::uint32_t end);

  static void block_hook(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  // The block hook's rarer cases; true if the core stops before the block.
  [[gnu::noinline]] bool block_stop(uc_struct* uc, std::uint32_t addr, std::uint32_t size);
  // Stops the engine before the block at `addr`; run() then puts PC there.
  void stop_before(uc_struct* uc, std::uint32_t addr);
  bool block_stopped_ = false;
  std::uint32_t block_stop_pc_ = 0;
  static void intr_hook(uc_struct* uc, std::uint32_t intno, void* self);
  static std::uint64_t io_read(uc_struct* uc, std::uint64_t off, unsigned size, void* self);
  static void io_write(uc_struct* uc, std::uint64_t off, unsigned size, std::uint64_t v, void* self);
  std::uint32_t block_cycles(std::uint32_t addr, std::uint32_t size);
  bool take_pending_interrupt();
  // Debugging (cpu_debug.cpp).
  struct Debug;
  Debug& debug();
  bool begin_single(std::uint32_t pc);  // true: this run executes one instruction
  bool end_single();                    // true: that instruction ran
  bool single_block(std::uint32_t addr);
  StopReason debug_stopped(DebugStop::Kind kind, std::uint32_t addr);
  static void breakpoint_hook(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void watch_code_hook(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void watch_write_hook(uc_struct* uc, int type, std::uint64_t addr, int size,
                               std::int64_t value, void* self);
  std::unique_ptr<Debug> debug_;

  Context& ctx_;
  Bus& bus_;
  uc_struct* uc_ = nullptr;
  Time* now_;
  const Time* next_due_;
  Time limit_ = 0;
  Time ps_per_cycle_ = 125000;
  std::uint64_t hz_ = 8000000;
  CycleModel model_;
  std::uint64_t instructions_ = 0;
  std::uint32_t block_ = 0;
  std::uint64_t cycles_ = 0;
  bool stop_requested_ = false;
  bool irq_waiting_ = false;
  bool swi_taken_ = false;
  std::vector<std::uint32_t> traps_;
  // Every trap lies in [trap_lo_, trap_lo_ + trap_span_]: one compare per block.
  std::uint32_t trap_lo_ = 0xFFFFFFFFu, trap_span_ = 0;
  void trap_range();
  std::uint32_t trap_hit_ = 0;
  bool trapped_ = false;
  struct Region {
    std::uint32_t addr;
    std::size_t size;
    std::uint8_t* host;
  };
  std::vector<Region> ram_;
  struct IoRegion {
    Cpu* cpu;
    std::uint32_t base;
  };
  std::vector<std::unique_ptr<IoRegion>> io_;
  struct CostEntry {
    std::uint32_t addr = 1, size = 0, cycles = 0;
  };
  std::vector<CostEntry> cost_cache_;
  std::string last_error_;

 public:
  const std::string& last_error() const { return last_error_; }
};

}  // namespace s3cev40
