/*
 * Runs the serial port as a chain of phases (shift, interval, standing request) that share one
 * scheduler event, with progress counted in MCLK cycles. A start written to SIOCON enters the
 * chain through request() or start_transfer(), and phase_done() picks each following phase from
 * the mode and direction bits. Each phase starts at the time the previous one was due to end, so
 * late events do not stretch a run. Clock, gate and SIOCON changes go through recount(), which
 * keeps the cycles already done and reschedules the rest.
 */
#include "board/soc/sio.hpp"

#include <algorithm>
#include <array>

#include "board/base/state.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
constexpr Field kExternal{"clock source", 7, 1}, kLsbFirst{"data direction", 6, 1},
    kTransmit{"transmit/receive", 5, 1}, kEdge{"clock edge", 4, 1}, kStart{"start", 3, 1},
    kShiftSelect{"shift operation", 2, 1}, kMode{"mode", 0, 2};
constexpr std::array kSioconFields{kExternal, kLsbFirst, kTransmit, kEdge, kStart, kShiftSelect, kMode};

// Byte registers: any access size reaches them.
constexpr auto kAny = Register::kAnySize;
constexpr std::array<Register, 5> kRegs{{
    // Bit 3 starts a transfer and reads 0.
    {.offset = Sio::SIOCON, .name = "SIOCON", .mask = 0xF7, .sizes = kAny, .fields = kSioconFields},
    {.offset = Sio::SIODAT, .name = "SIODAT", .mask = 0xFF, .sizes = kAny},
    {.offset = Sio::SBRDR, .name = "SBRDR", .mask = 0xFFF, .sizes = kAny},
    {.offset = Sio::ITVCNT, .name = "ITVCNT", .mask = 0x3FF, .sizes = kAny},
    {.offset = Sio::DCNTZ, .name = "DCNTZ", .mask = 0x3, .sizes = kAny},
}};

constexpr std::uint32_t kModeNone = 0, kModeInterrupt = 1;

// Bit i moves to bit 7 - i, so 0x01 becomes 0x80; this converts between register order and line
// order when the least significant bit goes first.
std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= static_cast<std::uint8_t>(0x80u >> i);
  return r;
}
}  // namespace

Sio::Sio(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates)
    : Device(ctx, "sio", kRegs),
      mclk_(mclk),
      gates_(gates),
      done_("sio", [this](Time late) { phase_done(now() - late); }) {
  // The cycles so far at the old clock, the rest at the new one.
  mclk_.connect([this](const std::uint64_t&) { recount(now()); });
  gates_.connect([this](const std::uint32_t&) { recount(now()); });
  for (DmaRequest& d : dma)
    d.changed = [this] {
      if (phase_ == kRequest) request(now());
    };
  reset();
}

void Sio::reset() {
  Device::reset();
  sched().cancel(done_);
  phase_ = kIdle;
  length_ = done_cycles_ = 0;
  since_ = now();
  counting_ = false;
  hz_ = 0;
  out_ = in_ = 0;
  lsb_ = false;
  transfers_ = 0;
  last_end_ = 0;
}

// The checks protect later arithmetic: length_ - done_cycles_ is unsigned and would wrap if more
// cycles were done than the phase has.
void Sio::serialize(StateArchive& a) {
  Device::serialize(a);
  a(phase_, length_, done_cycles_, since_, counting_, hz_, out_, in_, lsb_, transfers_, last_end_);
  a.require(phase_ <= kRequest, "phase");
  a.require(!counting_ || (hz_ > 0 && length_ > 0 && done_cycles_ <= length_), "cycle count");
  a.event(sched(), done_);
}

bool Sio::clocked() const { return (gates_.get() & clk::kSio) && mclk_.get() > 0; }

int Sio::dma_channel() const {
  const std::uint32_t m = kMode.get(reg(SIOCON));
  return m >= 2 ? static_cast<int>(m - 2) : -1;
}

// since_ advances only by the whole cycles counted, so a fraction of a cycle is left for the next
// call. The clamp keeps done_cycles_ within length_.
void Sio::catch_up() {
  if (!counting_) return;
  const std::uint64_t c = std::min(time_to_cycles(now() - since_, hz_), length_ - done_cycles_);
  done_cycles_ += c;
  since_ += cycles_to_time(c, hz_);
}

void Sio::recount(Time at) {
  // Must come before since_ and hz_ are overwritten, as it converts the elapsed time at the old
  // rate. For a new phase counting_ is already false, so nothing is added to its zero count.
  catch_up();
  const bool shifting = phase_ == kShift && !kExternal.get(reg(SIOCON));
  counting_ = clocked() && (shifting || phase_ == kInterval);
  since_ = at;
  hz_ = mclk_.get();
  sched().cancel(done_);
  if (!counting_) return;
  const Time end = since_ + cycles_to_time(length_ - done_cycles_, hz_);
  // A phase shorter than the event's lateness is already over: the chain
  // goes on from when it ended.
  if (end <= now())
    phase_done(end);
  else
    sched().schedule(done_, end);
}

// SIODAT goes out on the line as it stands; what comes in is the peer's, or
// the idle line.
void Sio::start_transfer(Time at) {
  const std::uint32_t con = reg(SIOCON);
  if (kExternal.get(con))
    unmodelled("the external clock (SIOCON bit 7): nothing drives SIOCLK on the board, so nothing shifts");
  out_ = static_cast<std::uint8_t>(reg(SIODAT));
  lsb_ = kLsbFirst.get(con);
  const bool transmit = kTransmit.get(con);
  const std::uint8_t line_out = transmit ? (lsb_ ? reversed(out_) : out_) : kIdleLine;
  // The peer's whole byte is obtained at the start and held in in_; SIODAT receives it only when
  // the phase ends.
  const std::uint8_t line_in = peer_ ? peer_->exchange(line_out, transmit, at) : kIdleLine;
  in_ = lsb_ ? reversed(line_in) : line_in;
  // With SBRDR 0 a transfer takes 16 cycles, with SBRDR 9 it takes 160.
  length_ = 8 * 2 * (std::uint64_t{reg(SBRDR)} + 1);
  done_cycles_ = 0;
  phase_ = kShift;
  recount(at);
}

void Sio::start_interval(Time at) {
  length_ = 4 * (std::uint64_t{reg(ITVCNT)} + 1);
  done_cycles_ = 0;
  phase_ = kInterval;
  recount(at);
}

// A DMA request: the channel moves the byte now, or the request stands
// until it can.
void Sio::request(Time at) {
  const int n = dma_channel();
  if (n < 0) {
    phase_ = kIdle;
    return;
  }
  phase_ = kRequest;
  // On failure phase_ stays kRequest, which is what lets the channel's changed callback try again.
  if (!dma[n].serve || !dma[n].serve()) return;
  phase_ = kIdle;
  if (kTransmit.get(reg(SIOCON)))
    start_transfer(at);  // the byte just written goes out
  else
    start_interval(at);  // the byte received was read
}

void Sio::phase_done(Time at) {
  done_cycles_ = length_;
  counting_ = false;
  const Phase was = static_cast<Phase>(phase_);
  phase_ = kIdle;
  const std::uint32_t con = reg(SIOCON);
  const bool run = dma_channel() >= 0;
  if (was == kShift) {
    // Stored before the interrupt or DMA request below, so whoever responds reads the received
    // byte.
    reg(SIODAT) = in_;
    ++transfers_;
    last_end_ = at;
    if (kMode.get(con) == kModeInterrupt && irq) irq->pulse();
    if (!run) return;
    if (kTransmit.get(con))
      start_interval(at);
    else
      request(at);
  } else if (was == kInterval && run) {
    if (kTransmit.get(con))
      request(at);
    else
      start_transfer(at);
  }
}

std::uint8_t Sio::shifted() const {
  // Whole bits shifted so far. With length_ 16 and 6 cycles done, k is 3: out_ 0xA5 and in_ 0xFF
  // give 0x2F most significant bit first, 0xF4 least first.
  const unsigned k = static_cast<unsigned>(done_cycles_ * 8 / length_);
  if (lsb_) return static_cast<std::uint8_t>((out_ >> k) | ((in_ << (8 - k)) & 0xFF));
  return static_cast<std::uint8_t>(((out_ << k) | (in_ >> (8 - k))) & 0xFF);
}

std::uint32_t Sio::on_read(const Register& r) {
  if (r.offset == SIODAT && phase_ == kShift) {
    catch_up();
    return shifted();
  }
  return reg(r.offset);
}

bool Sio::before_write(const Register& r) {
  // Brings the count up to date for on_write(), whose restart calls shifted() without catching up
  // itself.
  catch_up();
  if (r.offset == SIODAT && phase_ == kShift)
    unmodelled("a write of SIODAT during a transfer (the transfer goes on with the byte it started with)");
  return true;
}

void Sio::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case SIOCON: {
      if (kShiftSelect.get(value)) unmodelled("SIOCON bit 2 (the shift-operation select)");
      const std::uint32_t m = kMode.get(value);
      if (kStart.get(value) && m != kModeNone) {
        // The bit counter cleared: a transfer in progress starts again from
        // where its register stands.
        if (phase_ == kShift) reg(SIODAT) = shifted();
        sched().cancel(done_);
        counting_ = false;
        // A transmit run needs its first byte from the channel; a receive run shifts first and
        // requests afterwards.
        if (dma_channel() >= 0 && kTransmit.get(value))
          request(now());
        else
          start_transfer(now());
        return;
      }
      if (phase_ == kRequest && dma_channel() < 0) phase_ = kIdle;  // the run given up
      // Bit 7 may have changed: setting it pauses a shift with its cycles kept, clearing it lets
      // the shift go on.
      recount(now());
      return;
    }
    case DCNTZ:
      if (value & 3) unmodelled("DCNTZ (the DMA count-zero control)");
      return;
  }
}

}  // namespace s3cev40
