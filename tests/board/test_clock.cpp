// The clock block's modes at register level: what the blocks get (gates,
// running, halted) as CLKCON, CLKSLOW and PLLCON change, and how the modes
// end (the power modes as the firmware sees them: test_chip_probes.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/intc.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t PLLCON = 0x01D80000, CLKCON = 0x01D80004, CLKSLOW = 0x01D80008, LOCKTIME = 0x01D8000C,
                        INTMSK = 0x01E0000C, INTCON = 0x01E00000;

struct Rig {
  Board b;
  std::vector<std::string> warnings;
  Rig() {
    b.diagnostics().sink = [this](const std::string& w) { warnings.push_back(w); };
  }
  Clock& clock() { return b.clock(); }
  void write(std::uint32_t a, std::uint32_t v) { b.bus().write(a, v, 4); }
  std::uint32_t read(std::uint32_t a) { return b.bus().read(a, 4); }
  void pass(Time d) { b.scheduler().run_to(b.now() + d); }
  bool halted() { return clock().halted.level(); }
};

TEST(ClockModes, SlowModeAndThePllsLockTime) {
  struct Case {
    const char* name;
    Time wait;   // between turning the PLL on (in slow mode) and leaving slow mode
    bool halts;  // leaving slow mode stops MCLK until the PLL has locked
  } cases[] = {
      {"left after the lock time: at once", 600 * kMicrosecond, false},
      {"left before the lock time: MCLK waits for the lock", 100 * kMicrosecond, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.write(CLKSLOW, 0x31);  // slow mode at Fin / 2, PLL off
    r.write(PLLCON, 0x38021);
    EXPECT_FALSE(r.halted()) << "MCLK from Fin: a PLL change does not stop it";
    EXPECT_EQ(r.clock().mclk.get(), 4000000u);
    r.write(CLKSLOW, 0x11);  // PLL on: it starts to lock
    EXPECT_FALSE(r.halted());
    r.pass(c.wait);
    r.write(CLKSLOW, 0x01);  // normal mode: MCLK from the PLL
    EXPECT_EQ(r.clock().mclk.get(), 64000000u);
    EXPECT_EQ(r.halted(), c.halts);
    EXPECT_EQ(r.clock().gates.get(), c.halts ? 0u : 0x7FF8u);
    EXPECT_EQ(r.warnings.size(), c.halts ? 1u : 0u);
    r.pass(r.clock().lock_time());
    EXPECT_FALSE(r.halted());
    EXPECT_EQ(r.clock().gates.get(), 0x7FF8u);
    EXPECT_TRUE(r.clock().running.get());
  }
}

TEST(ClockModes, LockTimeFollowsLocktime) {
  Rig r;
  r.write(LOCKTIME, 0x200);  // 512 cycles of the 8 MHz input clock: 64 us
  EXPECT_EQ(r.clock().lock_time(), 64 * kMicrosecond);
  r.write(PLLCON, 0x38021);
  EXPECT_TRUE(r.halted());
  EXPECT_FALSE(r.clock().running.get());
  r.pass(64 * kMicrosecond - 1);
  EXPECT_TRUE(r.halted());
  r.pass(1);
  EXPECT_FALSE(r.halted());
}

TEST(ClockModes, SlIdleLeavesTheLcdClockAloneUntilAnInterruptRequest) {
  Rig r;
  r.write(INTCON, 0x5);
  r.write(INTMSK, ~(1u << irq::kTimer2) & 0x03FFFFFF);
  r.write(CLKCON, 0x46);
  EXPECT_EQ(r.clock().mode(), Clock::Mode::kSlIdle);
  EXPECT_EQ(r.clock().gates.get(), 0x40u);
  EXPECT_FALSE(r.clock().running.get());
  EXPECT_TRUE(r.b.cpu().idle);
  EXPECT_TRUE(r.warnings.empty());
  r.b.intc().source(irq::kTimer2).pulse();  // the core's IRQ request ends it
  EXPECT_EQ(r.clock().mode(), Clock::Mode::kRun);
  EXPECT_EQ(r.read(CLKCON), 0x42u) << "SL_IDLE stays set; IDLE reads 0";
  EXPECT_TRUE(r.clock().running.get());

  r.write(0x01E00024, 1u << irq::kTimer2);  // I_ISPC: the request served
  r.write(CLKCON, 0x7FFE);                  // SL_IDLE with other clocks on: they stop all the same
  EXPECT_EQ(r.clock().gates.get(), 0x40u);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("0x46"), std::string::npos) << r.warnings[0];
}

TEST(ClockModes, StopEndsOnlyByAWakeUpSource) {
  Rig r;
  r.write(INTCON, 0x5);
  r.write(INTMSK, 0);  // every source unmasked
  r.write(CLKCON, 0x7FF9);
  EXPECT_EQ(r.clock().mode(), Clock::Mode::kStop);
  EXPECT_TRUE(r.halted());
  EXPECT_EQ(r.clock().gates.get(), 0u);
  r.b.intc().source(irq::kTimer0).pulse();  // an interrupt request, not a wake-up source
  r.b.intc().source(irq::kTick).pulse();
  EXPECT_EQ(r.clock().mode(), Clock::Mode::kStop);
  r.pass(10 * kMillisecond);
  EXPECT_TRUE(r.halted());
  r.b.intc().source(irq::kRtc).pulse();  // the alarm
  EXPECT_EQ(r.clock().mode(), Clock::Mode::kRun);
  EXPECT_TRUE(r.halted()) << "the lock time after STOP";
  EXPECT_EQ(r.read(CLKCON), 0x7FF8u) << "STOP reads 0 again";
  r.pass(r.clock().lock_time());
  EXPECT_FALSE(r.halted());
  EXPECT_EQ(r.clock().gates.get(), 0x7FF8u);

  r.write(CLKCON, 0x7FF9);
  r.b.intc().source(irq::kEint3).pulse();
  EXPECT_EQ(r.clock().mode(), Clock::Mode::kRun) << "EINT3 wakes it";
  r.write(CLKCON, 0x7FF9);
  r.b.reset();
  EXPECT_EQ(r.clock().mode(), Clock::Mode::kRun) << "a reset ends STOP";
  EXPECT_FALSE(r.halted());
}

}  // namespace
}  // namespace s3cev40
