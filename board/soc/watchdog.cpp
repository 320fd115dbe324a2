/*
 * Models a down-counter without stepping it: the count at a known time is kept, reads derive the
 * present value from the time elapsed, and one event stands for reaching zero. restart() sets the
 * three together, so changes of clock, settings or count go through it.
 */
#include "board/soc/watchdog.hpp"

#include <array>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr Field kPrescaler{"prescaler", 8, 8}, kEnable{"enable", 5, 1}, kClockSelect{"clock select", 3, 2},
    kInterrupt{"interrupt", 2, 1}, kReset{"reset", 0, 1};
constexpr std::array kWtconFields{kPrescaler, kEnable, kClockSelect, kInterrupt, kReset};

constexpr std::array<Register, 3> kRegs{{
    {.offset = Watchdog::WTCON, .name = "WTCON", .reset = 0x8021, .mask = 0xFF3D, .fields = kWtconFields},
    {.offset = Watchdog::WTDAT, .name = "WTDAT", .reset = 0x8000, .mask = 0xFFFF},
    // Reads the counter now; a write restarts it from the value written.
    {.offset = Watchdog::WTCNT, .name = "WTCNT", .reset = 0x8000, .mask = 0xFFFF},
}};
}  // namespace

Watchdog::Watchdog(Context& ctx, Signal<std::uint64_t>& mclk, Signal<bool>& running)
    : Device(ctx, "watchdog", kRegs),
      mclk_(mclk),
      clocked_(running),
      expire_event_("watchdog", [this](Time) { expire(); }) {
  // The count so far stays; the rest runs at the new clock.
  mclk_.connect([this](const std::uint64_t&) {
    if (this->running()) restart(count_now());
  });
  // Without MCLK the count stands; it goes on from there when MCLK is back.
  clocked_.connect([this](const bool& on) {
    // count_counted() is used because count_now() gives the old count_ once the clock reads as
    // off.
    if (!on && this->running()) count_ = count_counted();
    restart(count_);
  });
  reset();
}

void Watchdog::reset() {
  Device::reset();
  restart(reg(WTCNT));
}

void Watchdog::serialize(StateArchive& a) {
  Device::serialize(a);
  a(count_, count_since_);
  a.event(sched(), expire_event_);
}

bool Watchdog::running() const { return kEnable.get(reg(WTCON)); }

// With the reset value of WTCON a tick is (128 + 1) × 16 = 2064 mclk cycles.
Time Watchdog::tick() const {
  static constexpr std::uint64_t kDivider[4] = {16, 32, 64, 128};
  const std::uint32_t wtcon = reg(WTCON);
  const std::uint64_t prescaler = kPrescaler.get(wtcon) + 1;
  return cycles_to_time(prescaler * kDivider[kClockSelect.get(wtcon)], mclk_.get());
}

std::uint32_t Watchdog::count_now() const { return clocked_.get() ? count_counted() : count_; }

std::uint32_t Watchdog::count_counted() const {
  if (!running()) return count_;
  const std::uint64_t ticks = (now() - count_since_) / tick();
  // Stops at 0 instead of wrapping below it: from 5, three ticks give 2 and five or more give 0.
  return ticks >= count_ ? 0 : static_cast<std::uint32_t>(count_ - ticks);
}

// Cancelling first leaves a single expiry pending. A count of 0 lasts 0x10000 ticks; taken
// literally, a WTDAT of 0 would make expire() fall due again at the same instant without end.
void Watchdog::restart(std::uint32_t count) {
  count_ = count;
  count_since_ = now();
  sched().cancel(expire_event_);
  if (running() && clocked_.get())
    sched().schedule(expire_event_, now() + tick() * (count_ ? count_ : 0x10000));
}

void Watchdog::expire() {
  // The reload comes before the pulses, so that a reset they cause has the last word on the count.
  restart(reg(WTDAT));
  const std::uint32_t wtcon = reg(WTCON);
  if (kInterrupt.get(wtcon) && irq) irq->pulse();
  if (kReset.get(wtcon)) reset_out.pulse();
}

std::uint32_t Watchdog::on_read(const Register& r) { return r.offset == WTCNT ? count_now() : reg(r.offset); }

// A new WTCON: the count so far under the old settings stays.
bool Watchdog::before_write(const Register& r) {
  // This has to happen before the register changes, since tick() and running() read WTCON;
  // on_write() then restarts from the count saved here.
  if (r.offset == WTCON) {
    count_ = count_now();
    count_since_ = now();
  }
  return true;
}

void Watchdog::on_write(const Register& r, std::uint32_t, std::uint32_t) {
  // WTDAT needs no action: expire() reads it at the next zero.
  switch (r.offset) {
    case WTCON: restart(count_); break;
    case WTCNT: restart(reg(WTCNT)); break;
  }
}

}  // namespace s3cev40
