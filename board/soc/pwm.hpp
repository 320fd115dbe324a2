// PWM timers 0 to 5 (0x01D50000): TCFG0, TCFG1, TCON, TCNTBn, TCMPBn (n < 5)
// and TCNTOn.
//
// Timer n counts down at mclk / (prescaler + 1) / divider, the prescaler from
// TCFG0 (timers 0-1, 2-3, 4-5 share one each) and the divider (1/2 to 1/32)
// from TCFG1. A TCON write with the manual-update bit loads TCNTBn into the
// counter, which holds that value while the bit stays set; the start bit lets
// it count. When the counter reaches 0 the timer's interrupt line is pulsed;
// with auto-reload the next tick loads TCNTBn (a period of TCNTBn + 1 ticks),
// without it the counter stays at 0. Ticks are counted from the moment the
// timer starts (the prescaler's phase is not modelled). The counters are
// computed from virtual time when read; the only event is the next underflow.
// Nothing counts while the timer clock (CLKCON bit 3) is off.
//
// In: mclk and the clock gates. Out: the six interrupt request lines.
// Caveat: the TOUT outputs (and so the compare buffers, the inverters and the
// dead zone) are stored and read back only (a compare value or an inverter
// other than at reset is reported); the dead zone, the timer DMA
// requests and the external clocks (TCLK, EXTCLK dividers) are reported as
// not modelled, and a timer on an external clock does not count.
#pragma once
#include <array>
#include <cstdint>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

class Pwm : public Device {
 public:
  static constexpr int kTimers = 6;
  enum : std::uint32_t {
    TCFG0 = 0x00,
    TCFG1 = 0x04,
    TCON = 0x08,
    TCNTB0 = 0x0C,
    TCMPB0 = 0x10,
    TCNTO0 = 0x14,
    TCNTB1 = 0x18,
    TCMPB1 = 0x1C,
    TCNTO1 = 0x20,
    TCNTB2 = 0x24,
    TCMPB2 = 0x28,
    TCNTO2 = 0x2C,
    TCNTB3 = 0x30,
    TCMPB3 = 0x34,
    TCNTO3 = 0x38,
    TCNTB4 = 0x3C,
    TCMPB4 = 0x40,
    TCNTO4 = 0x44,
    TCNTB5 = 0x48,
    TCNTO5 = 0x4C
  };

  Pwm(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates);
  void reset() override;
  void serialize(StateArchive& a) override;

  // TCNTOn: the count over [t1, t2] (the registers flagged kTimed); false for
  // any other register.
  bool predict(std::uint32_t offset, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi) const override;

  // Counter of timer n now, as TCNTOn reads.
  std::uint32_t count(int n) const { return count_at(n, now()); }
  bool counting(int n) const { return timers_[n].counting; }

  std::array<Wire*, kTimers> irq{};

 private:
  struct Timer {
    std::uint32_t count = 0;    // counter at `since`
    Time since = 0;             // a tick boundary (or the start of counting)
    bool counting = false;      // started, not held by manual update, clocked
    bool reload = false;        // auto-reload, as of the last TCON write
    std::uint64_t divisor = 0;  // mclk cycles per tick while counting
    std::uint64_t hz = 0;       // mclk while counting
  };

  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;

  std::uint32_t tcntb(int n) const;
  bool started(int n) const;
  bool manual_update(int n) const;
  bool auto_reload(int n) const;
  std::uint64_t divisor(int n) const;  // 0 if the timer cannot count

  std::uint64_t ticks_at(const Timer& t, Time at) const;
  Time tick_time(const Timer& t, std::uint64_t k) const;
  std::uint32_t count_at(int n, Time at) const;
  // Brings timer n's counter up to now under its current settings.
  void sync(int n);
  // Re-derives whether timer n counts and at what rate, after a change.
  void update(int n);
  void update_all();
  void schedule_underflow(int n);
  void underflow(int n);

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  std::array<Timer, kTimers> timers_{};
  std::array<Event, kTimers> events_;
};

}  // namespace s3cev40
