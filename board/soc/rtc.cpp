/*
 * Keeps the time of day as BCD bytes in the registers and brings them up to date on demand: sync()
 * adds the whole seconds that have passed since the divider's origin and are not yet counted. Code
 * that reads or changes the counters, or stops the divider, has to call sync() first, or seconds
 * are lost or added to the wrong value. Tick and alarm are separate events placed on the same
 * divider's edges; writes to their control registers place them again. Host dates are checked and
 * converted to BCD at the edge of the class.
 */
#include "board/soc/rtc.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "board/base/state.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
// Byte registers (in the low lane of their word). The time counters are
// battery-backed: a reset keeps them.
constexpr std::uint8_t kAny = Register::kAnySize, kKept = Register::kKept;
// The masks limit bits, not values: seconds can be written as 0x7F, so the counting code has to
// cope with bytes that are no valid BCD time.
constexpr std::array<Register, 17> kRegs{{
    {.offset = Rtc::RTCCON, .name = "RTCCON", .mask = 0xF, .sizes = kAny},
    {.offset = Rtc::RTCALM, .name = "RTCALM", .mask = 0x7F, .sizes = kAny},
    {.offset = Rtc::ALMSEC, .name = "ALMSEC", .mask = 0x7F, .sizes = kAny},
    {.offset = Rtc::ALMMIN, .name = "ALMMIN", .mask = 0x7F, .sizes = kAny},
    {.offset = Rtc::ALMHOUR, .name = "ALMHOUR", .mask = 0x3F, .sizes = kAny},
    {.offset = Rtc::ALMDAY, .name = "ALMDAY", .reset = 0x01, .mask = 0x3F, .sizes = kAny},
    {.offset = Rtc::ALMMON, .name = "ALMMON", .reset = 0x01, .mask = 0x1F, .sizes = kAny},
    {.offset = Rtc::ALMYEAR, .name = "ALMYEAR", .mask = 0xFF, .sizes = kAny},
    {.offset = Rtc::RTCRST, .name = "RTCRST", .mask = 0xF, .sizes = kAny},
    {.offset = Rtc::BCDSEC, .name = "BCDSEC", .mask = 0x7F, .sizes = kAny, .flags = kKept},
    {.offset = Rtc::BCDMIN, .name = "BCDMIN", .mask = 0x7F, .sizes = kAny, .flags = kKept},
    {.offset = Rtc::BCDHOUR, .name = "BCDHOUR", .mask = 0x3F, .sizes = kAny, .flags = kKept},
    {.offset = Rtc::BCDDAY, .name = "BCDDAY", .reset = 0x01, .mask = 0x3F, .sizes = kAny, .flags = kKept},
    {.offset = Rtc::BCDDATE, .name = "BCDDATE", .reset = 0x01, .mask = 0x07, .sizes = kAny, .flags = kKept},
    {.offset = Rtc::BCDMON, .name = "BCDMON", .reset = 0x01, .mask = 0x1F, .sizes = kAny, .flags = kKept},
    {.offset = Rtc::BCDYEAR, .name = "BCDYEAR", .mask = 0xFF, .sizes = kAny, .flags = kKept},
    {.offset = Rtc::TICNT, .name = "TICNT", .mask = 0xFF, .sizes = kAny},
}};

// RTCCON
constexpr std::uint32_t kRtcEn = 1u << 0, kClkSel = 1u << 1, kCntSel = 1u << 2, kClkRst = 1u << 3;
// RTCALM
constexpr std::uint32_t kAlmEn = 1u << 6, kYearEn = 1u << 5, kMonEn = 1u << 4, kDayEn = 1u << 3,
                        kHourEn = 1u << 2, kMinEn = 1u << 1, kSecEn = 1u << 0;
// RTCRST
constexpr std::uint32_t kSrstEn = 1u << 3;
// TICNT
constexpr std::uint32_t kTickEn = 1u << 7;

unsigned bin(std::uint8_t b) { return (b >> 4) * 10u + (b & 0xFu); }
std::uint8_t to_bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }
bool valid(std::uint8_t b, unsigned lo, unsigned hi) {
  // Both digits are checked on their own because bin() accepts any nibble: 0x1F would give 25 and
  // pass as a number of seconds.
  return (b & 0xF) <= 9 && (b >> 4) <= 9 && bin(b) >= lo && bin(b) <= hi;
}

// One step of a BCD counter: at or beyond `last` it goes back to `first` and
// carries; otherwise the units count, carrying into the tens after 9.
bool step(std::uint8_t& v, std::uint8_t last, std::uint8_t first) {
  // Comparing the raw bytes works because BCD keeps numeric order. With last = 0x59, 0x09 becomes
  // 0x10, and 0x59 or 0x75 becomes `first` with a carry.
  if (v >= last) {
    v = first;
    return true;
  }
  v = (v & 0xF) >= 9 ? static_cast<std::uint8_t>((v & 0xF0) + 0x10) : static_cast<std::uint8_t>(v + 1);
  return false;
}

bool leap(unsigned year2) { return year2 % 4 == 0; }

unsigned days_in_month(unsigned mon, unsigned year2) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month can come straight from a register and hold 0 or 13; 31 days is the answer then, and
  // the table is not indexed out of range.
  if (mon < 1 || mon > 12) return 31;
  return mon == 2 && leap(year2) ? 29 : kDays[mon - 1];
}

// Four-digit years: the Gregorian rule.
unsigned gregorian_days(int year, int mon) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return mon == 2 && leap ? 29 : kDays[mon - 1];
}

void next_day(Rtc::Bcd& t) {
  step(t.date, 0x07, 0x01);
  // The month's length is taken before the month can step. Each carry leads to the next counter,
  // so 31 December of year 99 becomes 1 January of year 00. The weekday above runs by itself and
  // its carry is dropped.
  const std::uint8_t last = to_bcd(days_in_month(bin(t.mon), bin(t.year)));
  if (step(t.day, last, 0x01) && step(t.mon, 0x12, 0x01)) step(t.year, 0x99, 0x00);
}

void next_minute(Rtc::Bcd& t) {
  if (step(t.min, 0x59, 0x00) && step(t.hour, 0x23, 0x00)) next_day(t);
}

}  // namespace

// ---------------------------------------------------------------- dates

int RtcDateTime::weekday() const {
  static constexpr int kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the previous year, which puts the leap day at the end of the
  // counted year. For 2000-01-01, y is 1999 and the sum 1999 + 499 - 19 + 4 + 0 + 1 = 2484 leaves
  // 6, so the result is 7, Saturday. The month must be 1 to 12, as it indexes the table.
  const int y = mon < 3 ? year - 1 : year;
  const int sunday0 = (y + y / 4 - y / 100 + y / 400 + kOffset[mon - 1] + mday) % 7;
  return sunday0 + 1;
}

std::optional<RtcDateTime> RtcDateTime::parse(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<RtcDateTime> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Exactly "DDDD-DD-DD DD:DD:DD".
  static constexpr char kShape[] = "0000-00-00 00:00:00";
  if (text.size() != sizeof kShape - 1) return fail("expected YYYY-MM-DD HH:MM:SS, got '" + text + "'");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A '0' in the shape stands for any digit; the other characters must match exactly. After this
    // loop num() can subtract '0' without checking, and no field can be negative.
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i])
      return fail("expected YYYY-MM-DD HH:MM:SS, got '" + text + "'");
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  RtcDateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  // The month has to be checked before the day, since gregorian_days() uses it as an index without
  // a check of its own.
  if (t.mon < 1 || t.mon > 12) return fail("no month " + std::to_string(t.mon) + " in '" + text + "'");
  if (t.mday < 1 || t.mday > static_cast<int>(gregorian_days(t.year, t.mon)))
    return fail("no day " + std::to_string(t.mday) + " in month " + std::to_string(t.mon) + " of " +
                std::to_string(t.year));
  if (t.hour > 23 || t.min > 59 || t.sec > 59) return fail("no such time of day in '" + text + "'");
  return t;
}

RtcDateTime RtcDateTime::host_local() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // A leap second (60) is held at 59.
  return RtcDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec > 59 ? 59 : tm.tm_sec};
}

std::string RtcDateTime::to_string() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, mon, mday, hour, min, sec);
  return buf;
}

// ---------------------------------------------------------------- counting

void Rtc::advance(Bcd& t, std::uint64_t seconds) {
  while (seconds) {
    if (!valid(t.sec, 0, 59) || !valid(t.min, 0, 59) || !valid(t.hour, 0, 23)) {
      // Out-of-range time of day: step by step until it is a time again.
      if (step(t.sec, 0x59, 0x00)) next_minute(t);
      --seconds;
      continue;
    }
    const std::uint64_t of_day = bin(t.sec) + 60u * bin(t.min) + 3600u * bin(t.hour);
    // Jumps by whole parts of a day. 23:59:50 plus 15 s has 10 s to midnight: the date steps once,
    // 5 s remain, and the next pass sets 00:00:05. Exactly 10 s ends at 00:00:00 of the new day.
    const std::uint64_t to_midnight = 86400 - of_day;
    if (seconds < to_midnight) {
      const std::uint64_t s = of_day + seconds;
      t.sec = to_bcd(static_cast<unsigned>(s % 60));
      t.min = to_bcd(static_cast<unsigned>(s / 60 % 60));
      t.hour = to_bcd(static_cast<unsigned>(s / 3600));
      return;
    }
    seconds -= to_midnight;
    t.sec = t.min = t.hour = 0;
    next_day(t);
    // Days are stepped singly so that month lengths, leap years and out-of-range dates all follow
    // next_day().
    for (; seconds >= 86400; seconds -= 86400) next_day(t);
  }
}

// ---------------------------------------------------------------- the block

Rtc::Rtc(Context& ctx, Signal<std::uint32_t>& gates, const RtcDateTime& start)
    : Device(ctx, "rtc", kRegs),
      gates_(gates),
      tick_event_("rtc tick", [this](Time) { on_tick(); }),
      alarm_event_("rtc alarm", [this](Time) { on_alarm(); }) {
  // The origin is set first because set_datetime() calls sync(), which counts from it. The reset
  // that follows leaves the date in place, as the counter registers are flagged kKept.
  phase_ = now();
  set_datetime(start);
  reset();
}

void Rtc::reset() {
  // Tested before Device::reset(), which changes the RTCCON bit that held() reads. Time earlier
  // than the seconds already counted can only mean that virtual time went back.
  if (now() < phase_ + seen_ * kSecond || held()) {
    // Virtual time restarted (or the divider was held in reset): the
    // divider starts again from now.
    phase_ = now();
    seen_ = 0;
  } else {
    sync();
  }
  Device::reset();
  sched().cancel(tick_event_);
  sched().cancel(alarm_event_);
}

void Rtc::serialize(StateArchive& a) {
  Device::serialize(a);
  a(phase_, seen_, next_tick_, last_tick_);
  a.event(sched(), tick_event_);
  // on_tick() derives each later tick from next_tick_, so a value far behind now would put those
  // in the past as well. One second is the longest tick period, 128 units.
  a.require(!tick_event_.pending() || next_tick_ + kSecond >= now(), "tick time");
  a.event(sched(), alarm_event_);
}

Rtc::Bcd Rtc::bcd() const {
  auto b = [this](std::uint32_t offset) { return static_cast<std::uint8_t>(reg(offset)); };
  return Bcd{b(BCDSEC), b(BCDMIN), b(BCDHOUR), b(BCDDAY), b(BCDDATE), b(BCDMON), b(BCDYEAR)};
}

void Rtc::set_bcd(const Bcd& t) {
  reg(BCDSEC) = t.sec;
  reg(BCDMIN) = t.min;
  reg(BCDHOUR) = t.hour;
  reg(BCDDAY) = t.day;
  reg(BCDDATE) = t.date;
  reg(BCDMON) = t.mon;
  reg(BCDYEAR) = t.year;
}

bool Rtc::clocked() const { return gates_.get() & clk::kRtc; }

// The alarm is on with at least one of its fields enabled.
bool Rtc::alarm_armed() const {
  const std::uint32_t rtcalm = reg(RTCALM);
  return (rtcalm & kAlmEn) && (rtcalm & 0x3F) && !held();
}

void Rtc::sync() {
  if (held()) return;
  // The origin stays put, so the fraction of a second is kept: with 3 seconds seen and 5.7 s since
  // the origin, n is 5, two seconds are added and 0.7 s carries on.
  const std::uint64_t n = (now() - phase_) / kSecond;
  if (n > seen_) {
    Bcd t = bcd();
    advance(t, n - seen_);
    set_bcd(t);
    seen_ = n;
  }
}

// The registers need the RTC's bus clock: without it, reads give 0 and writes are lost.
bool Rtc::clock_off_access() {
  if (clocked()) return false;
  ctx_.diag.warn_once("rtc/clock-off",
                      "rtc: register access with the RTC clock off (CLKCON "
                      "bit 11): reads 0, writes ignored (pc " +
                          hex_addr(ctx_.diag.current_pc()) + ")");
  return true;
}

// The time and alarm registers answer only while RTCCON bit 0 is set.
bool Rtc::gated(std::uint32_t offset, bool is_write) {
  if (reg(RTCCON) & kRtcEn) return false;
  ctx_.diag.warn_once(std::string("rtc/gated/") + (is_write ? "w" : "r"),
                      std::string("rtc: ") + (is_write ? "write to " : "read of ") + reg_name(offset) +
                          " while RTCCON bit 0 is clear: " + (is_write ? "ignored" : "reads 0") + " (pc " +
                          hex_addr(ctx_.diag.current_pc()) + ")");
  return true;
}

std::uint32_t Rtc::on_read(const Register& r) {
  if (clock_off_access()) return 0;
  // These four answer whatever RTCCON bit 0 says; the gate applies to the time and alarm registers
  // below.
  switch (r.offset) {
    case RTCCON:
    case RTCALM:
    case RTCRST:
    case TICNT: return reg(r.offset);
  }
  if (gated(r.offset, false)) return 0;
  sync();
  return reg(r.offset);
}

bool Rtc::before_write(const Register& r) {
  if (clock_off_access()) return false;
  switch (r.offset) {
    case RTCCON:
    // The seconds up to now must be counted before the write lands: once bit 3 of RTCCON is set,
    // sync() returns at once and they would be lost. RTCCON passes without the gate check, as its
    // bit 0 is the gate.
    case RTCALM: sync(); return true;
    case RTCRST:
    case TICNT: return true;
  }
  if (gated(r.offset, true)) return false;
  // Without this, seconds that passed before the write would later be added to the newly written
  // value.
  sync();
  return true;
}

void Rtc::on_write(const Register& r, std::uint32_t old, std::uint32_t value) {
  switch (r.offset) {
    case RTCCON: {
      if (value & (kClkSel | kCntSel)) unmodelled("RTCCON test modes (CLKSEL, CNTSEL)");
      const bool was_held = old & kClkRst;
      // `old` holds the state before the write, held() the one after it. Only a change of bit 3
      // places the events again, so switching the register gate leaves a running tick alone. When
      // the divider is being stopped, both schedule calls just cancel.
      if (was_held != held()) {
        if (was_held) {
          phase_ = now();  // the divider restarts from 0
          seen_ = 0;
        }
        schedule_tick();
        schedule_alarm();
      }
      return;
    }
    case RTCALM: schedule_alarm(); return;
    case RTCRST:
      if (value & kSrstEn) round_reset();
      return;
    case TICNT: schedule_tick(); return;
  }
}

void Rtc::round_reset() {
  sync();
  const unsigned boundary = reg(RTCRST) & 7;
  const std::uint8_t sec = static_cast<std::uint8_t>(reg(BCDSEC));
  // The low three bits of RTCRST give the boundary in tens of seconds. With 3, a clock at 35 s
  // goes to 0 and carries a minute, one at 25 s goes to 0 without a carry. Values outside 3 to 5
  // clear the seconds and never carry.
  const bool carry = boundary >= 3 && boundary <= 5 && valid(sec, 0, 59) && bin(sec) >= boundary * 10;
  reg(BCDSEC) = 0;
  if (carry) {
    // Read back after the seconds were cleared, so that set_bcd() does not restore them.
    Bcd t = bcd();
    next_minute(t);
    set_bcd(t);
  }
}

// ---------------------------------------------------------------- tick and alarm

void Rtc::schedule_tick() {
  sched().cancel(tick_event_);
  const std::uint32_t ticnt = reg(TICNT);
  if (!(ticnt & kTickEn) || held()) return;
  // The tick counter is loaded now and counts 128 Hz edges of the divider.
  const std::uint64_t next_edge = (now() - phase_) / kTickUnit + 1;
  next_tick_ = phase_ + (next_edge + (ticnt & 0x7F)) * kTickUnit;
  sched().schedule(tick_event_, next_tick_);
}

void Rtc::on_tick() {
  last_tick_ = next_tick_;
  if (tick_irq) tick_irq->pulse();
  // Added to the due time and not to now, so a late event does not shift the ticks after it. The
  // enable bit needs no test here: a TICNT write or a divider stop cancels the event.
  next_tick_ += ((reg(TICNT) & 0x7F) + 1) * kTickUnit;
  sched().schedule(tick_event_, next_tick_);
}

void Rtc::schedule_alarm() {
  sched().cancel(alarm_event_);
  if (!alarm_armed()) return;
  // Strictly after now, so that the call from on_alarm() moves on to the following second and does
  // not repeat this one.
  const std::uint64_t next_second = (now() - phase_) / kSecond + 1;
  sched().schedule(alarm_event_, phase_ + next_second * kSecond);
}

void Rtc::on_alarm() {
  // The event falls on a second's edge; the counters must take that second in before they are
  // compared.
  sync();
  const std::uint32_t en = reg(RTCALM);
  auto same = [this](std::uint32_t alm, std::uint32_t bcd) { return reg(alm) == reg(bcd); };
  // A field that is not enabled counts as equal. The comparison runs at each second while the
  // alarm is armed, so writes to the ALM registers need no rescheduling.
  const bool match = (!(en & kSecEn) || same(ALMSEC, BCDSEC)) && (!(en & kMinEn) || same(ALMMIN, BCDMIN)) &&
                     (!(en & kHourEn) || same(ALMHOUR, BCDHOUR)) &&
                     (!(en & kDayEn) || same(ALMDAY, BCDDAY)) && (!(en & kMonEn) || same(ALMMON, BCDMON)) &&
                     (!(en & kYearEn) || same(ALMYEAR, BCDYEAR));
  if (match && alarm_irq) alarm_irq->pulse();
  schedule_alarm();
}

// ---------------------------------------------------------------- host side

void Rtc::set_datetime(const RtcDateTime& t) {
  // Marks the seconds up to now as seen, so they are not added to the new time later. The
  // divider's origin stays as it is.
  sync();
  const int y = ((t.year % 100) + 100) % 100;
  set_bcd(Bcd{to_bcd(static_cast<unsigned>(t.sec)), to_bcd(static_cast<unsigned>(t.min)),
              to_bcd(static_cast<unsigned>(t.hour)), to_bcd(static_cast<unsigned>(t.mday)),
              static_cast<std::uint8_t>(t.weekday()), to_bcd(static_cast<unsigned>(t.mon)),
              to_bcd(static_cast<unsigned>(y))});
}

Rtc::Bcd Rtc::counters() {
  sync();
  return bcd();
}

std::optional<RtcDateTime> Rtc::datetime() {
  const Bcd b = counters();
  // The byte checks come before any conversion, with the month and year ahead of the day, whose
  // limit depends on them. The weekday counter is not compared with the date.
  if (!valid(b.sec, 0, 59) || !valid(b.min, 0, 59) || !valid(b.hour, 0, 23) || !valid(b.mon, 1, 12) ||
      !valid(b.year, 0, 99) || !valid(b.day, 1, days_in_month(bin(b.mon), bin(b.year))))
    return std::nullopt;
  return RtcDateTime{2000 + static_cast<int>(bin(b.year)), static_cast<int>(bin(b.mon)),
                     static_cast<int>(bin(b.day)),         static_cast<int>(bin(b.hour)),
                     static_cast<int>(bin(b.min)),         static_cast<int>(bin(b.sec))};
}

}  // namespace s3cev40
