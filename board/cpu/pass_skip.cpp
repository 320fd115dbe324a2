#include "board/cpu/pass_skip.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "board/cpu/arm_decode.hpp"
#include "board/soc/bus.hpp"

namespace s3cev40 {

namespace {
constexpr Time kMinBackoff = 8 * kMillisecond, kMaxBackoff = 500 * kMillisecond;
constexpr std::size_t kMaxBlocks = std::size_t{1} << 18;  // longest pass looked for
constexpr std::size_t kMaxWatch = kMaxBlocks;             // blocks watched for a period
constexpr std::uint64_t kMaxPassCycles = std::uint64_t{1} << 32;
constexpr std::size_t kMaxCheckpoints = 1024;  // thinned to half when reached
constexpr std::uint64_t kMinGain = 64;         // blocks a leap must skip at least
constexpr Time kMaxLeap = 3600 * kSecond;

// Instructions after which the mode, the banked registers or the core's
// settings may differ: MSR, LDM/STM with S, data processing into PC with S,
// SWI, coprocessor and undefined instructions, and the never condition; and
// SWP, whose store the probe does not count on seeing.
bool changes_mode(std::uint32_t w) {
  const arm::Insn i{w};
  switch (arm::classify(w)) {
    case arm::Class::kNever:
    case arm::Class::kCoprocessor:
    case arm::Class::kSwi:
    case arm::Class::kUndefined:
    case arm::Class::kMsr:
    case arm::Class::kSwap: return true;  // SWP: a store to be sure of
    case arm::Class::kBlock: return i.psr_bit();
    case arm::Class::kDataProcessing: return i.s() && i.rd() == 15;
    default: return false;
  }
}
}  // namespace

PassSkip::PassSkip(Cpu& cpu, Scheduler& sched, MemoryMap& mem, Bus& bus)
    : cpu_(cpu), sched_(sched), mem_(mem), bus_(bus), backoff_(kMinBackoff) {}

PassSkip::~PassSkip() { stop_watching(); }

void PassSkip::add_source(std::uint32_t base, std::uint32_t size, Peek peek) {
  sources_.push_back({base, size, std::move(peek)});
}

void PassSkip::set_enabled(bool on) {
  enabled_ = on;
  if (!on && state_ != State::kOff) {
    stop_watching();
    state_ = State::kOff;
  }
}

const PassSkip::Source* PassSkip::source_of(std::uint32_t addr) const {
  for (const Source& s : sources_)
    if (addr - s.base < s.size) return &s;
  return nullptr;
}

void PassSkip::stop_watching() {
  cpu_.set_watcher(nullptr);
  cpu_.set_store_observer(nullptr);
}

bool PassSkip::fail() {
  const bool probing = state_ == State::kProbe;
  stop_watching();
  state_ = State::kOff;
  retry_at_ = sched_.now() + backoff_;
  backoff_ = std::min(2 * backoff_, kMaxBackoff);
  return probing;
}

void PassSkip::drop() {
  stop_watching();
  state_ = State::kOff;
  retry_at_ = sched_.now();
  backoff_ = kMinBackoff;
}

// ---- finding a pass

// Before a run: watching starts; the first block to start is the head of a
// candidate pass (watch_block takes it).
void PassSkip::before_run() {
  if (!enabled_ || state_ != State::kOff || sched_.now() < retry_at_) return;
  if (cpu_.debugging() || cpu_.idle) return;
  // Not from an interrupt handler or Thumb code: a look there would fail
  // and back off.
  const std::uint32_t ps = cpu_.cpsr(), m = ps & 0x1F;
  if ((ps & mode::kT) || !(m == mode::USR || m == mode::SVC || m == mode::SYS)) return;
  anchor_.block = 0;
  anchor_.hint = 0;
  watched_ = 0;
  seen_head_ = false;
  state_ = State::kWatch;
  cpu_.set_watcher(this);
}

bool PassSkip::before_block(std::uint32_t addr, std::uint32_t size) {
  if (cpu_.cpsr() & mode::kT) {  // passes are looked for in ARM code only
    if (state_ == State::kTrack) {
      drop();
      return false;
    }
    if (state_ != State::kOff) return fail();
  }
  switch (state_) {
    case State::kWatch: return watch_block(addr, size);
    case State::kProbe: return probe_block(addr, size);
    case State::kTrack: return track_block(addr);
    case State::kOff: break;
  }
  return false;
}

// Code fetched through the bus (a gap, a block's registers) is in no pass
// the probe allows: watching stops until the next run, and the core may leap
// through a gap's zeros meanwhile.
void PassSkip::fetched_from_bus() {
  if (state_ != State::kWatch) return;
  stop_watching();
  state_ = State::kOff;
}

// Cheap: does a state seen come back, the same block with the same
// registers? Two are kept: the first block watched, and one that moves on to
// the block 1, 2, 4, 8... blocks after the first (Brent's cycle finding), so
// that a period is found wherever it starts.
bool PassSkip::watch_block(std::uint32_t addr, std::uint32_t size) {
  if (!seen_head_) {
    // The first block to start is the anchor (a run may have stopped inside a
    // block: the core reports blocks at their starts only).
    std::uint32_t r[17];
    cpu_.read_state(r);
    r[15] = addr;
    const std::uint32_t m = r[16] & 0x1F;
    if (!(m == mode::USR || m == mode::SVC || m == mode::SYS)) return fail();
    std::copy(std::begin(r), std::end(r), anchor_.regs);
    anchor_.time = sched_.now();
    anchor_.cycles = cpu_.cycles();
    anchor_.version = cpu_.version();
    seen_head_ = true;
    code_lo_ = addr;
    code_hi_ = addr + size;
    moving_ = anchor_;
    power_ = 1;
    return false;
  }
  if (++watched_ > kMaxWatch) return fail();
  code_lo_ = std::min(code_lo_, addr);
  code_hi_ = std::max(code_hi_, addr + size);
  const Sample* back = nullptr;
  if (addr == anchor_.regs[15] && anchor_.version == cpu_.version() &&
      same_state(anchor_.regs, &anchor_.hint))
    back = &anchor_;
  else if (addr == moving_.regs[15] && moving_.version == cpu_.version() &&
           same_state(moving_.regs, &moving_.hint))
    back = &moving_;
  if (!back) {
    if (watched_ - moving_.block == power_) {
      cpu_.read_state(moving_.regs);
      moving_.regs[15] = addr;
      moving_.time = sched_.now();
      moving_.cycles = cpu_.cycles();
      moving_.version = cpu_.version();
      moving_.block = watched_;
      moving_.hint = 0;
      power_ *= 2;
    }
    return false;
  }
  const std::uint64_t dc = cpu_.cycles() - back->cycles;
  if (dc == 0 || dc >= kMaxPassCycles || sched_.now() - back->time != dc * cpu_.cycle_time()) return fail();
  // A candidate period: record the next one, from a stop before this block.
  std::copy(std::begin(back->regs), std::end(back->regs), head_);
  pass_cycles_ = dc;
  period_blocks_ = watched_ - back->block;
  if (period_blocks_ > kMaxBlocks) return fail();
  probe_pending_ = true;
  return true;
}

void PassSkip::stopped() {
  if (probe_pending_) {
    probe_pending_ = false;
    start_probe();
  }
  if (leap_pending_) {
    leap_pending_ = false;
    leap();
  }
}

// The core stands before the head block with the head's registers.
void PassSkip::start_probe() {
  // The scratch window around SP, within the memory that holds the stack.
  const std::uint32_t sp = head_[13];
  const MemoryMap::Region* region = mem_.region_of(sp - 1);
  if (!region) {
    fail();
    return;
  }
  const std::uint32_t lo = std::max(region->base, sp - std::min(sp, kWindowBelow));
  const std::uint32_t hi = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{region->base} + region->size, std::uint64_t{sp} + kWindowAbove));
  window_lo_ = lo;
  window_size_ = hi - lo;
  window_ = mem_.core_span(lo, hi - lo);
  head_window_.assign(window_, window_ + window_size_);
  trace_.clear();
  trace_.reserve(std::min(kMaxBlocks, period_blocks_ + 1));
  checkpoints_.clear();
  windows_.clear();
  // About kMaxCheckpoints / 2 checkpoints over the period.
  stride_ = 1;
  while (period_blocks_ / stride_ > kMaxCheckpoints / 2) stride_ *= 2;
  std::fill(std::begin(checked_), std::end(checked_), Checked{});
  reads_.clear();
  bad_ = false;
  version_ = cpu_.version();
  mem_writes_ = mem_.writes();
  starts_ = cpu_.starts();
  hz_ = cpu_.clock();
  ps_ = cpu_.cycle_time();
  ref_time_ = sched_.now();
  ref_cycles_ = cpu_.cycles();
  ref_instructions_ = cpu_.instructions();
  state_ = State::kProbe;
  cpu_.set_store_observer([this](std::uint32_t a, unsigned n, std::uint32_t v) { on_store(a, n, v); });
}

void PassSkip::on_store(std::uint32_t addr, unsigned size, std::uint32_t value) {
  if (state_ != State::kProbe) return;
  if (addr - window_lo_ < window_size_ && addr - window_lo_ + size <= window_size_) return;
  const std::uint8_t* p = mem_.view(addr, size);
  if (!p) {  // not memory (a register write, which on_io refuses too)
    bad_ = true;
    return;
  }
  std::uint32_t old = 0;
  std::memcpy(&old, p, size);
  const std::uint32_t mask = size >= 4 ? ~0u : (1u << (8 * size)) - 1;
  if (old != (value & mask)) bad_ = true;
}

void PassSkip::on_io(std::uint32_t addr, unsigned size, bool write) {
  if (state_ != State::kProbe) return;
  const Source* s = write ? nullptr : source_of(addr);
  if (!s) {
    bad_ = true;
    return;
  }
  const std::uint32_t v = s->peek(addr, size);
  for (const Read& r : reads_) {
    if (r.addr == addr && r.size == size) {
      if (r.value != v) bad_ = true;
      return;
    }
  }
  reads_.push_back({addr, size, v});
}

// Nothing from outside has touched what the pass depends on.
bool PassSkip::consistent() {
  if (!enabled_ || cpu_.debugging() || cpu_.version() != version_ || mem_.writes() != mem_writes_ ||
      cpu_.clock() != hz_)
    return false;
  if (!reads_.empty()) {
    if (bus_.tracing()) return false;
    for (const Read& r : reads_) {
      const Source* s = source_of(r.addr);
      if (!s || s->peek(r.addr, r.size) != r.value) return false;
    }
  }
  return true;
}

void PassSkip::checkpoint(std::size_t index, const std::uint32_t (&regs)[17]) {
  if (checkpoints_.size() == kMaxCheckpoints) {
    // Keep every other one.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < checkpoints_.size(); i += 2, ++kept) {
      checkpoints_[kept] = checkpoints_[i];
      std::memmove(&windows_[kept * window_size_], &windows_[i * window_size_], window_size_);
    }
    checkpoints_.resize(kept);
    windows_.resize(kept * window_size_);
    stride_ *= 2;
  }
  if (index % stride_ != 0) return;
  Checkpoint c;
  c.index = index;
  std::copy(std::begin(regs), std::end(regs), c.regs);
  checkpoints_.push_back(c);
  windows_.insert(windows_.end(), window_, window_ + window_size_);
}

// The registers now are `regs` (the block address is checked by the caller).
// `hint`: the register that differed last, compared first (in a loop, the
// one that counts differs every time).
bool PassSkip::same_state(const std::uint32_t (&regs)[17], int* hint) const {
  auto value = [this](int r) { return r == 16 ? cpu_.cpsr() : cpu_.reg(static_cast<Reg>(r)); };
  if (hint && value(*hint) != regs[*hint]) return false;
  static constexpr int kOrder[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16};
  for (int r : kOrder) {
    if ((hint && r == *hint) || value(r) == regs[r]) continue;
    if (hint) *hint = r;
    return false;
  }
  return true;
}

bool PassSkip::probe_block(std::uint32_t addr, std::uint32_t size) {
  if (trace_.empty()) {
    // The head block itself, with nothing changed since the stop before it.
    if (addr != head_[15] || size % 4 || sched_.now() != ref_time_ || cpu_.cycles() != ref_cycles_ ||
        !consistent())
      return fail();
    starts_ = cpu_.starts();
    if (!block_allowed(addr, size)) return fail();
    trace_.push_back({addr, size, 0, 0});
    checkpoint(0, head_);
    return false;
  }
  if (bad_ || cpu_.version() != version_) return fail();  // also a poll skipped meanwhile
  if (cpu_.starts() != starts_) {
    if (!consistent()) return fail();
    starts_ = cpu_.starts();
  }
  const std::uint64_t dc = cpu_.cycles() - ref_cycles_;
  const std::uint64_t di = cpu_.instructions() - ref_instructions_;
  if (sched_.now() - ref_time_ != dc * ps_) return fail();  // time moved without the core (idle)
  const std::uint32_t ps = cpu_.cpsr();
  if ((ps ^ head_[16]) & (0x1Fu | mode::kT)) return fail();
  if (dc >= pass_cycles_) {
    if (dc == pass_cycles_ && addr == head_[15] && same_state(head_)) {
      pass_instructions_ = di;
      return finish_probe();
    }
    return fail();  // not the same period
  }
  // Only code of the period watched.
  if (trace_.size() >= kMaxBlocks || size % 4 || addr < code_lo_ || addr + size > code_hi_) return fail();
  Checked& seen = checked_[(addr >> 2) % kChecked];
  if (seen.addr != addr || seen.size != size) {
    if (!block_allowed(addr, size)) return fail();
    seen = {addr, size};
  }
  const std::size_t index = trace_.size();
  // Never more room than the longest pass: a vector's doubling would take twice that.
  if (trace_.size() == trace_.capacity()) trace_.reserve(std::min(kMaxBlocks, 2 * trace_.capacity()));
  trace_.push_back({addr, size, dc, di});
  if (index % stride_ == 0) {
    std::uint32_t r[17];
    cpu_.read_state(r);
    r[15] = addr;
    checkpoint(index, r);
  }
  return false;
}

// The block holds no trap, is not in the window and has no instruction that
// changes the mode or the banks.
bool PassSkip::block_allowed(std::uint32_t addr, std::uint32_t size) const {
  for (std::uint32_t t : cpu_.traps())
    if (t - addr < size) return false;
  if (addr < window_lo_ + window_size_ && window_lo_ < addr + size) return false;
  for (std::uint32_t a = addr; a < addr + size; a += 4) {
    std::uint32_t w = 0;
    if (!cpu_.read_code(a, w) || changes_mode(w)) return false;
  }
  return true;
}

// The core stands before the head block again; it stops there in any case,
// so that the store observer goes.
bool PassSkip::finish_probe() {
  cpu_.set_store_observer(nullptr);
  if (bad_ || !consistent() || std::memcmp(window_, head_window_.data(), window_size_) != 0) return fail();
  ++passes_;
  backoff_ = kMinBackoff;
  state_ = State::kTrack;
  pos_ = 0;
  ref_time_ = sched_.now();
  ref_cycles_ = cpu_.cycles();
  ref_instructions_ = cpu_.instructions();
  leap_pending_ = leap_wanted();
  return true;
}

// ---- skipping

bool PassSkip::track_block(std::uint32_t addr) {
  // (A poll skipped meanwhile moved the counts off the path: dropped below.)
  if (cpu_.starts() != starts_) {
    if (!consistent()) {
      drop();
      return false;
    }
    starts_ = cpu_.starts();
  }
  const Step& step = trace_[pos_];
  if (step.addr != addr || cpu_.cycles() != ref_cycles_ + step.cycles ||
      cpu_.instructions() != ref_instructions_ + step.instructions ||
      sched_.now() != ref_time_ + step.cycles * ps_) {
    drop();
    return false;
  }
  if (leap_wanted()) {
    leap_pending_ = true;
    return true;
  }
  if (++pos_ == trace_.size()) {
    pos_ = 0;
    ref_time_ += pass_cycles_ * ps_;
    ref_cycles_ += pass_cycles_;
    ref_instructions_ += pass_instructions_;
  }
  return false;
}

// At block pos_: the latest checkpoint that starts at or before the next
// stop, min(run limit, next event), if it is far enough ahead.
bool PassSkip::leap_wanted() {
  const Time now = sched_.now();
  const Time stop = std::min({cpu_.run_limit(), sched_.next_due(), now + kMaxLeap});
  const std::uint64_t avail = (stop - ref_time_) / ps_;  // cycles from this pass's head
  const std::uint64_t passes = avail / pass_cycles_, rest = avail % pass_cycles_;
  const auto it =
      std::upper_bound(checkpoints_.begin(), checkpoints_.end(), rest,
                       [this](std::uint64_t c, const Checkpoint& cp) { return c < trace_[cp.index].cycles; });
  const std::size_t landing = static_cast<std::size_t>(it - checkpoints_.begin()) - 1;
  const std::uint64_t target = passes * trace_.size() + checkpoints_[landing].index;
  if (target < pos_ + kMinGain) return false;
  leap_passes_ = passes;
  leap_checkpoint_ = landing;
  return true;
}

void PassSkip::leap() {
  if (state_ != State::kTrack) return;
  const Checkpoint& cp = checkpoints_[leap_checkpoint_];
  ref_time_ += leap_passes_ * pass_cycles_ * ps_;
  ref_cycles_ += leap_passes_ * pass_cycles_;
  ref_instructions_ += leap_passes_ * pass_instructions_;
  pos_ = cp.index;
  const Step& step = trace_[pos_];
  std::memcpy(window_, &windows_[leap_checkpoint_ * window_size_], window_size_);
  const Time before = sched_.now(), at = ref_time_ + step.cycles * ps_;
  cpu_.leap(cp.regs, at, ref_cycles_ + step.cycles, ref_instructions_ + step.instructions, window_lo_,
            window_lo_ + window_size_);
  ++leaps_;
  skipped_ += at - before;
}

}  // namespace s3cev40
