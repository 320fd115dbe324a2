// The interrupt controller's registers and the external interrupts' trigger
// modes, driven from the bus and the pins (the arbitration itself is probed
// on the board: test_chip_probes.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/intc.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t INTPND = 0x01E00004, I_PSLV = 0x01E00010, I_PMST = 0x01E00014, I_CSLV = 0x01E00018,
                        I_CMST = 0x01E0001C, I_ISPC = 0x01E00024;
constexpr std::uint32_t PCONG = 0x01D20040, EXTINT = 0x01D20050, EXTINTPND = 0x01D20054;

struct Rig {
  Board b;
  std::vector<std::string> warnings;
  Rig() {
    b.diagnostics().sink = [this](const std::string& w) { warnings.push_back(w); };
  }
  std::uint32_t read(std::uint32_t a) { return b.bus().read(a, 4); }
  void write(std::uint32_t a, std::uint32_t v) { b.bus().write(a, v, 4); }
  void pin(int n, bool level) { b.gpio().input(PG, n).set(level); }
  bool pending(int source) { return read(INTPND) >> source & 1; }
  void clear(int source) { write(I_ISPC, 1u << source); }
};

// A pin's request against its trigger mode: what is pending after each step.
TEST(ExternalInterrupts, LevelModesRequestAgainWhileTheLevelHolds) {
  struct Step {
    enum { kPin, kClear, kMode } what;
    int value;     // the pin's level, or the EXTINT field
    bool pending;  // EINT2 pending after the step
  };
  struct Case {
    const char* name;
    int mode;  // EXTINT field of PG2 at first (the pin starts high)
    std::vector<Step> steps;
  } cases[] = {
      {"low level: pending while low, again after each clear",
       0,
       {{Step::kPin, 0, true},
        {Step::kClear, 0, true},
        {Step::kClear, 0, true},
        {Step::kPin, 1, true},
        {Step::kClear, 0, false},
        {Step::kClear, 0, false}}},
      {"high level: the undriven pin requests as soon as the mode is set",
       1,
       {{Step::kClear, 0, true}, {Step::kPin, 0, true}, {Step::kClear, 0, false}, {Step::kPin, 1, true}}},
      {"falling edge: one request per edge, a clear holds",
       2,
       {{Step::kPin, 0, true}, {Step::kClear, 0, false}, {Step::kPin, 1, false}, {Step::kPin, 0, true}}},
      {"from low level to an edge mode, the held request ends",
       0,
       {{Step::kPin, 0, true}, {Step::kMode, 4, true}, {Step::kClear, 0, false}, {Step::kPin, 1, true}}},
      {"from an edge mode to low level while the pin is low: a request",
       2,
       {{Step::kPin, 0, true}, {Step::kClear, 0, false}, {Step::kMode, 0, true}, {Step::kClear, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.write(PCONG, 3u << 4);  // PG2 = EINT2
    r.write(EXTINT, std::uint32_t(c.mode) << 8);
    int i = 0;
    for (const Step& s : c.steps) {
      if (s.what == Step::kPin) r.pin(2, s.value);
      if (s.what == Step::kClear) r.clear(irq::kEint2);
      if (s.what == Step::kMode) r.write(EXTINT, std::uint32_t(s.value) << 8);
      EXPECT_EQ(r.pending(irq::kEint2), s.pending) << "step " << i++;
    }
  }
}

// EINT4-7 share one request: a held level sets its EXTINTPND bit again when
// cleared, and the shared request comes again while any level holds.
TEST(ExternalInterrupts, SharedEint4567HoldsWhileAnyLevelHolds) {
  Rig r;
  r.write(PCONG, 0xF000);       // PG6, PG7 = EINT6, EINT7
  r.write(EXTINT, 0x20000000);  // EINT7 falling edge, EINT6 low level
  r.pin(6, false);
  EXPECT_EQ(r.read(EXTINTPND), 0x4u);
  EXPECT_TRUE(r.pending(irq::kEint4567));
  r.pin(7, false);  // an edge on top of the held request
  EXPECT_EQ(r.read(EXTINTPND), 0xCu);
  r.write(EXTINTPND, 0xC);
  EXPECT_EQ(r.read(EXTINTPND), 0x4u) << "EINT6's level holds: its bit is set again";
  r.clear(irq::kEint4567);
  EXPECT_TRUE(r.pending(irq::kEint4567));
  r.pin(6, true);
  r.write(EXTINTPND, 0xF);
  r.clear(irq::kEint4567);
  EXPECT_EQ(r.read(EXTINTPND), 0u);
  EXPECT_FALSE(r.pending(irq::kEint4567));
  r.pin(7, true);
  r.pin(7, false);  // the edge request after the level ended
  EXPECT_TRUE(r.pending(irq::kEint4567));
  EXPECT_EQ(r.read(EXTINTPND), 0x8u);
}

TEST(InterruptPriorities, WritingThePrioritiesLoadsTheCurrentOnesAndOddSettingsAreReported) {
  Rig r;
  r.write(I_PSLV, 0xE41B4B1B);
  r.write(I_PMST, 0x1F63);
  EXPECT_EQ(r.read(I_CSLV), 0xE41B4B1Bu);
  EXPECT_EQ(r.read(I_CMST), 0x63u);
  EXPECT_TRUE(r.warnings.empty());
  r.write(0x01E00008, 1u << irq::kTimer0);  // INTMOD: one FIQ source
  EXPECT_TRUE(r.warnings.empty());
  r.write(I_PSLV, 0x1B1B1B00);              // mGD: every input at priority 0
  r.write(I_PMST, 0x1F55);                  // every group at priority 1
  r.write(0x01E00008, 3u << irq::kTimer1);  // two FIQ sources
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_NE(r.warnings[0].find("I_PSLV"), std::string::npos) << r.warnings[0];
  EXPECT_NE(r.warnings[1].find("I_PMST"), std::string::npos) << r.warnings[1];
  EXPECT_NE(r.warnings[2].find("INTMOD"), std::string::npos) << r.warnings[2];
}

}  // namespace
}  // namespace s3cev40
