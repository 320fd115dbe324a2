#include "board/soc/uart.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr auto kRO = Register::kReadOnly, kWO = Register::kWriteOnly;
constexpr std::uint8_t kAnySize = Register::kAnySize;

constexpr std::array<Field, 4> kUlconFields{
    {{"word length", 0, 2}, {"stop bits", 2, 1}, {"parity", 3, 3}, {"infrared", 6, 1}}};
constexpr Field kWordLength = kUlconFields[0], kStopBits = kUlconFields[1], kParity = kUlconFields[2];

constexpr std::array<Field, 8> kUconFields{{{"receive mode", 0, 2},
                                            {"transmit mode", 2, 2},
                                            {"send break", 4, 1},
                                            {"loop-back", 5, 1},
                                            {"error interrupt", 6, 1},
                                            {"time-out", 7, 1},
                                            {"receive level", 8, 1},
                                            {"transmit level", 9, 1}}};
constexpr Field kRxMode = kUconFields[0], kTxMode = kUconFields[1], kRxLevel = kUconFields[6],
                kTxLevel = kUconFields[7];
constexpr std::uint32_t kSendBreak = 1u << 4, kErrorInt = 1u << 6, kTimeoutOn = 1u << 7;
constexpr std::uint32_t kModeInterrupt = 1;

constexpr std::array<Field, 4> kUfconFields{{{"FIFO enable", 0, 1},
                                             {"receive FIFO reset", 1, 1},
                                             {"transmit FIFO reset", 2, 1},
                                             {"receive trigger", 4, 2}}};
constexpr Field kRxTrigger = kUfconFields[3], kTxTrigger{"transmit trigger", 6, 2};

// UERSTAT's bits.
constexpr std::uint32_t kOverrun = 1u << 0, kParityError = 1u << 1, kFrameError = 1u << 2,
                        kBreakDetect = 1u << 3;

// The rates a PC terminal can be set to, and how far from the other end's a
// UART still receives (its samples drift by 16 bit times' share of it over a
// frame, and the two clocks each have their own error).
constexpr std::array<std::uint32_t, 13> kTerminalRates{300,   600,   1200,   2400,   4800,   9600,  19200,
                                                       38400, 57600, 115200, 230400, 460800, 921600};
constexpr std::uint32_t kTolerancePercent = 3;

// `a` is more than the tolerance from `b`.
bool too_far(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t d = a > b ? a - b : b - a;
  return d * 100 > kTolerancePercent * b;
}

// UTXH and URXH are byte registers (in the low lane of their word).
constexpr std::array<Register, 11> kRegs{{
    {.offset = Uart::ULCON, .name = "ULCON", .mask = 0x7F, .fields = kUlconFields},
    {.offset = Uart::UCON, .name = "UCON", .mask = 0x3FF, .fields = kUconFields},
    // Bits 2 and 1 reset the FIFOs and read 0.
    {.offset = Uart::UFCON, .name = "UFCON", .mask = 0xF7, .fields = kUfconFields},
    {.offset = Uart::UMCON, .name = "UMCON", .mask = 0x11},
    // The status: changed only by characters arriving and leaving (events),
    // so a poll of it waiting for input can be skipped (predict()).
    {.offset = Uart::UTRSTAT, .name = "UTRSTAT", .reset = 0x6, .access = kRO, .flags = Register::kTimed},
    // The errors since the last read (a read clears them).
    {.offset = Uart::UERSTAT, .name = "UERSTAT", .access = kRO},
    {.offset = Uart::UFSTAT, .name = "UFSTAT", .access = kRO, .flags = Register::kTimed},
    {.offset = Uart::UMSTAT, .name = "UMSTAT", .access = kRO},
    {.offset = Uart::UTXH, .name = "UTXH", .access = kWO, .mask = 0xFF, .sizes = kAnySize},
    {.offset = Uart::URXH, .name = "URXH", .access = kRO, .sizes = kAnySize},
    {.offset = Uart::UBRDIV, .name = "UBRDIV", .mask = 0xFFFF},
}};
}  // namespace

Uart::Uart(Context& ctx, std::string name, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates,
           std::uint32_t gate_bit, unsigned channel)
    : Device(ctx, std::move(name), kRegs),
      mclk_(mclk),
      gates_(gates),
      gate_bit_(gate_bit),
      channel_(channel),
      tx_event_(this->name() + " transmit", [this](Time) { tx_done(); }),
      rx_event_(this->name() + " receive", [this](Time) { rx_arrive(); }),
      timeout_event_(this->name() + " time-out", [this](Time) { timeout(); }),
      rx_line_event_(this->name() + " line receiver", [this](Time) { rx_line_step(); }),
      tx_line_event_(this->name() + " host receiver", [this](Time) { tx_line_step(); }) {
  // A clock switched on again resumes transmission and reception.
  gates_.connect([this](const std::uint32_t&) {
    if (!clocked()) return;
    start_tx();
    schedule_rx();
  });
  dma.changed = [this] { service_dma(); };
  reset();
}

void Uart::reset() {
  Device::reset();
  tx_fifo_.clear();
  rx_fifo_.clear();
  shifting_ = breaking_ = timed_out_ = false;
  rx_dma_req_ = tx_dma_req_ = false;
  sched().cancel(tx_event_);
  sched().cancel(rx_event_);
  sched().cancel(timeout_event_);
  sched().cancel(rx_line_event_);
  sched().cancel(tx_line_event_);
  rx_line_.clear(now());
  tx_line_.clear(now());
  // The conditions as they stand at reset start no request.
  rx_cond_ = rx_condition();
  tx_cond_ = tx_condition();
  update();
  schedule_rx();
}

// The FIFOs, the byte in the shifter, the host's bytes still to arrive and
// how, the request conditions last seen and the time-out; the host's end of
// the line and both ends' receivers.
void Uart::serialize(StateArchive& a) {
  Device::serialize(a);
  a(tx_fifo_, rx_fifo_, host_in_, shifting_, shift_byte_, last_activity_, last_empty_poll_);
  a(breaking_, timed_out_, rx_cond_, tx_cond_, rx_dma_req_, tx_dma_req_, rate_, last_rx_);
  a.require(rx_fifo_.size() <= kFifoDepth && tx_fifo_.size() <= kFifoDepth, "UART FIFO count");
  a.require(rate_ == HostRate::kWait || rate_ == HostRate::kLine, "UART host rate");
  a.require(std::all_of(host_in_.begin(), host_in_.end(), [](std::uint16_t c) { return c <= kBreak; }),
            "UART host byte");
  a.event(sched(), tx_event_);
  a.event(sched(), rx_event_);
  a.event(sched(), timeout_event_);
  a(host_.baud, host_.format.data_bits, host_.format.parity, host_.format.stop_bits);
  a.require(host_.format.valid(), "UART host line format");
  rx_line_.serialize(a);
  tx_line_.serialize(a);
  a.event(sched(), rx_line_event_);
  a.event(sched(), tx_line_event_);
}

// MCLK cycles a bit: 16 ticks of the baud-rate generator.
std::uint64_t Uart::bit_cycles() const { return 16 * (static_cast<std::uint64_t>(reg(UBRDIV) & 0xFFFF) + 1); }

BitTime Uart::bit_time() const { return {kSecond * bit_cycles(), mclk_.get()}; }

std::uint32_t Uart::baud() const {
  const std::uint64_t div = bit_cycles();
  return static_cast<std::uint32_t>((mclk_.get() + div / 2) / div);
}

LineFormat Uart::format() const {
  const std::uint32_t ulcon = reg(ULCON);
  LineFormat f;
  f.data_bits = static_cast<std::uint8_t>(5 + kWordLength.get(ulcon));
  f.stop_bits = kStopBits.get(ulcon) ? 2 : 1;
  const std::uint32_t parity = kParity.get(ulcon);
  f.parity = static_cast<std::uint8_t>(parity >= 4 ? parity : 0);
  return f;
}

Time Uart::char_time() const { return cycles_to_time(format().bits() * bit_cycles(), mclk_.get()); }

unsigned Uart::rx_trigger() const { return fifo_on() ? 4 * (kRxTrigger.get(reg(UFCON)) + 1) : 1; }
unsigned Uart::tx_trigger() const { return fifo_on() ? 4 * kTxTrigger.get(reg(UFCON)) : 0; }

bool Uart::rx_condition() const {
  const std::size_t n = rx_fifo_.size();
  return n >= rx_trigger() || (timed_out_ && n > 0);
}

bool Uart::tx_condition() const { return tx_fifo_.size() <= tx_trigger(); }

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
    case UERSTAT: {
      const std::uint32_t v = reg(UERSTAT);
      reg(UERSTAT) = 0;
      return v;
    }
    case URXH: {
      if (rx_fifo_.empty()) return 0;
      const std::uint8_t c = rx_fifo_.front();
      rx_fifo_.pop_front();
      if (rx_fifo_.empty()) {
        timed_out_ = false;
        sched().cancel(timeout_event_);
      }
      schedule_rx();
      update();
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
    case UCON: {
      const std::uint32_t other = 3 - channel_;  // the other UART's BDMA mode (11 or 10)
      if (kRxMode.get(value) == other || kTxMode.get(value) == other)
        unmodelled("a request to BDMA" + std::to_string(1 - channel_) + ", which serves the other UART only");
      start_tx();  // a break to send
      schedule_rx();
      arm_timeout();
      update();
      return;
    }
    case UFCON:
      if (value & 2) {  // receive FIFO reset
        rx_fifo_.clear();
        timed_out_ = false;
      }
      if (value & 4) tx_fifo_.clear();  // transmit FIFO reset
      reg(UFCON) &= ~6u;
      schedule_rx();
      arm_timeout();
      update();
      return;
    case UMCON:
      if (value & 0x11) unmodelled("the modem lines (nRTS, auto flow control)");
      return;
    case UTXH:
      if (tx_fifo_.size() >= tx_capacity()) return;  // overflow: the byte is lost
      tx_fifo_.push_back(static_cast<std::uint8_t>(value));
      update();
      start_tx();
      return;
  }
}

void Uart::start_tx() {
  if (shifting_ || breaking_ || !clocked()) return;
  if (reg(UCON) & kSendBreak) {
    breaking_ = true;
    sched().schedule_in(tx_event_, char_time());
    put_on_tx_line(0, true);
    return;
  }
  if (tx_fifo_.empty()) return;
  shift_byte_ = tx_fifo_.front();
  tx_fifo_.pop_front();
  shifting_ = true;
  sched().schedule_in(tx_event_, char_time());
  put_on_tx_line(shift_byte_, false);
  update();
}

void Uart::tx_done() {
  if (breaking_) {
    breaking_ = false;
    reg(UCON) &= ~kSendBreak;
    if (loopback())
      receive(kBreak);
    else if (on_break && !fixed())
      on_break();
  } else {
    shifting_ = false;
    last_activity_ = now();
    if (loopback())
      receive(shift_byte_);
    else if (on_tx && !fixed())
      on_tx(shift_byte_);
  }
  start_tx();
}

void Uart::type(const std::string& bytes) {
  for (char c : bytes) host_in_.push_back(static_cast<std::uint8_t>(c));
  schedule_rx();
}

void Uart::send_break() {
  host_in_.push_back(kBreak);
  schedule_rx();
}

// Bytes waiting for room go on at the line's rate from now.
void Uart::set_host_rate(HostRate r) {
  rate_ = r;
  schedule_rx();
}

void Uart::set_host_line(const HostLine& l) {
  host_ = l;
  schedule_rx();
}

void Uart::schedule_rx() {
  if (rx_event_.pending() || host_in_.empty() || !clocked()) return;
  // Waiting for room (or for the receiver to listen to the line again).
  if (rate_ == HostRate::kWait && (loopback() || rx_fifo_.size() >= rx_capacity())) return;
  if (!fixed()) {
    sched().schedule_in(rx_event_, char_time());
    return;
  }
  // A fixed line: the host's next character goes on it now, and the one
  // after it may follow once it has gone.
  const std::uint16_t c = host_in_.front();
  host_in_.pop_front();
  const LineFrame f =
      make_frame(now(), host_bit_time(), host_.format, static_cast<std::uint8_t>(c), c == kBreak);
  rx_line_.push(f);
  sched().schedule(rx_line_event_, rx_line_.next());
  sched().schedule(rx_event_, f.end());
}

void Uart::rx_arrive() {
  if (fixed()) {  // the character has gone; the receiver sampled it
    schedule_rx();
    return;
  }
  if (host_in_.empty()) return;
  const bool lost = loopback();  // the receiver does not listen to the line
  if (rate_ == HostRate::kLine || (!lost && rx_fifo_.size() < rx_capacity())) {
    const std::uint16_t c = host_in_.front();
    host_in_.pop_front();
    if (!lost) {
      check_line();
      receive(c);
    }
  }
  schedule_rx();
}

void Uart::rx_line_step() {
  const std::optional<LineReceiver::Char> c = rx_line_.step(now(), bit_time(), format());
  // In loop-back, or with its clock off, the receiver does not listen to the line.
  if (c && !loopback() && clocked()) {
    check_line();
    if (c->brk)
      receive(kBreak);
    else
      receive(c->byte, (c->parity_error ? kParityError : 0) | (c->frame_error ? kFrameError : 0));
  }
  const Time next = rx_line_.next();
  if (next == kNever)
    sched().cancel(rx_line_event_);
  else
    sched().schedule(rx_line_event_, next);
}

void Uart::put_on_tx_line(std::uint8_t byte, bool brk) {
  if (loopback()) return;  // nothing reaches the line
  check_line();
  if (!fixed()) return;
  tx_line_.push(make_frame(now(), bit_time(), format(), byte, brk));
  sched().schedule(tx_line_event_, tx_line_.next());
}

void Uart::tx_line_step() {
  const std::optional<LineReceiver::Char> c = tx_line_.step(now(), host_bit_time(), host_.format);
  // What the host samples it takes as it is, errors or not.
  if (c && c->brk && on_break) on_break();
  if (c && !c->brk && on_tx) on_tx(c->byte);
  const Time next = tx_line_.next();
  if (next == kNever)
    sched().cancel(tx_line_event_);
  else
    sched().schedule(tx_line_event_, next);
}

// Called for every character: the message is made only when there is one.
void Uart::check_line() {
  const std::uint64_t rate = baud();
  const auto mine = [&] {
    std::string name = this->name();
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name + " runs at " + std::to_string(rate) + " baud " + format().name();
  };
  if (fixed()) {
    if (!too_far(rate, host_.baud) && format() == host_.format) return;
    ctx_.diag.warn_once(this->name() + "/line", mine() + ", the terminal at " + std::to_string(host_.baud) +
                                                    " " + host_.format.name() +
                                                    ": frame errors and garbage both ways, as on the board");
    return;
  }
  if (!terminal_attached) return;
  for (const std::uint32_t r : kTerminalRates)
    if (!too_far(rate, r)) return;
  ctx_.diag.warn_once(this->name() + "/line",
                      mine() + ", more than " + std::to_string(kTolerancePercent) +
                          " % from every terminal rate (300 to 921600 baud): on the board no PC terminal "
                          "could follow it");
}

void Uart::receive(std::uint16_t c, std::uint32_t errors) {
  if (c == kBreak) {
    rx_error(kBreakDetect);
    return;
  }
  if (rx_fifo_.size() >= rx_capacity()) {
    rx_error(kOverrun);  // the new character is lost
    return;
  }
  rx_fifo_.push_back(static_cast<std::uint8_t>(c));
  last_activity_ = last_rx_ = now();
  timed_out_ = false;
  arm_timeout();
  update();
  if (errors) rx_error(errors);
}

void Uart::rx_error(std::uint32_t bit) {
  reg(UERSTAT) |= bit;
  if ((reg(UCON) & kErrorInt) && err_irq) err_irq->pulse();
}

// The time-out counts 3 character times from the last arrival, while the
// FIFO holds data and the receiver requests interrupts or DMA.
void Uart::arm_timeout() {
  const std::uint32_t mode = kRxMode.get(reg(UCON));
  const bool on = fifo_on() && (reg(UCON) & kTimeoutOn) && (mode == kModeInterrupt || mode == dma_mode());
  if (!on || rx_fifo_.empty() || timed_out_) {
    sched().cancel(timeout_event_);
    return;
  }
  sched().schedule(timeout_event_, std::max(now(), last_rx_ + 3 * char_time()));
}

void Uart::timeout() {
  if (rx_fifo_.empty()) return;
  timed_out_ = true;
  update();
}

void Uart::update() {
  const std::uint32_t ucon = reg(UCON);
  const bool rx = rx_condition(), tx = tx_condition();
  const std::uint32_t rx_mode = kRxMode.get(ucon), tx_mode = kTxMode.get(ucon);

  // Interrupts: a level while the condition holds, or a pulse as it starts.
  const auto drive = [](Wire* w, bool mode_on, bool level_type, bool cond, bool was) {
    if (!w) return;
    const bool level = mode_on && level_type && cond;
    if (w->level() != level) w->set(level);
    if (mode_on && !level_type && cond && !was) w->pulse();
  };
  drive(rx_irq, rx_mode == kModeInterrupt, kRxLevel.get(ucon), rx, rx_cond_);
  drive(tx_irq, tx_mode == kModeInterrupt, kTxLevel.get(ucon), tx, tx_cond_);
  rx_cond_ = rx;
  tx_cond_ = tx;

  // DMA: raised by the condition, standing until the FIFO is empty (receive) or full (transmit).
  rx_dma_req_ = rx_mode == dma_mode() && (rx_dma_req_ || rx) && !rx_fifo_.empty();
  tx_dma_req_ = tx_mode == dma_mode() && (tx_dma_req_ || tx) && tx_fifo_.size() < tx_capacity();
  if (rx_dma_req_ || tx_dma_req_) service_dma();
}

// One unit per request while one stands. A channel that serves without
// moving the FIFOs (pointed elsewhere) cannot loop: at most two FIFOs' worth.
void Uart::service_dma() {
  if (in_dma_ || !dma.serve) return;
  in_dma_ = true;
  for (unsigned guard = 0; guard < 2 * kFifoDepth && (rx_dma_req_ || tx_dma_req_); ++guard)
    if (!dma.serve()) break;
  in_dma_ = false;
}

}  // namespace s3cev40
