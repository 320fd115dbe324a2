// The real-time clock and the LEDs at register level, without firmware: the
// BCD counters and their carries, access gating, tick and alarm interrupts,
// the round reset and the divider reset, the battery-backed start date, and
// the LED state derived from port B.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/devices/leds.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/rtc.hpp"

namespace s3cev40 {
namespace {

// Offsets from the start of the block, for a device driven directly. On the board the same
// registers lie at 0x01D70000 plus these.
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

using Bcd = Rtc::Bcd;

// An RTC alone, with its request lines counted.
class RtcRig {
 public:
  // The clock gets pointers to the rig's own wires and the callbacks capture `this`, so a rig must
  // not be copied or moved.
  explicit RtcRig(const RtcDateTime& start = kRtcDefaultStart) : rtc(ctx, gates, start) {
    diag.sink = [this](const std::string& w) { warnings.push_back(w); };
    rtc.tick_irq = &tick;
    rtc.alarm_irq = &alarm;
    // Only the rising edge is recorded, with its virtual time; the line going low again adds
    // nothing.
    tick.connect([this](bool up) {
      if (up) ticks.push_back(sched.now());
    });
    alarm.connect([this](bool up) {
      if (up) alarms.push_back(sched.now());
    });
  }

  std::uint32_t rd(std::uint32_t off) { return rtc.read(off, 4); }
  void wr(std::uint32_t off, std::uint32_t v) { rtc.write(off, v, 4); }
  // Sets the counters through the registers, as a driver does.
  void put(const Bcd& t) {
    // Access has to be open for the counters to take the writes. Virtual time stands still during
    // them, so no carry can fall between two fields.
    wr(RTCCON, 1);
    wr(BCDYEAR, t.year);
    wr(BCDMON, t.mon);
    wr(BCDDAY, t.day);
    wr(BCDDATE, t.date);
    wr(BCDHOUR, t.hour);
    wr(BCDMIN, t.min);
    wr(BCDSEC, t.sec);
    // Writes the whole register, so this closes access and also releases a divider held in reset
    // through bit 3. get() does the same.
    wr(RTCCON, 0);
  }
  Bcd get() {
    wr(RTCCON, 1);
    // The order is that of Bcd: seconds, minutes, hours, day of the month, weekday, month, year.
    // BCDDAY is the day of the month and BCDDATE the weekday.
    Bcd t{static_cast<std::uint8_t>(rd(BCDSEC)),  static_cast<std::uint8_t>(rd(BCDMIN)),
          static_cast<std::uint8_t>(rd(BCDHOUR)), static_cast<std::uint8_t>(rd(BCDDAY)),
          static_cast<std::uint8_t>(rd(BCDDATE)), static_cast<std::uint8_t>(rd(BCDMON)),
          static_cast<std::uint8_t>(rd(BCDYEAR))};
    wr(RTCCON, 0);
    return t;
  }
  // Moves virtual time to `t`, firing every event at its own due time.
  void run_to(Time t) { sched.run_to(t); }

  // The clock is built from ctx and gates, so these must stay above it in the class.
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  // The clock gates with the RTC's own bit on; a test clears that bit to cut the block off from
  // the bus.
  Signal<std::uint32_t> gates{0x7FF8};
  Wire tick, alarm;
  Rtc rtc;
  std::vector<Time> ticks, alarms;
  std::vector<std::string> warnings;
};

// BCD digits print correctly as hexadecimal: 0x59 becomes "59". Comparing the text makes a failed
// check show both dates in readable form.
std::string show(const Bcd& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02X-%02X-%02X (w%X) %02X:%02X:%02X", t.year, t.mon, t.day, t.date, t.hour,
                t.min, t.sec);
  return buf;
}

// ---------------------------------------------------------------- counting

struct CountCase {
  const char* what;
  Bcd start;  // sec, min, hour, day, date (weekday), mon, year
  // Time that passes after the counters are set at virtual time 0.
  std::uint64_t seconds;
  Bcd expected;
};

// Each carry is tried by starting one second before it. Longer runs check the weekday as well:
// 36525 days is 5217 weeks and 6 days, so a century that starts on weekday 7 ends on weekday 6.
TEST(RtcCounters, CountWithEveryCarryOfTheCalendar) {
  static const std::vector<CountCase> kCases = {
      {"a second", {0x00, 0x00, 0x00, 0x01, 3, 0x01, 0x13}, 1, {0x01, 0x00, 0x00, 0x01, 3, 0x01, 0x13}},
      {"units into tens",
       {0x09, 0x19, 0x09, 0x09, 3, 0x09, 0x13},
       1,
       {0x10, 0x19, 0x09, 0x09, 3, 0x09, 0x13}},
      {"minute carry", {0x59, 0x00, 0x10, 0x01, 3, 0x01, 0x13}, 1, {0x00, 0x01, 0x10, 0x01, 3, 0x01, 0x13}},
      {"hour carry", {0x59, 0x59, 0x09, 0x01, 3, 0x01, 0x13}, 1, {0x00, 0x00, 0x10, 0x01, 3, 0x01, 0x13}},
      {"midnight", {0x59, 0x59, 0x23, 0x15, 5, 0x06, 0x22}, 1, {0x00, 0x00, 0x00, 0x16, 6, 0x06, 0x22}},
      {"a day", {0x00, 0x00, 0x00, 0x01, 3, 0x01, 0x13}, 86400, {0x00, 0x00, 0x00, 0x02, 4, 0x01, 0x13}},
      {"a day and a bit",
       {0x30, 0x45, 0x12, 0x01, 3, 0x01, 0x13},
       86400 + 3600 + 61,
       {0x31, 0x46, 0x13, 0x02, 4, 0x01, 0x13}},
      {"weekday 7 to 1", {0x59, 0x59, 0x23, 0x05, 7, 0x01, 0x13}, 1, {0x00, 0x00, 0x00, 0x06, 1, 0x01, 0x13}},
      {"31 January", {0x59, 0x59, 0x23, 0x31, 5, 0x01, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 6, 0x02, 0x13}},
      {"30 April", {0x59, 0x59, 0x23, 0x30, 3, 0x04, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 4, 0x05, 0x13}},
      {"30 September", {0x59, 0x59, 0x23, 0x30, 2, 0x09, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 3, 0x10, 0x13}},
      {"31 October", {0x59, 0x59, 0x23, 0x31, 5, 0x10, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 6, 0x11, 0x13}},
      {"30 April is not 31",
       {0x59, 0x59, 0x23, 0x29, 2, 0x04, 0x13},
       1,
       {0x00, 0x00, 0x00, 0x30, 3, 0x04, 0x13}},
      {"28 February, leap year",
       {0x59, 0x59, 0x23, 0x28, 4, 0x02, 0x24},
       1,
       {0x00, 0x00, 0x00, 0x29, 5, 0x02, 0x24}},
      {"29 February, leap year",
       {0x59, 0x59, 0x23, 0x29, 5, 0x02, 0x24},
       1,
       {0x00, 0x00, 0x00, 0x01, 6, 0x03, 0x24}},
      {"28 February, common year",
       {0x59, 0x59, 0x23, 0x28, 3, 0x02, 0x23},
       1,
       {0x00, 0x00, 0x00, 0x01, 4, 0x03, 0x23}},
      {"28 February, year 00 is leap",
       {0x59, 0x59, 0x23, 0x28, 2, 0x02, 0x00},
       1,
       {0x00, 0x00, 0x00, 0x29, 3, 0x02, 0x00}},
      {"31 December 99", {0x59, 0x59, 0x23, 0x31, 6, 0x12, 0x99}, 1, {0x00, 0x00, 0x00, 0x01, 7, 0x01, 0x00}},
      {"31 December 09", {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x09}, 1, {0x00, 0x00, 0x00, 0x01, 6, 0x01, 0x10}},
      {"a common year",
       {0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x23},
       365ull * 86400,
       {0x00, 0x00, 0x00, 0x01, 2, 0x01, 0x24}},
      {"a leap year",
       {0x00, 0x00, 0x00, 0x01, 2, 0x01, 0x24},
       366ull * 86400,
       {0x00, 0x00, 0x00, 0x01, 4, 0x01, 0x25}},
      {"a century",
       {0x00, 0x00, 0x00, 0x01, 7, 0x01, 0x00},
       36525ull * 86400,
       {0x00, 0x00, 0x00, 0x01, 6, 0x01, 0x00}},
      // Values outside a field's range: back to the first value, with a carry.
      {"minute 75", {0x59, 0x75, 0x10, 0x01, 3, 0x01, 0x13}, 1, {0x00, 0x00, 0x11, 0x01, 3, 0x01, 0x13}},
      {"31 April", {0x59, 0x59, 0x23, 0x31, 3, 0x04, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 4, 0x05, 0x13}},
      {"month 13", {0x59, 0x59, 0x23, 0x31, 3, 0x13, 0x13}, 1, {0x00, 0x00, 0x00, 0x01, 4, 0x01, 0x14}},
  };
  for (const CountCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // The two year cases and the century take this way. The longest of the others is 90061
    // seconds, which runs on a real device with its scheduler.
    if (c.seconds > 200ull * 86400) {
      // Beyond what virtual time spans: the counting itself.
      Bcd t = c.start;
      // Works on a plain Bcd and changes it in place, with no device or scheduler involved.
      Rtc::advance(t, c.seconds);
      EXPECT_EQ(show(t), show(c.expected));
      continue;
    }
    RtcRig rig;
    rig.put(c.start);
    rig.run_to(c.seconds * kSecond);
    EXPECT_EQ(show(rig.get()), show(c.expected));
  }
}

TEST(RtcCounters, ReadingOftenOrRarelyGivesTheSameTime) {
  // Counters are brought up to date when read: many small steps must agree
  // with one long one, across a year end and a leap day.
  const Bcd start{0x17, 0x42, 0x21, 0x27, 2, 0x12, 0x23};
  RtcRig often, rarely;
  often.put(start);
  rarely.put(start);
  // The 12345 seconds are 3:25:45. Added to 21:42:17 they pass midnight and give 01:08:02, so the
  // date moves by 71 days, from 27 December to 7 March with the leap day in between.
  const Time end = 70ull * 86400 * kSecond + 12345 * kSecond;
  // The step is about 12343.85 seconds. As it is not a whole number of seconds, the reads fall at
  // different points within a second, where a lost or doubled fraction would add up.
  for (Time t = 0; t < end; t += 997 * kMillisecond + 86400ull * kSecond / 7) {
    often.run_to(t);
    // Called for its effect: reading brings the counters up to date. The value itself is not
    // needed.
    often.get();
  }
  // The loop stops short of the end, so this brings both clocks to the same moment.
  often.run_to(end);
  rarely.run_to(end);
  EXPECT_EQ(show(often.get()), show(rarely.get()));
  EXPECT_EQ(show(rarely.get()), show(Bcd{0x02, 0x08, 0x01, 0x07, 3, 0x03, 0x24}));
}

TEST(RtcCounters, SecondsFollowTheCrystalNotTheWrites) {
  // Writing the seconds does not restart the divider: the next second comes
  // at the next whole second of the crystal.
  RtcRig rig;
  // The counters are set at 2.9 s. They still read 10 at 2.999 s and reach 11 at 3 s, a tenth of a
  // second after the write and not a whole second.
  rig.run_to(2 * kSecond + 900 * kMillisecond);
  rig.put({0x10, 0x00, 0x00, 0x01, 1, 0x01, 0x00});
  rig.run_to(2 * kSecond + 999 * kMillisecond);
  EXPECT_EQ(rig.get().sec, 0x10);
  rig.run_to(3 * kSecond);
  EXPECT_EQ(rig.get().sec, 0x11);
}

// ---------------------------------------------------------------- access

TEST(RtcAccess, TimeAndAlarmRegistersAnswerOnlyWhileRtcconBit0IsSet) {
  RtcRig rig;
  // None of these values equals the one in kRows for the same register, so a write that got
  // through can be told from one that was lost.
  rig.put({0x05, 0x04, 0x03, 0x02, 1, 0x01, 0x00});
  struct Row {
    std::uint32_t off;
    std::uint32_t value;  // written with access off, then with access on
  };
  static const std::vector<Row> kRows = {{BCDSEC, 0x33}, {BCDMIN, 0x44},  {BCDHOUR, 0x22}, {BCDDAY, 0x11},
                                         {BCDDATE, 0x6}, {BCDMON, 0x09},  {BCDYEAR, 0x77}, {ALMSEC, 0x12},
                                         {ALMMIN, 0x34}, {ALMHOUR, 0x21}, {ALMDAY, 0x15},  {ALMMON, 0x07},
                                         {ALMYEAR, 0x42}};
  for (const Row& r : kRows) {
    SCOPED_TRACE(rig.rtc.reg_name(r.off));
    rig.wr(RTCCON, 0);
    // With access off a read gives 0 and not the stored value.
    EXPECT_EQ(rig.rd(r.off), 0u);
    rig.wr(r.off, r.value);
    rig.wr(RTCCON, 1);
    EXPECT_NE(rig.rd(r.off), r.value) << "a write with access off must be lost";
    rig.wr(r.off, r.value);
    EXPECT_EQ(rig.rd(r.off), r.value);
  }
  // Control registers do not need the access bit.
  rig.wr(RTCCON, 0);
  // Access is closed here, and both registers still take the write and read it back.
  rig.wr(RTCALM, 0x41);
  rig.wr(TICNT, 0x85);
  EXPECT_EQ(rig.rd(RTCALM), 0x41u);
  EXPECT_EQ(rig.rd(TICNT), 0x85u);
  // Reported once per direction, naming the register.
  ASSERT_EQ(rig.warnings.size(), 2u);
  // Thirteen registers were each read and written with access off, yet there are two reports for
  // the whole block, one for reads and one for writes. The read of BCDSEC came first.
  EXPECT_NE(rig.warnings[0].find("BCDSEC"), std::string::npos);
}

TEST(RtcAccess, RegistersHoldTheirFieldWidths) {
  RtcRig rig;
  rig.wr(RTCCON, 1);
  struct Row {
    std::uint32_t off;
    std::uint32_t mask;
  };
  static const std::vector<Row> kRows = {{BCDSEC, 0x7F},  {BCDMIN, 0x7F},  {BCDHOUR, 0x3F}, {BCDDAY, 0x3F},
                                         {BCDDATE, 0x07}, {BCDMON, 0x1F},  {BCDYEAR, 0xFF}, {ALMSEC, 0x7F},
                                         {ALMMIN, 0x7F},  {ALMHOUR, 0x3F}, {ALMDAY, 0x3F},  {ALMMON, 0x1F},
                                         {ALMYEAR, 0xFF}, {RTCALM, 0x7F},  {RTCRST, 0x07},  {TICNT, 0xFF}};
  for (const Row& r : kRows) {
    SCOPED_TRACE(rig.rtc.reg_name(r.off));
    // Bit 3 of RTCRST is left out because it starts the round reset, which would act on the
    // seconds; the rest of the register is written with ones and keeps the low three bits.
    rig.wr(r.off, 0xFFFFFFFF & ~(r.off == RTCRST ? 0x8u : 0u));
    EXPECT_EQ(rig.rd(r.off), r.mask);
  }
  // Comes last because bit 0 here is what opens the registers above. Bits 1 and 2 are written as
  // 0, and of the ones only bits 0 and 3 are kept, giving 0x9.
  rig.wr(RTCCON, 0xFFFFFFF9);
  EXPECT_EQ(rig.rd(RTCCON), 0x9u);
}

TEST(RtcAccess, WithItsBusClockOffTheClockStillCounts) {
  RtcRig rig;
  rig.put({0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00});
  // With its gate off the block does not answer the bus, so the write and the read below do not
  // reach it, while the counters go on from the crystal.
  rig.gates.set(0x7FF8 & ~clk::kRtc);
  rig.wr(RTCCON, 1);
  EXPECT_EQ(rig.rd(RTCCON), 0u);
  rig.run_to(10 * kSecond);
  rig.gates.set(0x7FF8);
  EXPECT_EQ(rig.rd(RTCCON), 0u);  // the write did not reach the block
  // The ten seconds that passed with the gate off are all there, shown as BCD 0x10.
  EXPECT_EQ(rig.get().sec, 0x10);
  EXPECT_FALSE(rig.warnings.empty());
}

// Offset 0x44 lies between two registers and 0x00 before the first. The read and the write are
// reported separately.
TEST(RtcAccess, OffsetsWithoutARegisterAreReported) {
  RtcRig rig;
  EXPECT_EQ(rig.rd(0x44), 0u);
  rig.wr(0x00, 1);
  EXPECT_EQ(rig.warnings.size(), 2u);
}

// ---------------------------------------------------------------- tick

TEST(RtcTick, OneRequestEveryCountPlusOne128thsOfASecond) {
  struct Case {
    std::uint32_t ticnt;
    Time period;  // 0: no tick
  };
  // Bit 7 enables the tick and the low seven bits are the count. The period is (count + 1) / 128
  // s: 63 gives 64/128, half a second, and 0 gives one tick on each 128 Hz edge. Without bit 7 the
  // count has no effect.
  static const std::vector<Case> kCases = {{0x80 | 127, kSecond},
                                           {0x80 | 63, kSecond / 2},
                                           {0x80 | 1, kSecond / 64},
                                           {0x80 | 0, kSecond / 128},
                                           {127, 0},
                                           {0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ticnt);
    RtcRig rig;
    const Time written = 300 * kMillisecond + 1;  // between two 128 Hz edges
    rig.run_to(written);
    rig.wr(TICNT, c.ticnt);
    // Five seconds hold exactly five ticks of the slowest case, which is the least the test asks
    // for below.
    rig.run_to(written + 5 * kSecond);
    if (!c.period) {
      EXPECT_TRUE(rig.ticks.empty());
      continue;
    }
    ASSERT_GE(rig.ticks.size(), 5u);
    // The first on the (count + 1)th 128 Hz edge after the write.
    const Time first_edge = (written / Rtc::kTickUnit + 1) * Rtc::kTickUnit;
    // The write at about 0.3 s falls between edges 38 and 39, so edge 39 is the first one counted.
    // With a count of 127 the request comes on edge 39 + 127 = 166, at about 1.297 s.
    EXPECT_EQ(rig.ticks[0], first_edge + c.period - Rtc::kTickUnit);
    for (std::size_t i = 1; i < rig.ticks.size(); ++i)
      ASSERT_EQ(rig.ticks[i] - rig.ticks[i - 1], c.period) << "tick " << i;
    EXPECT_TRUE(rig.alarms.empty());
  }
}

TEST(RtcTick, StopsWhenDisabledAndRestartsOnAWrite) {
  RtcRig rig;
  rig.wr(TICNT, 0x80 | 127);
  // Half a second past the third tick, so the ticks at 1, 2 and 3 s are in and the next is still
  // to come when the tick is disabled.
  rig.run_to(3 * kSecond + kSecond / 2);
  EXPECT_EQ(rig.ticks.size(), 3u);
  rig.wr(TICNT, 0);
  rig.run_to(10 * kSecond);
  EXPECT_EQ(rig.ticks.size(), 3u);
  // The write starts a new count at 10 s with a period of half a second, so ticks come at 10.5 and
  // 11 s. The time spent disabled is not made up for.
  rig.wr(TICNT, 0x80 | 63);
  rig.run_to(11 * kSecond + kSecond / 4);
  ASSERT_EQ(rig.ticks.size(), 5u);
  EXPECT_EQ(rig.ticks[3], 10 * kSecond + kSecond / 2);
  EXPECT_EQ(rig.ticks[4], 11 * kSecond);
}

// ---------------------------------------------------------------- alarm

TEST(RtcAlarm, RequestsAtEverySecondWhoseEnabledFieldsMatch) {
  struct Case {
    const char* what;
    // Bit 6 is the global enable. Bits 0 to 5 add second, minute, hour, day, month and year to the
    // comparison, so 0x43 compares minutes and seconds and matches once an hour, at 60 and 3660 s.
    std::uint32_t rtcalm;
    Bcd alarm;  // sec, min, hour, day, (unused), mon, year
    // In seconds, like `expected`; both are multiplied by kSecond before use.
    Time window;
    std::vector<Time> expected;  // seconds after 00:00:00 on 1 January 00
  };
  const std::vector<Case> kCases = {
      {"seconds only", 0x41, {0x05, 0, 0, 0x01, 0, 0x01, 0}, 130, {5, 65, 125}},
      {"minute and second", 0x43, {0x00, 0x01, 0, 0x01, 0, 0x01, 0}, 3700, {60, 3660}},
      {"hour, minute, second", 0x47, {0x30, 0x00, 0x01, 0x01, 0, 0x01, 0}, 2 * 86400, {3630, 86400 + 3630}},
      {"day of the month", 0x4F, {0x00, 0x00, 0x00, 0x02, 0, 0x01, 0}, 3 * 86400, {86400}},
      {"month and year", 0x7F, {0x00, 0x00, 0x00, 0x01, 0, 0x02, 0x00}, 40 * 86400, {31 * 86400}},
      {"global enable off", 0x01, {0x05, 0, 0, 0x01, 0, 0x01, 0}, 130, {}},
      {"no field enabled", 0x40, {0x05, 0, 0, 0x01, 0, 0x01, 0}, 130, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RtcRig rig;
    rig.put({0x00, 0x00, 0x00, 0x01, 7, 0x01, 0x00});
    rig.wr(RTCCON, 1);
    rig.wr(ALMSEC, c.alarm.sec);
    rig.wr(ALMMIN, c.alarm.min);
    rig.wr(ALMHOUR, c.alarm.hour);
    rig.wr(ALMDAY, c.alarm.day);
    rig.wr(ALMMON, c.alarm.mon);
    rig.wr(ALMYEAR, c.alarm.year);
    rig.wr(RTCCON, 0);
    // RTCALM does not need the access bit, so the alarm can be armed after access is closed and
    // its fields are complete.
    rig.wr(RTCALM, c.rtcalm);
    rig.run_to(c.window * kSecond);
    std::vector<Time> expected;
    for (Time s : c.expected) expected.push_back(s * kSecond);
    // The lists must be equal, so a missing request, an extra one or one at the wrong second
    // fails.
    EXPECT_EQ(rig.alarms, expected);
    EXPECT_TRUE(rig.ticks.empty());
  }
}

// ---------------------------------------------------------------- resets

TEST(RtcRoundReset, ZeroesTheSecondsWithACarryPastTheBoundary) {
  struct Case {
    // Bit 3 starts the reset and the low three bits choose the boundary: 3, 4 and 5 stand for 30,
    // 40 and 50 s. Seconds at or past it carry into the minute: 30 with boundary 30 does, 49 with
    // boundary 50 does not.
    std::uint32_t rtcrst;
    std::uint8_t sec;
    Bcd expected;
  };
  static const std::vector<Case> kCases = {
      {0x8 | 4, 0x47, {0x00, 0x38, 0x23, 0x01, 1, 0x01, 0x00}},  // 23:37:47, 40 s -> 23:38:00
      {0x8 | 4, 0x27, {0x00, 0x37, 0x23, 0x01, 1, 0x01, 0x00}},
      {0x8 | 3, 0x30, {0x00, 0x38, 0x23, 0x01, 1, 0x01, 0x00}},
      {0x8 | 5, 0x49, {0x00, 0x37, 0x23, 0x01, 1, 0x01, 0x00}},
      {0x8 | 1, 0x55, {0x00, 0x37, 0x23, 0x01, 1, 0x01, 0x00}},  // no carry at other boundaries
      {0x4, 0x47, {0x47, 0x37, 0x23, 0x01, 1, 0x01, 0x00}},      // not enabled
  };
  for (const Case& c : kCases) {
    // Joins both inputs into one number that identifies the row in a failure message.
    SCOPED_TRACE(c.rtcrst * 0x100 + c.sec);
    RtcRig rig;
    rig.put({c.sec, 0x37, 0x23, 0x01, 1, 0x01, 0x00});
    // Takes effect at the write itself: access is closed and no virtual time passes before the
    // counters are read.
    rig.wr(RTCRST, c.rtcrst);
    EXPECT_EQ(show(rig.get()), show(c.expected));
  }
}

TEST(RtcDivider, HeldInResetTheClockStopsAndRestartsFromZero) {
  RtcRig rig;
  rig.put({0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00});
  rig.wr(TICNT, 0x80 | 127);
  // The counter stands at 1 and 0.7 s of the next second have gone by when the divider is held.
  rig.run_to(1 * kSecond + 700 * kMillisecond);
  rig.wr(RTCCON, 0x8);  // held from 1.7 s
  rig.run_to(5 * kSecond + 200 * kMillisecond);
  // Opens access with bit 3 still set. get() cannot be used here, because it would clear that bit
  // and release the divider.
  rig.wr(RTCCON, 0x9);
  EXPECT_EQ(rig.rd(BCDSEC), 0x01u);
  rig.wr(RTCCON, 0x0);  // released at 5.2 s
  // One millisecond short of a full second after the release. The 0.7 s counted before the hold
  // are lost, so the seconds must not have moved.
  rig.run_to(6 * kSecond + 199 * kMillisecond);
  EXPECT_EQ(rig.get().sec, 0x01);
  rig.run_to(6 * kSecond + 200 * kMillisecond);
  EXPECT_EQ(rig.get().sec, 0x02);
  // Ticks: at 1 s; none while held; then one second after the release.
  rig.run_to(7 * kSecond + 300 * kMillisecond);
  // The tick follows the same divider: its one-second period starts anew at 5.2 s, which gives 6.2
  // and 7.2 s.
  EXPECT_EQ(rig.ticks,
            (std::vector<Time>{kSecond, 6 * kSecond + 200 * kMillisecond, 7 * kSecond + 200 * kMillisecond}));
}

// ---------------------------------------------------------------- the board

TEST(RtcBoard, StartsAtTheGivenDateAndKeepsTimeAcrossResets) {
  BoardOptions o;
  // Weekday 3 in the counters below is worked out from this date; the option itself does not carry
  // one.
  o.rtc_start = RtcDateTime{2031, 5, 6, 7, 8, 9};
  Board b(o);
  EXPECT_EQ(show(b.rtc().counters()), show(Bcd{0x09, 0x08, 0x07, 0x06, 3, 0x05, 0x31}));
  b.scheduler().advance_to(90 * kSecond);
  b.reset();  // a chip reset: the battery-backed counters go on
  // 07:08:09 plus 90 s is 07:09:39.
  EXPECT_EQ(b.rtc().datetime(), (RtcDateTime{2031, 5, 6, 7, 9, 39}));
  b.power_on();  // time restarts at 0; the clock keeps its date
  b.scheduler().advance_to(2 * kSecond);
  // Only the two seconds since power-on are added. The clock must not take the restart of virtual
  // time at 0 as time going back.
  EXPECT_EQ(b.rtc().datetime(), (RtcDateTime{2031, 5, 6, 7, 9, 41}));

  Board fixed;
  EXPECT_EQ(fixed.rtc().datetime(), kRtcDefaultStart);
  // The tick reaches the interrupt controller's TICK source (bit 20).
  fixed.write32(0x01D7008C, 0x80 | 127);
  // Moves to the moment the tick is due; run_due below then fires it, so the request is pending
  // when the controller is read.
  fixed.scheduler().advance_to(kSecond);
  fixed.scheduler().run_due();
  EXPECT_EQ(fixed.read32(0x01E00004) & (1u << irq::kTick), 1u << irq::kTick);
}

TEST(RtcDateTime, WeekdaysAndParsing) {
  struct Day {
    RtcDateTime date;
    int weekday;  // Sunday = 1
  };
  // The dates cover both sides of the century rule: 2000 is a leap year and 2100 is not, which
  // shows in the weekday of 1 March 2100.
  static const std::vector<Day> kDays = {{{2013, 1, 1}, 3},   {{2000, 1, 1}, 7}, {{2024, 2, 29}, 5},
                                         {{1999, 12, 31}, 6}, {{2100, 3, 1}, 2}, {{2023, 10, 15}, 1}};
  for (const Day& d : kDays) EXPECT_EQ(d.date.weekday(), d.weekday) << d.date.to_string();

  EXPECT_EQ(RtcDateTime::parse("2024-02-29 23:59:58"), (RtcDateTime{2024, 2, 29, 23, 59, 58}));
  // Among these are days the calendar does not have, fields one past their range or below it, and
  // a strict layout broken by a one-digit month, a T between date and time, or a space at the end.
  static const std::vector<std::string> kBad = {"",
                                                "2024-02-30 00:00:00",
                                                "2023-02-29 00:00:00",
                                                "2100-02-29 00:00:00",
                                                "2024-13-01 00:00:00",
                                                "2024-00-10 00:00:00",
                                                "2024-01-00 00:00:00",
                                                "2024-01-01 24:00:00",
                                                "2024-01-01 12:60:00",
                                                "2024-01-01 12:00:60",
                                                "2024-1-01 00:00:00",
                                                "2024-01-01T00:00:00",
                                                "2024-01-01 00:00:00 ",
                                                "now-ish"};
  for (const std::string& s : kBad) {
    // The reason is optional for the caller, but when a place for it is given, a refused text must
    // fill it.
    std::string why;
    EXPECT_FALSE(RtcDateTime::parse(s, &why)) << s;
    EXPECT_FALSE(why.empty()) << s;
  }
}

TEST(RtcDateTime, RunRejectsAMalformedRtcOption) {
  // Runs the built program through the shell. The directories come from the build as string
  // literals, and --for 1ms makes an accepted run end by itself.
  const std::string cmd = std::string(S3CEV40_BINARY_DIR "/s3cev40 run ") + S3CEV40_FIRMWARE_DIR
                          "/proyecto.elf --no-stdin --for 1ms --rtc ";
  // The date is quoted because it contains a space. Error output is dropped, since a refusal is
  // expected.
  EXPECT_NE(std::system((cmd + "'2024-02-30 10:00:00' 2>/dev/null >/dev/null").c_str()), 0);
  EXPECT_NE(std::system((cmd + "yesterday 2>/dev/null >/dev/null").c_str()), 0);
  // The same command with a valid date must succeed, which shows that the two failures come from
  // the option and not from the program or its path.
  EXPECT_EQ(std::system((cmd + "'2024-02-29 10:00:00' >/dev/null").c_str()), 0);
}

// ---------------------------------------------------------------- LEDs

TEST(Leds, LitOnlyWhileThePinIsAnOutputDrivenLow) {
  struct Case {
    // Bits 9 and 10 count in both registers. In PCONB a 0 makes the pin an output, and in PDATB a
    // 0 drives it low: with 0x14F and 0x400 both are outputs but PB10 is high, so only the left
    // LED is lit.
    std::uint32_t pconb, pdatb;
    std::uint8_t lit;  // bit 0 left (PB9), bit 1 right (PB10)
  };
  static const std::vector<Case> kCases = {
      {0x7FF, 0x000, 0},  // reset: every pin on its bus function
      {0x14F, 0x7FF, 0}, {0x14F, 0x000, 3}, {0x14F, 0x400, 1},
      {0x14F, 0x200, 2}, {0x34F, 0x000, 2},  // PB9 back on its bus function
      {0x54F, 0x000, 1},                     // PB10 back on its bus function
      {0x14F, 0x1FF, 3},                     // other pins do not matter
  };
  // One board serves all the rows, so each row writes both registers and takes nothing from the
  // one before.
  Board b;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pconb * 0x10000 + c.pdatb);
    b.write32(0x01D20008, c.pconb);
    b.write32(0x01D2000C, c.pdatb);
    // Checked after both writes, since the state between them mixes the old data with the new pin
    // functions.
    EXPECT_EQ(b.leds().lit.get(), c.lit);
  }
}

TEST(Leds, HistoryRecordsEachChangeWithItsTime) {
  Board b;
  // The data is set high before the pins become outputs, so neither LED lights on the way and the
  // history starts with the single dark entry at 0.
  b.write32(0x01D2000C, 0x7FF);
  b.write32(0x01D20008, 0x14F);
  b.scheduler().advance_to(5 * kMillisecond);
  b.write32(0x01D2000C, 0x5FF);  // left on
  // Clears bit 4 only, so the state worked out from the port is the same as before and no entry is
  // added.
  b.write32(0x01D2000C, 0x5EF);  // another pin: no change
  b.scheduler().advance_to(9 * kMillisecond);
  b.write32(0x01D2000C, 0x1FF);  // right on too
  b.write32(0x01D20008, 0x7FF);  // both pins to bus function: dark
  using H = std::vector<std::pair<Time, std::uint8_t>>;
  // The two entries at 9 ms show that changes at the same moment are kept apart, in the order of
  // the writes.
  EXPECT_EQ(b.leds().history(),
            (H{{0, 0}, {5 * kMillisecond, 1}, {9 * kMillisecond, 3}, {9 * kMillisecond, 0}}));
  EXPECT_FALSE(b.leds().left());
  EXPECT_FALSE(b.leds().right());
}

}  // namespace
}  // namespace s3cev40
