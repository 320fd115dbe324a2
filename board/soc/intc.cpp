#include "board/soc/intc.hpp"

#include <bit>

namespace s3cev40 {

namespace {
enum : std::uint32_t {
  INTCON = 0x00, INTPND = 0x04, INTMOD = 0x08, INTMSK = 0x0C, I_PSLV = 0x10, I_PMST = 0x14,
  I_CSLV = 0x18, I_CMST = 0x1C, I_ISPR = 0x20, I_ISPC = 0x24, F_ISPR = 0x38, F_ISPC = 0x3C
};
constexpr std::uint32_t kAll = (1u << Intc::kSources) - 1;
}  // namespace

Intc::Intc(Context& ctx, Wire& irq_out, Wire& fiq_out)
    : Device(ctx, "intc"), irq_out_(irq_out), fiq_out_(fiq_out) {
  for (int n = 0; n < kSources; ++n) {
    sources_[n].connect([this, n](bool level) {
      if (level) {
        intpnd_ |= 1u << n;
        update();
      }
    });
  }
  reset();
}

void Intc::reset() {
  intcon_ = 0x7;
  intpnd_ = 0;
  intmod_ = 0;
  intmsk_ = 0x07FFFFFF;
  i_pslv_ = 0x1B1B1B1B;
  i_pmst_ = 0x1F1B;
  i_ispr_ = 0;
  f_ispr_ = 0;
  update();
}

const char* Intc::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case INTCON: return "INTCON";
    case INTPND: return "INTPND";
    case INTMOD: return "INTMOD";
    case INTMSK: return "INTMSK";
    case I_PSLV: return "I_PSLV";
    case I_PMST: return "I_PMST";
    case I_CSLV: return "I_CSLV";
    case I_CMST: return "I_CMST";
    case I_ISPR: return "I_ISPR";
    case I_ISPC: return "I_ISPC";
    case F_ISPR: return "F_ISPR";
    case F_ISPC: return "F_ISPC";
  }
  return nullptr;
}

std::uint32_t Intc::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case INTCON: return intcon_;
    case INTPND: return intpnd_;
    case INTMOD: return intmod_;
    case INTMSK: return intmsk_;
    case I_PSLV: return i_pslv_;
    case I_PMST: return i_pmst_;
    case I_CSLV: return i_pslv_;  // current priorities: no rotation is modelled
    case I_CMST: return i_pmst_ & 0x3F;
    case I_ISPR: return i_ispr_;
    case F_ISPR: return f_ispr_;
    case I_ISPC:
    case F_ISPC: return 0;  // write-only
  }
  bad_offset(offset, false);
  return 0;
}

void Intc::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case INTCON: intcon_ = value & 0x7; break;
    case INTPND: break;  // read-only
    case INTMOD: intmod_ = value & kAll; break;
    case INTMSK: intmsk_ = value & (kAll | kGlobal); break;
    case I_PSLV: i_pslv_ = value; break;
    case I_PMST: i_pmst_ = value & 0x3FFF; break;
    case I_ISPC:
      intpnd_ &= ~value;
      i_ispr_ &= ~value;
      break;
    case F_ISPC:
      intpnd_ &= ~value;
      f_ispr_ &= ~value;
      break;
    case I_CSLV:
    case I_CMST:
    case I_ISPR:
    case F_ISPR: break;  // read-only
    default: bad_offset(offset, true); return;
  }
  update();
}

int Intc::highest(std::uint32_t bits) const {
  return bits ? 31 - std::countl_zero(bits) : -1;
}

void Intc::update() {
  const bool global_masked = intmsk_ & kGlobal;
  const std::uint32_t active = global_masked ? 0 : (intpnd_ & ~intmsk_ & kAll);
  const bool irq_enabled = !(intcon_ & 0x2);
  const bool fiq_enabled = !(intcon_ & 0x1);
  irq_out_.set(irq_enabled && (active & ~intmod_) != 0);
  fiq_out_.set(fiq_enabled && (active & intmod_) != 0);
}

std::uint32_t Intc::vector_of(int n) {
  switch (n) {
    case 25: return 0x20;  // EINT0
    case 24: return 0x24;  // EINT1
    case 23: return 0x28;  // EINT2
    case 22: return 0x2C;  // EINT3
    case 21: return 0x30;  // EINT4/5/6/7
    case 20: return 0x34;  // TICK
    case 19: return 0x40;  // ZDMA0
    case 18: return 0x44;  // ZDMA1
    case 17: return 0x48;  // BDMA0
    case 16: return 0x4C;  // BDMA1
    case 15: return 0x50;  // WDT
    case 14: return 0x54;  // UERR0/1
    case 13: return 0x60;  // TIMER0
    case 12: return 0x64;  // TIMER1
    case 11: return 0x68;  // TIMER2
    case 10: return 0x6C;  // TIMER3
    case 9: return 0x70;   // TIMER4
    case 8: return 0x74;   // TIMER5
    case 7: return 0x80;   // URXD0
    case 6: return 0x84;   // URXD1
    case 5: return 0x88;   // IIC
    case 4: return 0x8C;   // SIO
    case 3: return 0x90;   // UTXD0
    case 2: return 0x94;   // UTXD1
    case 1: return 0xA0;   // RTC
    case 0: return 0xC0;   // ADC
  }
  return 0x18;
}

std::uint32_t Intc::acknowledge_irq() {
  const std::uint32_t active = intpnd_ & ~intmsk_ & ~intmod_ & kAll;
  const int n = highest(active);
  if (n < 0) return 0x18;
  i_ispr_ |= 1u << n;
  return (intcon_ & 0x4) ? 0x18 : vector_of(n);
}

std::uint32_t Intc::acknowledge_fiq() {
  const int n = highest(intpnd_ & ~intmsk_ & intmod_ & kAll);
  if (n >= 0) f_ispr_ |= 1u << n;
  return 0x1C;
}

}  // namespace s3cev40
