// A/D converter (0x01D40000): ADCCON, ADCPSR, ADCDAT; the ADC interrupt.
//
// Eight analogue inputs AIN0..AIN7, each a Signal driven by the board's
// analogue side (`input(n)`), as a fraction of the reference in 1/65536ths
// (0 is AREFB, 65535 just under AREFT); an undriven input reads 0. The
// result is the 10-bit code value >> 6.
// ADCCON: FLAG (bit 6, read-only: 1 once a conversion has ended, 0 while one
// runs), SLEEP (bit 5, set at reset: standby), INPUT_SELECT (bits 4:2),
// READ_START (bit 1), ENABLE_START (bit 0). ADCPSR: PRESCALER (bits 7:0).
// ADCDAT: the last result (bits 9:0).
// Timing, as the manual gives it: the converter's clock is
// MCLK / (2 * (PRESCALER + 1)) and a conversion takes 16 of its clocks, so
// conversions run at MCLK / (2 * (PRESCALER + 1)) / 16 a second: 32 *
// (PRESCALER + 1) MCLK cycles each (10.2 us at 66 MHz with PRESCALER 20,
// the manual's example).
// A start is taken at the converter's next clock: one converter clock after
// ENABLE_START is written (or ADCDAT read with READ_START set). Until then
// ENABLE_START reads 1 and FLAG still shows the conversion before (the
// reason the manual's drivers wait for ENABLE_START to clear before they
// poll FLAG); then ENABLE_START clears, FLAG goes to 0 and the selected
// input is sampled; 16 clocks later ADCDAT holds its code, FLAG is 1 and the
// ADC interrupt line pulses. The model takes the start at one whole clock
// after the write (the clock's phase is not modelled), and the settings of
// a conversion as they were at its start: ADCPSR or MCLK changed meanwhile
// take effect from the next one.
// READ_START: each read of ADCDAT gives the last result and starts the next
// conversion (none while one is already under way); ENABLE_START has no
// meaning then (the manual: "not valid") and a write of it is ignored and
// reported once.
// Channel change: the manual asks software to let the input settle after
// INPUT_SELECT changes before it starts a conversion; the model converts
// the new input at once, settled, and reports once a conversion sampled less
// than one conversion time (16 converter clocks) after the change.
// Not modelled (reported once): a start while a conversion runs (ignored), a
// start in sleep mode or with the ADC's clock off (CLKCON bit 12: no
// conversion), sleep or the clock going off mid-conversion (the conversion
// is lost: FLAG stays 0), the wake-up time from sleep.
// In: mclk, the clock gates, the eight inputs. Out: the ADC request line.
#pragma once
#include <array>
#include <cstdint>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

class Adc : public Device {
 public:
  static constexpr int kChannels = 8;
  static constexpr std::uint32_t kClocksPerConversion = 16;
  enum : std::uint32_t { ADCCON = 0x0, ADCPSR = 0x4, ADCDAT = 0x8 };

  Adc(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates);
  void reset() override;
  void serialize(StateArchive& a) override;

  // AIN0..AIN7: 0 (AREFB) .. 65535 (just under AREFT); code = value >> 6.
  Signal<std::uint16_t>& input(int n) { return inputs_.at(static_cast<std::size_t>(n)); }
  // MCLK cycles of one converter clock at the present ADCPSR.
  std::uint64_t clock_cycles() const;

  Wire* irq = nullptr;

 private:
  enum class Phase : std::uint8_t { kIdle, kStarting, kConverting };

  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  bool clocked() const;
  bool converting() const { return phase_ != Phase::kIdle; }
  void sync();
  void request_start();
  void begin();
  void abandon(const char* why);

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  std::array<Signal<std::uint16_t>, kChannels> inputs_;
  Phase phase_ = Phase::kIdle;
  std::uint16_t sample_ = 0;        // the code sampled at the conversion's start
  Time conversion_ = 0;             // 16 converter clocks, as of the start request
  Time start_at_ = 0, end_at_ = 0;  // the conversion's start and end
  Time channel_since_ = 0;          // INPUT_SELECT last changed then
  Event start_event_, end_event_;
};

}  // namespace s3cev40
