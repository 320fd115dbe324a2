// UART0 (0x01D00000): ULCON, UCON, UFCON, UMCON, UTRSTAT, UERSTAT, UFSTAT,
// UMSTAT, UTXH, URXH, UBRDIV.
//
// A character takes (1 start + data + parity + stop) bit times on the line, a
// bit time being 16 × (UBRDIV + 1) / mclk, both taken when the character
// starts. Transmit: the 16-byte FIFO (or the holding register with FIFOs off)
// feeds a shift register; each character leaves the line, to `on_tx`, when
// its last bit has gone. Receive: bytes typed by the host wait in a host-side
// queue and arrive one character time apart while the receive FIFO has room
// (the host never overruns the FIFO; a character waits instead).
// In: mclk and the UART0 clock gate (CLKCON bit 8). Out: the URXD0 and UTXD0
// request lines. Caveat: modem lines, infrared mode, break, loop-back and the
// error and time-out interrupts are not modelled; DMA modes are reported.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

class Uart : public Device {
 public:
  static constexpr unsigned kFifoDepth = 16;
  enum : std::uint32_t {
    ULCON = 0x00,
    UCON = 0x04,
    UFCON = 0x08,
    UMCON = 0x0C,
    UTRSTAT = 0x10,
    UERSTAT = 0x14,
    UFSTAT = 0x18,
    UMSTAT = 0x1C,
    UTXH = 0x20,
    URXH = 0x24,
    UBRDIV = 0x28
  };

  Uart(Context& ctx, std::string name, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates,
       std::uint32_t gate_bit);
  void reset() override;
  void serialize(StateArchive& a) override;

  // Host side.
  void type(const std::string& bytes);
  std::function<void(std::uint8_t)> on_tx;
  std::size_t host_queue() const { return host_in_.size(); }
  bool transmitter_idle() const { return !shifting_ && tx_fifo_.empty(); }
  // Virtual time of the last character sent or received, and of the last
  // status read that found the receive FIFO empty (the firmware waiting for input).
  Time last_activity() const { return last_activity_; }
  Time last_empty_poll() const { return last_empty_poll_; }
  // Duration of one character on the line at the current settings.
  Time char_time() const;

  Wire* rx_irq = nullptr;
  Wire* tx_irq = nullptr;

  bool predict(std::uint32_t offset, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi) const override;

 private:
  // UTRSTAT or UFSTAT as a read gives it now.
  std::uint32_t status(std::uint32_t offset) const;
  std::uint32_t on_read(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void start_tx();
  void tx_done();
  void schedule_rx();
  void rx_arrive();
  bool clocked() const { return gates_.get() & gate_bit_; }
  bool fifo_on() const { return reg(UFCON) & 1; }
  unsigned tx_capacity() const { return fifo_on() ? kFifoDepth : 1; }
  unsigned rx_capacity() const { return fifo_on() ? kFifoDepth : 1; }

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  std::uint32_t gate_bit_;
  Event tx_event_;
  Event rx_event_;

  std::deque<std::uint8_t> tx_fifo_, rx_fifo_, host_in_;
  bool shifting_ = false;
  std::uint8_t shift_byte_ = 0;
  Time last_activity_ = 0;
  Time last_empty_poll_ = 0;
};

}  // namespace s3cev40
