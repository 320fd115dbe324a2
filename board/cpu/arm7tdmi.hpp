// The board's own ARM7TDMI core: an interpreter of ARMv4T (ARM and Thumb),
// exact to the ARM7TDMI, timed per instruction by its cycle counts and the
// cost of each memory access.
//
// Structure (board/README.md tells more):
//  - State: r0-r15 of the current mode, CPSR, and the banks (r8-r12 of FIQ
//    and of the other modes, r13-r14 and SPSR of each mode), switched on
//    every mode change. r15 holds the address of the next instruction while
//    the core is stopped; while an instruction executes, it reads as the
//    instruction's address + 8 (ARM) or + 4 (Thumb).
//  - Memory: a table of 64 KB chunks gives each address its host memory (RAM
//    and ROM, accessed directly) or the bus (registers, devices, gaps), and
//    the region whose access costs apply (timing.hpp).
//  - Decoded code: per 4 KB page of memory, one entry per instruction slot
//    (ARM word or Thumb halfword): the handler, the word it was decoded
//    from, and its cost; the instruction-by-instruction loop compares the
//    word in memory with the entry's. The fast loop runs blocks of ops
//    decoded from those entries, checked again word by word when their
//    page's version moved (a store of the core to it) or memory was
//    written from outside (DMA, loaders, the test API). Nothing needs
//    flushing by hand.
//  - Time: the cycle count advances by each instruction's cost; virtual
//    time is derived from it (a base time and base count, moved when the
//    clock changes). An instruction runs only if it starts before the run's
//    limit and the next event; I/O accesses see the time of their own bus
//    cycle, and after one the core looks again at interrupts, stops and the
//    next event, so an interrupt is taken between instructions.
//  - Blocks: straight-line code from an instruction that follows a change
//    of PC (or a stop) up to the next instruction that may change PC. The
//    watcher (pass skipping), the block observer (crash history) and
//    block_address() (poll skipping) see blocks; everything else is per
//    instruction.
//  - Stops: traps and breakpoints mark their page; only code on a marked
//    page compares its address with them.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/cpu/cpu.hpp"
#include "board/cpu/timing.hpp"

namespace s3cev40 {

class Translator;

// Which of the 16 NZCV combinations pass each condition (NV: none).
constexpr std::uint16_t arm_cond_mask(unsigned cond) {
  std::uint16_t m = 0;
  for (unsigned f = 0; f < 16; ++f) {
    const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
    const bool table[16] = {z,       !z,     c,      !c,           n,           !n,   v,    !v, c && !z,
                            !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    if (table[cond]) m = static_cast<std::uint16_t>(m | (1u << f));
  }
  return m;
}
inline constexpr std::uint16_t kArmCond[16] = {
    arm_cond_mask(0),  arm_cond_mask(1),  arm_cond_mask(2),  arm_cond_mask(3),
    arm_cond_mask(4),  arm_cond_mask(5),  arm_cond_mask(6),  arm_cond_mask(7),
    arm_cond_mask(8),  arm_cond_mask(9),  arm_cond_mask(10), arm_cond_mask(11),
    arm_cond_mask(12), arm_cond_mask(13), arm_cond_mask(14), arm_cond_mask(15)};
[[gnu::always_inline]] inline bool condition_passes(std::uint32_t cond, std::uint32_t cpsr) {
  return (kArmCond[cond & 0xF] >> (cpsr >> 28)) & 1;
}

class Arm7tdmi final : public Cpu {
 public:
  Arm7tdmi(Context& ctx, Bus& bus);
  ~Arm7tdmi() override;

  void map_memory(std::uint32_t addr, std::size_t size, std::uint8_t* host, bool read_only = false) override;
  StopReason run(Time limit) override;
  void request_stop() override {
    stop_requested_ = true;
    check_ = true;
  }
  void add_trap(std::uint32_t addr) override;
  void remove_trap(std::uint32_t addr) override;
  std::uint32_t trap_hit() const override { return trap_hit_; }

  void add_breakpoint(std::uint32_t addr) override;
  void remove_breakpoint(std::uint32_t addr) override;
  void add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind = kWrite) override;
  void remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind = kWrite) override;
  void clear_debug_points() override;
  void set_single_step(bool on) override;
  const DebugStop& debug_stop() const override { return stop_; }
  bool debugging() const override { return debugging_; }

  void set_clock(std::uint64_t hz) override;
  std::uint64_t clock() const override { return hz_; }
  Time cycle_time() const override { return ps_; }
  // The memory controller's and the cache's settings (timing.hpp).
  void set_memory_timing(const MemoryTiming& t) override;
  const MemoryTiming& memory_timing() const { return timing_; }
  void set_cache(const CacheConfig& c) override;
  const CacheModel& cache() const { return cache_; }

  std::uint32_t reg(Reg r) const override;
  bool set_reg(Reg r, std::uint32_t v) override;
  std::uint64_t instructions() const override { return instructions_; }
  std::uint64_t cycles() const override { return cycles_; }
  void enter_exception(std::uint32_t new_mode, std::uint32_t vector, std::uint32_t lr,
                       bool disable_fiq) override;
  void reset() override;
  void flush_code(std::uint32_t begin, std::uint32_t end) override;
  void serialize(StateArchive& a) override;  // arm7tdmi_state.cpp
  void set_block_observer(std::function<void(std::uint32_t, std::uint32_t)> f,
                          bool first_runs_only = false) override;

  Time run_limit() const override { return limit_; }
  bool stop_pending() const override { return stop_requested_; }
  std::uint32_t block_address() const override { return block_; }
  bool read_code(std::uint32_t addr, std::uint32_t& word) const override;

  void set_watcher(Watcher* w) override {
    watcher_ = w;
    fetch_size_ = 0;  // the next instruction looks again
  }
  void skip_work(std::uint64_t cycles, std::uint64_t instructions) override;
  void leap(const std::uint32_t (&regs)[17], Time now, std::uint64_t cycles, std::uint64_t instructions,
            std::uint32_t written_begin, std::uint32_t written_end) override;
  void read_state(std::uint32_t (&regs)[17]) const override;
  void set_store_observer(std::function<void(std::uint32_t, unsigned, std::uint32_t)> f) override;
  std::uint64_t version() const override { return version_; }
  std::uint64_t starts() const override { return starts_; }
  const std::vector<std::uint32_t>& traps() const override { return traps_; }
  void set_translation(unsigned after_runs) override { translate_after_ = after_runs; }
  bool translating() const override { return translator_ != nullptr && translate_after_ != 0; }
  void set_gap_leaps(bool on) override { gap_leaps_ = on; }

  // ---- for the instruction handlers (arm7tdmi.cpp); not an interface
  using Handler = void (*)(Arm7tdmi&, std::uint32_t op);
  struct Insn {
    Handler fn = nullptr;
    std::uint32_t word = 0;
    std::uint8_t internal = 0;    // internal (I) cycles known at decode
    std::uint8_t fetch_n = 0;     // the fetch during it is non-sequential (stores)
    std::uint8_t ends_block = 0;  // it may change PC or the mode
    std::uint8_t mem = 0;         // it reads or writes memory
    std::uint8_t cost = 0;        // its fetch and internal cycles from its page (cache off)
  };
  // Straight-line code decoded once, run op after op: from its start to the
  // first instruction that may change PC or the mode, or to the page's end.
  struct Op {
    Handler fn;
    std::uint32_t word;
    std::uint8_t cost;   // fetch and internal cycles (cache off)
    std::uint8_t fetch;  // the first cycle's
    // kSelect: a conditional data-processing op not writing PC, run always,
    // its result kept only if the condition passes (no branch on the flags).
    enum : std::uint8_t { kAlways, kSelect, kConditional };
    std::uint8_t kind;
    std::uint8_t rd;
    // The commonest instructions, run in the loop itself from fields decoded
    // once (predecode() in arm7tdmi_isa.cpp); kCall: through `fn`.
    std::uint8_t code = 0;
    std::uint8_t rn = 0, rm = 0;
    std::uint8_t shift = 0;  // type << 5 | amount
    std::uint32_t imm = 0;   // the immediate, the signed offset or the target
  };
  // Its kind and code (ARM only; a Thumb op runs through `fn`).
  static void predecode(Op& o, std::uint32_t pc, bool ends_block);
  static void predecode_always(Op& o, std::uint32_t pc);
  struct Block {
    std::uint64_t version = 0;  // of its page when last checked
    std::uint64_t epoch = 0;    // of outside writes when last checked
    std::uint32_t count = 0;
    std::uint32_t worst = 0;  // at most this many cycles to run it all
    bool ends = false;        // its last op ends a block
    // Where its last op jumped to last time, and the refill's cost there.
    std::uint32_t taken_pc = 1;
    std::uint32_t taken_cost = 0;
    std::unique_ptr<Op[]> ops;
    // Its host code (ARM blocks that ran often; arm7tdmi_jit.cpp), valid
    // while `code_gen` is the translator's generation. It runs the block's
    // ops as the fast loop would and returns the index of the last op run
    // (every op before it done, costs and all), or `count` after it looped
    // on itself and left the block's end done.
    using Code = std::uint32_t (*)(Arm7tdmi*);
    Code code = nullptr;
    std::uint64_t code_gen = 0;
    std::uint32_t runs = 0;
    std::uint32_t told = 0;  // the observer's generation when it was last told of this block
  };
  struct CodePage {
    std::uint32_t base = 0;
    bool stops = false;         // a trap or a breakpoint lies on this page
    bool blocks = false;        // blocks were decoded here: the core's stores count
    std::uint64_t version = 1;  // one more after every store of the core to it
    std::unique_ptr<Insn[]> arm, thumb;
    std::unique_ptr<std::unique_ptr<Block>[]> arm_blocks, thumb_blocks;  // by start slot
  };
  struct Chunk {
    std::uint8_t* host = nullptr;  // of the chunk's first byte, if memory
    std::uint32_t limit = 0;       // bytes of memory from the chunk's start
    std::uint8_t region = 0;       // MemRegion
    std::uint8_t read_only = 0;    // stores go to the bus
    CodePage* pages = nullptr;     // 16 pages, if memory (kept when unmapped)
  };

  std::uint32_t r_[16] = {};
  std::uint32_t cpsr_ = 0;
  std::uint64_t cycles_ = 0;
  bool pc_written_ = false;
  bool check_ = false;  // look at interrupts, stops and the next event after this instruction

  // Data accesses: memory directly (the fast path, here), the rest out of line.
  [[gnu::always_inline]] std::uint32_t read(std::uint32_t addr, unsigned size, bool seq) {
    const Chunk& c = chunks_[addr >> 16];
    const std::uint32_t off = addr & 0xFFFF;
    if (off < c.limit && !slow_memory_) {
      const RegionCosts& rc = costs_[c.region];
      cycles_ += seq ? rc.s[size >> 1] : rc.n[size >> 1];
      const std::uint8_t* p = c.host + off;
      if (size == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      if (size == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      return *p;
    }
    return read_slow(addr, size, seq);
  }
  [[gnu::always_inline]] void write(std::uint32_t addr, std::uint32_t value, unsigned size, bool seq) {
    const Chunk& c = chunks_[addr >> 16];
    const std::uint32_t off = addr & 0xFFFF;
    if (off < c.limit && !c.read_only && !slow_memory_) {
      const RegionCosts& rc = costs_[c.region];
      cycles_ += seq ? rc.s[size >> 1] : rc.n[size >> 1];
      if (c.pages[off >> 12].blocks) code_written(addr);
      std::uint8_t* p = c.host + off;
      if (size == 4) {
        std::memcpy(p, &value, 4);
      } else if (size == 2) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(p, &v, 2);
      } else {
        *p = static_cast<std::uint8_t>(value);
      }
      return;
    }
    write_slow(addr, value, size, seq);
  }
  void write_pc(std::uint32_t v) {
    r_[15] = v;
    pc_written_ = true;
  }
  void set_cpsr(std::uint32_t v);  // with bank switching; control bits as the ARM7TDMI takes them
  std::uint32_t spsr() const;
  void set_spsr(std::uint32_t v);
  // The User-mode registers r8-r14 (LDM/STM with ^).
  std::uint32_t user_reg(int n) const;
  void set_user_reg(int n, std::uint32_t v);
  void undefined();
  void swi();
  // Cycles of the memory holding `addr` for an instruction fetch.
  unsigned fetch_cost(std::uint32_t addr, bool thumb, bool seq) const;
  // The pipeline's refill from `target` after a change of PC: 1N + 1S there.
  unsigned refill_cost(std::uint32_t target, bool thumb);
  std::uint32_t insn_pc() const { return insn_pc_; }
  Diagnostics& diag() { return ctx_.diag; }

 private:
  friend class Translator;
  enum class Exit { kNone, kLimit, kCheck, kTrap, kLeap, kBreakpoint, kWatchpoint, kStep };
  Exit execute();
  template <bool THUMB>
  Exit fast_loop();
  Exit slow_checks(std::uint32_t pc, bool thumb, const Insn& d);
  Exit watch_probe(std::uint32_t pc, bool thumb, const Insn& d);
  Exit step_from_bus(std::uint32_t pc, bool thumb, bool stepping);
  void leap_zeros(std::uint32_t pc, bool thumb, bool seq, unsigned internal);
  // `bytes`: the block's length if known (0: found by decoding).
  Exit block_checks(std::uint32_t pc, bool thumb, std::uint32_t bytes = 0, Block* b = nullptr);
  bool set_fetch(std::uint32_t pc, bool thumb);
  std::uint32_t block_bytes(std::uint32_t addr, bool thumb);
  void decode_arm(Insn& d, std::uint32_t word, std::uint32_t pc);
  void decode_thumb(Insn& d, std::uint32_t half, std::uint32_t pc);
  static void decode_arm_op(Insn& d, std::uint32_t word);
  void cost_of(Insn& d) const;
  static void decode_thumb_op(Insn& d, std::uint32_t half);
  CodePage* code_page(std::uint32_t addr);
  void mark_stops(std::uint32_t addr);
  bool take_pending_interrupt();
  bool interrupt_takeable() const;
  void switch_bank(std::uint32_t old_mode, std::uint32_t new_mode);
  void sync_time();
  void update_stop();
  // After an I/O access or a change of the inputs (check_): the stop is
  // looked for again; true if the run must leave for a stop request or an
  // interrupt the core takes now.
  bool must_leave() {
    check_ = false;
    update_stop();
    return stop_requested_ || interrupt_takeable();
  }
  Time time_at(std::uint64_t cycles) const {
    return base_time_ + static_cast<Time>(static_cast<std::int64_t>(cycles - base_cycles_)) * ps_;
  }
  void rebase() {
    base_time_ = *now_;
    base_cycles_ = cycles_;
  }
  unsigned cached_fetch(std::uint32_t addr, bool thumb, bool seq);
  unsigned cache_read(std::uint32_t addr);
  void before_io(std::uint32_t addr, unsigned size, bool is_write);
  std::uint32_t read_slow(std::uint32_t addr, unsigned size, bool seq);
  void write_slow(std::uint32_t addr, std::uint32_t value, unsigned size, bool seq);
  std::uint32_t io_read(std::uint32_t addr, unsigned size);
  void io_write(std::uint32_t addr, std::uint32_t value, unsigned size);
  void data_cost(const Chunk& c, std::uint32_t addr, unsigned size, bool seq, bool write);
  void watch_hit(std::uint32_t addr, unsigned size, bool write);
  void update_slow_memory();
  void update_debugging();
  void sram_in_cache_mode();
  void code_written(std::uint32_t addr);
  StopReason debug_stopped(DebugStop::Kind kind, std::uint32_t addr, bool read = false);

  Context& ctx_;
  Bus& bus_;
  Time* now_;
  const Time* next_due_;
  Time limit_ = 0;
  Time ps_ = 125000;
  std::uint64_t hz_ = 8000000;
  Time base_time_ = 0;
  std::uint64_t base_cycles_ = 0;
  MemoryTiming timing_;
  CacheModel cache_;
  RegionCosts costs_[kRegions];

  // The banked registers not in r_: r8-r12 of the modes but FIQ and of
  // FIQ; r13-r14 and SPSR by mode (bank_of).
  struct Banks {
    std::uint32_t usr_r8_12[5], fiq_r8_12[5];
    std::uint32_t r13_14[6][2];
    std::uint32_t spsr[6];
  } banks_ = {};

  std::uint64_t instructions_ = 0;
  std::uint64_t stop_cycles_ = 0;  // the first count at which the run must stop
  std::uint64_t io_cycles_ = 0;    // the count at the last I/O access
  unsigned insn_fetch_ = 0;        // cycles of the running instruction's first cycle
  bool executing_ = false;         // inside an instruction's handler
  bool probing_ = false;           // running one without effects (watchpoints)
  std::uint32_t insn_pc_ = 0;
  std::uint32_t block_ = 0;
  bool block_start_ = true;
  bool stop_requested_ = false;
  bool in_run_ = false;

  std::vector<Chunk> chunks_;  // by address >> 16
  struct PageStore {
    std::unique_ptr<CodePage[]> pages;
    std::size_t count;
  };
  std::vector<PageStore> page_store_;
  void forget_decoded();         // after the access costs changed
  bool forget_pending_ = false;  // forget_decoded() once no block is in use
  // The page executing now (ARM or Thumb slots), for sequential fetches.
  std::uint32_t fetch_base_ = 1, fetch_size_ = 0;
  const std::uint8_t* fetch_host_ = nullptr;
  Insn* fetch_insns_ = nullptr;
  CodePage* fetch_page_ = nullptr;
  std::unique_ptr<Block>* fetch_blocks_ = nullptr;
  std::uint64_t epoch_ = 1;  // one more when memory was written from outside
  std::uint64_t mem_writes_seen_ = 0;
  Block* prepare_block(std::uint32_t pc, bool thumb);
  bool fetch_thumb_ = false;
  bool fetch_stops_ = false;
  bool slow_ = false;                   // stops on the page or debugging: every instruction checks
  bool block_hooks_ = false;            // a watcher or a block observer: every block start checks
  unsigned fetch_s_ = 1, fetch_n_ = 1;  // costs of a fetch from that page

  std::vector<std::uint32_t> traps_;
  std::uint32_t trap_hit_ = 0;
  bool slow_memory_ = false;  // watchpoints or a store observer

  // Debugging.
  bool debugging_ = false;
  bool single_step_ = false;
  std::set<std::uint32_t> breakpoints_;
  struct Watch {
    std::uint32_t addr, len;
    WatchKind kind;
  };
  std::vector<Watch> watches_;
  DebugStop stop_;
  bool resume_exempt_ = false;
  std::uint32_t resume_pc_ = 0;
  bool watch_hit_ = false;  // an access of the instruction probed met a watchpoint
  std::uint32_t watch_addr_ = 0;
  bool watch_read_ = false;

  Watcher* watcher_ = nullptr;
  std::uint64_t version_ = 0;
  std::uint64_t starts_ = 0;
  std::function<void(std::uint32_t, unsigned, std::uint32_t)> store_observer_;
  std::function<void(std::uint32_t, std::uint32_t)> block_observer_;
  bool observe_first_ = false;     // the observer wants first runs only
  std::uint32_t observe_gen_ = 0;  // one more for every observer set

  // Host code for hot ARM blocks, where the host has a translator.
  std::unique_ptr<Translator> translator_;
  unsigned translate_after_ = kTranslateAfter;
  bool gap_leaps_ = true;
};

}  // namespace s3cev40
