#include "board/soc/iic.hpp"

#include <array>

#include "board/base/state.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint8_t kAnySize = Register::kAnySize, kSteady = Register::kSteady;

constexpr std::array<Field, 5> kIicconFields{{{"ack enable", 7, 1},
                                              {"clock source", 6, 1},
                                              {"interrupt enable", 5, 1},
                                              {"interrupt pending", 4, 1},
                                              {"clock value", 0, 4}}};
constexpr Field kAckEnable = kIicconFields[0], kClockSource = kIicconFields[1], kIntEnable = kIicconFields[2],
                kPending = kIicconFields[3], kClockValue = kIicconFields[4];
constexpr std::array<Field, 4> kIicstatFields{
    {{"mode", 6, 2}, {"busy", 5, 1}, {"serial output", 4, 1}, {"last bit", 0, 1}}};
constexpr Field kMode = kIicstatFields[0], kBusy = kIicstatFields[1], kOutput = kIicstatFields[2];
constexpr std::uint32_t kMasterReceive = 2, kMasterTransmit = 3;

// Byte registers in the low lane. The low bits of IICCON, and IICADD and
// IICDS, are undefined at reset: taken as 0. Reads have no side effect and
// only writes and the bus's events change them (the skips may read them).
constexpr std::array<Register, 4> kRegs{{
    {.offset = Iic::IICCON,
     .name = "IICCON",
     .mask = 0xFF,
     .sizes = kAnySize,
     .flags = kSteady,
     .fields = kIicconFields},
    // Bits 3:0 are flags the bus sets (read-only), bit 5 reads the bus busy.
    {.offset = Iic::IICSTAT,
     .name = "IICSTAT",
     .mask = 0xF0,
     .sizes = kAnySize,
     .flags = kSteady,
     .fields = kIicstatFields},
    {.offset = Iic::IICADD, .name = "IICADD", .mask = 0xFF, .sizes = kAnySize, .flags = kSteady},
    {.offset = Iic::IICDS, .name = "IICDS", .mask = 0xFF, .sizes = kAnySize, .flags = kSteady},
}};
}  // namespace

Iic::Iic(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates, Signal<PortPins>& port_f)
    : Device(ctx, "iic", kRegs), mclk_(mclk), gates_(gates), port_f_(port_f), event_("iic", [this](Time) {
        done();
      }) {
  // The clock switched on again: what waited for it begins.
  gates_.connect([this](const std::uint32_t&) {
    if (waiting_ && clocked()) {
      waiting_ = false;
      schedule();
    }
  });
  reset();
}

void Iic::reset() {
  Device::reset();
  sched().cancel(event_);
  phase_ = Phase::kIdle;
  op_ = Op::kNone;
  waiting_ = false;
  request_ = Request::kNone;
  shift_ = 0;
  last_bit_ = false;
}

void Iic::serialize(StateArchive& a) {
  Device::serialize(a);
  a(phase_, op_, waiting_, request_, shift_, last_bit_);
  a.require(phase_ <= Phase::kHeld && op_ <= Op::kStop && request_ <= Request::kStop, "bus phase");
  a.event(sched(), event_);
}

bool Iic::clocked() const { return (gates_.get() & clk::kIic) != 0; }

// PF0 and PF1 in their IICSCL and IICSDA functions.
bool Iic::connected() {
  if ((port_f_.get().con & 0xF) == 0xA) return true;
  ctx_.diag.warn_once("iic/pins",
                      "iic: a transfer with PF0 and PF1 not in their IICSCL and IICSDA functions "
                      "(PCONF): the controller's lines reach no device (pc " +
                          hex_addr(ctx_.diag.current_pc()) + ")");
  return false;
}

Time Iic::scl_period() const {
  const std::uint32_t con = reg(IICCON);
  const std::uint64_t cycles = (kClockSource.get(con) ? 512u : 16u) * (kClockValue.get(con) + 1u);
  return cycles_to_time(cycles, mclk_.get());
}

std::uint32_t Iic::on_read(const Register& r) {
  if (r.offset == IICSTAT)
    return (reg(IICSTAT) & 0xD0) | (phase_ != Phase::kIdle ? kBusy.mask() : 0u) | (last_bit_ ? 1u : 0u);
  return reg(r.offset);
}

bool Iic::before_write(const Register& r) {
  const bool output = kOutput.get(reg(IICSTAT)) != 0;
  if (r.offset == IICDS && !output) {
    ctx_.diag.warn_once("iic/iicds-off",
                        "iic: IICDS written with serial output off (IICSTAT bit 4): lost (pc " +
                            hex_addr(ctx_.diag.current_pc()) + ")");
    return false;
  }
  if (r.offset == IICADD && output) {
    ctx_.diag.warn_once("iic/iicadd-on",
                        "iic: IICADD written with serial output on (IICSTAT bit 4): lost (pc " +
                            hex_addr(ctx_.diag.current_pc()) + ")");
    return false;
  }
  return true;
}

void Iic::on_write(const Register& r, std::uint32_t old, std::uint32_t value) {
  switch (r.offset) {
    case IICCON: {
      // The pending flag is only cleared by a write (a 1 keeps what it was).
      const bool was = kPending.get(old) != 0;
      reg(IICCON) = (reg(IICCON) & ~kPending.mask()) | (was && kPending.get(value) ? kPending.mask() : 0u);
      if (!kIntEnable.get(value))
        ctx_.diag.warn_once(
            "iic/no-interrupt",
            "iic: IICCON's interrupt enable (bit 5) clear, with which the chip's pending flag "
            "does not work reliably, is not modelled: the flag works (pc " +
                hex_addr(ctx_.diag.current_pc()) + ")");
      if (was && !kPending.get(value) && phase_ == Phase::kHeld) release();
      return;
    }
    case IICSTAT: {
      const std::uint32_t mode = kMode.get(value);
      if (!kOutput.get(value)) return;
      if (mode < kMasterReceive) {
        // A slave waits for a master, and the board has no other: nothing
        // happens, as on the board. A START or a transfer under way in a
        // slave mode would need what is not modelled.
        if (kBusy.get(value) || phase_ != Phase::kIdle) unmodelled("the IIC slave modes");
        return;
      }
      const Request want = kBusy.get(value) ? Request::kStart : Request::kStop;
      if (phase_ == Phase::kIdle) {
        if (want == Request::kStart) start();
        return;
      }
      // A STOP or repeated START waits for the bus to be released.
      request_ = want;
      return;
    }
  }
}

void Iic::start() {
  request_ = Request::kNone;
  if (connected()) bus.start();
  begin(Op::kAddress);
}

void Iic::begin(Op op) {
  phase_ = Phase::kRunning;
  op_ = op;
  shift_ = static_cast<std::uint8_t>(reg(IICDS));
  if (!clocked()) {
    waiting_ = true;
    return;
  }
  schedule();
}

void Iic::schedule() {
  const Time period = scl_period();
  sched().schedule_in(event_, op_ == Op::kStop ? period : 9 * period);
}

// The pending flag cleared while the bus is held.
void Iic::release() {
  if (request_ == Request::kStop) {
    request_ = Request::kNone;
    begin(Op::kStop);
    return;
  }
  if (request_ == Request::kStart) {
    start();
    return;
  }
  const std::uint32_t mode = kMode.get(reg(IICSTAT));
  if (mode == kMasterTransmit)
    begin(Op::kSend);
  else if (mode == kMasterReceive)
    begin(Op::kReceive);
  else
    unmodelled("the IIC slave modes");
}

// The end of a byte's acknowledge clock, or of a STOP.
void Iic::done() {
  const Op op = op_;
  op_ = Op::kNone;
  if (op == Op::kStop) {
    phase_ = Phase::kIdle;
    if (connected()) bus.stop();
    if (request_ == Request::kStart) start();
    return;
  }
  const bool on_bus = connected();
  switch (op) {
    case Op::kAddress: last_bit_ = !(on_bus && bus.address(shift_)); break;
    case Op::kSend: last_bit_ = !(on_bus && bus.write(shift_)); break;
    case Op::kReceive: {
      reg(IICDS) = on_bus ? bus.read() : 0xFF;
      const bool ack = kAckEnable.get(reg(IICCON)) != 0;
      if (on_bus) bus.ack(ack);
      last_bit_ = !ack;
      break;
    }
    default: break;
  }
  phase_ = Phase::kHeld;
  reg(IICCON) |= kPending.mask();
  if (irq && kIntEnable.get(reg(IICCON))) irq->pulse();
}

}  // namespace s3cev40
