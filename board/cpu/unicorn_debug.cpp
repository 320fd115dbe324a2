// The core's debugging aids: breakpoints, write watchpoints, single steps.
//
// Breakpoints are code hooks over their own addresses, so code elsewhere
// runs as fast as ever. This Unicorn calls a hook only from code translated
// after the hook was added, so the translated code around the address is
// dropped: a breakpoint also holds in code that already ran. Watchpoints are a
// write hook over their range plus, while any exists, a code hook that
// decodes each store before it runs: the core stops before the store, as the
// ARM7TDMI's watchpoint unit does. A store the decoder cannot foresee
// (Thumb code) is caught by the write hook, and the core stops after it.
// A single step is a run of one instruction (the engine's instruction
// count), costed as a block of that one instruction.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "board/cpu/unicorn_cpu.hpp"
#include "board/cpu/unicorn_debug.hpp"
#include "board/debug/arm_store.hpp"

namespace s3cev40 {

namespace {
void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}
}  // namespace

UnicornCpu::Debug& UnicornCpu::debug() {
  if (!debug_) debug_ = std::make_unique<Debug>();
  return *debug_;
}

const Cpu::DebugStop& UnicornCpu::debug_stop() const {
  static const DebugStop none;
  return debug_ ? debug_->stop : none;
}

void UnicornCpu::add_breakpoint(std::uint32_t addr) {
  Debug& d = debug();
  if (d.breakpoints.count(addr)) return;
  uc_hook h = 0;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&UnicornCpu::breakpoint_hook), this,
                    addr, addr),
        "breakpoint");
  d.breakpoints[addr] = h;
  flush_code(addr, addr + 4);
}

void UnicornCpu::remove_breakpoint(std::uint32_t addr) {
  if (!debug_) return;
  auto it = debug_->breakpoints.find(addr);
  if (it == debug_->breakpoints.end()) return;
  uc_hook_del(uc_, it->second);
  debug_->breakpoints.erase(it);
  flush_code(addr, addr + 4);
}

void UnicornCpu::add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind) {
  if (len == 0) len = 1;
  Debug& d = debug();
  for (const Debug::Watch& w : d.watches)
    if (w.addr == addr && w.len == len) return;
  uc_hook h = 0;
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&UnicornCpu::watch_write_hook),
                    this, addr, static_cast<std::uint64_t>(addr) + len - 1),
        "watchpoint");
  d.watches.push_back({addr, len, h});
  if (!d.watch_code) {
    uc_hook c = 0;
    check(uc_hook_add(uc_, &c, UC_HOOK_CODE, reinterpret_cast<void*>(&UnicornCpu::watch_code_hook), this,
                      1, 0),
          "watchpoint");
    d.watch_code = c;
  }
  // Hooks reach only code translated after them: drop every translated block
  // (the call is misnamed in this Unicorn).
  uc_ctl_flush_tlb(uc_);
}

void UnicornCpu::remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind) {
  if (len == 0) len = 1;
  if (!debug_) return;
  Debug& d = *debug_;
  auto it = std::find_if(d.watches.begin(), d.watches.end(),
                         [&](const Debug::Watch& w) { return w.addr == addr && w.len == len; });
  if (it == d.watches.end()) return;
  uc_hook_del(uc_, it->hook);
  d.watches.erase(it);
  if (d.watches.empty() && d.watch_code) {
    uc_hook_del(uc_, d.watch_code);
    d.watch_code = 0;
    d.late_hit = false;
    uc_ctl_flush_tlb(uc_);  // no hook calls left in translated code
  }
}

void UnicornCpu::clear_debug_points() {
  if (!debug_) return;
  while (!debug_->breakpoints.empty()) remove_breakpoint(debug_->breakpoints.begin()->first);
  while (!debug_->watches.empty())
    remove_watchpoint(debug_->watches.front().addr, debug_->watches.front().len);
}

void UnicornCpu::set_single_step(bool on) {
  if (on || debug_) debug().step = on;
}

void UnicornCpu::breakpoint_hook(uc_struct* uc, std::uint64_t addr, std::uint32_t, void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  Debug& d = *self->debug_;
  if (d.single) return;  // the one instruction of a step always runs
  d.hit = true;
  d.stop.kind = DebugStop::Breakpoint;
  d.stop.addr = static_cast<std::uint32_t>(addr);
  uc_emu_stop(uc);
}

void UnicornCpu::watch_code_hook(uc_struct* uc, std::uint64_t addr64, std::uint32_t size, void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  Debug& d = *self->debug_;
  if (d.single) return;
  if (d.late_hit) {
    d.late_hit = false;
    d.hit = true;
    d.stop.kind = DebugStop::Watchpoint;
    d.stop.addr = d.late_addr;
    uc_emu_stop(uc);
    return;
  }
  const auto addr = static_cast<std::uint32_t>(addr64);
  std::uint32_t insn = 0;
  if (size != 4 || !self->read_code(addr, insn) || !arm_may_store(insn)) return;
  const auto range = arm_store_range(insn, addr, self->cpsr(),
                                     [self](int n) { return self->reg(static_cast<Reg>(n)); });
  if (!range) return;
  for (const Debug::Watch& w : d.watches) {
    const std::uint64_t lo = std::max<std::uint64_t>(range->addr, w.addr);
    const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(range->addr) + range->len,
                                                     std::uint64_t(w.addr) + w.len);
    if (lo < hi) {
      d.hit = true;
      d.stop.kind = DebugStop::Watchpoint;
      d.stop.addr = static_cast<std::uint32_t>(lo);
      uc_emu_stop(uc);
      return;
    }
  }
}

void UnicornCpu::watch_write_hook(uc_struct*, int, std::uint64_t addr, int size, std::int64_t, void* user) {
  auto* self = static_cast<UnicornCpu*>(user);
  Debug& d = *self->debug_;
  if (d.single || d.late_hit) return;
  // Only a store that the code hook did not stop before gets here.
  for (const Debug::Watch& w : d.watches) {
    const std::uint64_t lo = std::max<std::uint64_t>(addr, w.addr);
    const std::uint64_t hi = std::min<std::uint64_t>(addr + static_cast<std::uint64_t>(size),
                                                     std::uint64_t(w.addr) + w.len);
    if (lo < hi) {
      d.late_hit = true;
      d.late_addr = static_cast<std::uint32_t>(lo);
      return;
    }
  }
}

bool UnicornCpu::begin_single(std::uint32_t pc) {
  if (!debug_) return false;
  Debug& d = *debug_;
  const bool exempt = d.resume_exempt && d.resume_pc == pc;
  d.resume_exempt = false;
  if (!d.step && !exempt) return false;
  d.single = true;
  d.single_charged = false;
  d.single_limit = limit_;
  // Every block hook of this run now takes its stop branch, which lets the
  // first block run one instruction (single_block) and stops the next.
  limit_ = *now_;
  // The engine counts instructions by a code hook it adds for this run; a
  // block translated before that has no calls to it, so translate it again.
  uc_ctl_remove_cache(uc_, pc, pc + 4);
  return true;
}

bool UnicornCpu::end_single() {
  Debug& d = *debug_;
  limit_ = d.single_limit;
  d.single = false;
  return d.single_charged;
}

bool UnicornCpu::single_block(std::uint32_t addr) {
  if (!debug_ || !debug_->single) return false;
  Debug& d = *debug_;
  const Time now = *now_;
  if (d.single_charged || now >= d.single_limit || now >= *next_due_ || stop_requested_) return false;
  if (!traps_.empty() && std::find(traps_.begin(), traps_.end(), addr) != traps_.end()) {
    trap_hit_ = addr;
    trapped_ = true;
    return false;
  }
  const std::uint32_t cycles = block_cycles(addr, 4);
  cycles_ += cycles;
  instructions_ += 1;
  *now_ = now + cycles * ps_per_cycle_;
  d.single_charged = true;
  return true;
}

UnicornCpu::StopReason UnicornCpu::debug_stopped(DebugStop::Kind kind, std::uint32_t addr) {
  Debug& d = debug();
  d.stop = {kind, addr, d.stop.count + 1};
  d.resume_exempt = true;
  d.resume_pc = pc();
  return StopReason::Debug;
}

}  // namespace s3cev40
