// Clock and power management (PLLCON, CLKCON, CLKSLOW, LOCKTIME at 0x01D80000).
//
// Out: `mclk` (the processor clock in Hz), `gates` (the CLKCON clock-enable
// bits as the blocks get them, each block watching its own bit), `running`
// (MCLK reaches the blocks that CLKCON does not gate: the watchdog),
// `idle_request` (pulsed when CLKCON's IDLE bit is written: the core stops
// until an interrupt request), `halted` (high while MCLK is stopped: the core
// does not run).
// The core runs at the crystal's 8 MHz until PLLCON is first written; then at
// the PLL's (MDIV + 8) * Fin / ((PDIV + 2) << SDIV), or in slow mode (CLKSLOW
// SLOW_BIT) at Fin / (2 * SLOW_VAL) (Fin when SLOW_VAL is 0). PLL_OFF turns
// the PLL off in slow mode only.
// PLL lock time: LOCKTIME input-clock cycles (LOCKTIME / Fin) after the PLL's
// settings change or it is turned on again. While MCLK comes from the PLL,
// MCLK is stopped for that time (every block and the core); in slow mode the
// PLL locks meanwhile, and leaving slow mode before it has locked stops MCLK
// until it has (and is reported: the manual asks software to wait).
// Power modes (CLKCON): IDLE (bit 2, a request: it reads 0) stops the core
// until an interrupt request. IDLE written with SL_IDLE (bit 1) set enters
// SL_IDLE: besides the core every clock stops but the LCD controller's (the
// gates give the LCD bit alone, `running` is low) until an interrupt request;
// SL_IDLE stays set, and CLKCON other than 0x46 on entry is reported, as the
// manual asks for exactly that value. STOP (bit 0) stops every clock (gates
// 0, `running` low, `halted` high) until a wake-up request, an external
// interrupt (EINT0-7) or the RTC alarm (the board calls wake_up()); STOP then
// reads 0 again and MCLK waits the lock time before it runs.
// Caveat: the wake-up from STOP does not look at INTMSK; the lock time after
// it is the same LOCKTIME count with the PLL on or off.
#pragma once
#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

namespace clk {
inline constexpr std::uint32_t kStop = 1u << 0, kSlIdle = 1u << 1, kIdle = 1u << 2, kPwm = 1u << 3,
                               kZdma = 1u << 4, kSio = 1u << 5, kLcdc = 1u << 6, kBdma = 1u << 7,
                               kUart0 = 1u << 8, kUart1 = 1u << 9, kGpio = 1u << 10, kRtc = 1u << 11,
                               kAdc = 1u << 12, kIic = 1u << 13, kIis = 1u << 14;
}

class Clock : public Device {
 public:
  static constexpr std::uint64_t kCrystalHz = 8000000;
  enum : std::uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xC };
  enum class Mode { kRun, kSlIdle, kStop };
  explicit Clock(Context& ctx);
  void reset() override;
  void serialize(StateArchive& a) override;

  Signal<std::uint64_t> mclk{kCrystalHz};
  Signal<std::uint32_t> gates{0x7FF8};
  Signal<bool> running{true};
  Wire idle_request;
  Wire halted;

  Mode mode() const { return mode_; }
  // An interrupt request reached the core: SL_IDLE ends.
  void interrupt_request();
  // A wake-up source requested: STOP ends (the lock time follows).
  void wake_up();
  // The PLL's lock time as LOCKTIME sets it.
  Time lock_time() const;

 private:
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void update();
  bool pll_on() const;
  bool from_pll() const;
  void hold(Time until);

  Mode mode_ = Mode::kRun;
  bool pll_written_ = false;
  bool pll_was_on_ = true;  // the PLL before a CLKSLOW write
  bool was_slow_ = false;   // slow mode before a CLKSLOW write
  Time pll_locked_at_ = 0;  // the PLL is stable from then on
  Time hold_until_ = 0;     // MCLK stopped until then
  Event settle_event_;
};

}  // namespace s3cev40
