#include "board/soc/uart.hpp"

namespace s3cev40 {

namespace {
enum : std::uint32_t {
  ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0C, UTRSTAT = 0x10, UERSTAT = 0x14,
  UFSTAT = 0x18, UMSTAT = 0x1C, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28
};
}

Uart::Uart(Context& ctx, std::string name, Signal<std::uint64_t>& mclk,
           Signal<std::uint32_t>& gates, std::uint32_t gate_bit)
    : Device(ctx, std::move(name)), mclk_(mclk), gates_(gates), gate_bit_(gate_bit),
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
  ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = 0;
  tx_fifo_.clear();
  rx_fifo_.clear();
  shifting_ = false;
  sched().cancel(tx_event_);
  sched().cancel(rx_event_);
  schedule_rx();
}

const char* Uart::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case ULCON: return "ULCON";
    case UCON: return "UCON";
    case UFCON: return "UFCON";
    case UMCON: return "UMCON";
    case UTRSTAT: return "UTRSTAT";
    case UERSTAT: return "UERSTAT";
    case UFSTAT: return "UFSTAT";
    case UMSTAT: return "UMSTAT";
    case UTXH: return "UTXH";
    case URXH: return "URXH";
    case UBRDIV: return "UBRDIV";
  }
  return nullptr;
}

Time Uart::char_time() const {
  const unsigned data_bits = 5 + (ulcon_ & 3);
  const unsigned stop_bits = (ulcon_ & 4) ? 2 : 1;
  const unsigned parity = ((ulcon_ >> 3) & 7) >= 4 ? 1 : 0;
  const std::uint64_t bits = 1 + data_bits + parity + stop_bits;
  return cycles_to_time(bits * 16 * (static_cast<std::uint64_t>(ubrdiv_ & 0xFFFF) + 1),
                        mclk_.get());
}

std::uint32_t Uart::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case ULCON: return ulcon_;
    case UCON: return ucon_;
    case UFCON: return ufcon_;
    case UMCON: return umcon_;
    case UTRSTAT: {
      std::uint32_t v = 0;
      if (!rx_fifo_.empty()) v |= 1;
      else last_empty_poll_ = now();
      if (tx_fifo_.empty()) v |= 2;
      if (transmitter_idle()) v |= 4;
      return v;
    }
    case UERSTAT: return 0;
    case UFSTAT: {
      const auto rx = static_cast<std::uint32_t>(rx_fifo_.size());
      const auto tx = static_cast<std::uint32_t>(tx_fifo_.size());
      if (rx == 0) last_empty_poll_ = now();
      // A full FIFO reads count 0 with its full flag set.
      return (rx & 0xF) | (rx >= kFifoDepth ? 1u << 8 : 0) | ((tx & 0xF) << 4) |
             (tx >= kFifoDepth ? 1u << 9 : 0);
    }
    case UMSTAT: return 0;
    case UTXH: return 0;
    case URXH: {
      if (rx_fifo_.empty()) return 0;
      const std::uint8_t c = rx_fifo_.front();
      rx_fifo_.pop_front();
      schedule_rx();
      return c;
    }
    case UBRDIV: return ubrdiv_;
  }
  bad_offset(offset, false);
  return 0;
}

void Uart::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case ULCON:
      ulcon_ = value & 0x7F;
      if (value & 0x40) unmodelled("infrared mode");
      return;
    case UCON:
      ucon_ = value & 0x3FF;
      if ((value & 3) >= 2 || ((value >> 2) & 3) >= 2) unmodelled("DMA transfer modes");
      if (value & 0x30) unmodelled("break and loop-back");
      return;
    case UFCON:
      ufcon_ = value & 0xF7;
      if (value & 2) rx_fifo_.clear();  // receive FIFO reset
      if (value & 4) tx_fifo_.clear();  // transmit FIFO reset
      ufcon_ &= ~6u;
      schedule_rx();
      return;
    case UMCON:
      umcon_ = value & 0x11;
      return;
    case UTXH:
      if (tx_fifo_.size() >= tx_capacity()) return;  // overflow: the byte is lost
      tx_fifo_.push_back(static_cast<std::uint8_t>(value));
      if (!shifting_) start_tx();
      return;
    case UBRDIV:
      ubrdiv_ = value & 0xFFFF;
      return;
    case UTRSTAT:
    case UERSTAT:
    case UFSTAT:
    case UMSTAT:
    case URXH:
      return;  // read-only
  }
  bad_offset(offset, true);
}

void Uart::start_tx() {
  if (shifting_ || tx_fifo_.empty() || !clocked()) return;
  shift_byte_ = tx_fifo_.front();
  tx_fifo_.pop_front();
  shifting_ = true;
  sched().schedule_in(tx_event_, char_time());
  if (tx_fifo_.empty() && tx_irq && ((ucon_ >> 2) & 3) == 1) tx_irq->pulse();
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
    if (rx_irq && (ucon_ & 3) == 1) rx_irq->pulse();
  }
  schedule_rx();
}

}  // namespace s3cev40
