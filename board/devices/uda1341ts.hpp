// The board's Philips UDA1341TS audio codec.
//
// Control: the L3 bus, decoded from pin levels through the GPIO block: L3MODE
// on PB4, L3CLOCK on PB5, L3DATA on PA9 (an undriven pin reads high). A byte is
// eight bits, least significant first, each taken on a rising edge of L3CLOCK;
// bytes clocked while L3MODE is low are address bytes (device address in bits
// 7:2, 000101 for this codec; data type in bits 1:0: 00 DATA0, 10 status),
// bytes clocked while it is high are data bytes for the last address. A
// change of L3MODE in the middle of a byte drops the bits so far (reported).
// Registers: status 0 (reset, system clock, data format, DC filter) and status
// 1 (gain switches, polarities, double speed, power control); DATA0 volume,
// bass/treble, mode (de-emphasis, mute, filter mode) and the extended
// registers 0-6 through the extended-address and extended-data bytes. Status
// 0 with its reset bit set puts every other register back to its power-on
// value (all fields 0: both converters off, 0 dB, I2S-bus, 512 fs) and holds
// the outputs silent until the bit is cleared. DATA1 (peak level read-back) is
// reported, not modelled.
//
// DAC: each frame the IIS interface clocks (while PC0 IISLRCK, PC3 IISCLK and
// PE8 CODECLK carry their IIS functions) is played while the DAC is powered,
// with the register values in force at the frame's time. It plays silence
// while in reset, muted, or when its system clock setting (256, 384 or 512 fs)
// or data format (I2S-bus, MSB-justified, LSB-justified 16 bits) does not
// match what the interface sends (reported once). Otherwise the sample is
// inverted if the DAC polarity bit says so, doubled by the +6 dB output gain
// switch, and attenuated by the volume: codes 0 and 1 are 0 dB, then 1 dB a
// step to -50 dB at code 51, then -52, -54, -57, -60 and -66 dB at codes 52 to
// 56, and silence from code 57 on; results saturate at 16 bits. At 0 dB the
// samples pass bit for bit. A frame's time is the start of its left slot.
//
// ADC: input channel 1 is the host's input (silence, or stereo samples such as
// a WAV file, played from the moment they are set or from the last reset, one
// sample held per input period); channel 2 (the microphone) is silent. The
// mixer mode of extended register 2 selects the channel (00 and 11 use
// channel 1, reported). The +6 dB input gain switch and the ADC polarity bit
// apply. The ADC delivers silence while off or in reset, or while PC2 IISDI is
// not in its IIS function.
//
// Caveat: bass, treble, de-emphasis, the DC filter, double speed, the mixer
// gains, the AGC and the soft-mute ramp are reported, not modelled; L3 timing
// (minimum clock and set-up times) is not checked.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/iis.hpp"

namespace s3cev40 {

// One frame of the DAC's output.
struct AudioFrame {
  Time time;
  std::int16_t left, right;
};

// One byte decoded from the L3 pins.
struct L3Byte {
  Time time;
  bool address;  // clocked with L3MODE low
  std::uint8_t value;
};

class Uda1341ts : public Part {
 public:
  static constexpr std::uint8_t kL3Address = 0x05;

  struct Registers {
    std::uint8_t status0 = 0, status1 = 0;
    std::uint8_t volume = 0, bass_treble = 0, mode = 0;
    std::array<std::uint8_t, 8> ext{};
    bool operator==(const Registers&) const = default;
  };

  Uda1341ts(Context& ctx, Signal<PortPins>& port_a, Signal<PortPins>& port_b, Signal<PortPins>& port_c,
            Signal<PortPins>& port_e);
  Uda1341ts(const Uda1341ts&) = delete;
  Uda1341ts& operator=(const Uda1341ts&) = delete;

  const std::string& name() const override;
  // Power-on register values, the L3 decoder idle, logs and capture cleared;
  // the input starts again from its beginning.
  void reset() override;
  // The registers over time (for frames not yet played), the L3 decoder,
  // the input and where it stands.
  void serialize(StateArchive& a) override;
  // The L3 log and the capture start afresh.
  void state_loaded() override;

  // ---- the IIS lines (wired by the board)
  void receive(const IisFrame& frame);
  IisSamples adc_sample(Time t);
  // Brings the interface's frames up to now (set by the board).
  std::function<void()> sync_source;

  // ---- state, as the codec holds it now
  const Registers& registers() const { return timeline_.back().second; }
  bool dac_on() const { return registers().status1 & 1; }
  bool adc_on() const { return registers().status1 & 2; }
  bool muted() const { return registers().mode & 4; }
  bool in_reset() const { return registers().status0 & 0x40; }
  // System clock setting in multiples of fs (256, 384, 512; 0 for the unused code).
  unsigned system_clock_fs() const;
  // Output attenuation of a volume code in dB (a negative infinity for silence).
  static double attenuation_db(std::uint8_t code);

  // ---- L3 bytes decoded from the pins, oldest first
  const std::vector<L3Byte>& l3_bytes() const { return l3_log_; }
  void clear_l3_bytes() { l3_log_.clear(); }

  // ---- the DAC's output
  // Called for every frame played, in time order.
  void add_output_listener(std::function<void(const AudioFrame&)> l) { listeners_.push_back(std::move(l)); }
  // Keeps every frame played from now on (off by default: an hour is ~900 MB).
  void set_capture(bool on) { capture_ = on; }
  const std::vector<AudioFrame>& captured();
  void clear_captured() { captured_.clear(); }
  std::uint64_t frames_played() const { return frames_played_; }

  // ---- the ADC's input channel 1
  void set_input_silence();
  // Interleaved stereo samples (left first) at `rate` frames per second.
  void set_input(std::vector<std::int16_t> stereo, unsigned rate);
  // Any file libsndfile reads (mono is copied to both channels, more than two
  // channels keep the first two). std::runtime_error if it cannot be read.
  void set_input_file(const std::string& path);

 private:
  void on_port_b(const PortPins& pins);
  void byte_done(std::uint8_t byte, bool address);
  void write_data(std::uint8_t byte);
  void change(const Registers& regs);
  const Registers& at(Time t);
  bool pin_function(const Signal<PortPins>& port, int pin, unsigned width, std::uint32_t function) const;
  void report(const std::string& key, const std::string& text);

  Context& ctx_;
  Signal<PortPins>& port_a_;
  Signal<PortPins>& port_b_;
  Signal<PortPins>& port_c_;
  Signal<PortPins>& port_e_;

  // (time, registers) from the oldest still needed for pending frames to now.
  std::deque<std::pair<Time, Registers>> timeline_;

  // L3 decoder.
  bool l3_mode_ = true, l3_clock_ = true;
  unsigned bits_ = 0;
  std::uint8_t shift_ = 0;
  bool selected_ = false;
  std::uint8_t type_ = 0;
  std::uint8_t ext_addr_ = 0;
  std::vector<L3Byte> l3_log_;

  std::vector<std::function<void(const AudioFrame&)>> listeners_;
  bool capture_ = false;
  std::vector<AudioFrame> captured_;
  std::uint64_t frames_played_ = 0;

  std::vector<std::int16_t> input_;
  unsigned input_rate_ = 0;
  Time input_start_ = 0;
};

}  // namespace s3cev40
