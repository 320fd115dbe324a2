// Watchdog timer (0x01D30000): WTCON, WTDAT, WTCNT.
//
// On at reset, as on the chip (WTCON 0x8021: prescaler 128, divider 16, timer
// and reset enabled; WTCNT 0x8000). It counts down at mclk / (prescaler + 1) /
// divider; at zero it reloads from WTDAT, requests the WDT interrupt when
// enabled and pulses `reset_out` when its reset is enabled. The count is
// derived from virtual time when read. In: mclk, and whether it reaches the
// watchdog (`running`: not in STOP, SL_IDLE or the PLL's lock time, when the
// count stands still). Out: the WDT line, reset_out.
#pragma once
#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

class Watchdog : public Device {
 public:
  enum : std::uint32_t { WTCON = 0x0, WTDAT = 0x4, WTCNT = 0x8 };

  Watchdog(Context& ctx, Signal<std::uint64_t>& mclk, Signal<bool>& running);
  void reset() override;
  void serialize(StateArchive& a) override;

  Wire* irq = nullptr;
  Wire reset_out;

 private:
  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  bool running() const;
  Time tick() const;
  std::uint32_t count_now() const;
  std::uint32_t count_counted() const;  // the count now, had MCLK run since count_since_
  void restart(std::uint32_t count);
  void expire();

  Signal<std::uint64_t>& mclk_;
  Signal<bool>& clocked_;
  Event expire_event_;
  std::uint32_t count_ = 0;  // the counter at `count_since_`
  Time count_since_ = 0;
};

}  // namespace s3cev40
