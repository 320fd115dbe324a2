#include "board/soc/rtc.hpp"

#include <cstdio>
#include <ctime>

#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
enum : std::uint32_t {
  RTCCON = 0x40, RTCALM = 0x50, ALMSEC = 0x54, ALMMIN = 0x58, ALMHOUR = 0x5C, ALMDAY = 0x60,
  ALMMON = 0x64, ALMYEAR = 0x68, RTCRST = 0x6C, BCDSEC = 0x70, BCDMIN = 0x74, BCDHOUR = 0x78,
  BCDDAY = 0x7C, BCDDATE = 0x80, BCDMON = 0x84, BCDYEAR = 0x88, TICNT = 0x8C
};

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
  return (b & 0xF) <= 9 && (b >> 4) <= 9 && bin(b) >= lo && bin(b) <= hi;
}

// One step of a BCD counter: at or beyond `last` it goes back to `first` and
// carries; otherwise the units count, carrying into the tens after 9.
bool step(std::uint8_t& v, std::uint8_t last, std::uint8_t first) {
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
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i])
      return fail("expected YYYY-MM-DD HH:MM:SS, got '" + text + "'");
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  RtcDateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  if (t.mon < 1 || t.mon > 12) return fail("no month " + std::to_string(t.mon) + " in '" + text + "'");
  if (t.mday < 1 || t.mday > static_cast<int>(gregorian_days(t.year, t.mon)))
    return fail("no day " + std::to_string(t.mday) + " in month " + std::to_string(t.mon) +
                " of " + std::to_string(t.year));
  if (t.hour > 23 || t.min > 59 || t.sec > 59) return fail("no such time of day in '" + text + "'");
  return t;
}

RtcDateTime RtcDateTime::host_local() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // A leap second (60) is held at 59.
  return RtcDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec > 59 ? 59 : tm.tm_sec};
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
    for (; seconds >= 86400; seconds -= 86400) next_day(t);
  }
}

// ---------------------------------------------------------------- the block

Rtc::Rtc(Context& ctx, Signal<std::uint32_t>& gates, const RtcDateTime& start)
    : Device(ctx, "rtc"), gates_(gates),
      tick_event_("rtc tick", [this](Time) { on_tick(); }),
      alarm_event_("rtc alarm", [this](Time) { on_alarm(); }) {
  phase_ = now();
  set_datetime(start);
  reset();
}

void Rtc::reset() {
  if (now() < phase_ + seen_ * kSecond || held()) {
    // Virtual time restarted (or the divider was held in reset): the
    // divider starts again from now.
    phase_ = now();
    seen_ = 0;
  } else {
    sync();
  }
  rtccon_ = 0;
  rtcalm_ = 0;
  rtcrst_ = 0;
  ticnt_ = 0;
  almsec_ = 0x00;
  almmin_ = 0x00;
  almhour_ = 0x00;
  almday_ = 0x01;
  almmon_ = 0x01;
  almyear_ = 0x00;
  sched().cancel(tick_event_);
  sched().cancel(alarm_event_);
}

const char* Rtc::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case RTCCON: return "RTCCON";
    case RTCALM: return "RTCALM";
    case ALMSEC: return "ALMSEC";
    case ALMMIN: return "ALMMIN";
    case ALMHOUR: return "ALMHOUR";
    case ALMDAY: return "ALMDAY";
    case ALMMON: return "ALMMON";
    case ALMYEAR: return "ALMYEAR";
    case RTCRST: return "RTCRST";
    case BCDSEC: return "BCDSEC";
    case BCDMIN: return "BCDMIN";
    case BCDHOUR: return "BCDHOUR";
    case BCDDAY: return "BCDDAY";
    case BCDDATE: return "BCDDATE";
    case BCDMON: return "BCDMON";
    case BCDYEAR: return "BCDYEAR";
    case TICNT: return "TICNT";
  }
  return nullptr;
}

bool Rtc::clocked() const { return gates_.get() & clk::kRtc; }

void Rtc::sync() {
  if (held()) return;
  const std::uint64_t n = (now() - phase_) / kSecond;
  if (n > seen_) {
    advance(bcd_, n - seen_);
    seen_ = n;
  }
}

// The time and alarm registers answer only while RTCCON bit 0 is set.
bool Rtc::gated(std::uint32_t offset, bool is_write) {
  if (rtccon_ & kRtcEn) return false;
  ctx_.diag.warn_once(std::string("rtc/gated/") + (is_write ? "w" : "r"),
                      std::string("rtc: ") + (is_write ? "write to " : "read of ") +
                          reg_name(offset) + " while RTCCON bit 0 is clear: " +
                          (is_write ? "ignored" : "reads 0") + " (pc " +
                          hex_addr(ctx_.diag.current_pc()) + ")");
  return true;
}

std::uint32_t Rtc::read(std::uint32_t offset, unsigned) {
  if (!reg_name(offset)) {
    bad_offset(offset, false);
    return 0;
  }
  if (!clocked()) {
    ctx_.diag.warn_once("rtc/clock-off", "rtc: register access with the RTC clock off (CLKCON "
                                         "bit 11): reads 0, writes ignored (pc " +
                                             hex_addr(ctx_.diag.current_pc()) + ")");
    return 0;
  }
  switch (offset) {
    case RTCCON: return rtccon_;
    case RTCALM: return rtcalm_;
    case RTCRST: return rtcrst_;
    case TICNT: return ticnt_;
  }
  if (gated(offset, false)) return 0;
  sync();
  switch (offset) {
    case ALMSEC: return almsec_;
    case ALMMIN: return almmin_;
    case ALMHOUR: return almhour_;
    case ALMDAY: return almday_;
    case ALMMON: return almmon_;
    case ALMYEAR: return almyear_;
    case BCDSEC: return bcd_.sec;
    case BCDMIN: return bcd_.min;
    case BCDHOUR: return bcd_.hour;
    case BCDDAY: return bcd_.day;
    case BCDDATE: return bcd_.date;
    case BCDMON: return bcd_.mon;
    case BCDYEAR: return bcd_.year;
  }
  return 0;
}

void Rtc::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  if (!reg_name(offset)) {
    bad_offset(offset, true);
    return;
  }
  if (!clocked()) {
    ctx_.diag.warn_once("rtc/clock-off", "rtc: register access with the RTC clock off (CLKCON "
                                         "bit 11): reads 0, writes ignored (pc " +
                                             hex_addr(ctx_.diag.current_pc()) + ")");
    return;
  }
  const auto b = static_cast<std::uint8_t>(value);
  switch (offset) {
    case RTCCON: {
      sync();
      const bool was_held = held();
      rtccon_ = value & 0xF;
      if (value & (kClkSel | kCntSel)) unmodelled("RTCCON test modes (CLKSEL, CNTSEL)");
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
    case RTCALM:
      sync();
      rtcalm_ = value & 0x7F;
      schedule_alarm();
      return;
    case RTCRST:
      rtcrst_ = value & 0xF;
      if (value & kSrstEn) round_reset();
      return;
    case TICNT:
      ticnt_ = value & 0xFF;
      schedule_tick();
      return;
  }
  if (gated(offset, true)) return;
  sync();
  switch (offset) {
    case ALMSEC: almsec_ = b & 0x7F; return;
    case ALMMIN: almmin_ = b & 0x7F; return;
    case ALMHOUR: almhour_ = b & 0x3F; return;
    case ALMDAY: almday_ = b & 0x3F; return;
    case ALMMON: almmon_ = b & 0x1F; return;
    case ALMYEAR: almyear_ = b; return;
    case BCDSEC: bcd_.sec = b & 0x7F; return;
    case BCDMIN: bcd_.min = b & 0x7F; return;
    case BCDHOUR: bcd_.hour = b & 0x3F; return;
    case BCDDAY: bcd_.day = b & 0x3F; return;
    case BCDDATE: bcd_.date = b & 0x07; return;
    case BCDMON: bcd_.mon = b & 0x1F; return;
    case BCDYEAR: bcd_.year = b; return;
  }
}

void Rtc::round_reset() {
  sync();
  const unsigned boundary = rtcrst_ & 7;
  const bool carry = boundary >= 3 && boundary <= 5 && valid(bcd_.sec, 0, 59) &&
                     bin(bcd_.sec) >= boundary * 10;
  bcd_.sec = 0;
  if (carry) next_minute(bcd_);
}

// ---------------------------------------------------------------- tick and alarm

void Rtc::schedule_tick() {
  sched().cancel(tick_event_);
  if (!(ticnt_ & kTickEn) || held()) return;
  // The tick counter is loaded now and counts 128 Hz edges of the divider.
  const std::uint64_t next_edge = (now() - phase_) / kTickUnit + 1;
  next_tick_ = phase_ + (next_edge + (ticnt_ & 0x7F)) * kTickUnit;
  sched().schedule(tick_event_, next_tick_);
}

void Rtc::on_tick() {
  last_tick_ = next_tick_;
  if (tick_irq) tick_irq->pulse();
  next_tick_ += ((ticnt_ & 0x7F) + 1) * kTickUnit;
  sched().schedule(tick_event_, next_tick_);
}

void Rtc::schedule_alarm() {
  sched().cancel(alarm_event_);
  if (!alarm_armed()) return;
  const std::uint64_t next_second = (now() - phase_) / kSecond + 1;
  sched().schedule(alarm_event_, phase_ + next_second * kSecond);
}

void Rtc::on_alarm() {
  sync();
  const std::uint32_t en = rtcalm_;
  const bool match = (!(en & kSecEn) || almsec_ == bcd_.sec) &&
                     (!(en & kMinEn) || almmin_ == bcd_.min) &&
                     (!(en & kHourEn) || almhour_ == bcd_.hour) &&
                     (!(en & kDayEn) || almday_ == bcd_.day) &&
                     (!(en & kMonEn) || almmon_ == bcd_.mon) &&
                     (!(en & kYearEn) || almyear_ == bcd_.year);
  if (match && alarm_irq) alarm_irq->pulse();
  schedule_alarm();
}

// ---------------------------------------------------------------- host side

void Rtc::set_datetime(const RtcDateTime& t) {
  sync();
  const int y = ((t.year % 100) + 100) % 100;
  bcd_ = Bcd{to_bcd(static_cast<unsigned>(t.sec)),  to_bcd(static_cast<unsigned>(t.min)),
             to_bcd(static_cast<unsigned>(t.hour)), to_bcd(static_cast<unsigned>(t.mday)),
             static_cast<std::uint8_t>(t.weekday()), to_bcd(static_cast<unsigned>(t.mon)),
             to_bcd(static_cast<unsigned>(y))};
}

Rtc::Bcd Rtc::counters() {
  sync();
  return bcd_;
}

std::optional<RtcDateTime> Rtc::datetime() {
  const Bcd b = counters();
  if (!valid(b.sec, 0, 59) || !valid(b.min, 0, 59) || !valid(b.hour, 0, 23) ||
      !valid(b.mon, 1, 12) || !valid(b.year, 0, 99) ||
      !valid(b.day, 1, days_in_month(bin(b.mon), bin(b.year))))
    return std::nullopt;
  return RtcDateTime{2000 + static_cast<int>(bin(b.year)), static_cast<int>(bin(b.mon)),
                     static_cast<int>(bin(b.day)),         static_cast<int>(bin(b.hour)),
                     static_cast<int>(bin(b.min)),         static_cast<int>(bin(b.sec))};
}

}  // namespace s3cev40
