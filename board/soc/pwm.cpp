/*
 * Keeps a count, a time base and a rate for each timer and turns them into counts and underflow
 * times with integer arithmetic. Writes to TCFG0, TCFG1 and TCON, and changes of mclk or the
 * gates, run update(), which settles the count under the old rate before it adopts the new one and
 * places the next underflow. A TCNTBn write is split in two: before_write() settles the count
 * under the old reload value, on_write() moves the underflow. Reads and predict() compute from the
 * same record without changing it.
 */
#include "board/soc/pwm.hpp"

#include <algorithm>
#include <string>

#include "board/base/state.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
constexpr auto kRO = Register::kReadOnly;
constexpr std::uint8_t kTimed = Register::kTimed;

constexpr std::array<Field, 4> kTcfg0Fields{
    {{"prescaler 0", 0, 8}, {"prescaler 1", 8, 8}, {"prescaler 2", 16, 8}, {"dead zone length", 24, 8}}};
constexpr std::array<Field, 7> kTcfg1Fields{{{"MUX0", 0, 4},
                                             {"MUX1", 4, 4},
                                             {"MUX2", 8, 4},
                                             {"MUX3", 12, 4},
                                             {"MUX4", 16, 4},
                                             {"MUX5", 20, 4},
                                             {"DMA mode", 24, 4}}};

// TCON: timer 0 in bits 4..0 (start, manual update, inverter, auto-reload,
// dead zone), timers 1 to 4 in four bits each from bit 8, timer 5 in bits
// 26..24 (start, manual update, auto-reload).
constexpr std::uint32_t kTconMask = 0x07FFFF1F;
// The output inverters act on the TOUT pins only, which are not modelled.
constexpr std::array<Field, 5> kTconFields{{{"timer 0 inverter", 2, 1},
                                            {"timer 1 inverter", 10, 1},
                                            {"timer 2 inverter", 14, 1},
                                            {"timer 3 inverter", 18, 1},
                                            {"timer 4 inverter", 22, 1}}};
constexpr std::uint32_t kTconInverters = 1u << 2 | 1u << 10 | 1u << 14 | 1u << 18 | 1u << 22;
constexpr std::uint32_t kDeadZone = 1u << 4;
// Bit number of each timer's start flag; manual update is one above it. Auto-reload is three
// above, but two above for timer 5, which has no inverter bit: 24 + 2 = bit 26.
constexpr int kTconBase[Pwm::kTimers] = {0, 8, 12, 16, 20, 24};

// A timer's counter is 16 bits wide.
constexpr std::uint32_t kCountMask = 0xFFFF;

constexpr std::array<Register, 20> kRegs{{
    {.offset = Pwm::TCFG0, .name = "TCFG0", .fields = kTcfg0Fields},
    {.offset = Pwm::TCFG1, .name = "TCFG1", .mask = 0x0FFFFFFF, .fields = kTcfg1Fields},
    {.offset = Pwm::TCON, .name = "TCON", .mask = kTconMask, .fields = kTconFields, .inert = kTconInverters},
    {.offset = Pwm::TCNTB0, .name = "TCNTB0", .mask = kCountMask},
    {.offset = Pwm::TCMPB0, .name = "TCMPB0", .mask = kCountMask, .inert = kCountMask},
    {.offset = Pwm::TCNTO0, .name = "TCNTO0", .access = kRO, .flags = kTimed},
    {.offset = Pwm::TCNTB1, .name = "TCNTB1", .mask = kCountMask},
    {.offset = Pwm::TCMPB1, .name = "TCMPB1", .mask = kCountMask, .inert = kCountMask},
    {.offset = Pwm::TCNTO1, .name = "TCNTO1", .access = kRO, .flags = kTimed},
    {.offset = Pwm::TCNTB2, .name = "TCNTB2", .mask = kCountMask},
    {.offset = Pwm::TCMPB2, .name = "TCMPB2", .mask = kCountMask, .inert = kCountMask},
    {.offset = Pwm::TCNTO2, .name = "TCNTO2", .access = kRO, .flags = kTimed},
    {.offset = Pwm::TCNTB3, .name = "TCNTB3", .mask = kCountMask},
    {.offset = Pwm::TCMPB3, .name = "TCMPB3", .mask = kCountMask, .inert = kCountMask},
    {.offset = Pwm::TCNTO3, .name = "TCNTO3", .access = kRO, .flags = kTimed},
    {.offset = Pwm::TCNTB4, .name = "TCNTB4", .mask = kCountMask},
    {.offset = Pwm::TCMPB4, .name = "TCMPB4", .mask = kCountMask, .inert = kCountMask},
    {.offset = Pwm::TCNTO4, .name = "TCNTO4", .access = kRO, .flags = kTimed},
    {.offset = Pwm::TCNTB5, .name = "TCNTB5", .mask = kCountMask},
    {.offset = Pwm::TCNTO5, .name = "TCNTO5", .access = kRO, .flags = kTimed},
}};

constexpr std::uint32_t kTcntb[Pwm::kTimers] = {Pwm::TCNTB0, Pwm::TCNTB1, Pwm::TCNTB2,
                                                Pwm::TCNTB3, Pwm::TCNTB4, Pwm::TCNTB5};
constexpr std::uint32_t kTcnto[Pwm::kTimers] = {Pwm::TCNTO0, Pwm::TCNTO1, Pwm::TCNTO2,
                                                Pwm::TCNTO3, Pwm::TCNTO4, Pwm::TCNTO5};

// The timer whose register is at `offset`, of those in `offsets`; -1 if none.
int timer_of(std::uint32_t offset, const std::uint32_t (&offsets)[Pwm::kTimers]) {
  for (int n = 0; n < Pwm::kTimers; ++n)
    if (offsets[n] == offset) return n;
  return -1;
}
}  // namespace

Pwm::Pwm(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates)
    : Device(ctx, "pwm", kRegs),
      mclk_(mclk),
      gates_(gates),
      events_{{Event("timer 0 underflow", [this](Time) { underflow(0); }),
               Event("timer 1 underflow", [this](Time) { underflow(1); }),
               Event("timer 2 underflow", [this](Time) { underflow(2); }),
               Event("timer 3 underflow", [this](Time) { underflow(3); }),
               Event("timer 4 underflow", [this](Time) { underflow(4); }),
               Event("timer 5 underflow", [this](Time) { underflow(5); })}} {
  // A new clock or gate: the count so far stays, the rest runs at the new rate.
  mclk_.connect([this](const std::uint64_t&) { update_all(); });
  // These callbacks and the events capture `this`, so the object must stay at its address for as
  // long as they can run.
  gates_.connect([this](const std::uint32_t&) { update_all(); });
  reset();
}

void Pwm::reset() {
  Device::reset();
  for (int n = 0; n < kTimers; ++n) {
    timers_[n] = Timer{};
    // An underflow left pending would pulse the interrupt line of a timer that has just been
    // stopped.
    sched().cancel(events_[n]);
  }
}

// Each timer's counter and its time base, its rate, and its next underflow.
void Pwm::serialize(StateArchive& a) {
  Device::serialize(a);
  for (Timer& t : timers_) {
    a(t.count, t.since, t.counting, t.reload, t.divisor, t.hz);
    // ticks_at() divides by the divisor and tick_time() by hz, so a loaded state that counts with
    // either at 0 must be refused.
    a.require(!t.counting || (t.divisor > 0 && t.hz > 0), "timer rate");
  }
  for (Event& e : events_) a.event(sched(), e);
}

std::uint32_t Pwm::tcntb(int n) const { return reg(kTcntb[n]); }
bool Pwm::started(int n) const { return reg(TCON) >> kTconBase[n] & 1; }
bool Pwm::manual_update(int n) const { return reg(TCON) >> (kTconBase[n] + 1) & 1; }
bool Pwm::auto_reload(int n) const { return reg(TCON) >> (kTconBase[n] + (n == 5 ? 2 : 3)) & 1; }

std::uint64_t Pwm::divisor(int n) const {
  // Neighbouring timers share a prescaler: n / 2 sends timers 4 and 5 to field 2. With prescaler
  // 24 and MUX code 1 the result is 25 * 4 = 100 mclk cycles per tick; codes 0 to 4 give dividers
  // 2 to 32.
  const std::uint64_t prescaler = kTcfg0Fields[n / 2].get(reg(TCFG0));
  const std::uint32_t mux = kTcfg1Fields[n].get(reg(TCFG1));
  if (mux > 4) return 0;  // TCLK / EXTCLK, or undefined
  return (prescaler + 1) * (2u << mux);
}

// Whole ticks since `t.since`; tick k falls at the first picosecond at or
// after k ticks of exact time, so that ticks_at(tick_time(k)) == k.
std::uint64_t Pwm::ticks_at(const Timer& t, Time at) const {
  if (at <= t.since) return 0;
  // 64 bits are too few: one second in picoseconds times 64 MHz is 6.4e19, above 2^64 (about
  // 1.8e19).
  const unsigned __int128 num = static_cast<unsigned __int128>(at - t.since) * t.hz;
  return static_cast<std::uint64_t>(num / (static_cast<unsigned __int128>(t.divisor) * kSecond));
}

Time Pwm::tick_time(const Timer& t, std::uint64_t k) const {
  // Rounds up. With hz = 3 and divisor 1, tick 1 falls at 333333333333.3 ps and is given as
  // ...334; at ...333 ticks_at() would still say 0, and the underflow event would find the counter
  // one short of its end.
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
  const std::uint32_t reload = tcntb(n);
  // With count 2 and TCNTBn 3, ticks 0 to 7 read 2, 1, 0, 3, 2, 1, 0, 3: tick 3 gives into = 0,
  // the freshly loaded value. The sum is 64 bits wide, and TCNTBn = 0 gives modulo 1, a counter
  // that stays at 0.
  const std::uint64_t into = (e - t.count - 1) % (static_cast<std::uint64_t>(reload) + 1);
  return reload - static_cast<std::uint32_t>(into);
}

void Pwm::sync(int n) {
  Timer& t = timers_[n];
  if (!t.counting) return;
  // The count is taken before the base moves, since count_at() depends on both. The base goes to
  // the latest tick boundary and not to now, so the part of a tick already elapsed still counts
  // towards the next one.
  const std::uint32_t c = count_at(n, now());
  t.since = tick_time(t, ticks_at(t, now()));
  t.count = c;
}

void Pwm::update(int n) {
  Timer& t = timers_[n];
  // Must come before any field changes: the ticks up to now belong to the old rate and the old
  // reload setting.
  sync(n);
  const bool clocked = gates_.get() & clk::kPwm;
  const std::uint64_t div = divisor(n);
  const std::uint64_t hz = mclk_.get();
  if (manual_update(n)) {
    t.count = tcntb(n);
    t.since = now();
  }
  if (started(n) && div == 0) unmodelled("external timer clocks (TCFG1 codes above 0100)");
  const bool counting = started(n) && !manual_update(n) && clocked && div != 0 && hz != 0;
  // Starting or changing rate begins a fresh tick at now. Otherwise the base stays: update_all()
  // passes through here for each timer on any TCON write, and a timer whose own settings did not
  // change must keep its phase.
  if (counting != t.counting || (counting && (div != t.divisor || hz != t.hz))) t.since = now();
  t.counting = counting;
  t.reload = auto_reload(n);
  t.divisor = div;
  t.hz = hz;
  schedule_underflow(n);
}

void Pwm::update_all() {
  for (int n = 0; n < kTimers; ++n) update(n);
}

void Pwm::schedule_underflow(int n) {
  Timer& t = timers_[n];
  sched().cancel(events_[n]);
  if (!t.counting) return;
  Time at;
  // From a count above 0 the underflow is that many ticks away. From 0 with auto-reload, one tick
  // loads TCNTBn and TCNTBn more run it down: 4 ticks for a value of 3, and one tick for a value
  // of 0.
  if (t.count > 0)
    at = tick_time(t, t.count);
  else if (t.reload)
    at = tick_time(t, static_cast<std::uint64_t>(tcntb(n)) + 1);
  else
    return;  // one-shot, run out: stays at 0
  sched().schedule(events_[n], std::max(at, now()));
}

void Pwm::underflow(int n) {
  // Brings the count to 0 and the base to this tick. Without it schedule_underflow() would work
  // from the old count and base and come up with the same moment again.
  sync(n);
  if (irq[n]) irq[n]->pulse();
  schedule_underflow(n);
}

bool Pwm::predict(std::uint32_t offset, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi) const {
  const int n = timer_of(offset, kTcnto);
  if (n < 0 || t2 < t1) return false;
  const Timer& t = timers_[n];
  const std::uint32_t v1 = count_at(n, t1), v2 = count_at(n, t2);
  // More ticks than the starting count means a reload in between, so the two end values are no
  // bounds: from 2 with TCNTBn 9, three ticks later the counter reads 9, yet it has been at 0. The
  // answer holds while no write or clock change falls in the interval.
  if (t.counting && t.reload && ticks_at(t, t2) - ticks_at(t, t1) > v1) {
    lo = 0;  // passes 0 and reloads in between
    hi = std::max(v1, tcntb(n));
    return true;
  }
  lo = std::min(v1, v2);
  hi = std::max(v1, v2);
  return true;
}

std::uint32_t Pwm::on_read(const Register& r) {
  const int n = timer_of(r.offset, kTcnto);
  return n >= 0 ? count_at(n, now()) & kCountMask : reg(r.offset);
}

// A count buffer change matters at the next reload: the counter is brought
// up to now under the old value first.
bool Pwm::before_write(const Register& r) {
  if (const int n = timer_of(r.offset, kTcntb); n >= 0) sync(n);
  return true;
}

void Pwm::on_write(const Register& r, std::uint32_t, std::uint32_t) {
  switch (r.offset) {
    case TCFG0: update_all(); return;
    case TCFG1:
      if (reg(TCFG1) >> 24) unmodelled("timer DMA requests (TCFG1 bits 27..24)");
      update_all();
      return;
    case TCON:
      if (reg(TCON) & kDeadZone) unmodelled("the dead zone (TCON bit 4)");
      update_all();
      return;
  }
  // The count was settled in before_write(). The new value moves the underflow when the counter
  // stands at 0 with auto-reload, as the load is still ahead; above 0 the due time comes out the
  // same.
  if (const int n = timer_of(r.offset, kTcntb); n >= 0) schedule_underflow(n);
}

}  // namespace s3cev40
