// The timing driver on the real image: timers_init's writes and calibration,
// the timer-3 settings of each operation, the delays' lengths in virtual
// time, the stopwatch, the time-out, and the skipping of timer polls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/soc/uart.hpp"
#include "common/firmware_fixture.hpp"

namespace s3cev40 {
namespace {

// Calls the firmware's timing functions by name on the emulated board and judges them by the
// register writes recorded, the virtual time used and the values returned. Expected lengths come
// from the register settings: at 64 MHz, prescaler 199 and divider code 4 (a division by 32) give
// 64 MHz / 200 / 32 = 10 kHz, a tick of 0.1 ms. The software delays rest on loop_s, which
// timers_init measures with timer 3, so the fixture runs that call before a test body starts.
// Where the write log is compared, recording is switched on just before the call under test.
constexpr std::uint32_t CLKCON = 0x01D80004, PCONE = 0x01D20028, PUPE = 0x01D20030;
constexpr std::uint32_t TCFG0 = 0x01D50000, TCFG1 = 0x01D50004, TCON = 0x01D50008, TCNTB3 = 0x01D50030,
                        TCNTO3 = 0x01D50038;

class TimersTest : public testing::FirmwareTest {
 protected:
  void SetUp() override {
    boot();
    call("timers_init");
  }
  // Virtual time a call takes.
  Time timed(const std::string& fn, const std::vector<std::uint32_t>& args = {}) {
    // The difference includes the instructions of the call itself, which is why the tests allow a
    // few microseconds on top of the programmed length.
    const Time t0 = board->now();
    call(fn, args);
    return board->now() - t0;
  }
  // Lets virtual time pass between calls, the core not running.
  void pass(Time d) { board->scheduler().run_to(board->now() + d); }
  std::uint32_t var(const char* name) { return board->read32(board->symbol(name)); }
  // The recorded writes to the timer block, CLKCON, PCONE and PUPE, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> timer_writes() {
    // The block test covers 0x01D50000 to 0x01D5004F. Reads are dropped, so polling the counter
    // does not disturb a comparison of writes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Access& a : board->accesses())
      if (a.write && ((a.addr >= TCFG0 && a.addr < TCFG0 + 0x50) || a.addr == CLKCON || a.addr == PCONE ||
                      a.addr == PUPE))
        out.emplace_back(a.addr, a.value);
    return out;
  }
};

TEST_F(TimersTest, InitWritesInOrderThenCalibrates) {
  // A second boot undoes the timers_init of SetUp, so the three registers read next hold their
  // values from before the call.
  boot();
  const std::uint32_t clkcon = board->read32(CLKCON), pcone = board->read32(PCONE),
                      pupe = board->read32(PUPE);
  board->set_recording(true);
  call("timers_init");
  // The whole vectors are compared, so a missing, extra or reordered write fails. The first three
  // entries build on the values just read: PCONE, for instance, has bits 6 and 7 cleared and then
  // bit 7 set, with its other bits kept.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
      {CLKCON, clkcon | 0x488},
      {PCONE, (pcone & ~0xC0u) | 0x80},
      {PUPE, pupe | 0x8},
      {TCFG0, 0},
      {TCFG1, 0},
      {0x01D5000C, 0},
      {0x01D50010, 0},
      {0x01D50018, 0},
      {0x01D5001C, 0},
      {0x01D50024, 0},
      {0x01D50028, 0},
      {0x01D50030, 0},
      {0x01D50034, 0},
      {0x01D5003C, 0},
      {0x01D50040, 0},
      {0x01D50048, 0},
      {TCON, 0x02222202},
      {TCON, 0},
      // The calibration: the stopwatch started, then stopped.
      {TCFG0, 199u << 8},
      {TCFG1, 4u << 12},
      {TCNTB3, 0xFFFF},
      {TCON, 0x20000},
      {TCON, 0x10000},
      {TCON, 0},
      // Timer 3 back to idle at 0.
      {TCNTB3, 0},
      {TCON, 0x20000},
      {TCON, 0}};
  EXPECT_EQ(timer_writes(), want);

  // loop_s = 10^10 / t, t the stopwatch reading over the million rounds.
  std::uint32_t stopped_at = 0;
  // The last nonzero reading wins; zeros are passed over so that a read of the idle counter cannot
  // replace the stopwatch's final value.
  for (const Access& a : board->accesses())
    if (!a.write && a.addr == TCNTO3 && a.value) stopped_at = a.value;
  // The counter runs down from 0xFFFF in ticks of 0.1 ms. If a million rounds took 5000 ticks, or
  // 0.5 s, loop_s would be 10^10 / 5000 = 2,000,000 rounds per second.
  const std::uint64_t ticks = 0xFFFF - stopped_at;
  ASSERT_GT(ticks, 0u);
  EXPECT_EQ(var("loop_s"), 10000000000ull / ticks);
  EXPECT_EQ(var("loop_ms"), var("loop_s") / 1000);
  EXPECT_GT(var("loop_s"), 1000000u) << "a million rounds take under a second at 64 MHz";
}

TEST_F(TimersTest, EachTimer3OperationProgramsItsRun) {
  // The counts follow from the clock: 64 MHz / 1 / 2 gives 32000 ticks in 1 ms, and 64 MHz / 64 /
  // 32 gives 31250 in 1 s.
  struct Case {
    const char* fn;
    std::vector<std::uint32_t> args;
    std::uint32_t prescaler, divider, count;
  } cases[] = {{"timer3_delay_ms", {1}, 0, 0, 32000},
               {"timer3_delay_s", {1}, 63, 4, 31250},
               {"timer3_start", {}, 199, 4, 0xFFFF},
               {"timer3_start_timeout", {10}, 199, 4, 10}};
  for (const Case& c : cases) {
    // Fields of the other timers, which every write must keep.
    board->write32(TCFG0, 0x00AA00BB);
    board->write32(TCFG1, 0x00000303);
    board->write32(TCON, 0x00000008);
    // The seeding writes above must not be in the log, since the comparison starts at its first
    // entry.
    board->accesses().clear();
    board->set_recording(true);
    call(c.fn, c.args);
    board->set_recording(false);
    // Timer 3's fields are zero in the seeds, so OR gives the exact result: 0x00AA00BB with
    // prescaler 199 becomes 0x00AAC7BB, and 0x0303 with divider 4 becomes 0x4303.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
        {TCFG0, 0x00AA00BB | c.prescaler << 8},
        {TCFG1, 0x00000303 | c.divider << 12},
        {TCNTB3, c.count},
        {TCON, 0x00000008 | 0x2u << 16},   // manual update, stopped
        {TCON, 0x00000008 | 0x1u << 16}};  // started, one-shot
    auto got = timer_writes();
    // Only the first five writes are judged, whatever follows them. With fewer than five, the
    // sizes differ and the comparison fails.
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want) << c.fn;
  }
}

TEST_F(TimersTest, ZeroLengthsReturnAtOnce) {
  for (const char* fn : {"timer3_delay_ms", "timer3_delay_s", "sw_delay_ms", "sw_delay_s"}) {
    board->accesses().clear();
    board->set_recording(true);
    EXPECT_LT(timed(fn, {0}), 10 * kMicrosecond) << fn;
    board->set_recording(false);
    EXPECT_TRUE(timer_writes().empty()) << fn << " touched the timer";
  }
}

TEST_F(TimersTest, DelaysLastTheirLength) {
  // Timer delays: n units plus a few instructions of programming each;
  // software delays: n units within the calibration's resolution (0.2 %).
  struct Case {
    const char* fn;
    std::uint32_t n;
    Time unit;
    bool timer;
  } cases[] = {{"timer3_delay_ms", 1, kMillisecond, true},
               {"timer3_delay_ms", 10, kMillisecond, true},
               {"timer3_delay_ms", 250, kMillisecond, true},
               {"timer3_delay_s", 1, kSecond, true},
               {"timer3_delay_s", 3, kSecond, true},
               {"sw_delay_ms", 1, kMillisecond, false},
               {"sw_delay_ms", 30, kMillisecond, false},
               {"sw_delay_ms", 250, kMillisecond, false},
               {"sw_delay_s", 1, kSecond, false},
               {"sw_delay_s", 2, kSecond, false}};
  for (const Case& c : cases) {
    const Time want = c.n * c.unit;
    const Time got = timed(c.fn, {c.n});
    if (c.timer) {
      EXPECT_GE(got, want) << c.fn << "(" << c.n << ")";
      // The allowance grows with n, as each unit is programmed separately: 250 ms may run over by
      // 251 * 5 us = 1.255 ms. Ending early is not tolerated at all.
      EXPECT_LE(got, want + (c.n + 1) * 5 * kMicrosecond) << c.fn << "(" << c.n << ")";
    } else {
      EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), want * 0.002 + 5e6)
          << c.fn << "(" << c.n << ") took " << format_time(got);
    }
  }
}

TEST_F(TimersTest, SoftwareSecondsWrapAround) {
  const std::uint32_t loop_s = var("loop_s");
  // The smallest n whose product with loop_s passes 2^32. With loop_s = 2,000,000, n is 2148 and
  // the product 4,296,000,000 wraps to 1,032,704 rounds, about 0.52 s instead of 2148 s.
  const std::uint32_t n = static_cast<std::uint32_t>((1ull << 32) / loop_s + 1);
  ASSERT_LT(n, 65536u);
  const std::uint32_t rounds = n * loop_s;  // modulo 2^32
  const double want = static_cast<double>(rounds) / loop_s * kSecond;
  const Time got = timed("sw_delay_s", {n});
  EXPECT_NEAR(static_cast<double>(got), want, want * 0.002 + 5e6)
      << "sw_delay_s(" << n << ") took " << format_time(got) << ", not " << n << " s";
}

TEST_F(TimersTest, StopwatchCountsTenthsOfMillisecondsUpTo65535) {
  // The one-shot counter stops at 0, so the reading stays at 0xFFFF - 0 = 65535 from 6.5535 s
  // onwards. The instructions around the pause take less than a tick, which only the zero case has
  // to allow for.
  struct Case {
    Time elapsed;
    std::uint32_t lo, hi;
  } cases[] = {{0, 0, 1},
               {100 * kMillisecond, 1000, 1000},
               {6500 * kMillisecond, 65000, 65000},
               {6553400 * kMicrosecond, 65534, 65534},
               {6553500 * kMicrosecond, 65535, 65535},
               {7 * kSecond, 65535, 65535},
               {100 * kSecond, 65535, 65535}};
  for (const Case& c : cases) {
    call("timer3_start");
    pass(c.elapsed);
    const std::uint32_t ticks = call("timer3_stop");
    EXPECT_GE(ticks, c.lo) << format_time(c.elapsed);
    EXPECT_LE(ticks, c.hi) << format_time(c.elapsed);
  }
}

TEST_F(TimersTest, TimeoutReadsFalseThenTrueAndStaysTrue) {
  EXPECT_EQ(call("timer3_timeout"), 1u) << "the counter is 0 after timers_init";
  call("timer3_start_timeout", {10});  // 1 ms
  // The steps add up to 0, 0.5, 0.99 and 1.01 ms, which brackets the 1 ms limit closely; the last
  // one shows that the result holds long afterwards.
  struct Step {
    Time after;  // since the previous step
    std::uint32_t want;
  } steps[] = {
      {0, 0}, {500 * kMicrosecond, 0}, {490 * kMicrosecond, 0}, {20 * kMicrosecond, 1}, {10 * kSecond, 1}};
  for (const Step& s : steps) {
    pass(s.after);
    EXPECT_EQ(call("timer3_timeout"), s.want) << "after " << format_time(s.after);
  }
  // A count of 0 runs out at once.
  EXPECT_LT(timed("timer3_start_timeout", {0}), 10 * kMicrosecond);
  EXPECT_EQ(call("timer3_timeout"), 1u);
  // Stopped mid-count, it never runs out.
  call("timer3_start_timeout", {100});
  // 1 ms of the 10 ms has gone by, so the stop leaves a nonzero count, and the time-out is
  // reported at 0.
  pass(kMillisecond);
  call("timer3_stop");
  pass(kSecond);
  EXPECT_EQ(call("timer3_timeout"), 0u);
}

TEST_F(TimersTest, PollsOfTheTimerSkipTimeExactly) {
  struct Case {
    const char* fn;
    std::uint32_t n;
  } cases[] = {{"timer3_delay_ms", 7}, {"timer3_delay_s", 1}};
  for (const Case& c : cases) {
    Time took[2];
    for (bool skip : {false, true}) {
      // A fresh boot for both runs gives them the same starting state, so their times can be
      // compared for exact equality.
      boot();
      call("timers_init");
      board->poll_skip().set_enabled(skip);
      took[skip] = timed(c.fn, {c.n});
    }
    EXPECT_EQ(took[1], took[0]) << c.fn;
    // n == 7 serves as the mark of the millisecond case, so a new case in milliseconds with
    // another n would be measured in seconds here. The bound for 7 ms is 6.3 ms skipped.
    EXPECT_GT(board->poll_skip().skipped(), c.n * (c.n == 7 ? kMillisecond : kSecond) * 9 / 10);
  }
  // Two seconds of delay cost almost no emulated rounds.
  const Time before = board->poll_skip().skipped();
  timed("timer3_delay_s", {2});
  EXPECT_GT(board->poll_skip().skipped() - before, 1990 * kMillisecond);
}

}  // namespace
}  // namespace s3cev40
