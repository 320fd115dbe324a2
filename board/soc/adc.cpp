#include "board/soc/adc.hpp"

#include "board/base/state.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint8_t kSteady = Register::kSteady;

constexpr Field kFlag{"FLAG", 6, 1}, kSleep{"SLEEP", 5, 1}, kInputSelect{"INPUT_SELECT", 2, 3},
    kReadStart{"READ_START", 1, 1}, kEnableStart{"ENABLE_START", 0, 1};
constexpr std::array kAdcconFields{kFlag, kSleep, kInputSelect, kReadStart, kEnableStart};
constexpr Field kPrescaler{"PRESCALER", 0, 8};
constexpr std::array kAdcpsrFields{kPrescaler};

// ADCCON and ADCPSR change only by writes and the conversion's events: the
// skips may read them. A read of ADCDAT may start a conversion.
constexpr std::array<Register, 3> kRegs{{
    {.offset = Adc::ADCCON,
     .name = "ADCCON",
     .reset = 0x20,
     .mask = 0x3F,
     .flags = kSteady,
     .fields = kAdcconFields},
    {.offset = Adc::ADCPSR, .name = "ADCPSR", .mask = 0xFF, .flags = kSteady, .fields = kAdcpsrFields},
    {.offset = Adc::ADCDAT, .name = "ADCDAT", .access = Register::kReadOnly, .mask = 0x3FF},
}};
}  // namespace

Adc::Adc(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates)
    : Device(ctx, "adc", kRegs),
      mclk_(mclk),
      gates_(gates),
      start_event_("adc start", [this](Time) { sync(); }),
      end_event_("adc conversion", [this](Time) {
        sync();
        if (irq) irq->pulse();
      }) {
  gates_.connect([this](const std::uint32_t&) {
    sync();
    if (converting() && !clocked()) abandon("the ADC's clock (CLKCON bit 12) stopped during a conversion");
  });
  reset();
}

void Adc::reset() {
  Device::reset();
  sched().cancel(start_event_);
  sched().cancel(end_event_);
  phase_ = Phase::kIdle;
  sample_ = 0;
  conversion_ = start_at_ = end_at_ = 0;
  channel_since_ = 0;  // the input selected at reset has long settled
}

// The registers, the conversion under way (its phase, the code sampled, its
// times and events), when the channel last changed, and the inputs' levels
// (driven by the board's analogue side, which keeps its own state).
void Adc::serialize(StateArchive& a) {
  Device::serialize(a);
  a(phase_, sample_, conversion_, start_at_, end_at_, channel_since_);
  a.require(phase_ <= Phase::kConverting && sample_ < 1024 && start_at_ <= end_at_, "conversion");
  for (Signal<std::uint16_t>& in : inputs_) {
    std::uint16_t v = in.get();
    a(v);
    if (a.loading()) in.restore(v);
  }
  a.event(sched(), start_event_);
  a.event(sched(), end_event_);
}

std::uint64_t Adc::clock_cycles() const { return 2 * (std::uint64_t{kPrescaler.get(reg(ADCPSR))} + 1); }

bool Adc::clocked() const { return (gates_.get() & clk::kAdc) != 0; }

// The conversion brought up to now: a read in the middle of an instruction
// sees the start or the end that fell before its bus cycle, though the
// event runs only after the instruction.
void Adc::sync() {
  const Time t = now();
  if (phase_ == Phase::kStarting && t >= start_at_) begin();
  if (phase_ == Phase::kConverting && t >= end_at_) {
    phase_ = Phase::kIdle;
    reg(ADCDAT) = sample_;
    reg(ADCCON) |= kFlag.mask();
  }
}

std::uint32_t Adc::on_read(const Register& r) {
  sync();
  const std::uint32_t value = reg(r.offset);
  if (r.offset == ADCDAT && kReadStart.get(reg(ADCCON)) && !converting()) request_start();
  return value;
}

bool Adc::before_write(const Register&) {
  sync();
  return true;
}

void Adc::on_write(const Register& r, std::uint32_t old, std::uint32_t) {
  if (r.offset != ADCCON) return;
  const std::uint32_t con = reg(ADCCON);
  if (kInputSelect.get(con) != kInputSelect.get(old)) channel_since_ = now();  // the input starts to settle
  if (kSleep.get(con) && converting()) abandon("sleep mode (ADCCON SLEEP) during a conversion");
  if (!kEnableStart.get(con) || kEnableStart.get(old)) return;
  if (kReadStart.get(con)) {
    // ENABLE_START has no meaning in the start-by-read mode.
    reg(ADCCON) &= ~kEnableStart.mask();
    ctx_.diag.warn_once("adc/enable-start-in-read-start",
                        "adc: ENABLE_START written with READ_START set: ignored (the manual: not valid; pc " +
                            hex_addr(ctx_.diag.current_pc()) + ")");
    return;
  }
  request_start();
}

// The start is taken at the converter's next clock; until then ENABLE_START
// reads as written and FLAG shows the conversion before.
void Adc::request_start() {
  if (converting()) {
    reg(ADCCON) &= ~kEnableStart.mask();  // dropped, not left pending for ever
    unmodelled("a start during a conversion (ignored)");
    return;
  }
  if (kSleep.get(reg(ADCCON)) || !clocked()) {
    reg(ADCCON) &= ~kEnableStart.mask();
    unmodelled(kSleep.get(reg(ADCCON)) ? "a start in sleep mode (no conversion)"
                                       : "a start with the ADC's clock off (no conversion)");
    return;
  }
  // The conversion before ended within this instruction: its request first.
  if (end_event_.pending()) {
    sched().cancel(end_event_);
    if (irq) irq->pulse();
  }
  const std::uint64_t hz = mclk_.get();
  phase_ = Phase::kStarting;
  conversion_ = cycles_to_time(clock_cycles() * kClocksPerConversion, hz);
  start_at_ = now() + cycles_to_time(clock_cycles(), hz);
  end_at_ = start_at_ + conversion_;
  sched().schedule(start_event_, start_at_);
  sched().schedule(end_event_, end_at_);
}

// At start_at_, the converter's clock edge: the input is sampled.
void Adc::begin() {
  const std::uint32_t con = reg(ADCCON);
  const int channel = static_cast<int>(kInputSelect.get(con));
  if (start_at_ - channel_since_ < conversion_)
    ctx_.diag.warn_once("adc/settling",
                        "adc: a conversion of AIN" + std::to_string(channel) + " started " +
                            format_time(start_at_ - channel_since_) +
                            " after INPUT_SELECT changed, less than one conversion time: the chip's input "
                            "may not have settled (the model converts it settled)");
  sample_ = static_cast<std::uint16_t>(inputs_[static_cast<std::size_t>(channel)].get() >> 6);
  reg(ADCCON) = con & ~(kEnableStart.mask() | kFlag.mask());
  phase_ = Phase::kConverting;
}

void Adc::abandon(const char* why) {
  sched().cancel(start_event_);
  sched().cancel(end_event_);
  phase_ = Phase::kIdle;
  reg(ADCCON) &= ~(kEnableStart.mask() | kFlag.mask());
  unmodelled(std::string(why) + " (the conversion is lost)");
}

}  // namespace s3cev40
