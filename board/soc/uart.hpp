// UART0 (0x01D00000) and UART1 (0x01D04000): ULCON, UCON, UFCON, UMCON,
// UTRSTAT, UERSTAT, UFSTAT, UMSTAT, UTXH, URXH, UBRDIV.
//
// A character takes (1 start + data + parity + stop) bit times on the line, a
// bit time being 16 × (UBRDIV + 1) / mclk, both taken when the character
// starts. Transmit: the 16-byte FIFO (or the holding register with FIFOs off)
// feeds a shift register; each character leaves the line, to `on_tx`, when
// its last bit has gone. Receive: bytes from the host wait in a host-side
// queue and arrive one character time apart. At the default host rate
// (kWait) a byte waits while the receive FIFO is full, so the host never
// overruns it; at the line's rate (kLine) bytes arrive whether or not there
// is room, and one arriving to a full FIFO (or holding register) is lost and
// sets UERSTAT's overrun bit.
//
// Requests (UCON modes 01: interrupt; 10 on UART0, 11 on UART1: the BDMA
// channel of the same number):
//   - receive, FIFO on: when the count reaches the trigger level (UFCON bits
//     5:4: 4, 8, 12, 16), or on the time-out (UCON bit 7: data below the
//     trigger level and nothing arrived for 3 character times, the character
//     time of the last arrival); FIFO off: a character in the holding register;
//   - transmit, FIFO on: when the count falls to the trigger level (UFCON bits
//     7:6: 0, 4, 8, 12); FIFO off: the holding register empty;
//   - the interrupt as a pulse when the condition starts, or as a level while
//     it holds (UCON bits 8 and 9);
//   - the DMA request, once raised, stands until the receive FIFO is empty or
//     the transmit FIFO full (one unit per request, through DmaRequest);
//   - the error interrupt (UERR, shared by both UARTs) for an overrun or a
//     break received, with UCON bit 6. UERSTAT clears when read.
// Send break (UCON bit 4): a frame time of break once the character being
// shifted has gone, then the bit clears (`on_break`). A break from the host
// (send_break) takes a frame time, stores no byte and sets UERSTAT bit 3.
// Loop-back (UCON bit 5): what is sent is received, not put on the line, and
// the line's input is not listened to (bytes arriving at the line's rate are
// lost, waiting ones wait).
// In: mclk and the UART's clock gate (CLKCON bits 8, 9). Out: the URXDn and
// UTXDn request lines, the UERR01 line, the DMA request. Caveat: the modem
// lines (UMCON) and infrared mode are reported, not modelled; the receiver
// takes characters also in UCON's receive mode 00.
//
// The host's end of the line (set_host_line): by default (baud 0, auto) the
// host follows whatever rate and format the UART is set to and every byte
// passes whole; parity and frame errors do not occur. With a fixed rate and
// format (the PC terminal's) both directions go as waveforms
// (board/soc/uart_line.hpp): a host byte goes on the line at the host's
// rate and is sampled by the UART at its own, one the UART sends is sampled
// at the host's. A stop bit read as 0 sets UERSTAT's frame error bit (2), a
// parity mismatch its parity error bit (1), the byte stored as sampled; a
// character read all 0s is a break. The host gets the bytes it samples as
// they are (errors or not) and breaks through `on_break`; a host break is
// the line low for one of the host's frame times. The host's bytes go on
// the line one after another (at the line's rate) or, at the host rate
// kWait, each once the receive FIFO has room. A rate more than 3 % from the
// host's (or from every standard terminal rate in auto mode, when
// `terminal_attached`), or another format, is reported once per UART.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/soc/dma_request.hpp"
#include "board/soc/uart_line.hpp"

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
  // How bytes from the host arrive: waiting for room (lossless), or at the
  // line's rate, lost when there is none.
  enum class HostRate : std::uint8_t { kWait, kLine };

  // `channel`: the BDMA channel its DMA modes request (UART0: 0, UART1: 1).
  Uart(Context& ctx, std::string name, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates,
       std::uint32_t gate_bit, unsigned channel = 0);
  void reset() override;
  void serialize(StateArchive& a) override;

  // Host side.
  void type(const std::string& bytes);
  // A break on the line, after the bytes already typed.
  void send_break();
  void set_host_rate(HostRate r);
  HostRate host_rate() const { return rate_; }
  // The host's end of the line: its rate (0: auto, following the UART) and format.
  struct HostLine {
    std::uint32_t baud = 0;
    LineFormat format;
    bool operator==(const HostLine&) const = default;
  };
  void set_host_line(const HostLine& l);
  const HostLine& host_line() const { return host_; }
  // A PC terminal is at the host's end (the app's serial ports): in auto
  // mode, a rate no terminal can be set to is reported.
  bool terminal_attached = false;
  // The rate the UART runs at now (mclk / 16 / (UBRDIV + 1), rounded) and its format.
  std::uint32_t baud() const;
  LineFormat format() const;
  std::function<void(std::uint8_t)> on_tx;
  std::function<void()> on_break;  // a break sent by the UART has ended
  std::size_t host_queue() const { return host_in_.size(); }
  bool transmitter_idle() const { return !shifting_ && !breaking_ && tx_fifo_.empty(); }
  // Virtual time of the last character sent or received, and of the last
  // status read that found the receive FIFO empty (the firmware waiting for input).
  Time last_activity() const { return last_activity_; }
  Time last_empty_poll() const { return last_empty_poll_; }
  // Duration of one character on the line at the current settings.
  Time char_time() const;

  Wire* rx_irq = nullptr;
  Wire* tx_irq = nullptr;
  Wire* err_irq = nullptr;
  // The request line toward the BDMA channel `channel`.
  DmaRequest dma;

  bool predict(std::uint32_t offset, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi) const override;

 private:
  // A break in the host's queue.
  static constexpr std::uint16_t kBreak = 0x100;

  // UTRSTAT or UFSTAT as a read gives it now.
  std::uint32_t status(std::uint32_t offset) const;
  std::uint32_t on_read(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void start_tx();
  void tx_done();
  void schedule_rx();
  void rx_arrive();
  // A character (or a break) at the receiver, from the line or the loop-back.
  void receive(std::uint16_t c, std::uint32_t errors = 0);
  bool fixed() const { return host_.baud != 0; }
  std::uint64_t bit_cycles() const;
  BitTime bit_time() const;
  BitTime host_bit_time() const { return {kSecond, host_.baud}; }
  // The receivers at either end of the line step (fixed host line only).
  void rx_line_step();
  void tx_line_step();
  void put_on_tx_line(std::uint8_t byte, bool brk);
  // Reports, once, a line that could not work between the UART and the host.
  void check_line();
  void rx_error(std::uint32_t bit);
  void arm_timeout();
  void timeout();
  // Brings the interrupt lines and DMA requests up to the present state.
  void update();
  void service_dma();
  bool clocked() const { return gates_.get() & gate_bit_; }
  bool fifo_on() const { return reg(UFCON) & 1; }
  bool loopback() const { return reg(UCON) & 0x20; }
  unsigned tx_capacity() const { return fifo_on() ? kFifoDepth : 1; }
  unsigned rx_capacity() const { return fifo_on() ? kFifoDepth : 1; }
  unsigned rx_trigger() const;
  unsigned tx_trigger() const;
  bool rx_condition() const;
  bool tx_condition() const;
  std::uint32_t dma_mode() const { return 2 + channel_; }

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  std::uint32_t gate_bit_;
  unsigned channel_;
  Event tx_event_;
  Event rx_event_;
  Event timeout_event_;
  Event rx_line_event_;
  Event tx_line_event_;

  std::deque<std::uint8_t> tx_fifo_, rx_fifo_;
  std::deque<std::uint16_t> host_in_;
  bool shifting_ = false;
  bool breaking_ = false;  // the shifter sends a break
  std::uint8_t shift_byte_ = 0;
  bool timed_out_ = false;                        // the receive time-out has passed since the last arrival
  bool rx_cond_ = false, tx_cond_ = false;        // the request conditions as last seen
  bool rx_dma_req_ = false, tx_dma_req_ = false;  // the DMA requests raised
  bool in_dma_ = false;                           // serving them (not state: between accesses false)
  HostRate rate_ = HostRate::kWait;
  Time last_rx_ = 0;  // the last character's arrival
  Time last_activity_ = 0;
  Time last_empty_poll_ = 0;
  HostLine host_;
  LineReceiver rx_line_;  // the UART's receiver, on the host's line
  LineReceiver tx_line_;  // the host's receiver, on the UART's line
};

}  // namespace s3cev40
