// The LED driver on the real image: led_on, led_off, led_toggle and
// led_status step by step, each changing only PB9/PB10 with one write of
// PDATB, and the board's LED model agreeing with led_status throughout; an
// L3 byte sent while an LED is lit leaves it lit.
#include <string>
#include <vector>

#include "board/devices/leds.hpp"
#include "firmware/system_fixture.hpp"

namespace s3cev40::testing {
namespace {

constexpr std::uint32_t kLedBits = 0x600;

class LedsTest : public SystemTest {
 protected:
  std::uint32_t status(std::uint32_t mask) { return call("led_status", {mask}); }
  std::uint32_t pdatb() { return board->read32(reg::PDATB); }
  int pdatb_writes() {
    int n = 0;
    for (const Access& a : board->writes_in(reg::PDATB, reg::PDATB)) n += a.write;
    return n;
  }
};

TEST_F(LedsTest, EachOperationSwitchesOnlyItsLedsAndStatusFollows) {
  struct Step {
    const char* fn;
    std::uint32_t mask;
    std::uint8_t lit;  // bit 0 left, bit 1 right, afterwards
  };
  static const std::vector<Step> kSteps = {
      {"leds_init", 0, 0},  {"led_on", 1, 1},     {"led_on", 2, 3},
      {"led_off", 1, 2},    {"led_off", 1, 2},  // already dark: nothing changes
      {"led_toggle", 3, 1}, {"led_off", 2, 1},  // already dark
      {"led_on", 3, 3},     {"led_on", 3, 3},     {"led_toggle", 3, 0},
      {"led_toggle", 1, 1}, {"led_toggle", 2, 3}, {"led_off", 3, 0},
      {"led_toggle", 2, 2}, {"led_on", 1, 3},     {"led_toggle", 1, 2},
  };
  board->set_recording(true);
  for (const Step& s : kSteps) {
    SCOPED_TRACE(std::string(s.fn) + "(" + std::to_string(s.mask) + ")");
    const std::uint32_t before = pdatb();
    board->accesses().clear();
    if (s.mask)
      call(s.fn, {s.mask});
    else
      call(s.fn);
    EXPECT_EQ(pdatb_writes(), s.fn == std::string("leds_init") ? 2 : 1);
    const std::uint32_t after = pdatb();
    EXPECT_EQ(after & ~kLedBits, before & ~kLedBits) << "other port B bits changed";
    // Active low: a lit LED's bit is 0.
    EXPECT_EQ((~after >> 9) & 3, s.lit);
    EXPECT_EQ(board->leds().lit.get(), s.lit);
    EXPECT_EQ(status(1), s.lit & 1u);
    EXPECT_EQ(status(2), (s.lit >> 1) & 1u);  // 1, not 2
    EXPECT_EQ(status(3), s.lit);              // the lit mask, unshifted
    EXPECT_EQ(status(0), 0u);
  }
}

TEST_F(LedsTest, AnL3ByteKeepsALitLedLit) {
  call("L3_init");
  call("led_on", {1});
  const std::size_t changes = board->leds().history().size();
  board->set_recording(true);
  board->accesses().clear();
  call("L3_putByte", {0xA5, 1});
  const auto ws = board->writes_in(reg::PDATB, reg::PDATB);
  ASSERT_GE(ws.size(), 16u);
  for (const Access& a : ws) EXPECT_EQ(a.value & kLedBits, 0x400u) << std::hex << a.value;
  EXPECT_EQ(board->leds().history().size(), changes);
  EXPECT_TRUE(board->leds().left());
  EXPECT_FALSE(board->leds().right());
}

}  // namespace
}  // namespace s3cev40::testing
