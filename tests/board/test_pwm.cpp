// The PWM timers at register level: reset values, counting rates, one-shot
// and auto-reload runs, manual update, clock gating, interrupts, and the
// predictions the time skipping relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/pwm.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kPwm = 0x01D50000;
constexpr std::uint32_t TCFG0 = kPwm + 0x00, TCFG1 = kPwm + 0x04, TCON = kPwm + 0x08;
constexpr std::uint32_t CLKCON = 0x01D80004, PLLCON = 0x01D80000, INTPND = 0x01E00004;
constexpr std::uint32_t kTcntb[6] = {0x0C, 0x18, 0x24, 0x30, 0x3C, 0x48};
constexpr std::uint32_t kTcnto[6] = {0x14, 0x20, 0x2C, 0x38, 0x44, 0x4C};
constexpr int kTconBase[6] = {0, 8, 12, 16, 20, 24};
constexpr int kIrqSource[6] = {irq::kTimer0, irq::kTimer1, irq::kTimer2,
                               irq::kTimer3, irq::kTimer4, irq::kTimer5};

class PwmTest : public ::testing::Test {
 protected:
  Board b;

  // Lets virtual time pass without the core, running every event on time.
  void pass(Time d) { b.scheduler().run_to(b.scheduler().now() + d); }
  std::uint32_t tcon_bit(int n, int which) const {  // 0 start, 1 update, 3 auto-reload
    if (n == 5 && which == 3) which = 2;
    return 1u << (kTconBase[n] + which);
  }
  // Loads `count` into timer n by a manual update, then starts it.
  void start(int n, std::uint32_t count, bool reload = false) {
    b.write32(kPwm + kTcntb[n], count);
    const std::uint32_t keep = b.read32(TCON);
    b.write32(TCON, keep | tcon_bit(n, 1));
    b.write32(TCON, keep | tcon_bit(n, 0) | (reload ? tcon_bit(n, 3) : 0));
  }
  std::uint32_t count(int n) { return b.read32(kPwm + kTcnto[n]); }
  int interrupts(int n) {
    int* c = &counts_[n];
    if (!hooked_[n]) {
      hooked_[n] = true;
      b.intc().source(kIrqSource[n]).connect([c](bool level) { *c += level; });
    }
    return *c;
  }

 private:
  int counts_[6] = {};
  bool hooked_[6] = {};
};

TEST_F(PwmTest, ResetValuesAreZero) {
  std::vector<std::uint32_t> offsets = {0x00, 0x04, 0x08};
  for (int n = 0; n < 6; ++n) {
    offsets.push_back(kTcntb[n]);
    offsets.push_back(kTcnto[n]);
    if (n < 5) offsets.push_back(kTcntb[n] + 4);
  }
  for (std::uint32_t off : offsets) EXPECT_EQ(b.read32(kPwm + off), 0u) << std::hex << off;
}

TEST_F(PwmTest, CountsAtMclkOverPrescalerAndDivider) {
  struct Case {
    int timer;
    std::uint32_t prescaler, mux;
    bool pll64;  // mclk 64 MHz, else the 8 MHz crystal
    Time tick;   // expected tick period
  } cases[] = {
      {0, 0, 0, false, 250 * kNanosecond},    // 8 MHz / 1 / 2
      {1, 3, 1, false, 2 * kMicrosecond},     // 8 MHz / 4 / 4
      {2, 0, 2, false, 1 * kMicrosecond},     // 8 MHz / 1 / 8
      {3, 0, 0, true, 31250 * kPicosecond},   // 64 MHz / 2
      {3, 63, 4, true, 32 * kMicrosecond},    // 64 MHz / 64 / 32
      {3, 199, 4, true, 100 * kMicrosecond},  // the stopwatch tick
      {4, 9, 3, true, 2500 * kNanosecond},    // 64 MHz / 10 / 16
      {5, 255, 4, true, 128 * kMicrosecond},  // 64 MHz / 256 / 32
  };
  for (const Case& c : cases) {
    b.power_on();
    if (c.pll64) {
      b.write32(PLLCON, 0x38021);
      pass(b.clock().lock_time());  // MCLK stops while the PLL locks
    }
    b.write32(TCFG0, c.prescaler << (8 * (c.timer / 2)));
    b.write32(TCFG1, c.mux << (4 * c.timer));
    start(c.timer, 1000);
    EXPECT_EQ(count(c.timer), 1000u);
    pass(10 * c.tick - 1);
    EXPECT_EQ(count(c.timer), 991u) << "timer " << c.timer << " prescaler " << c.prescaler;
    pass(1);
    EXPECT_EQ(count(c.timer), 990u) << "timer " << c.timer << " prescaler " << c.prescaler;
    pass(990 * c.tick);
    EXPECT_EQ(count(c.timer), 0u);
  }
}

TEST_F(PwmTest, OneShotStopsAtZeroWithOneInterrupt) {
  b.write32(INTPND, 0);
  interrupts(3);
  start(3, 100);  // 4 MHz: 25 us
  pass(25 * kMicrosecond - 1);
  EXPECT_EQ(count(3), 1u);
  EXPECT_EQ(interrupts(3), 0);
  pass(1);
  EXPECT_EQ(count(3), 0u);
  EXPECT_EQ(interrupts(3), 1);
  EXPECT_TRUE(b.read32(INTPND) & (1u << irq::kTimer3));
  pass(kSecond);
  EXPECT_EQ(count(3), 0u) << "stays at 0 until the next manual update";
  EXPECT_EQ(interrupts(3), 1);
}

TEST_F(PwmTest, AutoReloadPeriodIsCountPlusOne) {
  interrupts(0);
  start(0, 9, true);  // 10 ticks of 250 ns a period
  pass(9 * 250 * kNanosecond);
  EXPECT_EQ(count(0), 0u);
  pass(250 * kNanosecond);
  EXPECT_EQ(count(0), 9u) << "reloaded one tick after reaching 0";
  pass(100 * 2500 * kNanosecond - 10 * 250 * kNanosecond);
  EXPECT_EQ(interrupts(0), 100);
  // A new count buffer takes effect at the next reload, not at once.
  b.write32(kPwm + kTcntb[0], 3);
  EXPECT_EQ(count(0), 9u);
  pass(10 * 250 * kNanosecond);
  EXPECT_EQ(count(0), 3u);
  pass(4 * 250 * kNanosecond);
  EXPECT_EQ(count(0), 3u);
  EXPECT_EQ(interrupts(0), 102);
}

TEST_F(PwmTest, ManualUpdateLoadsAndHolds) {
  b.write32(kPwm + kTcntb[2], 500);
  b.write32(TCON, tcon_bit(2, 0) | tcon_bit(2, 1));  // start with the update bit held
  pass(kMillisecond);
  EXPECT_EQ(count(2), 500u);
  b.write32(TCON, tcon_bit(2, 0));
  pass(250 * kNanosecond * 10);
  EXPECT_EQ(count(2), 490u);
  // Stopping keeps the count; starting again goes on from it.
  b.write32(TCON, 0);
  pass(kMillisecond);
  EXPECT_EQ(count(2), 490u);
  b.write32(TCON, tcon_bit(2, 0));
  pass(250 * kNanosecond * 90);
  EXPECT_EQ(count(2), 400u);
}

TEST_F(PwmTest, GatedClockStopsCounting) {
  interrupts(4);
  start(4, 100);
  pass(250 * kNanosecond * 40);
  EXPECT_EQ(count(4), 60u);
  const std::uint32_t clkcon = b.read32(CLKCON);
  b.write32(CLKCON, clkcon & ~0x8u);
  pass(kSecond);
  EXPECT_EQ(count(4), 60u);
  EXPECT_EQ(interrupts(4), 0);
  b.write32(CLKCON, clkcon);
  pass(250 * kNanosecond * 60);
  EXPECT_EQ(count(4), 0u);
  EXPECT_EQ(interrupts(4), 1);
}

TEST_F(PwmTest, NewClockKeepsTheCountSoFar) {
  start(3, 1000);                 // 8 MHz / 2: 250 ns a tick
  pass(100 * 250 * kNanosecond);  // 100 ticks
  b.write32(PLLCON, 0x38021);     // 64 MHz: 31.25 ns a tick
  EXPECT_EQ(count(3), 900u);
  pass(b.clock().lock_time());  // MCLK stops while the PLL locks
  EXPECT_EQ(count(3), 900u);
  pass(100 * 31250 * kPicosecond);
  EXPECT_EQ(count(3), 800u);
}

TEST_F(PwmTest, PredictionsBracketTheCount) {
  start(3, 1000);
  std::uint32_t lo = 0, hi = 0;
  const Time t = b.now();
  ASSERT_TRUE(b.pwm().predict(0x38, t + 10 * 250 * kNanosecond, t + 10 * 250 * kNanosecond, lo, hi));
  EXPECT_EQ(lo, 990u);
  EXPECT_EQ(hi, 990u);
  ASSERT_TRUE(b.pwm().predict(0x38, t, t + 100 * 250 * kNanosecond, lo, hi));
  EXPECT_EQ(lo, 900u);
  EXPECT_EQ(hi, 1000u);
  EXPECT_FALSE(b.pwm().predict(0x30, t, t, lo, hi)) << "only the count registers";
  // Across a reload the range covers both sides.
  b.power_on();
  start(1, 9, true);
  ASSERT_TRUE(
      b.pwm().predict(0x20, b.now() + 8 * 250 * kNanosecond, b.now() + 11 * 250 * kNanosecond, lo, hi));
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 9u);
}

}  // namespace
}  // namespace s3cev40
