#include "board/soc/iis.hpp"

#include <algorithm>
#include <array>

#include "board/base/state.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
// Half-word registers: they take half-words and words (IISFIF any size).
constexpr std::uint8_t kHalfOrWord = Register::kHalf | Register::kWord;
constexpr std::array<Register, 5> kRegs{{
    // Bits 8:6 read the channel and the FIFOs' state.
    {.offset = Iis::IISCON, .name = "IISCON", .mask = 0x3F, .sizes = kHalfOrWord},
    {.offset = Iis::IISMOD, .name = "IISMOD", .mask = 0x1FF, .sizes = kHalfOrWord},
    {.offset = Iis::IISPSR, .name = "IISPSR", .mask = 0xFF, .sizes = kHalfOrWord},
    // Bits 7:0 read the FIFOs' counts.
    {.offset = Iis::IISFCON, .name = "IISFCON", .mask = 0xF00, .sizes = kHalfOrWord},
    // The FIFOs' port: a write enters the transmit FIFO, a read takes from
    // the receive FIFO. Bytes from a DMA channel enter it too.
    {.offset = Iis::IISFIF,
     .name = "IISFIF",
     .mask = 0xFFFF,
     .sizes = Register::kAnySize,
     .flags = Register::kFifo},
}};

namespace con {
constexpr std::uint32_t kEnable = 1u << 0, kPrescaler = 1u << 1, kRxIdle = 1u << 2, kTxIdle = 1u << 3,
                        kRxDma = 1u << 4, kTxDma = 1u << 5, kRxNotFull = 1u << 6, kTxNotEmpty = 1u << 7,
                        kRight = 1u << 8;
}
namespace mod {
constexpr std::uint32_t kRx = 1u << 6, kTx = 1u << 7, kSlave = 1u << 8, kMsb = 1u << 4, kLeftHigh = 1u << 5,
                        k16Bit = 1u << 3, k384fs = 1u << 2;
}
namespace fcon {
constexpr std::uint32_t kRxOn = 1u << 8, kTxOn = 1u << 9, kRxDma = 1u << 10, kTxDma = 1u << 11;
}
}  // namespace

Iis::Iis(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates)
    : Device(ctx, "iis", kRegs), mclk_(mclk), gates_(gates), batch_("iis slots", [this](Time) {
        sync();
        plan();
      }) {
  // A new clock or gate: the slots so far at the old timing, then the new one.
  mclk_.connect([this](const std::uint64_t&) {
    sync();
    restart_clock();
  });
  gates_.connect([this](const std::uint32_t&) {
    sync();
    restart_clock();
  });
  dma.sync = [this] { sync(); };
  dma.changed = [this] {
    service_dma();
    plan();
  };
  reset();
}

void Iis::reset() {
  Device::reset();
  sched().cancel(batch_);
  tx_.clear();
  rx_.clear();
  running_ = false;
  syncing_ = false;
  next_slot_ = 1;
  channel_ = 0;
  frame_ = {};
  adc_ = {};
  underruns_ = overruns_ = 0;
}

void Iis::serialize(StateArchive& a) {
  Device::serialize(a);
  a(tx_, rx_, running_, anchor_, next_slot_, cps_, hz_, channel_);
  const bool rate = cps_ > 0 && hz_ > 0;
  a.require(!running_ || rate, "slot rate");
  // The slots not yet brought up to now are never more than a batch.
  a.require(!running_ || !rate || slot_time(next_slot_ + 4 * kBatchSlots) >= now(), "slot clock");
  a.require(channel_ <= 1, "channel");
  a(frame_.time, frame_.left, frame_.right, frame_.msb_justified, frame_.left_high, frame_.sample_bits,
    frame_.slot_bits, frame_.codec_ratio_num, frame_.codec_ratio_den, frame_.transmitting);
  a(adc_.left, adc_.right, underruns_, overruns_);
  a.event(sched(), batch_);
}

bool Iis::clocks_on() const {
  return (reg(IISCON) & (con::kEnable | con::kPrescaler)) == (con::kEnable | con::kPrescaler) &&
         (gates_.get() & clk::kIis) && !(reg(IISMOD) & mod::kSlave) && mclk_.get() > 0;
}

bool Iis::tx_dma_on() const {
  return running_ && (reg(IISCON) & con::kTxDma) && (reg(IISFCON) & fcon::kTxDma) &&
         (reg(IISFCON) & fcon::kTxOn) && (reg(IISMOD) & mod::kTx);
}

bool Iis::rx_dma_on() const {
  return running_ && (reg(IISCON) & con::kRxDma) && (reg(IISFCON) & fcon::kRxDma) &&
         (reg(IISFCON) & fcon::kRxOn) && (reg(IISMOD) & mod::kRx);
}

bool Iis::tx_request() const { return tx_dma_on() && tx_.size() < kFifoDepth; }
bool Iis::rx_request() const { return rx_dma_on() && !rx_.empty(); }

// mclk cycles per channel slot: prescaler A's divisor times half the
// frame's master-clock count.
std::uint64_t Iis::cycles_per_slot() const {
  const std::uint64_t div_a = 2 * (((reg(IISPSR) >> 4) & 0xF) + 1);
  const std::uint64_t per_frame = (reg(IISMOD) & mod::k384fs) ? 384 : 256;
  return div_a * per_frame / 2;
}

Time Iis::slot_time(std::uint64_t k) const { return anchor_ + cycles_to_time(k * cps_, hz_); }

double Iis::frame_rate() const {
  return running_ ? static_cast<double>(hz_) / static_cast<double>(2 * cps_) : 0.0;
}

void Iis::restart_clock() {
  const bool on = clocks_on();
  if ((reg(IISCON) & con::kEnable) && (reg(IISMOD) & mod::kSlave)) unmodelled("slave mode");
  if (on) {
    const std::uint64_t cps = cycles_per_slot(), hz = mclk_.get();
    if (!running_) {
      anchor_ = now();  // first slot one slot time from now
      next_slot_ = 1;
    } else if (cps != cps_ || hz != hz_) {
      anchor_ = slot_time(next_slot_ - 1);  // keep the phase of the last slot
      next_slot_ = 1;
    }
    cps_ = cps;
    hz_ = hz;
  }
  running_ = on;
  service_dma();
  plan();
}

void Iis::sync() {
  if (!running_ || syncing_) return;
  syncing_ = true;
  const Time t_now = now();
  for (Time t = slot_time(next_slot_); t <= t_now; t = slot_time(next_slot_)) {
    ++next_slot_;
    slot(t);
  }
  syncing_ = false;
}

void Iis::slot(Time t) {
  const std::uint32_t iismod = reg(IISMOD), iispsr = reg(IISPSR);
  // Transmit: the next half-word of the FIFO goes out in this slot.
  std::uint16_t out = 0;
  if (iismod & mod::kTx) {
    if (!tx_.empty()) {
      out = tx_.front();
      tx_.pop_front();
    } else {
      ++underruns_;
    }
  }
  // Receive: the codec's sample of this slot enters the FIFO.
  if (channel_ == 0 && adc_in) adc_ = adc_in(t);
  if (iismod & mod::kRx) {
    const auto in = static_cast<std::uint16_t>(channel_ == 0 ? adc_.left : adc_.right);
    if (!(reg(IISFCON) & fcon::kRxOn)) {
      // receive FIFO held empty
    } else if (rx_.size() < kFifoDepth) {
      rx_.push_back(in);
    } else {
      ++overruns_;
    }
  }
  if (channel_ == 0) {
    frame_.time = t;
    frame_.left = out;
  } else {
    frame_.right = out;
    frame_.msb_justified = iismod & mod::kMsb;
    frame_.left_high = iismod & mod::kLeftHigh;
    frame_.sample_bits = (iismod & mod::k16Bit) ? 16 : 8;
    static constexpr unsigned kSlotBits[4] = {8, 16, 24, 16};
    frame_.slot_bits = kSlotBits[iismod & 3];
    const std::uint32_t div_a = 2 * (((iispsr >> 4) & 0xF) + 1);
    const std::uint32_t div_b = 2 * ((iispsr & 0xF) + 1);
    frame_.codec_ratio_num = ((iismod & mod::k384fs) ? 384 : 256) * div_a;
    frame_.codec_ratio_den = div_b;
    frame_.transmitting = iismod & mod::kTx;
    if (on_frame) on_frame(frame_);
  }
  channel_ ^= 1;
  service_dma();
}

// Serves the requests the FIFOs now make. A unit that changes nothing (a
// channel pointed elsewhere) cannot loop: at most one FIFO's worth per call.
void Iis::service_dma() {
  if (!dma.serve) return;
  for (unsigned guard = 0; guard < 2 * kFifoDepth && (tx_request() || rx_request()); ++guard)
    if (!dma.serve()) break;
}

// Schedules the next batch: kBatchSlots ahead, or sooner, at the slot in
// which the channel will reach its terminal count.
void Iis::plan() {
  if (!running_) {
    sched().cancel(batch_);
    return;
  }
  std::uint64_t last = next_slot_ - 1 + kBatchSlots;
  // While a channel serves the FIFO, every slot makes one unit per direction.
  const bool tx = tx_dma_on(), rx = rx_dma_on();
  if ((tx || rx) && dma.units_to_terminal) {
    const std::uint64_t units = dma.units_to_terminal();
    const std::uint64_t per_slot = (tx ? 1 : 0) + (rx ? 1 : 0);
    if (units > 0) last = std::min(last, next_slot_ - 1 + std::max<std::uint64_t>(1, units / per_slot));
  }
  sched().schedule(batch_, slot_time(last));
}

std::uint32_t Iis::on_read(const Register& r) {
  sync();
  switch (r.offset) {
    case IISCON: {
      std::uint32_t v = reg(IISCON) & 0x3F;
      if (!tx_.empty()) v |= con::kTxNotEmpty;
      if (rx_.size() < kFifoDepth) v |= con::kRxNotFull;
      // The channel of the slot in progress (the last one started).
      if (channel_ == 0) v |= con::kRight;
      return v;
    }
    case IISFCON:
      return (reg(IISFCON) & 0xF00) | (static_cast<std::uint32_t>(tx_.size()) << 4) |
             static_cast<std::uint32_t>(rx_.size());
    case IISFIF: {
      if (rx_.empty()) {
        ctx_.diag.warn_once("iis/rx-empty", "iis: read of IISFIF with the receive FIFO empty");
        return 0;
      }
      const std::uint16_t v = rx_.front();
      rx_.pop_front();
      return v;
    }
  }
  return reg(r.offset);
}

bool Iis::before_write(const Register&) {
  sync();
  return true;
}

void Iis::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case IISCON:
      if (value & (con::kTxIdle | con::kRxIdle)) unmodelled("channel idle commands (IISCON 3:2)");
      restart_clock();
      return;
    case IISMOD:
      if (!(value & mod::k16Bit)) unmodelled("8-bit samples");
      if ((value & 3) == 3) unmodelled("serial bit clock 11 (reserved)");
      restart_clock();
      return;
    case IISPSR: restart_clock(); return;
    case IISFCON:
      if (!(reg(IISFCON) & fcon::kTxOn)) tx_.clear();
      if (!(reg(IISFCON) & fcon::kRxOn)) rx_.clear();
      service_dma();
      plan();
      return;
    case IISFIF:
      if (!(reg(IISFCON) & fcon::kTxOn)) {
        ctx_.diag.warn_once("iis/tx-off", "iis: write of IISFIF with the transmit FIFO disabled");
        return;
      }
      if (tx_.size() >= kFifoDepth) {
        ctx_.diag.warn_once("iis/tx-full", "iis: write of IISFIF with the transmit FIFO full");
        return;
      }
      tx_.push_back(static_cast<std::uint16_t>(value));
      return;
  }
}

}  // namespace s3cev40
