#include "board/cpu/arm7tdmi.hpp"
#include "board/cpu/arm7tdmi_jit.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "board/soc/bus.hpp"

namespace s3cev40 {

namespace {

constexpr std::uint32_t kChunkShift = 16, kChunkSize = 1u << kChunkShift;
constexpr std::uint32_t kPageShift = 12, kPageSize = 1u << kPageShift;
// The bits a program status register has: the flags and the control byte.
constexpr std::uint32_t kPsrBits = 0xF00000FFu;

bool valid_mode(std::uint32_t m) {
  return m == mode::USR || m == mode::FIQ || m == mode::IRQ || m == mode::SVC || m == mode::ABT ||
         m == mode::UND || m == mode::SYS;
}

// Bank of a mode: 0 User/System (and modes the ARM7TDMI lacks), 1 FIQ, 2 IRQ,
// 3 SVC, 4 Abort, 5 Undefined.
int bank_of(std::uint32_t m) {
  switch (m & 0x1F) {
    case mode::FIQ: return 1;
    case mode::IRQ: return 2;
    case mode::SVC: return 3;
    case mode::ABT: return 4;
    case mode::UND: return 5;
    default: return 0;
  }
}

// Lowers a flag when the scope it was raised for ends.
struct Lowered {
  bool& flag;
  ~Lowered() { flag = false; }
};

}  // namespace

Arm7tdmi::Arm7tdmi(Context& ctx, Bus& bus)
    : ctx_(ctx),
      bus_(bus),
      now_(ctx.sched.now_ptr()),
      next_due_(ctx.sched.next_due_ptr()),
      chunks_(std::size_t{1} << (32 - kChunkShift)) {
  for (std::size_t i = 0; i < chunks_.size(); ++i)
    chunks_[i].region = region_of(static_cast<std::uint32_t>(i << kChunkShift));
  region_costs(timing_, costs_);
  irq.connect([this](bool) { check_ = true; });
  fiq.connect([this](bool) { check_ = true; });
  translator_ = Translator::create(*this);
}

Arm7tdmi::~Arm7tdmi() = default;

// ---------------------------------------------------------------- memory map

void Arm7tdmi::map_memory(std::uint32_t addr, std::size_t size, std::uint8_t* host, bool read_only) {
  // Whole chunks, or the start of one (the 8 KB internal SRAM). A range
  // mapped before keeps its pages (their decoded code is checked again).
  const std::size_t pages = (size + kPageSize - 1) / kPageSize;
  CodePage* store = chunks_[addr >> kChunkShift].pages;
  if (!store) {
    auto fresh = std::make_unique<CodePage[]>(pages);
    for (std::size_t p = 0; p < pages; ++p) fresh[p].base = addr + static_cast<std::uint32_t>(p * kPageSize);
    store = fresh.get();
    page_store_.push_back({std::move(fresh), pages});
  }
  for (std::size_t off = 0; off < size; off += kChunkSize) {
    Chunk& c = chunks_[(addr + off) >> kChunkShift];
    c.host = host ? host + off : nullptr;
    c.limit = host ? static_cast<std::uint32_t>(std::min<std::size_t>(kChunkSize, size - off)) : 0;
    c.read_only = read_only;
    c.pages = &store[off / kPageSize];
  }
  ++epoch_;
  ++version_;
  fetch_base_ = 1;
  fetch_size_ = 0;
}

bool Arm7tdmi::read_code(std::uint32_t addr, std::uint32_t& word) const {
  const Chunk& c = chunks_[addr >> kChunkShift];
  const std::uint32_t off = addr & (kChunkSize - 1);
  if (!c.host || off + 4 > c.limit) return false;
  std::memcpy(&word, c.host + off, 4);
  return true;
}

Arm7tdmi::CodePage* Arm7tdmi::code_page(std::uint32_t addr) {
  Chunk& c = chunks_[addr >> kChunkShift];
  const std::uint32_t off = addr & (kChunkSize - 1);
  if (!c.host || off >= c.limit) return nullptr;
  return &c.pages[off >> kPageShift];
}

// ---------------------------------------------------------------- timing

void Arm7tdmi::set_clock(std::uint64_t hz) {
  if (hz == 0) hz = 1;
  if (in_run_) {
    // Mid-instruction (a PLL write): time so far at the old rate.
    base_time_ = *now_;
    base_cycles_ = io_cycles_;
  }
  hz_ = hz;
  ps_ = std::max<Time>(1, (kSecond + hz / 2) / hz);
  if (!in_run_) rebase();
  check_ = true;
}

void Arm7tdmi::forget_decoded() {
  for (PageStore& ps : page_store_) {
    for (std::size_t i = 0; i < ps.count; ++i) {
      CodePage& p = ps.pages[i];
      if (p.arm)
        for (std::uint32_t k = 0; k < kPageSize / 4; ++k) p.arm[k].fn = nullptr;
      if (p.thumb)
        for (std::uint32_t k = 0; k < kPageSize / 2; ++k) p.thumb[k].fn = nullptr;
      p.arm_blocks.reset();
      p.thumb_blocks.reset();
    }
  }
  fetch_size_ = 0;
}

void Arm7tdmi::set_memory_timing(const MemoryTiming& t) {
  if (t == timing_) return;
  timing_ = t;
  region_costs(timing_, costs_);
  ++version_;
  if (in_run_) {
    // A write of the memory controller's from a running block: the block
    // is in use, so its decoded code (with the old costs) goes when the
    // run next leaves the fetch page, which happens at once.
    forget_pending_ = true;
    fetch_base_ = 1;
    fetch_size_ = 0;
    check_ = true;
    return;
  }
  forget_decoded();
}

void Arm7tdmi::set_cache(const CacheConfig& c) {
  cache_.configure(c);
  update_slow_memory();
  fetch_base_ = 1;
  fetch_size_ = 0;
  ++version_;
}

unsigned Arm7tdmi::fetch_cost(std::uint32_t addr, bool thumb, bool seq) const {
  const RegionCosts& rc = costs_[chunks_[addr >> kChunkShift].region];
  const unsigned i = thumb ? 1 : 2;
  return seq ? rc.s[i] : rc.n[i];
}

// With the 8 KB cache on, the internal SRAM holds the cache's lines; the
// board keeps it as memory. (The 4 KB mode leaves half of it as SRAM.)
void Arm7tdmi::sram_in_cache_mode() {
  if (!cache_.full()) return;
  ctx_.diag.warn_once("core/sram-as-cache",
                      "the internal SRAM is used while the cache is on (pc " + hex_addr(insn_pc_) +
                          "): on the chip it holds the cache's lines, the board keeps it as memory");
}

unsigned Arm7tdmi::refill_cost(std::uint32_t target, bool thumb) {
  const std::uint32_t next = target + (thumb ? 2 : 4);
  if (cache_.enabled()) return cached_fetch(target, thumb, false) + cached_fetch(next, thumb, true);
  return fetch_cost(target, thumb, false) + fetch_cost(next, thumb, true);
}

// A read through the cache: a hit costs one cycle; a miss fills the line
// from its memory, one N and three S words.
unsigned Arm7tdmi::cache_read(std::uint32_t addr) {
  if (cache_.read(addr)) return 1;
  const RegionCosts& rc = costs_[chunks_[addr >> kChunkShift].region];
  return rc.n[2] + 3u * rc.s[2];
}

unsigned Arm7tdmi::cached_fetch(std::uint32_t addr, bool thumb, bool seq) {
  if (chunks_[addr >> kChunkShift].region == kInternalSram) sram_in_cache_mode();
  if (!cache_.cacheable(addr)) return fetch_cost(addr, thumb, seq);
  return cache_read(addr);
}

void Arm7tdmi::update_stop() {
  const Time target = std::min(limit_, *next_due_);
  if (target <= base_time_) {
    stop_cycles_ = base_cycles_;
    return;
  }
  const Time span = target - base_time_;
  const std::uint64_t need = span / ps_ + (span % ps_ ? 1 : 0);
  stop_cycles_ = need > std::numeric_limits<std::uint64_t>::max() - base_cycles_
                     ? std::numeric_limits<std::uint64_t>::max()
                     : base_cycles_ + need;
}

void Arm7tdmi::sync_time() { *now_ = time_at(cycles_); }

// ---------------------------------------------------------------- data accesses

void Arm7tdmi::update_slow_memory() {
  slow_memory_ = store_observer_ || !watches_.empty() || cache_.enabled();
}

// A store of the core to a page holding decoded code: the block running
// looks again after this instruction. The ARM7TDMI has already fetched the
// two instructions after the store; the board runs what is written there.
void Arm7tdmi::code_written(std::uint32_t addr) {
  const Chunk& c = chunks_[addr >> kChunkShift];
  ++c.pages[(addr & (kChunkSize - 1)) >> kPageShift].version;
  check_ = true;
  const std::uint32_t step = (cpsr_ & mode::kT) ? 2 : 4;
  if (executing_ && addr - (insn_pc_ + step) < 2 * step)
    ctx_.diag.warn_once("core/prefetched/" + std::to_string(insn_pc_),
                        "the instruction at " + hex_addr(insn_pc_) + " rewrote " + hex_addr(addr) +
                            ", which the ARM7TDMI has already fetched: the chip runs the old "
                            "instruction there, the board the new one");
}

void Arm7tdmi::watch_hit(std::uint32_t addr, unsigned size, bool is_write) {
  for (const Watch& w : watches_) {
    if (!(w.kind & (is_write ? kWrite : kRead))) continue;
    const std::uint64_t lo = std::max<std::uint64_t>(addr, w.addr);
    const std::uint64_t hi =
        std::min<std::uint64_t>(std::uint64_t{addr} + size, std::uint64_t{w.addr} + w.len);
    if (lo < hi) {
      if (!watch_hit_) {
        watch_hit_ = true;
        watch_addr_ = static_cast<std::uint32_t>(lo);
        watch_read_ = !is_write;
      }
      return;
    }
  }
}

void Arm7tdmi::data_cost(const Chunk& c, std::uint32_t addr, unsigned size, bool seq, bool is_write) {
  const RegionCosts& rc = costs_[c.region];
  if (cache_.enabled()) {
    if (c.region == kInternalSram) sram_in_cache_mode();
    if (is_write) {
      cycles_ += cache_.write_buffer() ? 1 : (seq ? rc.s[size >> 1] : rc.n[size >> 1]);
      return;
    }
    if (cache_.cacheable(addr)) {
      cycles_ += cache_read(addr);
      return;
    }
  }
  cycles_ += seq ? rc.s[size >> 1] : rc.n[size >> 1];
}

std::uint32_t Arm7tdmi::read_slow(std::uint32_t addr, unsigned size, bool seq) {
  const Chunk& c = chunks_[addr >> kChunkShift];
  const std::uint32_t off = addr & (kChunkSize - 1);
  if (!watches_.empty()) watch_hit(addr, size, false);
  const bool memory = off < c.limit;
  if (probing_) {
    if (!memory) return 0;
  } else {
    data_cost(c, addr, size, seq, false);
    if (!memory) return io_read(addr, size);
  }
  const std::uint8_t* p = c.host + off;
  std::uint32_t v = 0;
  std::memcpy(&v, p, size);
  return v;
}

void Arm7tdmi::write_slow(std::uint32_t addr, std::uint32_t value, unsigned size, bool seq) {
  const Chunk& c = chunks_[addr >> kChunkShift];
  const std::uint32_t off = addr & (kChunkSize - 1);
  if (!watches_.empty()) watch_hit(addr, size, true);
  if (probing_) return;
  data_cost(c, addr, size, seq, true);
  if (off >= c.limit || c.read_only) {
    io_write(addr, value, size);
    return;
  }
  if (store_observer_) store_observer_(addr, size, value);
  if (c.pages[off >> kPageShift].blocks) code_written(addr);
  std::memcpy(c.host + off, &value, size);
}

// An I/O access happens at the time of its own bus cycle: after the
// instruction's first cycle and the data cycles before it. The skippers are
// told first, and may move time on; after it the core looks again (check_).
void Arm7tdmi::before_io(std::uint32_t addr, unsigned size, bool is_write) {
  io_cycles_ = cycles_ + insn_fetch_;
  const Time t = time_at(io_cycles_);
  *now_ = t;
  if (on_io) on_io(addr, size, is_write);
  // Time moved on without the core's cycles (skip_work moves both).
  if (*now_ != t) base_time_ += *now_ - time_at(io_cycles_);
  check_ = true;
}

std::uint32_t Arm7tdmi::io_read(std::uint32_t addr, unsigned size) {
  before_io(addr, size, false);
  return bus_.read(addr, size);
}

void Arm7tdmi::io_write(std::uint32_t addr, std::uint32_t value, unsigned size) {
  before_io(addr, size, true);
  bus_.write(addr, value, size);
}

// ---------------------------------------------------------------- registers and modes

void Arm7tdmi::switch_bank(std::uint32_t old_mode, std::uint32_t new_mode) {
  const int ob = bank_of(old_mode), nb = bank_of(new_mode);
  if (ob == nb) return;
  banks_.r13_14[ob][0] = r_[13];
  banks_.r13_14[ob][1] = r_[14];
  if ((ob == 1) != (nb == 1)) {
    std::uint32_t* save = ob == 1 ? banks_.fiq_r8_12 : banks_.usr_r8_12;
    const std::uint32_t* load = nb == 1 ? banks_.fiq_r8_12 : banks_.usr_r8_12;
    for (int i = 0; i < 5; ++i) {
      save[i] = r_[8 + i];
      r_[8 + i] = load[i];
    }
  }
  r_[13] = banks_.r13_14[nb][0];
  r_[14] = banks_.r13_14[nb][1];
}

void Arm7tdmi::set_cpsr(std::uint32_t v) {
  const std::uint32_t m = v & 0x1F;
  if (!valid_mode(m)) {
    ctx_.diag.warn_once("core/invalid-mode/" + std::to_string(m),
                        "the core entered mode " + hex_addr(m) + ", which the ARM7TDMI does not have (pc " +
                            hex_addr(insn_pc_) + "): taken with the User registers and no SPSR");
  }
  switch_bank(cpsr_ & 0x1F, m);
  cpsr_ = v & kPsrBits;
  check_ = true;
}

std::uint32_t Arm7tdmi::spsr() const {
  const int b = bank_of(cpsr_);
  return b == 0 ? cpsr_ : banks_.spsr[b];
}

void Arm7tdmi::set_spsr(std::uint32_t v) {
  const int b = bank_of(cpsr_);
  if (b != 0) banks_.spsr[b] = v & kPsrBits;
}

std::uint32_t Arm7tdmi::user_reg(int n) const {
  const int b = bank_of(cpsr_);
  if (n >= 13 && n <= 14 && b != 0) return banks_.r13_14[0][n - 13];
  if (n >= 8 && n <= 12 && b == 1) return banks_.usr_r8_12[n - 8];
  return r_[n];
}

void Arm7tdmi::set_user_reg(int n, std::uint32_t v) {
  const int b = bank_of(cpsr_);
  if (n >= 13 && n <= 14 && b != 0)
    banks_.r13_14[0][n - 13] = v;
  else if (n >= 8 && n <= 12 && b == 1)
    banks_.usr_r8_12[n - 8] = v;
  else
    r_[n] = v;
}

std::uint32_t Arm7tdmi::reg(Reg r) const {
  const auto i = static_cast<int>(r);
  if (i < 15) return r_[i];
  if (r == Reg::PC) return executing_ ? insn_pc_ : r_[15];
  if (r == Reg::CPSR) return cpsr_;
  return spsr();
}

bool Arm7tdmi::set_reg(Reg r, std::uint32_t v) {
  const auto i = static_cast<int>(r);
  if (r == Reg::CPSR) {
    if (!valid_mode(v & 0x1F)) return false;
    set_cpsr(v);
  } else if (r == Reg::SPSR) {
    set_spsr(v);
  } else if (r == Reg::PC) {
    r_[15] = v & ((cpsr_ & mode::kT) ? ~1u : ~3u);
    block_start_ = true;
  } else {
    r_[i] = v;
  }
  ++version_;
  return true;
}

void Arm7tdmi::read_state(std::uint32_t (&regs)[17]) const {
  for (int i = 0; i < 16; ++i) regs[i] = r_[i];
  if (executing_) regs[15] = insn_pc_;
  regs[16] = cpsr_;
}

void Arm7tdmi::enter_exception(std::uint32_t new_mode, std::uint32_t vector, std::uint32_t lr,
                               bool disable_fiq) {
  const std::uint32_t old = cpsr_;
  std::uint32_t v = (old & ~(0x1Fu | mode::kT)) | new_mode | mode::kI;
  if (disable_fiq) v |= mode::kF;
  set_cpsr(v);
  set_spsr(old);
  r_[14] = lr;
  r_[15] = vector;
  pc_written_ = executing_;
  block_start_ = true;
  ++version_;
}

void Arm7tdmi::swi() {
  const bool thumb = cpsr_ & mode::kT;
  const std::uint32_t next = insn_pc_ + (thumb ? 2 : 4);
  enter_exception(mode::SVC, 0x08, next, false);
  if (on_exception) on_exception("SWI", insn_pc_);
}

void Arm7tdmi::undefined() {
  const bool thumb = cpsr_ & mode::kT;
  enter_exception(mode::UND, 0x04, insn_pc_ + (thumb ? 2 : 4), false);
  cycles_ += 1;
  if (on_exception) on_exception("undefined instruction", insn_pc_);
}

void Arm7tdmi::reset() {
  std::memset(r_, 0, sizeof r_);
  banks_ = {};
  cpsr_ = mode::SVC | mode::kI | mode::kF;
  idle = false;
  stop_requested_ = false;
  block_start_ = true;
  cache_.flush();
  ++version_;
}

void Arm7tdmi::flush_code(std::uint32_t begin, std::uint32_t end) {
  // Decoded instructions check their word at every fetch; blocks check
  // their words when their page's version or the epoch moved.
  if (end - begin > 64 * kPageSize) {
    ++epoch_;
  } else {
    for (std::uint64_t a = begin & ~(kPageSize - 1); a < end; a += kPageSize)
      if (CodePage* p = code_page(static_cast<std::uint32_t>(a))) ++p->version;
  }
  ++version_;
}

void Arm7tdmi::leap(const std::uint32_t (&regs)[17], Time now, std::uint64_t cycles,
                    std::uint64_t instructions, std::uint32_t, std::uint32_t) {
  cpsr_ = regs[16];  // same mode: no bank switch
  for (int i = 0; i < 16; ++i) r_[i] = regs[i];
  *now_ = now;
  cycles_ = cycles;
  instructions_ = instructions;
  rebase();
  block_start_ = true;
}

void Arm7tdmi::skip_work(std::uint64_t cycles, std::uint64_t instructions) {
  cycles_ += cycles;
  io_cycles_ += cycles;
  instructions_ += instructions;
  *now_ = time_at(io_cycles_);
  ++version_;  // the pass skipper sees the counts moved from outside its path
}

void Arm7tdmi::set_store_observer(std::function<void(std::uint32_t, unsigned, std::uint32_t)> f) {
  store_observer_ = std::move(f);
  update_slow_memory();
}

void Arm7tdmi::set_block_observer(std::function<void(std::uint32_t, std::uint32_t)> f, bool first_runs_only) {
  block_observer_ = std::move(f);
  observe_first_ = block_observer_ && first_runs_only;
  ++observe_gen_;  // every block is new to this observer
  fetch_size_ = 0;
}

// ---------------------------------------------------------------- traps and debugging

void Arm7tdmi::mark_stops(std::uint32_t addr) {
  if (CodePage* p = code_page(addr)) {
    p->stops = false;
    for (std::uint32_t t : traps_)
      if ((t >> kPageShift) == (addr >> kPageShift)) p->stops = true;
    for (std::uint32_t b : breakpoints_)
      if ((b >> kPageShift) == (addr >> kPageShift)) p->stops = true;
  }
  fetch_base_ = 1;
  fetch_size_ = 0;
}

void Arm7tdmi::add_trap(std::uint32_t addr) {
  if (std::find(traps_.begin(), traps_.end(), addr) == traps_.end()) traps_.push_back(addr);
  mark_stops(addr);
  ++version_;
}

void Arm7tdmi::remove_trap(std::uint32_t addr) {
  traps_.erase(std::remove(traps_.begin(), traps_.end(), addr), traps_.end());
  mark_stops(addr);
  ++version_;
}

// Every instruction looks for debug stops while any is set; none costs
// anything once all are gone.
void Arm7tdmi::update_debugging() {
  debugging_ = !breakpoints_.empty() || !watches_.empty() || single_step_;
  if (!debugging_) resume_exempt_ = false;
  fetch_size_ = 0;
}

void Arm7tdmi::add_breakpoint(std::uint32_t addr) {
  breakpoints_.insert(addr & ~1u);
  mark_stops(addr);
  update_debugging();
}

void Arm7tdmi::remove_breakpoint(std::uint32_t addr) {
  breakpoints_.erase(addr & ~1u);
  mark_stops(addr);
  update_debugging();
}

void Arm7tdmi::add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
  if (len == 0) len = 1;
  for (const Watch& w : watches_)
    if (w.addr == addr && w.len == len && w.kind == kind) return;
  watches_.push_back({addr, len, kind});
  update_slow_memory();
  update_debugging();
}

void Arm7tdmi::remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
  if (len == 0) len = 1;
  watches_.erase(
      std::remove_if(watches_.begin(), watches_.end(),
                     [&](const Watch& w) { return w.addr == addr && w.len == len && w.kind == kind; }),
      watches_.end());
  update_slow_memory();
  update_debugging();
}

void Arm7tdmi::clear_debug_points() {
  const std::set<std::uint32_t> bps = breakpoints_;
  breakpoints_.clear();
  for (std::uint32_t b : bps) mark_stops(b);
  watches_.clear();
  update_slow_memory();
  update_debugging();
}

void Arm7tdmi::set_single_step(bool on) {
  single_step_ = on;
  update_debugging();
}

Cpu::StopReason Arm7tdmi::debug_stopped(DebugStop::Kind kind, std::uint32_t addr, bool read) {
  stop_ = {kind, addr, stop_.count + 1, read};
  resume_exempt_ = true;
  resume_pc_ = r_[15];
  return StopReason::Debug;
}

// ---------------------------------------------------------------- running

bool Arm7tdmi::take_pending_interrupt() {
  const std::uint32_t next = r_[15];
  const bool thumb = cpsr_ & mode::kT;
  const char* kind = nullptr;
  if (fiq.level() && !(cpsr_ & mode::kF)) {
    const std::uint32_t vector = fiq_vector();
    enter_exception(mode::FIQ, vector, next + 4, true);
    kind = "FIQ";
  } else if (irq.level() && !(cpsr_ & mode::kI)) {
    const std::uint32_t vector = irq_vector();
    enter_exception(mode::IRQ, vector, next + 4, false);
    kind = "IRQ";
  } else {
    return false;
  }
  // 2S + 1N: the fetch given up, then the vector's (not through the cache).
  cycles_ +=
      fetch_cost(next, thumb, true) + fetch_cost(r_[15], false, false) + fetch_cost(r_[15] + 4, false, true);
  if (on_exception) on_exception(kind, next);
  return true;
}

bool Arm7tdmi::interrupt_takeable() const {
  return (irq.level() && !(cpsr_ & mode::kI)) || (fiq.level() && !(cpsr_ & mode::kF));
}

Cpu::StopReason Arm7tdmi::run(Time limit) {
  limit_ = limit;
  in_run_ = true;
  const Lowered leave{in_run_};
  for (;;) {
    rebase();
    if (irq.level() || fiq.level()) {
      idle = false;
      if (take_pending_interrupt()) {
        sync_time();
        rebase();
        if (single_step_) return debug_stopped(DebugStop::Step, 0);
      }
    }
    if (stop_requested_) {
      stop_requested_ = false;
      // An interrupt request that the core takes now is not a reason to return.
      if (!interrupt_takeable()) return StopReason::Request;
      continue;
    }
    if (idle) return StopReason::Request;
    if (*now_ >= limit_ || *now_ >= *next_due_) return StopReason::Limit;

    ++starts_;
    if (ctx_.mem.writes() != mem_writes_seen_) {  // DMA, loaders, the test API
      mem_writes_seen_ = ctx_.mem.writes();
      ++epoch_;
    }
    const Exit e = execute();
    sync_time();
    switch (e) {
      case Exit::kLimit: return StopReason::Limit;
      case Exit::kCheck: continue;
      case Exit::kTrap: return StopReason::Trap;
      case Exit::kLeap:
        if (watcher_) watcher_->stopped();
        continue;
      case Exit::kBreakpoint: return debug_stopped(DebugStop::Breakpoint, r_[15]);
      case Exit::kWatchpoint: return debug_stopped(DebugStop::Watchpoint, watch_addr_, watch_read_);
      case Exit::kStep: return debug_stopped(DebugStop::Step, 0);
      case Exit::kNone: continue;
    }
  }
}

// Bytes of straight-line code from `addr` up to the first instruction that
// may end the block (at most to the end of its page).
std::uint32_t Arm7tdmi::block_bytes(std::uint32_t addr, bool thumb) {
  const std::uint32_t step = thumb ? 2 : 4;
  const std::uint32_t end = (addr | (kPageSize - 1)) + 1;
  std::uint32_t a = addr;
  while (a < end) {
    std::uint32_t w = 0;
    if (!read_code(a & ~3u, w)) break;
    Insn d;
    if (thumb)
      decode_thumb_op(d, (a & 2) ? w >> 16 : w & 0xFFFF);
    else
      decode_arm_op(d, w);
    a += step;
    if (d.ends_block) break;
  }
  return a == addr ? step : a - addr;
}

// Sets the page that sequential fetches come from; false if `pc` is not in memory.
bool Arm7tdmi::set_fetch(std::uint32_t pc, bool thumb) {
  CodePage* p = code_page(pc);
  if (!p) return false;
  const Chunk& c = chunks_[pc >> kChunkShift];
  fetch_base_ = p->base;
  fetch_size_ = std::min<std::uint32_t>(kPageSize, c.limit - (p->base & (kChunkSize - 1)));
  fetch_host_ = c.host + (p->base & (kChunkSize - 1));
  fetch_thumb_ = thumb;
  fetch_stops_ = p->stops;
  slow_ = fetch_stops_ || debugging_;
  block_hooks_ = watcher_ || (block_observer_ && !observe_first_);
  fetch_page_ = p;
  if (thumb) {
    if (!p->thumb) p->thumb = std::make_unique<Insn[]>(kPageSize / 2);
    if (!p->thumb_blocks) p->thumb_blocks = std::make_unique<std::unique_ptr<Block>[]>(kPageSize / 2);
    fetch_insns_ = p->thumb.get();
    fetch_blocks_ = p->thumb_blocks.get();
  } else {
    if (!p->arm) p->arm = std::make_unique<Insn[]>(kPageSize / 4);
    if (!p->arm_blocks) p->arm_blocks = std::make_unique<std::unique_ptr<Block>[]>(kPageSize / 4);
    fetch_insns_ = p->arm.get();
    fetch_blocks_ = p->arm_blocks.get();
  }
  p->blocks = true;
  const RegionCosts& rc = costs_[c.region];
  fetch_s_ = thumb ? rc.s[1] : rc.s[2];
  fetch_n_ = thumb ? rc.n[1] : rc.n[2];
  return true;
}

// At a block's start: the watcher may stop the core there; the observer is told.
Arm7tdmi::Exit Arm7tdmi::block_checks(std::uint32_t pc, bool thumb, std::uint32_t bytes, Block* b) {
  if (watcher_) {
    sync_time();
    if (watcher_->before_block(pc, bytes ? bytes : block_bytes(pc, thumb))) return Exit::kLeap;
  }
  block_start_ = false;
  block_ = pc;
  if (block_observer_ && !(observe_first_ && b && b->told == observe_gen_)) {
    if (b) b->told = observe_gen_;
    block_observer_(pc, bytes ? bytes : block_bytes(pc, thumb));
  }
  return Exit::kNone;
}

// Before an instruction, the rarer stops: traps, breakpoints, watchpoints,
// and at a block's start the watcher and the block observer.
Arm7tdmi::Exit Arm7tdmi::slow_checks(std::uint32_t pc, bool thumb, const Insn& d) {
  const bool exempt = resume_exempt_ && resume_pc_ == pc;
  resume_exempt_ = false;
  if (fetch_stops_) {
    if (std::find(traps_.begin(), traps_.end(), pc) != traps_.end()) {
      trap_hit_ = pc;
      return Exit::kTrap;
    }
    if (!exempt && breakpoints_.count(pc)) return Exit::kBreakpoint;
  }
  if (block_start_) {
    const Exit e = block_checks(pc, thumb);
    if (e != Exit::kNone) return e;
  }
  if (!watches_.empty() && !exempt) return watch_probe(pc, thumb, d);
  return Exit::kNone;
}

// Runs the instruction without effects to see what it accesses.
Arm7tdmi::Exit Arm7tdmi::watch_probe(std::uint32_t pc, bool thumb, const Insn& d) {
  if (!d.mem || !(thumb || condition_passes(d.word >> 28, cpsr_))) return Exit::kNone;
  // Every register and bank as it was: an LDM^ may switch modes or
  // write the User bank.
  std::uint32_t saved_r[16];
  std::memcpy(saved_r, r_, sizeof r_);
  const Banks saved_banks = banks_;
  const std::uint32_t saved_cpsr = cpsr_;
  const std::uint64_t saved_cycles = cycles_;
  const bool saved_check = check_;
  probing_ = true;
  watch_hit_ = false;
  r_[15] = pc + (thumb ? 4 : 8);
  d.fn(*this, d.word);
  probing_ = false;
  std::memcpy(r_, saved_r, sizeof r_);
  banks_ = saved_banks;
  cpsr_ = saved_cpsr;
  cycles_ = saved_cycles;
  check_ = saved_check;
  pc_written_ = false;
  return watch_hit_ ? Exit::kWatchpoint : Exit::kNone;
}

// An instruction from where the core has no memory (a gap of the map, a
// block's registers, the flash while it answers commands): fetched through
// the bus at the instruction's start, as a data read there would be, and
// executed, as the chip does (where nothing is mapped the bus returns 0:
// ANDEQ r0, r0, r0 in ARM state, MOVS r0, r0 in Thumb state). It is decoded
// afresh each time and kept nowhere, so memory mapped there later runs its
// own code; each such instruction is a block of its own to the watcher and
// the block observer.
Arm7tdmi::Exit Arm7tdmi::step_from_bus(std::uint32_t pc, bool thumb, bool stepping) {
  const bool exempt = resume_exempt_ && resume_pc_ == pc;
  resume_exempt_ = false;
  // No page to mark: the stops are looked up here.
  if (std::find(traps_.begin(), traps_.end(), pc) != traps_.end()) {
    trap_hit_ = pc;
    return Exit::kTrap;
  }
  if (!exempt && breakpoints_.count(pc)) return Exit::kBreakpoint;
  const std::uint32_t step = thumb ? 2 : 4, from = block_;
  if (block_start_) {
    const Exit e = block_checks(pc, thumb, step);
    if (e != Exit::kNone) return e;
    if (watcher_) watcher_->fetched_from_bus();
  }
  insn_fetch_ = 0;
  before_io(pc, step, false);
  const std::uint32_t word = bus_.fetch(pc, step, from);
  Insn d;
  if (thumb)
    decode_thumb_op(d, word);
  else
    decode_arm_op(d, word);
  if (!watches_.empty() && !exempt) {
    const Exit e = watch_probe(pc, thumb, d);
    if (e != Exit::kNone) return e;
  }
  const bool runs = thumb || condition_passes(word >> 28, cpsr_);
  const bool seq = !(runs && d.fetch_n);
  const unsigned fetch = cache_.enabled() ? cached_fetch(pc, thumb, seq) : fetch_cost(pc, thumb, seq);
  if (runs) {
    insn_fetch_ = fetch;
    r_[15] = pc + 2 * step;
    d.fn(*this, word);
    cycles_ += fetch + d.internal;
  } else {
    cycles_ += fetch;
  }
  ++instructions_;
  block_start_ = true;
  if (pc_written_) {
    pc_written_ = false;
    cycles_ += refill_cost(r_[15], cpsr_ & mode::kT);
  } else {
    r_[15] = pc + step;
  }
  if (stepping) return Exit::kStep;
  if (check_ && must_leave()) return Exit::kCheck;
  if (word == 0 && r_[15] == pc + step) leap_zeros(pc, thumb, seq, runs ? d.internal : 0u);
  return Exit::kNone;
}

// After a zero fetched from a gap (`pc`) ran: the zeros after it in the same
// gap are no-ops (ANDEQ r0, r0, r0 changes nothing; MOVS r0, r0 sets N and Z
// from r0 as the one just run did), each costing what this one did but for
// its fetch's region, with nothing to see in between: no data access, no
// I/O but the fetch (in a gap: counted, reported once), no event (none runs
// inside a run), and no interrupt or stop request (none arrives without an
// event or an access; must_leave() has just looked). So the run of them that
// starts before the run's stop is taken at once, but for its last
// instruction, left to step_from_bus: the time of its fetch, the skippers'
// view of it (on_io), block_address() and insn_pc() are then what stepping
// them all leaves. Not while anything wants to see every instruction or
// block (a single step, the watcher, the block observer); the leap ends
// before a trap or a breakpoint, memory of the core, and with the cache on
// a cacheable address (the cache's tags would change). Watchpoints need no
// care: an instruction with no data access meets none.
void Arm7tdmi::leap_zeros(std::uint32_t pc, bool thumb, bool seq, unsigned internal) {
  if (!gap_leaps_ || single_step_ || watcher_ || block_observer_) return;
  std::uint64_t lo = 0, end = 0;
  if (!bus_.gap(pc, lo, end)) return;  // a block's registers reading 0
  const std::uint32_t step = thumb ? 2 : 4, first = pc + step;
  for (const std::uint32_t t : traps_)
    if (t >= first && t < end) end = t;
  if (const auto b = breakpoints_.lower_bound(first); b != breakpoints_.end() && *b < end) end = *b;
  // Region by region (each 64 KB chunk has one; the cache's areas go by 4 KB).
  const std::uint64_t unit = cache_.enabled() ? kPageSize : kChunkSize;
  std::uint64_t a = first, cycles = cycles_, count = 0;
  unsigned cost = 0;
  while (a < end && cycles < stop_cycles_) {
    const auto at = static_cast<std::uint32_t>(a);
    const Chunk& c = chunks_[at >> kChunkShift];
    // The bus's gap already ends at the core's memories (the board maps each
    // in both); kept so that a memory mapped for the core alone stops it too.
    if ((c.host && (at & (kChunkSize - 1)) < c.limit) || (cache_.enabled() && cache_.cacheable(at))) break;
    cost = fetch_cost(at, thumb, seq) + internal;
    const std::uint64_t span = std::min(end, (a | (unit - 1)) + 1) - a;
    const std::uint64_t fit = (span + step - 1) / step;
    const std::uint64_t room =
        (stop_cycles_ - cycles + cost - 1) / cost;  // instructions starting before the stop
    const std::uint64_t n = std::min(fit, room);
    count += n;
    cycles += n * cost;
    a += n * step;
    if (n < fit) break;
  }
  if (count < 2) return;  // the one left to step is all there is
  // Up to the last, which is stepped.
  --count;
  r_[15] = static_cast<std::uint32_t>(a - step);
  cycles_ = cycles - cost;
  instructions_ += count;
  bus_.count_unmapped_fetches(count);
}

// The block at `pc` on the fetch page, decoded (again) if its words changed.
Arm7tdmi::Block* Arm7tdmi::prepare_block(std::uint32_t pc, bool thumb) {
  const std::uint32_t shift = thumb ? 1 : 2, step = thumb ? 2 : 4;
  const std::uint32_t off = pc - fetch_base_;
  std::unique_ptr<Block>& slot = fetch_blocks_[off >> shift];
  if (Block* b = slot.get()) {
    bool same = true;
    for (std::uint32_t i = 0; i < b->count && same; ++i) {
      std::uint32_t w = 0;
      std::memcpy(&w, fetch_host_ + off + i * step, step);
      same = w == b->ops[i].word;
    }
    if (same) {
      b->version = fetch_page_->version;
      b->epoch = epoch_;
      return b;
    }
  }
  auto b = std::make_unique<Block>();
  std::uint32_t n = 0;
  Op ops[kPageSize / 2];
  bool ends = false;
  for (std::uint32_t o = off; o + step <= fetch_size_ && !ends; o += step) {
    std::uint32_t w = 0;
    std::memcpy(&w, fetch_host_ + o, step);
    Insn& d = fetch_insns_[o >> shift];
    if (d.word != w || !d.fn) {
      if (thumb)
        decode_thumb(d, w, fetch_base_ + o);
      else
        decode_arm(d, w, fetch_base_ + o);
    }
    // Thumb's only conditional instruction is the branch, which tests its condition itself.
    Op& op = ops[n++];
    op = Op{d.fn,        w,
            d.cost,      static_cast<std::uint8_t>(d.fetch_n ? fetch_n_ : fetch_s_),
            Op::kAlways, static_cast<std::uint8_t>((w >> 12) & 0xF)};
    if (!thumb) predecode(op, fetch_base_ + o, d.ends_block);
    ends = d.ends_block;
  }
  // A bound on the block's cycles: each op's own, its data accesses at the
  // dearest word cost of any memory (as many as an LDM/STM's list names, two
  // for any other: SWP), a multiply's, then the refill.
  unsigned dearest = 1;
  for (const RegionCosts& rc : costs_) dearest = std::max<unsigned>({dearest, rc.n[2], rc.s[2]});
  const auto accesses = [thumb](std::uint32_t w) -> unsigned {
    if (thumb) {
      const bool list = (w & 0xF600) == 0xB400 || (w & 0xF000) == 0xC000;  // PUSH/POP, LDMIA/STMIA
      return list ? static_cast<unsigned>(std::popcount(w & 0xFFu)) + 2 : 2;
    }
    if ((w & 0x0E000000) == 0x08000000) return static_cast<unsigned>(std::popcount(w & 0xFFFFu)) + 1;
    return 2;
  };
  std::uint64_t worst = 2 * dearest;
  for (std::uint32_t i = 0; i < n; ++i)
    worst += ops[i].cost + 8u + (fetch_insns_[(off >> shift) + i].mem ? accesses(ops[i].word) * dearest : 0u);
  b->count = n;
  b->worst = static_cast<std::uint32_t>(std::min<std::uint64_t>(worst, 0xFFFFFFFFu));
  b->ends = ends;
  b->ops = std::make_unique<Op[]>(n);
  std::copy(ops, ops + n, b->ops.get());
  b->version = fetch_page_->version;
  b->epoch = epoch_;
  slot = std::move(b);
  return slot.get();
}

Arm7tdmi::Exit Arm7tdmi::execute() {
  update_stop();
  check_ = false;
  const bool stepping = single_step_;
  // While executing, PC reads as the instruction's own address (insn_pc_).
  executing_ = true;
  const Lowered done{executing_};
  for (;;) {
    if (forget_pending_) {
      forget_pending_ = false;
      forget_decoded();
    }
    if (cycles_ >= stop_cycles_) return Exit::kLimit;
    const std::uint32_t pc = r_[15];
    const bool thumb = cpsr_ & mode::kT;
    insn_pc_ = pc;
    if (pc - fetch_base_ >= fetch_size_ || thumb != fetch_thumb_) {
      // Straight-line code that runs on into the next page goes on in a
      // block of that page: the observer is told of it as of any other.
      if (block_observer_ && fetch_size_ && pc == fetch_base_ + fetch_size_) block_start_ = true;
      if (!set_fetch(pc, thumb)) {
        const Exit e = step_from_bus(pc, thumb, stepping);
        if (e != Exit::kNone) return e;
        continue;
      }
    }
    if (!slow_ && !stepping && !cache_.enabled()) {
      const Exit e = thumb ? fast_loop<true>() : fast_loop<false>();
      if (e != Exit::kNone) return e;
      continue;
    }
    const std::uint32_t off = pc - fetch_base_;
    Insn* d;
    std::uint32_t word;
    if (thumb) {
      std::uint16_t half;
      std::memcpy(&half, fetch_host_ + off, 2);
      word = half;
      d = &fetch_insns_[off >> 1];
      if (d->word != word || !d->fn) decode_thumb(*d, word, pc);
    } else {
      std::memcpy(&word, fetch_host_ + off, 4);
      d = &fetch_insns_[off >> 2];
      if (d->word != word || !d->fn) decode_arm(*d, word, pc);
    }
    if (slow_) {
      const Exit e = slow_checks(pc, thumb, *d);
      if (e != Exit::kNone) return e;
    } else if (block_start_) {
      // The cache model's path: no watcher here, but the observer is told.
      block_start_ = false;
      block_ = pc;
      if (block_observer_) block_observer_(pc, block_bytes(pc, thumb));
    }
    // The fetch during the instruction: sequential, but for a store that
    // runs (the data access came between).
    const bool runs = thumb || condition_passes(word >> 28, cpsr_);
    const bool seq = !(runs && d->fetch_n);
    const unsigned fetch = cache_.enabled() ? cached_fetch(pc, thumb, seq) : seq ? fetch_s_ : fetch_n_;
    if (runs) {
      insn_fetch_ = fetch;
      r_[15] = pc + (thumb ? 4 : 8);
      d->fn(*this, word);
      cycles_ += fetch + d->internal;
    } else {
      cycles_ += fetch;
    }
    if (d->ends_block) block_start_ = true;
    ++instructions_;
    if (pc_written_) {
      pc_written_ = false;
      block_start_ = true;
      cycles_ += refill_cost(r_[15], cpsr_ & mode::kT);
    } else {
      r_[15] = pc + (thumb ? 2 : 4);
    }
    if (stepping) return Exit::kStep;
    if (check_ && must_leave()) return Exit::kCheck;
  }
}

}  // namespace s3cev40
