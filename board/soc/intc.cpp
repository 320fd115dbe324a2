#include "board/soc/intc.hpp"

#include <bit>

namespace s3cev40 {

namespace {
constexpr std::uint32_t kAll = (1u << Intc::kSources) - 1;
constexpr auto kRO = Register::kReadOnly, kWO = Register::kWriteOnly;

constexpr std::array<Register, 12> kRegs{{
    {.offset = Intc::INTCON, .name = "INTCON", .reset = 0x7, .mask = 0x7},
    {.offset = Intc::INTPND, .name = "INTPND", .access = kRO},
    {.offset = Intc::INTMOD, .name = "INTMOD", .mask = kAll},
    {.offset = Intc::INTMSK, .name = "INTMSK", .reset = 0x07FFFFFF, .mask = kAll | Intc::kGlobal},
    {.offset = Intc::I_PSLV, .name = "I_PSLV", .reset = 0x1B1B1B1B},
    {.offset = Intc::I_PMST, .name = "I_PMST", .reset = 0x1F1B, .mask = 0x3FFF},
    // The current priorities: no rotation is modelled, they read the programmed ones.
    {.offset = Intc::I_CSLV, .name = "I_CSLV", .reset = 0x1B1B1B1B, .access = kRO},
    {.offset = Intc::I_CMST, .name = "I_CMST", .reset = 0x1B, .access = kRO},
    {.offset = Intc::I_ISPR, .name = "I_ISPR", .access = kRO},
    {.offset = Intc::I_ISPC, .name = "I_ISPC", .access = kWO},
    {.offset = Intc::F_ISPR, .name = "F_ISPR", .access = kRO},
    {.offset = Intc::F_ISPC, .name = "F_ISPC", .access = kWO},
}};

// Vectored mode: the address the IRQ vector fetch of each source gives.
constexpr std::array<std::uint32_t, Intc::kSources> kVectors = [] {
  std::array<std::uint32_t, Intc::kSources> v{};
  v[irq::kEint0] = 0x20;
  v[irq::kEint1] = 0x24;
  v[irq::kEint2] = 0x28;
  v[irq::kEint3] = 0x2C;
  v[irq::kEint4567] = 0x30;
  v[irq::kTick] = 0x34;
  v[irq::kZdma0] = 0x40;
  v[irq::kZdma1] = 0x44;
  v[irq::kBdma0] = 0x48;
  v[irq::kBdma1] = 0x4C;
  v[irq::kWdt] = 0x50;
  v[irq::kUerr01] = 0x54;
  v[irq::kTimer0] = 0x60;
  v[irq::kTimer1] = 0x64;
  v[irq::kTimer2] = 0x68;
  v[irq::kTimer3] = 0x6C;
  v[irq::kTimer4] = 0x70;
  v[irq::kTimer5] = 0x74;
  v[irq::kUrxd0] = 0x80;
  v[irq::kUrxd1] = 0x84;
  v[irq::kIic] = 0x88;
  v[irq::kSio] = 0x8C;
  v[irq::kUtxd0] = 0x90;
  v[irq::kUtxd1] = 0x94;
  v[irq::kRtc] = 0xA0;
  v[irq::kAdc] = 0xC0;
  return v;
}();
}  // namespace

Intc::Intc(Context& ctx, Wire& irq_out, Wire& fiq_out)
    : Device(ctx, "intc", kRegs), irq_out_(irq_out), fiq_out_(fiq_out) {
  for (int n = 0; n < kSources; ++n) {
    sources_[n].connect([this, n](bool level) {
      if (level) {
        reg(INTPND) |= 1u << n;
        update();
      }
    });
  }
  reset();
}

void Intc::reset() {
  Device::reset();
  update();
}

std::uint32_t Intc::on_read(const Register& r) {
  switch (r.offset) {
    case I_CSLV: return reg(I_PSLV);
    case I_CMST: return reg(I_PMST) & 0x3F;
  }
  return reg(r.offset);
}

void Intc::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case I_ISPC:
      reg(INTPND) &= ~value;
      reg(I_ISPR) &= ~value;
      break;
    case F_ISPC:
      reg(INTPND) &= ~value;
      reg(F_ISPR) &= ~value;
      break;
  }
  update();
}

int Intc::highest(std::uint32_t bits) const {
  return bits ? 31 - std::countl_zero(bits) : -1;
}

void Intc::update() {
  const std::uint32_t intcon = reg(INTCON), intmsk = reg(INTMSK), intmod = reg(INTMOD);
  const bool global_masked = intmsk & kGlobal;
  const std::uint32_t active = global_masked ? 0 : (reg(INTPND) & ~intmsk & kAll);
  const bool irq_enabled = !(intcon & 0x2);
  const bool fiq_enabled = !(intcon & 0x1);
  irq_out_.set(irq_enabled && (active & ~intmod) != 0);
  fiq_out_.set(fiq_enabled && (active & intmod) != 0);
}

std::uint32_t Intc::vector_of(int n) { return n >= 0 && n < kSources ? kVectors[n] : 0x18; }

std::uint32_t Intc::acknowledge_irq() {
  const std::uint32_t active = reg(INTPND) & ~reg(INTMSK) & ~reg(INTMOD) & kAll;
  const int n = highest(active);
  if (n < 0) return 0x18;
  reg(I_ISPR) |= 1u << n;
  return (reg(INTCON) & 0x4) ? 0x18 : vector_of(n);
}

std::uint32_t Intc::acknowledge_fiq() {
  const int n = highest(reg(INTPND) & ~reg(INTMSK) & reg(INTMOD) & kAll);
  if (n >= 0) reg(F_ISPR) |= 1u << n;
  return 0x1C;
}

}  // namespace s3cev40
