// IIS interface (0x01D18000): IISCON, IISMOD, IISPSR, IISFCON, IISFIF.
//
// Master mode only. Prescaler A (IISPSR bits 7:4, control value n divides
// mclk by 2(n+1)) makes the interface's master clock; the frame rate is that
// clock / 256 or / 384 (IISMOD bit 2). Prescaler B (bits 3:0) makes CODECLK for
// the codec. At 64 MHz with IISPSR 0x77 and 256 fs: 15625 frames per second.
// The clocks run while IISCON bits 0 (interface) and 1 (prescaler) are set and
// the IIS clock (CLKCON bit 14) is on; nothing happens otherwise.
//
// A frame is two channel slots, left first. At the start of each slot the
// transmitter takes the next half-word of the transmit FIFO (an empty FIFO
// sends 0: an underrun), and the receiver pushes the codec's sample for that
// slot into the receive FIFO (a full FIFO drops it: an overrun); the first
// slot starts one slot time after the interface starts. Stopping the
// interface keeps the FIFOs and the channel position, so a restart goes on
// with the next sample in the next channel. A FIFO whose enable bit
// (IISFCON 9, 8) is clear is held empty. So when a handler stops the
// interface at a DMA terminal count, the FIFO's last 8 half-words (4 frames)
// are not played until the interface runs again.
//
// FIFOs: 8 half-words each way. IISCON bit 7 reads 1 while the transmit FIFO
// is not empty, bit 6 reads 1 while the receive FIFO is not full (so a
// polling driver writes when the transmit FIFO has drained and reads when the
// receive FIFO is full); bit 8 is the channel of the current slot (1 right).
// IISFCON bits 7:4 and 3:0 read the transmit and receive FIFO counts.
//
// DMA: a transmit request while IISCON bit 5, IISFCON bits 11 and 9 and
// IISMOD bit 7 are set and the transmit FIFO has room; a receive request while
// IISCON bit 4, IISFCON bits 10 and 8 and IISMOD bit 6 are set and the receive
// FIFO holds data; both only while the clocks run. Transfers are handled in
// batches of up to kBatchSlots slots per scheduled event, each at its own
// slot's time as far as the FIFOs, the codec and the DMA channel's count and
// interrupt are concerned; memory is read and written by the channel when
// the batch is handled (up to a batch after the slot on the chip).
//
// In: mclk, CLKCON gates (bit 14), the DMA handshake (`dma`).
// Out: every frame clocked, to `on_frame` (the codec's side of the serial
// lines); the codec's ADC frame is asked for at each left slot (`adc_in`).
// Caveat: slave mode and 8-bit samples are reported, not modelled.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/soc/dma_request.hpp"

namespace s3cev40 {

// What the interface's serial lines carry in one frame.
struct IisFrame {
  Time time = 0;               // start of the frame's left slot
  std::uint16_t left = 0;      // the interface's channel 0, shifted out first
  std::uint16_t right = 0;     // channel 1
  bool msb_justified = false;  // IISMOD bit 4: 0 = IIS-compatible format
  bool left_high = false;      // IISMOD bit 5: channel 0 goes out while IISLRCK is high
  unsigned sample_bits = 16;   // IISMOD bit 3: 8 or 16 bits per channel
  unsigned slot_bits = 16;     // serial bit clocks per channel (16, 32 or 48 fs / 2)
  // CODECLK / frame rate as a ratio (256 with the firmware's settings).
  std::uint32_t codec_ratio_num = 256, codec_ratio_den = 1;
  bool transmitting = true;  // IISMOD bit 7: the data line carries the FIFO's samples
};

struct IisSamples {
  std::int16_t left = 0, right = 0;
};

class Iis : public Device {
 public:
  static constexpr unsigned kFifoDepth = 8;
  static constexpr std::uint64_t kBatchSlots = 256;  // 128 frames, 8.2 ms at 15625 Hz
  enum : std::uint32_t { IISCON = 0x00, IISMOD = 0x04, IISPSR = 0x08, IISFCON = 0x0C, IISFIF = 0x10 };

  Iis(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates);
  void reset() override;
  // The FIFOs, the slot clock (its anchor, the next slot, its rate), the
  // frame being assembled, the ADC frame being shifted in, the counts.
  void serialize(StateArchive& a) override;

  // Frames clocked out, with the format the lines carry them in.
  std::function<void(const IisFrame&)> on_frame;
  // The codec's ADC frame for the frame starting at the given time.
  std::function<IisSamples(Time)> adc_in;
  // The request line toward the DMA channel that serves the FIFOs.
  DmaRequest dma;

  // Brings every slot due up to now.
  void sync();
  // True while the frame clock runs; the frame rate in Hz (0 when stopped).
  bool running() const { return running_; }
  double frame_rate() const;
  std::uint64_t underruns() const { return underruns_; }
  std::uint64_t overruns() const { return overruns_; }
  std::size_t tx_count() const { return tx_.size(); }
  std::size_t rx_count() const { return rx_.size(); }

 private:
  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  bool clocks_on() const;
  bool tx_dma_on() const;
  bool rx_dma_on() const;
  bool tx_request() const;
  bool rx_request() const;
  std::uint64_t cycles_per_slot() const;
  Time slot_time(std::uint64_t k) const;
  // Re-derives running_ and the slot timing after any change; sync() first.
  void restart_clock();
  void slot(Time t);
  void service_dma();
  void plan();

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  Event batch_;

  std::deque<std::uint16_t> tx_, rx_;

  bool running_ = false;
  bool syncing_ = false;
  Time anchor_ = 0;  // slot k starts at anchor_ + k slot times
  std::uint64_t next_slot_ = 1;
  std::uint64_t cps_ = 0, hz_ = 0;
  unsigned channel_ = 0;  // channel of the next slot: 0 left, 1 right
  IisFrame frame_;        // frame being assembled
  IisSamples adc_;        // ADC frame being shifted in
  std::uint64_t underruns_ = 0, overruns_ = 0;
};

}  // namespace s3cev40
