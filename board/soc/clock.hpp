// Clock and power management (PLLCON, CLKCON, CLKSLOW, LOCKTIME at 0x01D80000).
//
// Out: `mclk` (the processor clock in Hz), `gates` (the CLKCON clock-enable
// bits, which the blocks watch for their own bit), `idle_request` (pulsed when
// CLKCON's IDLE bit is written: the core stops until an interrupt request).
// The core runs at the crystal's 8 MHz until PLLCON is first written; the PLL
// lock time is not modelled (the new clock applies at once); STOP and SL_IDLE
// are reported as unmodelled.
#pragma once
#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

namespace clk {
inline constexpr std::uint32_t kStop = 1u << 0, kSlIdle = 1u << 1, kIdle = 1u << 2,
                               kPwm = 1u << 3, kZdma = 1u << 4, kSio = 1u << 5,
                               kLcdc = 1u << 6, kBdma = 1u << 7, kUart0 = 1u << 8,
                               kUart1 = 1u << 9, kGpio = 1u << 10, kRtc = 1u << 11,
                               kAdc = 1u << 12, kIic = 1u << 13, kIis = 1u << 14;
}

class Clock : public Device {
 public:
  static constexpr std::uint64_t kCrystalHz = 8000000;
  enum : std::uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xC };
  explicit Clock(Context& ctx);
  void reset() override;

  Signal<std::uint64_t> mclk{kCrystalHz};
  Signal<std::uint32_t> gates{0x7FF8};
  Wire idle_request;

 private:
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void update();
  bool pll_written_ = false;
};

}  // namespace s3cev40
