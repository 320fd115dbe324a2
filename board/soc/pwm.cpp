#include "board/soc/pwm.hpp"

#include <algorithm>
#include <string>

#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
enum : std::uint32_t {
  TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08,
  TCNTB0 = 0x0C, TCMPB0 = 0x10, TCNTO0 = 0x14,
  TCNTB1 = 0x18, TCMPB1 = 0x1C, TCNTO1 = 0x20,
  TCNTB2 = 0x24, TCMPB2 = 0x28, TCNTO2 = 0x2C,
  TCNTB3 = 0x30, TCMPB3 = 0x34, TCNTO3 = 0x38,
  TCNTB4 = 0x3C, TCMPB4 = 0x40, TCNTO4 = 0x44,
  TCNTB5 = 0x48, TCNTO5 = 0x4C
};

// TCON: timer 0 in bits 4..0 (start, manual update, inverter, auto-reload,
// dead zone), timers 1 to 4 in four bits each from bit 8, timer 5 in bits
// 26..24 (start, manual update, auto-reload).
constexpr std::uint32_t kTconMask = 0x07FFFF1F;
constexpr std::uint32_t kDeadZone = 1u << 4;
constexpr int kTconBase[Pwm::kTimers] = {0, 8, 12, 16, 20, 24};

// A timer's counter is 16 bits wide.
constexpr std::uint32_t kCountMask = 0xFFFF;

int timer_of_tcnto(std::uint32_t offset) {
  switch (offset) {
    case TCNTO0: return 0;
    case TCNTO1: return 1;
    case TCNTO2: return 2;
    case TCNTO3: return 3;
    case TCNTO4: return 4;
    case TCNTO5: return 5;
  }
  return -1;
}
}  // namespace

Pwm::Pwm(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates)
    : Device(ctx, "pwm"), mclk_(mclk), gates_(gates),
      events_{{Event("timer 0 underflow", [this](Time) { underflow(0); }),
               Event("timer 1 underflow", [this](Time) { underflow(1); }),
               Event("timer 2 underflow", [this](Time) { underflow(2); }),
               Event("timer 3 underflow", [this](Time) { underflow(3); }),
               Event("timer 4 underflow", [this](Time) { underflow(4); }),
               Event("timer 5 underflow", [this](Time) { underflow(5); })}} {
  // A new clock or gate: the count so far stays, the rest runs at the new rate.
  mclk_.connect([this](const std::uint64_t&) {
    for (int n = 0; n < kTimers; ++n) update(n);
  });
  gates_.connect([this](const std::uint32_t&) {
    for (int n = 0; n < kTimers; ++n) update(n);
  });
  reset();
}

void Pwm::reset() {
  tcfg0_ = tcfg1_ = tcon_ = 0;
  for (int n = 0; n < kTimers; ++n) {
    timers_[n] = Timer{};
    sched().cancel(events_[n]);
  }
}

const char* Pwm::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case TCFG0: return "TCFG0";
    case TCFG1: return "TCFG1";
    case TCON: return "TCON";
    case TCNTB0: return "TCNTB0";
    case TCMPB0: return "TCMPB0";
    case TCNTO0: return "TCNTO0";
    case TCNTB1: return "TCNTB1";
    case TCMPB1: return "TCMPB1";
    case TCNTO1: return "TCNTO1";
    case TCNTB2: return "TCNTB2";
    case TCMPB2: return "TCMPB2";
    case TCNTO2: return "TCNTO2";
    case TCNTB3: return "TCNTB3";
    case TCMPB3: return "TCMPB3";
    case TCNTO3: return "TCNTO3";
    case TCNTB4: return "TCNTB4";
    case TCMPB4: return "TCMPB4";
    case TCNTO4: return "TCNTO4";
    case TCNTB5: return "TCNTB5";
    case TCNTO5: return "TCNTO5";
  }
  return nullptr;
}

bool Pwm::started(int n) const { return tcon_ >> kTconBase[n] & 1; }
bool Pwm::manual_update(int n) const { return tcon_ >> (kTconBase[n] + 1) & 1; }
bool Pwm::auto_reload(int n) const {
  return tcon_ >> (kTconBase[n] + (n == 5 ? 2 : 3)) & 1;
}

std::uint64_t Pwm::divisor(int n) const {
  const std::uint64_t prescaler = (tcfg0_ >> (8 * (n / 2))) & 0xFF;
  const std::uint32_t mux = (tcfg1_ >> (4 * n)) & 0xF;
  if (mux > 4) return 0;  // TCLK / EXTCLK, or undefined
  return (prescaler + 1) * (2u << mux);
}

// Whole ticks since `t.since`; tick k falls at the first picosecond at or
// after k ticks of exact time, so that ticks_at(tick_time(k)) == k.
std::uint64_t Pwm::ticks_at(const Timer& t, Time at) const {
  if (at <= t.since) return 0;
  const unsigned __int128 num = static_cast<unsigned __int128>(at - t.since) * t.hz;
  return static_cast<std::uint64_t>(num / (static_cast<unsigned __int128>(t.divisor) * kSecond));
}

Time Pwm::tick_time(const Timer& t, std::uint64_t k) const {
  const unsigned __int128 num = static_cast<unsigned __int128>(k) * t.divisor * kSecond;
  return t.since + static_cast<Time>((num + t.hz - 1) / t.hz);
}

std::uint32_t Pwm::count_at(int n, Time at) const {
  const Timer& t = timers_[n];
  if (!t.counting) return t.count;
  const std::uint64_t e = ticks_at(t, at);
  if (e <= t.count) return t.count - static_cast<std::uint32_t>(e);
  if (!t.reload) return 0;
  // At 0 for one tick, then TCNTBn: a period of TCNTBn + 1 ticks.
  const std::uint64_t into = (e - t.count - 1) % (static_cast<std::uint64_t>(t.tcntb) + 1);
  return t.tcntb - static_cast<std::uint32_t>(into);
}

void Pwm::sync(int n) {
  Timer& t = timers_[n];
  if (!t.counting) return;
  const std::uint32_t c = count_at(n, now());
  t.since = tick_time(t, ticks_at(t, now()));
  t.count = c;
}

void Pwm::update(int n) {
  Timer& t = timers_[n];
  sync(n);
  const bool clocked = gates_.get() & clk::kPwm;
  const std::uint64_t div = divisor(n);
  const std::uint64_t hz = mclk_.get();
  if (manual_update(n)) {
    t.count = t.tcntb;
    t.since = now();
  }
  if (started(n) && div == 0) unmodelled("external timer clocks (TCFG1 codes above 0100)");
  const bool counting = started(n) && !manual_update(n) && clocked && div != 0 && hz != 0;
  if (counting != t.counting || (counting && (div != t.divisor || hz != t.hz))) t.since = now();
  t.counting = counting;
  t.reload = auto_reload(n);
  t.divisor = div;
  t.hz = hz;
  schedule_underflow(n);
}

void Pwm::schedule_underflow(int n) {
  Timer& t = timers_[n];
  sched().cancel(events_[n]);
  if (!t.counting) return;
  Time at;
  if (t.count > 0)
    at = tick_time(t, t.count);
  else if (t.reload)
    at = tick_time(t, static_cast<std::uint64_t>(t.tcntb) + 1);
  else
    return;  // one-shot, run out: stays at 0
  sched().schedule(events_[n], std::max(at, now()));
}

void Pwm::underflow(int n) {
  sync(n);
  if (irq[n]) irq[n]->pulse();
  schedule_underflow(n);
}

bool Pwm::predict(std::uint32_t offset, Time t1, Time t2, std::uint32_t& lo,
                  std::uint32_t& hi) const {
  const int n = timer_of_tcnto(offset);
  if (n < 0 || t2 < t1) return false;
  const Timer& t = timers_[n];
  const std::uint32_t v1 = count_at(n, t1), v2 = count_at(n, t2);
  if (t.counting && t.reload && ticks_at(t, t2) - ticks_at(t, t1) > v1) {
    lo = 0;  // passes 0 and reloads in between
    hi = std::max(v1, t.tcntb);
    return true;
  }
  lo = std::min(v1, v2);
  hi = std::max(v1, v2);
  return true;
}

std::uint32_t Pwm::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case TCFG0: return tcfg0_;
    case TCFG1: return tcfg1_;
    case TCON: return tcon_;
    case TCNTB0: return timers_[0].tcntb;
    case TCMPB0: return timers_[0].tcmpb;
    case TCNTO0: return count_at(0, now()) & kCountMask;
    case TCNTB1: return timers_[1].tcntb;
    case TCMPB1: return timers_[1].tcmpb;
    case TCNTO1: return count_at(1, now()) & kCountMask;
    case TCNTB2: return timers_[2].tcntb;
    case TCMPB2: return timers_[2].tcmpb;
    case TCNTO2: return count_at(2, now()) & kCountMask;
    case TCNTB3: return timers_[3].tcntb;
    case TCMPB3: return timers_[3].tcmpb;
    case TCNTO3: return count_at(3, now()) & kCountMask;
    case TCNTB4: return timers_[4].tcntb;
    case TCMPB4: return timers_[4].tcmpb;
    case TCNTO4: return count_at(4, now()) & kCountMask;
    case TCNTB5: return timers_[5].tcntb;
    case TCNTO5: return count_at(5, now()) & kCountMask;
  }
  bad_offset(offset, false);
  return 0;
}

void Pwm::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  // A count buffer change matters at the next reload: bring the counter up
  // to now under the old value first.
  auto set_tcntb = [&](int n) {
    sync(n);
    timers_[n].tcntb = value & kCountMask;
    schedule_underflow(n);
  };
  switch (offset) {
    case TCFG0:
      tcfg0_ = value;
      for (int n = 0; n < kTimers; ++n) update(n);
      return;
    case TCFG1:
      tcfg1_ = value & 0x0FFFFFFF;
      if (tcfg1_ >> 24) unmodelled("timer DMA requests (TCFG1 bits 27..24)");
      for (int n = 0; n < kTimers; ++n) update(n);
      return;
    case TCON:
      tcon_ = value & kTconMask;
      if (tcon_ & kDeadZone) unmodelled("the dead zone (TCON bit 4)");
      for (int n = 0; n < kTimers; ++n) update(n);
      return;
    case TCNTB0: set_tcntb(0); return;
    case TCMPB0: timers_[0].tcmpb = value & kCountMask; return;
    case TCNTB1: set_tcntb(1); return;
    case TCMPB1: timers_[1].tcmpb = value & kCountMask; return;
    case TCNTB2: set_tcntb(2); return;
    case TCMPB2: timers_[2].tcmpb = value & kCountMask; return;
    case TCNTB3: set_tcntb(3); return;
    case TCMPB3: timers_[3].tcmpb = value & kCountMask; return;
    case TCNTB4: set_tcntb(4); return;
    case TCMPB4: timers_[4].tcmpb = value & kCountMask; return;
    case TCNTB5: set_tcntb(5); return;
    case TCNTO0:
    case TCNTO1:
    case TCNTO2:
    case TCNTO3:
    case TCNTO4:
    case TCNTO5:
      return;  // read-only
  }
  bad_offset(offset, true);
}

}  // namespace s3cev40
