// Real-time clock (0x01D70000): RTCCON, RTCALM, ALMSEC..ALMYEAR, RTCRST,
// BCDSEC, BCDMIN, BCDHOUR, BCDDAY (day of the month, 0x7C), BCDDATE (day of
// the week, 0x80), BCDMON, BCDYEAR, TICNT.
//
// The clock runs from its own 32.768 kHz crystal, whatever mclk is: a divider
// gives 128 Hz for the tick and 1 Hz for the time counters. The counters are
// BCD and battery-backed: a reset of the chip or a power-on of the board keeps
// them; the board starts them at a given date and time. They are derived from
// virtual time when read (whole seconds elapsed since they were last brought
// up to date), with every carry of the chip: seconds, minutes, hours, day of
// the month (month lengths; leap years where the two-digit year is a multiple
// of 4), day of the week 1..7 (advancing with the day), month, year 99 -> 00.
// A counter at or beyond its last value (a minute written as 0x75, day 31 in
// February) goes back to its first value with a carry at its next step.
//
// RTCCON bit 0 gates the time and alarm registers: while it is clear, their
// reads give 0 and their writes are lost (reported once). The registers need
// the RTC's bus clock (CLKCON bit 11); timekeeping, tick and alarm do not.
// RTCCON bit 3 holds the divider in reset (counting and tick stop); when
// released, the divider restarts from 0 at that moment.
//
// TICNT bit 7 enables the tick interrupt, one every (count + 1) / 128 s; a
// write reloads the tick counter, so the first tick comes on the (count + 1)th
// 128 Hz edge after the write. The alarm (RTCALM bit 6 and at least one field
// enabled) requests its interrupt at each second whose enabled fields all
// equal the ALM registers.
//
// Out: the TICK and RTC (alarm) request lines, pulsed (the alarm's also wakes
// the chip from STOP: the board wires it to the clock block's wake-up).
// Caveats: RTCRST acts at the write that sets its bit 3 (seconds to 0, with a
// minute carry when they were at or over the 30/40/50 s boundary); CLKSEL and
// CNTSEL (RTCCON bits 1, 2: test modes) are reported, not modelled.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

// A calendar date and time (four-digit year), for starting the clock.
struct RtcDateTime {
  int year = 2000, mon = 1, mday = 1, hour = 0, min = 0, sec = 0;
  bool operator==(const RtcDateTime&) const = default;

  // Day of the week of the date, 1 (Sunday) to 7 (Saturday).
  int weekday() const;
  // "YYYY-MM-DD HH:MM:SS"; nullopt (and `error` set) if malformed or not a real date.
  static std::optional<RtcDateTime> parse(const std::string& text, std::string* error = nullptr);
  // The host's current local time.
  static RtcDateTime host_local();
  std::string to_string() const;
};

// Where the clock stands when a board is built, unless told otherwise:
// fixed, so that runs and tests repeat.
inline constexpr RtcDateTime kRtcDefaultStart{2000, 1, 1, 0, 0, 0};

class Rtc : public Device {
 public:
  // The time counters as the registers hold them (BCD).
  struct Bcd {
    std::uint8_t sec = 0, min = 0, hour = 0;
    std::uint8_t day = 1;   // BCDDAY: day of the month
    std::uint8_t date = 1;  // BCDDATE: day of the week
    std::uint8_t mon = 1, year = 0;
    bool operator==(const Bcd&) const = default;
  };

  static constexpr std::uint64_t kCrystalHz = 32768;
  static constexpr Time kTickUnit = kSecond / 128;  // 256 crystal periods, exact
  enum : std::uint32_t {
    RTCCON = 0x40,
    RTCALM = 0x50,
    ALMSEC = 0x54,
    ALMMIN = 0x58,
    ALMHOUR = 0x5C,
    ALMDAY = 0x60,
    ALMMON = 0x64,
    ALMYEAR = 0x68,
    RTCRST = 0x6C,
    BCDSEC = 0x70,
    BCDMIN = 0x74,
    BCDHOUR = 0x78,
    BCDDAY = 0x7C,
    BCDDATE = 0x80,
    BCDMON = 0x84,
    BCDYEAR = 0x88,
    TICNT = 0x8C
  };

  Rtc(Context& ctx, Signal<std::uint32_t>& gates, const RtcDateTime& start = kRtcDefaultStart);
  // Control, tick and alarm registers to their reset values; the counters keep
  // counting (battery). If virtual time restarted (board power-on), the
  // divider restarts with it.
  void reset() override;
  // The counters' time base (the divider's origin and the seconds seen),
  // the tick's schedule and both events.
  void serialize(StateArchive& a) override;

  // Host side: set the battery-backed clock, as if set before power-on.
  void set_datetime(const RtcDateTime& t);
  // The counters now.
  Bcd counters();
  // The counters now as a date (year 2000 + two digits); nullopt if they hold
  // something that is not a date and time.
  std::optional<RtcDateTime> datetime();

  Wire* tick_irq = nullptr;
  Wire* alarm_irq = nullptr;
  // When the latest tick was due (its request reaches the core at the next
  // block boundary, a little later).
  Time last_tick() const { return last_tick_; }

  // Advances a set of counters by `seconds` with the chip's carries.
  static void advance(Bcd& t, std::uint64_t seconds);

 private:
  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  // The counters' registers, as a set.
  Bcd bcd() const;
  void set_bcd(const Bcd& t);
  void sync();
  bool clocked() const;
  bool clock_off_access();
  bool held() const { return reg(RTCCON) & 0x8; }
  bool alarm_armed() const;
  bool gated(std::uint32_t offset, bool is_write);
  void schedule_tick();
  void schedule_alarm();
  void on_tick();
  void on_alarm();
  void round_reset();

  Signal<std::uint32_t>& gates_;
  Event tick_event_;
  Event alarm_event_;

  // The counters' registers hold their values as of `seen_` whole seconds
  // after the divider's origin `phase_`.
  Time phase_ = 0;
  std::uint64_t seen_ = 0;
  Time next_tick_ = 0;
  Time last_tick_ = 0;
};

}  // namespace s3cev40
