// The core on the Unicorn engine (TI925T model, an ARMv4T core like the
// ARM7TDMI: an ARMv5 instruction is undefined, as on the chip), kept beside
// the board's own core while that one replaces it.
//
// Unicorn executes instructions; everything else a core does is here:
// exception entry (IRQ, FIQ, SWI, undefined, aborts), the IRQ and FIQ inputs,
// and the advance of virtual time by a cycle-cost model.
//
// Cycle-cost model (per translated block, computed once from the
// instructions it holds, then cached): every instruction costs `fetch`
// cycles (default 3), a load `load` more (2), a store `store` more (1), a
// load/store-multiple one more per register, a multiply `multiply` more (2),
// and every block ends in a pipeline refill of `refill` cycles (4). Thumb
// code is costed as if it were ARM.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/cpu/cpu.hpp"

struct uc_struct;

namespace s3cev40 {

class UnicornCpu final : public Cpu {
 public:
  UnicornCpu(Context& ctx, Bus& bus);
  ~UnicornCpu() override;

  CoreKind kind() const override { return CoreKind::Unicorn; }
  void map_memory(std::uint32_t addr, std::size_t size, std::uint8_t* host) override;
  void map_io(std::uint32_t addr, std::size_t size) override;
  StopReason run(Time limit) override;
  void request_stop() override { stop_requested_ = true; }
  void add_trap(std::uint32_t addr) override;
  void remove_trap(std::uint32_t addr) override;
  std::uint32_t trap_hit() const override { return trap_hit_; }

  void add_breakpoint(std::uint32_t addr) override;
  void remove_breakpoint(std::uint32_t addr) override;
  // Write watchpoints only: the engine's read hooks do not stop before the read.
  void add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind = kWrite) override;
  void remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind = kWrite) override;
  bool watches_reads() const override { return false; }
  void clear_debug_points() override;
  void set_single_step(bool on) override;
  const DebugStop& debug_stop() const override;
  bool debugging() const override { return debug_ != nullptr; }

  void set_clock(std::uint64_t hz) override;
  std::uint64_t clock() const override { return hz_; }
  Time cycle_time() const override { return ps_per_cycle_; }
  void set_cycle_model(const CycleModel& m) override;
  const CycleModel& cycle_model() const override { return model_; }

  std::uint32_t reg(Reg r) const override;
  bool set_reg(Reg r, std::uint32_t v) override;
  std::uint64_t instructions() const override { return instructions_; }
  std::uint64_t cycles() const override { return cycles_; }
  void enter_exception(std::uint32_t new_mode, std::uint32_t vector, std::uint32_t lr,
                       bool disable_fiq) override;
  void reset() override;
  void flush_code(std::uint32_t begin, std::uint32_t end) override;
  void set_block_observer(std::function<void(std::uint32_t, std::uint32_t)> f) override;

  Time run_limit() const override { return limit_; }
  bool stop_pending() const override { return stop_requested_; }
  // Exact inside I/O callbacks, where the PC register may still hold an
  // earlier block's address.
  std::uint32_t block_address() const override { return block_; }
  bool read_code(std::uint32_t addr, std::uint32_t& word) const override;

  void set_watcher(Watcher* w) override { watcher_ = w; }
  void leap(const std::uint32_t (&regs)[17], Time now, std::uint64_t cycles,
            std::uint64_t instructions, std::uint32_t written_begin,
            std::uint32_t written_end) override;
  // Inside a block hook, r15 may be stale (use the block's address).
  void read_state(std::uint32_t (&regs)[17]) const override;
  // Told by code translated after it was set (flush_code() the code to observe).
  void set_store_observer(std::function<void(std::uint32_t, unsigned, std::uint32_t)> f) override;
  std::uint64_t version() const override { return version_; }
  std::uint64_t starts() const override { return starts_; }
  const std::vector<std::uint32_t>& traps() const override { return traps_; }
  const std::string& last_error() const override { return last_error_; }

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
    UnicornCpu* cpu;
    std::uint32_t base;
  };
  std::vector<std::unique_ptr<IoRegion>> io_;
  struct CostEntry {
    std::uint32_t addr = 1, size = 0, cycles = 0;
  };
  std::vector<CostEntry> cost_cache_;
  std::string last_error_;
  std::function<void(std::uint32_t, std::uint32_t)> block_observer_;
  std::size_t block_observer_hook_ = 0;
  static void observer_hook(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static bool unmapped_hook(uc_struct* uc, int type, std::uint64_t addr, int size,
                            std::int64_t value, void* self);
};

}  // namespace s3cev40
