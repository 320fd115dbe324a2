#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
enum : std::uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xC };
}

Clock::Clock(Context& ctx) : Device(ctx, "clock") { reset(); }

void Clock::reset() {
  pllcon_ = 0x38080;
  clkcon_ = 0x7FF8;
  clkslow_ = 0x9;
  locktime_ = 0xFFF;
  pll_written_ = false;
  update();
}

const char* Clock::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case PLLCON: return "PLLCON";
    case CLKCON: return "CLKCON";
    case CLKSLOW: return "CLKSLOW";
    case LOCKTIME: return "LOCKTIME";
  }
  return nullptr;
}

std::uint32_t Clock::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case PLLCON: return pllcon_;
    case CLKCON: return clkcon_;
    case CLKSLOW: return clkslow_;
    case LOCKTIME: return locktime_;
  }
  bad_offset(offset, false);
  return 0;
}

void Clock::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case PLLCON:
      pllcon_ = value & 0xFFFFF;
      pll_written_ = true;
      break;
    case CLKCON:
      if (value & (clk::kStop | clk::kSlIdle)) unmodelled("CLKCON STOP and SL_IDLE modes");
      // IDLE is a request, not a state: the core wakes with the bit clear.
      clkcon_ = value & 0x7FFB;
      if (value & clk::kIdle) idle_request.pulse();
      break;
    case CLKSLOW:
      clkslow_ = value & 0x3F;
      break;
    case LOCKTIME:
      locktime_ = value & 0xFFF;
      break;
    default:
      bad_offset(offset, true);
      return;
  }
  update();
}

void Clock::update() {
  std::uint64_t hz = kCrystalHz;
  const std::uint32_t slow_val = clkslow_ & 0xF;
  if (clkslow_ & 0x10) {
    hz = slow_val ? kCrystalHz / (2 * slow_val) : kCrystalHz;  // slow mode
  } else if (pll_written_ && !(clkslow_ & 0x20)) {
    const std::uint64_t mdiv = (pllcon_ >> 12) & 0xFF;
    const std::uint64_t pdiv = (pllcon_ >> 4) & 0x3F;
    const std::uint64_t sdiv = pllcon_ & 0x3;
    hz = (mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv);
  }
  mclk.set(hz);
  gates.set(clkcon_);
}

}  // namespace s3cev40
