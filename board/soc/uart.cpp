#include "board/soc/uart.hpp"

#include <array>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr auto kRO = Register::kReadOnly, kWO = Register::kWriteOnly;
constexpr std::uint8_t kAnySize = Register::kAnySize;

constexpr std::array<Field, 4> kUlconFields{
    {{"word length", 0, 2}, {"stop bits", 2, 1}, {"parity", 3, 3}, {"infrared", 6, 1}}};
constexpr Field kWordLength = kUlconFields[0], kStopBits = kUlconFields[1], kParity = kUlconFields[2];

// UTXH and URXH are byte registers (in the low lane of their word).
constexpr std::array<Register, 11> kRegs{{
    {.offset = Uart::ULCON, .name = "ULCON", .mask = 0x7F, .fields = kUlconFields},
    {.offset = Uart::UCON, .name = "UCON", .mask = 0x3FF},
    // Bits 2 and 1 reset the FIFOs and read 0.
    {.offset = Uart::UFCON, .name = "UFCON", .mask = 0xF7},
    {.offset = Uart::UMCON, .name = "UMCON", .mask = 0x11},
    // The status: changed only by characters arriving and leaving (events),
    // so a poll of it waiting for input can be skipped (predict()).
    {.offset = Uart::UTRSTAT, .name = "UTRSTAT", .reset = 0x6, .access = kRO, .flags = Register::kTimed},
    {.offset = Uart::UERSTAT, .name = "UERSTAT", .access = kRO},
    {.offset = Uart::UFSTAT, .name = "UFSTAT", .access = kRO, .flags = Register::kTimed},
    {.offset = Uart::UMSTAT, .name = "UMSTAT", .access = kRO},
    {.offset = Uart::UTXH, .name = "UTXH", .access = kWO, .mask = 0xFF, .sizes = kAnySize},
    {.offset = Uart::URXH, .name = "URXH", .access = kRO, .sizes = kAnySize},
    {.offset = Uart::UBRDIV, .name = "UBRDIV", .mask = 0xFFFF},
}};
}  // namespace

Uart::Uart(Context& ctx, std::string name, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates,
           std::uint32_t gate_bit)
    : Device(ctx, std::move(name), kRegs),
      mclk_(mclk),
      gates_(gates),
      gate_bit_(gate_bit),
      tx_event_(this->name() + " transmit", [this](Time) { tx_done(); }),
      rx_event_(this->name() + " receive", [this](Time) { rx_arrive(); }) {
  // A clock switched on again resumes transmission and reception.
  gates_.connect([this](const std::uint32_t&) {
    if (!clocked()) return;
    if (!shifting_ && !tx_fifo_.empty()) start_tx();
    schedule_rx();
  });
  reset();
}

void Uart::reset() {
  Device::reset();
  tx_fifo_.clear();
  rx_fifo_.clear();
  shifting_ = false;
  sched().cancel(tx_event_);
  sched().cancel(rx_event_);
  schedule_rx();
}

// The FIFOs, the byte in the shifter and the host's bytes still to arrive.
void Uart::serialize(StateArchive& a) {
  Device::serialize(a);
  a(tx_fifo_, rx_fifo_, host_in_, shifting_, shift_byte_, last_activity_, last_empty_poll_);
  a.event(sched(), tx_event_);
  a.event(sched(), rx_event_);
}

Time Uart::char_time() const {
  const std::uint32_t ulcon = reg(ULCON);
  const unsigned data_bits = 5 + kWordLength.get(ulcon);
  const unsigned stop_bits = kStopBits.get(ulcon) ? 2 : 1;
  const unsigned parity = kParity.get(ulcon) >= 4 ? 1 : 0;
  const std::uint64_t bits = 1 + data_bits + parity + stop_bits;
  return cycles_to_time(bits * 16 * (static_cast<std::uint64_t>(reg(UBRDIV) & 0xFFFF) + 1), mclk_.get());
}

std::uint32_t Uart::status(std::uint32_t offset) const {
  if (offset == UTRSTAT)
    return (rx_fifo_.empty() ? 0u : 1u) | (tx_fifo_.empty() ? 2u : 0u) | (transmitter_idle() ? 4u : 0u);
  const auto rx = static_cast<std::uint32_t>(rx_fifo_.size());
  const auto tx = static_cast<std::uint32_t>(tx_fifo_.size());
  // A full FIFO reads count 0 with its full flag set.
  return (rx & 0xF) | (rx >= kFifoDepth ? 1u << 8 : 0) | ((tx & 0xF) << 4) | (tx >= kFifoDepth ? 1u << 9 : 0);
}

// Between events the FIFOs and the shifter stay as they are: the status too.
bool Uart::predict(std::uint32_t offset, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi) const {
  if ((offset != UTRSTAT && offset != UFSTAT) || t2 < t1) return false;
  lo = hi = status(offset);
  return true;
}

std::uint32_t Uart::on_read(const Register& r) {
  switch (r.offset) {
    case UTRSTAT:
    case UFSTAT:
      if (rx_fifo_.empty()) last_empty_poll_ = now();
      return status(r.offset);
    case URXH: {
      if (rx_fifo_.empty()) return 0;
      const std::uint8_t c = rx_fifo_.front();
      rx_fifo_.pop_front();
      schedule_rx();
      return c;
    }
  }
  return reg(r.offset);
}

void Uart::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case ULCON:
      if (value & 0x40) unmodelled("infrared mode");
      return;
    case UCON:
      if ((value & 3) >= 2 || ((value >> 2) & 3) >= 2) unmodelled("DMA transfer modes");
      if (value & 0x30) unmodelled("break and loop-back");
      return;
    case UFCON:
      if (value & 2) rx_fifo_.clear();  // receive FIFO reset
      if (value & 4) tx_fifo_.clear();  // transmit FIFO reset
      reg(UFCON) &= ~6u;
      schedule_rx();
      return;
    case UTXH:
      if (tx_fifo_.size() >= tx_capacity()) return;  // overflow: the byte is lost
      tx_fifo_.push_back(static_cast<std::uint8_t>(value));
      if (!shifting_) start_tx();
      return;
  }
}

void Uart::start_tx() {
  if (shifting_ || tx_fifo_.empty() || !clocked()) return;
  shift_byte_ = tx_fifo_.front();
  tx_fifo_.pop_front();
  shifting_ = true;
  sched().schedule_in(tx_event_, char_time());
  if (tx_fifo_.empty() && tx_irq && ((reg(UCON) >> 2) & 3) == 1) tx_irq->pulse();
}

void Uart::tx_done() {
  shifting_ = false;
  last_activity_ = now();
  if (on_tx) on_tx(shift_byte_);
  start_tx();
}

void Uart::type(const std::string& bytes) {
  for (char c : bytes) host_in_.push_back(static_cast<std::uint8_t>(c));
  schedule_rx();
}

void Uart::schedule_rx() {
  if (rx_event_.pending() || host_in_.empty() || !clocked()) return;
  if (rx_fifo_.size() >= rx_capacity()) return;  // waits until the firmware reads
  sched().schedule_in(rx_event_, char_time());
}

void Uart::rx_arrive() {
  if (host_in_.empty()) return;
  if (rx_fifo_.size() < rx_capacity()) {
    rx_fifo_.push_back(host_in_.front());
    host_in_.pop_front();
    last_activity_ = now();
    if (rx_irq && (reg(UCON) & 3) == 1) rx_irq->pulse();
  }
  schedule_rx();
}

}  // namespace s3cev40
