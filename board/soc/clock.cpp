#include "board/soc/clock.hpp"

#include <array>

namespace s3cev40 {

namespace {
constexpr Field kMdiv{"MDIV", 12, 8}, kPdiv{"PDIV", 4, 6}, kSdiv{"SDIV", 0, 2};
constexpr Field kSlowVal{"SLOW_VAL", 0, 4}, kSlowBit{"SLOW_BIT", 4, 1}, kPllOff{"PLL_OFF", 5, 1};
constexpr std::array kPllconFields{kMdiv, kPdiv, kSdiv};
constexpr std::array kClkslowFields{kSlowVal, kSlowBit, kPllOff};

constexpr std::array<Register, 4> kRegs{{
    {.offset = Clock::PLLCON, .name = "PLLCON", .reset = 0x38080, .mask = 0xFFFFF,
     .fields = kPllconFields},
    // IDLE (bit 2) is a request, not a state: the core wakes with the bit clear.
    {.offset = Clock::CLKCON, .name = "CLKCON", .reset = 0x7FF8, .mask = 0x7FFB},
    {.offset = Clock::CLKSLOW, .name = "CLKSLOW", .reset = 0x9, .mask = 0x3F, .fields = kClkslowFields},
    {.offset = Clock::LOCKTIME, .name = "LOCKTIME", .reset = 0xFFF, .mask = 0xFFF},
}};
}  // namespace

Clock::Clock(Context& ctx) : Device(ctx, "clock", kRegs) { reset(); }

void Clock::reset() {
  Device::reset();
  pll_written_ = false;
  update();
}

void Clock::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case PLLCON: pll_written_ = true; break;
    case CLKCON:
      if (value & (clk::kStop | clk::kSlIdle)) unmodelled("CLKCON STOP and SL_IDLE modes");
      if (value & clk::kIdle) idle_request.pulse();
      break;
  }
  update();
}

void Clock::update() {
  std::uint64_t hz = kCrystalHz;
  const std::uint32_t pllcon = reg(PLLCON), clkslow = reg(CLKSLOW);
  const std::uint32_t slow_val = kSlowVal.get(clkslow);
  if (kSlowBit.get(clkslow)) {
    hz = slow_val ? kCrystalHz / (2 * slow_val) : kCrystalHz;  // slow mode
  } else if (pll_written_ && !kPllOff.get(clkslow)) {
    const std::uint64_t mdiv = kMdiv.get(pllcon), pdiv = kPdiv.get(pllcon), sdiv = kSdiv.get(pllcon);
    hz = (mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv);
  }
  mclk.set(hz);
  gates.set(reg(CLKCON));
}

}  // namespace s3cev40
