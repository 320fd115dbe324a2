/*
 * Runs guest ARM code on the Unicorn engine in bursts and does the work around them. run() takes
 * pending interrupts, checks the stop conditions and starts the engine; block_hook() then sees
 * each block before it executes and either charges its cost to the scheduler's clock or has the
 * engine stopped first. Hooks cannot return a reason to run(), so they leave flags
 * (block_stopped_, trapped_, swi_taken_, leap_pending_) that run() reads, in a fixed order, once
 * uc_emu_start() returns. Engine faults become guest exceptions there. Code that changes in memory
 * must be dropped through flush_code(), or old translations and old costs stay in use.
 */
#include "board/cpu/unicorn_cpu.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "board/cpu/unicorn_debug.hpp"
#include "board/soc/bus.hpp"

namespace s3cev40 {

namespace {
// Must stay a power of two, because slots are picked with `& (kCostCacheSize - 1)`. With one slot
// per word, 65536 slots span 256 KB of code before addresses start to share slots.
constexpr std::size_t kCostCacheSize = 1 << 16;

int uc_reg_of(Reg r) {
  switch (r) {
    case Reg::R0: return UC_ARM_REG_R0;
    case Reg::R1: return UC_ARM_REG_R1;
    case Reg::R2: return UC_ARM_REG_R2;
    case Reg::R3: return UC_ARM_REG_R3;
    case Reg::R4: return UC_ARM_REG_R4;
    case Reg::R5: return UC_ARM_REG_R5;
    case Reg::R6: return UC_ARM_REG_R6;
    case Reg::R7: return UC_ARM_REG_R7;
    case Reg::R8: return UC_ARM_REG_R8;
    case Reg::R9: return UC_ARM_REG_R9;
    case Reg::R10: return UC_ARM_REG_R10;
    case Reg::R11: return UC_ARM_REG_R11;
    case Reg::R12: return UC_ARM_REG_R12;
    case Reg::SP: return UC_ARM_REG_SP;
    case Reg::LR: return UC_ARM_REG_LR;
    case Reg::PC: return UC_ARM_REG_PC;
    case Reg::CPSR: return UC_ARM_REG_CPSR;
    case Reg::SPSR: return UC_ARM_REG_SPSR;
  }
  return UC_ARM_REG_INVALID;
}

// Only seven of the 32 values of the five mode bits name a mode; set_reg() refuses the others
// before they reach the engine.
bool valid_mode(std::uint32_t m) {
  return m == mode::USR || m == mode::FIQ || m == mode::IRQ || m == mode::SVC || m == mode::ABT ||
         m == mode::UND || m == mode::SYS;
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}
}  // namespace

// now_ and next_due_ point into the scheduler, so block_hook() moves the whole board's time by
// writing through now_ and sees a newly scheduled event without being told.
UnicornCpu::UnicornCpu(Context& ctx, Bus& bus)
    : ctx_(ctx), bus_(bus), now_(ctx.sched.now_ptr()), next_due_(ctx.sched.next_due_ptr()),
      cost_cache_(kCostCacheSize) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
  uc_hook h;
  // A begin address above the end address (1, 0) makes Unicorn call the hook for every address.
  // The handles are not kept: these three hooks live until uc_close().
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&UnicornCpu::block_hook), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&UnicornCpu::intr_hook), this, 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&UnicornCpu::unmapped_hook),
                    this, 1, 0),
        "unmapped hook");
  // An interrupt request ends the current run at the next block boundary.
  irq.connect([this](bool level) {
    if (level) stop_requested_ = true;
    // Worked out from both lines, so that one line falling does not hide a request still held on
    // the other.
    irq_waiting_ = irq.level() || fiq.level();
  });
  fiq.connect([this](bool level) {
    if (level) stop_requested_ = true;
    irq_waiting_ = irq.level() || fiq.level();
  });
}

UnicornCpu::~UnicornCpu() {
  if (uc_) uc_close(uc_);
}

// The engine works directly on `host` without a copy, so the buffer must outlive this object. The
// region is also noted in ram_, which lets read_code() fetch instructions without asking the
// engine.
void UnicornCpu::map_memory(std::uint32_t addr, std::size_t size, std::uint8_t* host) {
  check(uc_mem_map_ptr(uc_, addr, size, UC_PROT_ALL, host), "map memory");
  ram_.push_back({addr, size, host});
}

void UnicornCpu::map_io(std::uint32_t addr, std::size_t size) {
  // Unicorn keeps the raw pointer as the callbacks' user data. Allocating each region separately
  // keeps that address stable when io_ grows.
  auto region = std::make_unique<IoRegion>(IoRegion{this, addr});
  check(uc_mmio_map(uc_, addr, size, &UnicornCpu::io_read, region.get(), &UnicornCpu::io_write, region.get()),
        "map I/O");
  io_.push_back(std::move(region));
}

std::uint64_t UnicornCpu::io_read(uc_struct*, std::uint64_t off, unsigned size, void* user) {
  auto* r = static_cast<IoRegion*>(user);
  // The engine passes an offset into the mapped region, while the bus expects a full address.
  const std::uint32_t addr = r->base + static_cast<std::uint32_t>(off);
  if (r->cpu->on_io) r->cpu->on_io(addr, size, false);
  return r->cpu->bus_.read(addr, size);
}

void UnicornCpu::io_write(uc_struct*, std::uint64_t off, unsigned size, std::uint64_t v, void* user) {
  auto* r = static_cast<IoRegion*>(user);
  const std::uint32_t addr = r->base + static_cast<std::uint32_t>(off);
  if (r->cpu->on_io) r->cpu->on_io(addr, size, true);
  r->cpu->bus_.write(addr, static_cast<std::uint32_t>(v), size);
}

bool UnicornCpu::read_code(std::uint32_t addr, std::uint32_t& word) const {
  for (const Region& r : ram_) {
    if (addr - r.addr + 4 <= r.size) {
      std::memcpy(&word, r.host + (addr - r.addr), 4);
      return true;
    }
  }
  return false;
}

// Costs a block once and keeps the result in a direct-mapped cache. 0x0C000100 and 0x0C040100
// share slot 0x40, so a hit needs both address and size to match; a collision merely costs a
// recount. With the default model, a block of one load and one add costs 4 + (3 + 2) + 3 = 12
// cycles.
std::uint32_t UnicornCpu::block_cycles(std::uint32_t addr, std::uint32_t size) {
  CostEntry& e = cost_cache_[(addr >> 2) & (kCostCacheSize - 1)];
  if (e.addr == addr && e.size == size) return e.cycles;
  std::uint32_t cycles = model_.refill;
  for (std::uint32_t a = addr; a < addr + size; a += 4) {
    std::uint32_t insn = 0;
    cycles += model_.fetch;
    // A word outside mapped RAM still costs its fetch, but nothing can be added for what it does.
    if (!read_code(a, insn)) continue;
    // Condition field 0xF is not an ordinary conditional instruction, so the class bits below
    // would be misread.
    if ((insn >> 28) == 0xF) continue;
    const std::uint32_t op = (insn >> 25) & 7;
    if (op == 2 || op == 3) {  // single data transfer
      cycles += (insn & (1u << 20)) ? model_.load : model_.store;
    } else if (op == 4) {  // block data transfer
      // The low 16 bits are the register list: a transfer of r0-r3 and lr has five bits set and
      // adds 6 cycles.
      cycles += static_cast<std::uint32_t>(std::popcount(insn & 0xFFFFu)) + 1;
    } else if (op == 0 && (insn & 0x90) == 0x90) {
      // Bits 7 and 4 both set in class 0 mark the multiply, swap and halfword group. Bits 6-5
      // equal to zero leave multiply or swap; other values are halfword or signed transfers.
      if ((insn & 0x60) == 0) {
        if ((insn & 0x0F800000) == 0x01000000)  // swap
          cycles += model_.load + model_.store;
        else  // multiply
          cycles += model_.multiply;
      } else {  // halfword and signed transfers
        cycles += (insn & (1u << 20)) ? model_.load : model_.store;
      }
    }
  }
  e = {addr, size, cycles};
  return cycles;
}

// The hot path: a block about to run is charged its cycles. Everything rarer
// (a stop, an interrupt waiting, a trap nearby, a watcher) is in block_stop().
void UnicornCpu::block_hook(uc_struct* uc, std::uint64_t addr64, std::uint32_t size, void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  const auto addr = static_cast<std::uint32_t>(addr64);
  const Time now = *self->now_;
  // The trap test is one unsigned compare: with traps at 0x100 and 0x180, trap_lo_ is 0x100 and
  // trap_span_ 0x80, and a block at 0xFC wraps to 0xFFFFFFFC and fails. Passing it only means a
  // trap may be here; block_stop() searches the list.
  if (now >= self->limit_ || now >= *self->next_due_ || self->stop_requested_ ||
      self->irq_waiting_ || addr - self->trap_lo_ <= self->trap_span_ || self->watcher_) {
    if (self->block_stop(uc, addr, size)) return;
  }
  self->block_ = addr;
  const CostEntry& e = self->cost_cache_[(addr >> 2) & (kCostCacheSize - 1)];
  const std::uint32_t cycles =
      e.addr == addr && e.size == size ? e.cycles : self->block_cycles(addr, size);
  self->cycles_ += cycles;
  self->instructions_ += size / 4;
  *self->now_ = now + cycles * self->ps_per_cycle_;
}

// Returning true also tells block_hook() not to charge the block: either it will not run now, or
// single_block() has already charged its one instruction.
bool UnicornCpu::block_stop(uc_struct* uc, std::uint32_t addr, std::uint32_t size) {
  const Time now = *now_;
  if (now >= limit_ || now >= *next_due_ || stop_requested_) {
    if (!single_block(addr)) stop_before(uc, addr);  // a step's block runs one instruction
    return true;
  }
  if (irq_waiting_) {
    // An interrupt request waits on a masked core: take it as soon as the mask clears.
    std::uint32_t ps = 0;
    // The guest can clear its mask bits without any callback, so CPSR is read again at each block
    // while a request waits.
    uc_reg_read(uc, UC_ARM_REG_CPSR, &ps);
    if ((irq.level() && !(ps & mode::kI)) || (fiq.level() && !(ps & mode::kF))) {
      stop_before(uc, addr);
      return true;
    }
  }
  // Traps are compared with block start addresses only, so one is noticed when a block begins
  // exactly there.
  if (addr - trap_lo_ <= trap_span_ && std::find(traps_.begin(), traps_.end(), addr) != traps_.end()) {
    trap_hit_ = addr;
    trapped_ = true;
    stop_before(uc, addr);
    return true;
  }
  if (watcher_ && watcher_->before_block(addr, size)) {
    // The watcher is not called back from inside the hook; run() calls its stopped() once the
    // engine has come to rest.
    leap_pending_ = true;
    stop_before(uc, addr);
    return true;
  }
  return false;
}

// Records the address because the PC register cannot be relied on after the stop; run() compares
// the two and corrects PC.
void UnicornCpu::stop_before(uc_struct* uc, std::uint32_t addr) {
  block_stopped_ = true;
  block_stop_pc_ = addr;
  uc_emu_stop(uc);
}

void UnicornCpu::intr_hook(uc_struct* uc, std::uint32_t intno, void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  if (intno == 2) {  // SWI: PC already holds the address of the next instruction
    self->swi_taken_ = true;
  }
  // Any other interrupt number also ends the run, but sets no flag; run() then goes by the
  // engine's error code.
  uc_emu_stop(uc);
}

// Only reports the access. Returning false makes uc_emu_start() fail with an unmapped error, which
// run() turns into a data or prefetch abort.
bool UnicornCpu::unmapped_hook(uc_struct*, int type, std::uint64_t addr, int size, std::int64_t,
                               void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  if (self->on_unmapped) {
    const char* what = type == UC_MEM_FETCH_UNMAPPED ? "fetch" : type == UC_MEM_WRITE_UNMAPPED ? "write" : "read";
    self->on_unmapped(what, static_cast<std::uint32_t>(addr), static_cast<unsigned>(size));
  }
  return false;  // the access faults
}

// The observer has its own hook, present only while a function is set, so normal runs do not pay
// for it. Replacing one function with another keeps the hook; an empty function removes it.
void UnicornCpu::set_block_observer(std::function<void(std::uint32_t, std::uint32_t)> f) {
  block_observer_ = std::move(f);
  if (block_observer_ && !block_observer_hook_) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&UnicornCpu::observer_hook),
                      this, 1, 0),
          "block observer");
    block_observer_hook_ = h;
    uc_ctl_flush_tlb(uc_);  // every block from now on passes the hook
  } else if (!block_observer_ && block_observer_hook_) {
    uc_hook_del(uc_, block_observer_hook_);
    block_observer_hook_ = 0;
    uc_ctl_flush_tlb(uc_);
  }
}

void UnicornCpu::observer_hook(uc_struct*, std::uint64_t addr, std::uint32_t size, void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  if (self->block_observer_) self->block_observer_(static_cast<std::uint32_t>(addr), size);
}

void UnicornCpu::add_trap(std::uint32_t addr) {
  if (std::find(traps_.begin(), traps_.end(), addr) == traps_.end()) traps_.push_back(addr);
  trap_range();
  flush_code(addr, addr + 4);
}

void UnicornCpu::remove_trap(std::uint32_t addr) {
  // Adding a trap raises version_ through flush_code(); removal flushes nothing, so it counts the
  // change itself.
  ++version_;
  traps_.erase(std::remove(traps_.begin(), traps_.end(), addr), traps_.end());
  trap_range();
}

void UnicornCpu::trap_range() {
  if (traps_.empty()) {
    // With no traps only address 0xFFFFFFFF can pass the range test, and no instruction starts at
    // an odd address.
    trap_lo_ = 0xFFFFFFFFu;
    trap_span_ = 0;
    return;
  }
  const auto [lo, hi] = std::minmax_element(traps_.begin(), traps_.end());
  trap_lo_ = *lo;
  trap_span_ = *hi - *lo;
}

void UnicornCpu::set_clock(std::uint64_t hz) {
  if (hz == 0) hz = 1;
  hz_ = hz;
  // Rounds to the nearest picosecond: 66 MHz gives 15151.5, stored as 15152. The lower bound of 1
  // keeps time moving at very high clock rates.
  ps_per_cycle_ = std::max<Time>(1, (kSecond + hz / 2) / hz);
}

void UnicornCpu::set_cycle_model(const CycleModel& m) {
  model_ = m;
  ++version_;
  // Cached costs were counted with the old model. An empty entry has the odd address 1, which no
  // block start can match.
  std::fill(cost_cache_.begin(), cost_cache_.end(), CostEntry{});
}

std::uint32_t UnicornCpu::reg(Reg r) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, uc_reg_of(r), &v);
  return v;
}

// Returns false and changes nothing for a CPSR value with an invalid mode. A successful write
// raises version_.
bool UnicornCpu::set_reg(Reg r, std::uint32_t v) {
  if (r == Reg::CPSR && !valid_mode(v & 0x1F)) return false;  // the engine would abort
  write_reg(r, v);
  ++version_;
  return true;
}

// Leaves version_ alone, for run() putting PC right after a stop, which is not a change of state
// from outside.
void UnicornCpu::write_reg(Reg r, std::uint32_t v) { uc_reg_write(uc_, uc_reg_of(r), &v); }

// The caller supplies the LR value, since the return offset differs per exception. Clearing T
// makes the handler start in ARM state; F is set on request and otherwise keeps its old value.
void UnicornCpu::enter_exception(std::uint32_t new_mode, std::uint32_t vector, std::uint32_t lr,
                          bool disable_fiq) {
  const std::uint32_t old = cpsr();
  std::uint32_t cpsr_new = (old & ~(0x1Fu | mode::kT)) | new_mode | mode::kI;
  if (disable_fiq) cpsr_new |= mode::kF;
  set_reg(Reg::CPSR, cpsr_new);  // switches the banked registers
  // SPSR and LR are banked, so they must be written after CPSR; earlier, they would overwrite
  // those of the interrupted mode.
  set_reg(Reg::SPSR, old);
  set_reg(Reg::LR, lr);
  set_reg(Reg::PC, vector);
}

void UnicornCpu::reset() {
  // Clear the registers of every mode, then enter SVC with I and F set.
  for (std::uint32_t m : {mode::USR, mode::FIQ, mode::IRQ, mode::ABT, mode::UND, mode::SVC}) {
    // SYS shares its registers with USR, so it stands in for it here. Neither has an SPSR, hence
    // the exception below.
    set_reg(Reg::CPSR, (m == mode::USR ? mode::SYS : m) | mode::kI | mode::kF);
    for (Reg r : {Reg::R8, Reg::R9, Reg::R10, Reg::R11, Reg::R12, Reg::SP, Reg::LR})
      set_reg(r, 0);
    if (m != mode::USR) set_reg(Reg::SPSR, 0);
  }
  for (Reg r : {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R4, Reg::R5, Reg::R6, Reg::R7})
    set_reg(r, 0);
  set_reg(Reg::CPSR, mode::SVC | mode::kI | mode::kF);
  set_reg(Reg::PC, 0);
  idle = false;
  stop_requested_ = false;
}

void UnicornCpu::flush_code(std::uint32_t begin, std::uint32_t end) {
  ++version_;
  forget_code(begin, end);
}

// Drops translations and costs without raising version_, so leap() can use it for the code it
// overwrote.
void UnicornCpu::forget_code(std::uint32_t begin, std::uint32_t end) {
  uc_ctl_remove_cache(uc_, begin, end);
  for (std::uint32_t a = begin & ~3u; a < end; a += 4) {
    CostEntry& e = cost_cache_[(a >> 2) & (kCostCacheSize - 1)];
    if (e.addr == a) e = CostEntry{};
    // A range above 256 KB touches every slot anyway, so the whole cache is cleared at once and
    // the loop ends.
    if (end - begin > kCostCacheSize * 4) {
      std::fill(cost_cache_.begin(), cost_cache_.end(), CostEntry{});
      break;
    }
  }
  // A block that starts before `begin` may still cover it: drop costs nearby.
  for (std::uint32_t back = 4; back <= 2048 && back <= begin; back += 4) {
    CostEntry& e = cost_cache_[((begin - back) >> 2) & (kCostCacheSize - 1)];
    // With begin at 0x1000, a block at 0xFF0 of 0x20 bytes ends at 0x1010 and is dropped; one of
    // 0x10 bytes ends at 0x1000 and stays.
    if (e.addr == begin - back && e.addr + e.size > begin) e = CostEntry{};
  }
}

// Replaces the core's state in one go: `regs` holds r0-r15 and then CPSR, the layout read_state()
// fills. The clock and both counters are set to the given values, not advanced by them.
void UnicornCpu::leap(const std::uint32_t (&regs)[17], Time now, std::uint64_t cycles,
               std::uint64_t instructions, std::uint32_t written_begin, std::uint32_t written_end) {
  forget_code(written_begin, written_end);
  static constexpr int kIds[17] = {
      UC_ARM_REG_CPSR, UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,
      UC_ARM_REG_R5,   UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10,
      UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR, UC_ARM_REG_PC};
  // CPSR first (the mode is the same, so no bank switches), then r0-r15.
  std::uint32_t values[17];
  values[0] = regs[16];
  for (int i = 0; i < 16; ++i) values[i + 1] = regs[i];
  void* ptrs[17];
  for (int i = 0; i < 17; ++i) ptrs[i] = &values[i];
  uc_reg_write_batch(uc_, const_cast<int*>(kIds), ptrs, 17);
  *now_ = now;
  cycles_ = cycles;
  instructions_ = instructions;
}

void UnicornCpu::read_state(std::uint32_t (&regs)[17]) const {
  static constexpr int kIds[17] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
      UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC,  UC_ARM_REG_CPSR};
  void* ptrs[17];
  for (int i = 0; i < 17; ++i) ptrs[i] = &regs[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kIds), ptrs, 17);
}

void UnicornCpu::set_store_observer(std::function<void(std::uint32_t, unsigned, std::uint32_t)> f) {
  store_observer_ = std::move(f);
  // Once cleared, the hook goes at the next start of the engine (not from
  // inside a callback).
  if (store_observer_ && !store_hook_) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&UnicornCpu::store_hook), this,
                      1, 0),
          "store observer");
    store_hook_ = h;
  }
}

void UnicornCpu::store_hook(uc_struct*, int, std::uint64_t addr, int size, std::int64_t value, void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  // The hook can outlive its observer until run() next starts the engine, so an empty function is
  // expected here.
  if (self->store_observer_)
    self->store_observer_(static_cast<std::uint32_t>(addr), static_cast<unsigned>(size),
                          static_cast<std::uint32_t>(value));
}

// FIQ is tested first and so wins when both are pending. PC is the next instruction to run and LR
// gets PC + 4: interrupted before 0x8000, LR is 0x8004, and the usual return to LR - 4 resumes at
// 0x8000.
bool UnicornCpu::take_pending_interrupt() {
  const std::uint32_t ps = cpsr();
  const std::uint32_t pc_now = pc();
  if (fiq.level() && !(ps & mode::kF)) {
    const std::uint32_t vector = fiq_vector();
    enter_exception(mode::FIQ, vector, pc_now + 4, true);
    if (on_exception) on_exception("FIQ", pc_now);
    return true;
  }
  if (irq.level() && !(ps & mode::kI)) {
    const std::uint32_t vector = irq_vector();
    enter_exception(mode::IRQ, vector, pc_now + 4, false);
    if (on_exception) on_exception("IRQ", pc_now);
    return true;
  }
  return false;
}

UnicornCpu::StopReason UnicornCpu::run(Time limit) {
  limit_ = limit;
  trapped_ = false;
  for (;;) {
    if (irq.level() || fiq.level()) {
      idle = false;
      if (take_pending_interrupt() && debug_ && debug_->step)
        return debug_stopped(DebugStop::Step, 0);
    }
    if (stop_requested_) {
      stop_requested_ = false;
      // An interrupt request that the core takes now is not a reason to return.
      if (!((irq.level() && !(cpsr() & mode::kI)) || (fiq.level() && !(cpsr() & mode::kF))))
        return StopReason::Request;
      continue;
    }
    // An idle core executes nothing; within this loop only a raised interrupt line wakes it.
    if (idle) return StopReason::Request;
    // Also returns when a scheduled event is due, even if the caller's limit lies further ahead.
    if (*now_ >= limit_ || *now_ >= *next_due_) return StopReason::Limit;

    const std::uint32_t ps = cpsr();
    std::uint32_t start = pc();
    // Bit 0 of the start address tells Unicorn to begin in Thumb state.
    if (ps & mode::kT) start |= 1;
    swi_taken_ = false;
    // Sets limit_ to the current time for a step, or for leaving the address of the last debug
    // stop, so the first block goes through single_block(). The Thumb bit is masked off because
    // the saved resume address comes from pc().
    const bool single = debug_ && begin_single(start & ~1u);
    if (store_hook_ && !store_observer_) {
      uc_hook_del(uc_, store_hook_);
      store_hook_ = 0;
    }
    ++starts_;
    // The end address is not meant to be reached; hooks and faults end the run. A count of 0 means
    // no instruction limit.
    const uc_err err = uc_emu_start(uc_, start, 0xFFFFFFFFull, 0, single ? 1 : 0);
    if (block_stopped_) {
      // Stopped before a block: PC must be that block's address (with a code
      // hook installed, this Unicorn may leave it at the previous block of a chain).
      block_stopped_ = false;
      if (pc() != block_stop_pc_) write_reg(Reg::PC, block_stop_pc_ | (cpsr() & mode::kT ? 1u : 0u));
    }
    // Cannot follow a single-instruction run: there limit_ equals the current time, so
    // block_stop() returns before it asks the watcher. That is why end_single() may be skipped
    // here. The loop then starts over, as the watcher may have moved PC and time.
    if (leap_pending_) {
      leap_pending_ = false;
      if (watcher_) watcher_->stopped();
      continue;
    }
    // end_single() must come before the step test, because it also restores limit_ when the run
    // only served to leave a breakpoint. It is false if the instruction was never charged, for
    // example when a trap stopped it.
    const bool stepped = single && end_single() && debug_->step;
    if (debug_ && debug_->hit) {
      debug_->hit = false;
      return debug_stopped(debug_->stop.kind, debug_->stop.addr);
    }
    // PC is at the trap address and the block there has not run; trap_hit_ holds that address.
    if (trapped_) return StopReason::Trap;
    if (swi_taken_) {
      // For an ARM SWI at 0x8000, PC is already 0x8004. That goes to LR unchanged, and next - 4
      // reports the SWI itself.
      const std::uint32_t next = pc();
      enter_exception(mode::SVC, 0x08, next, false);
      if (on_exception) on_exception("SWI", next - 4);
      if (stepped) return debug_stopped(DebugStop::Step, 0);
      continue;
    }
    if (err == UC_ERR_OK) {
      // Stopped by the block hook or by an interrupt request.
      if (stepped) return debug_stopped(DebugStop::Step, 0);
      if (irq.level() || fiq.level()) continue;
      if (stop_requested_) continue;
      continue;
    }
    const std::uint32_t at = pc();
    switch (err) {
      case UC_ERR_INSN_INVALID:
        enter_exception(mode::UND, 0x04, at + 4, false);
        if (on_exception) on_exception("undefined instruction", at);
        break;
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED:
      case UC_ERR_READ_PROT:
      case UC_ERR_WRITE_PROT:
      case UC_ERR_READ_UNALIGNED:
      case UC_ERR_WRITE_UNALIGNED:
        // A data abort leaves LR 8 past the faulting ARM instruction: a fault at 0x8000 gives
        // 0x8008, so a handler returning to LR - 8 retries the access. Prefetch aborts use 4.
        enter_exception(mode::ABT, 0x10, at + 8, false);
        if (on_exception) on_exception("data abort", at);
        break;
      case UC_ERR_FETCH_UNMAPPED:
      case UC_ERR_FETCH_PROT:
      case UC_ERR_FETCH_UNALIGNED:
        enter_exception(mode::ABT, 0x0C, at + 4, false);
        if (on_exception) on_exception("prefetch abort", at);
        break;
      // Other engine errors have no guest exception to map to, so the text is kept for
      // last_error() and the run ends.
      default:
        last_error_ = uc_strerror(err);
        return StopReason::Error;
    }
    // A step that faulted ends at the exception's vector.
    if (single && debug_->step) return debug_stopped(DebugStop::Step, 0);
  }
}

}  // namespace s3cev40
