/*
 * Latches rising source lines into INTPND and derives the core's IRQ and FIQ request lines from
 * it, the masks and the modes. update() recomputes both lines, so it has to run after a change to
 * INTPND, INTMSK, INTMOD or INTCON. When the core takes an IRQ, acknowledge_irq() lets winner()
 * pick a source in two arbitration stages, marks it in service, rotates the priorities and returns
 * the fetch address. The source stays pending until the handler writes I_ISPC or F_ISPC.
 */
#include "board/soc/intc.hpp"

#include <bit>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint32_t kAll = (1u << Intc::kSources) - 1;
constexpr auto kRO = Register::kReadOnly, kWO = Register::kWriteOnly;

// I_PMST resets with bits 12:8 set, so no arbiter rotates until software clears them. 0x1B gives
// inputs 0 to 3 the priorities 0 to 3, 0 being served first.
constexpr std::array<Register, 12> kRegs{{
    {.offset = Intc::INTCON, .name = "INTCON", .reset = 0x7, .mask = 0x7},
    {.offset = Intc::INTPND, .name = "INTPND", .access = kRO},
    {.offset = Intc::INTMOD, .name = "INTMOD", .mask = kAll},
    {.offset = Intc::INTMSK, .name = "INTMSK", .reset = 0x07FFFFFF, .mask = kAll | Intc::kGlobal},
    {.offset = Intc::I_PSLV, .name = "I_PSLV", .reset = 0x1B1B1B1B},
    {.offset = Intc::I_PMST, .name = "I_PMST", .reset = 0x1F1B, .mask = 0x3FFF},
    // The priorities in force: loaded by I_PSLV and I_PMST, moved by rotation.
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

// The slave arbiters mGA..mGD, their inputs in input order.
constexpr int kGroups = 4;
// Row g also selects the byte of I_CSLV, the field of I_CMST and the fixed bit of I_PMST, and
// column k the field within the byte, so moving an entry changes its priority.
constexpr int kGroup[kGroups][4] = {
    {irq::kEint0, irq::kEint1, irq::kEint2, irq::kEint3},
    {irq::kEint4567, irq::kTick, irq::kZdma0, irq::kZdma1},
    {irq::kBdma0, irq::kBdma1, irq::kWdt, irq::kUerr01},
    {irq::kTimer0, irq::kTimer1, irq::kTimer2, irq::kTimer3},
};
// TIMER4 (9) down to ADC (0): served after every group, higher number first.
constexpr std::uint32_t kFixedSources = 0x3FF;
constexpr std::uint32_t kMasterFixed = 1u << 12;
constexpr std::uint32_t slave_fixed(int g) { return 1u << (11 - g); }

// The 2-bit priority of input k in an arbiter's byte.
constexpr unsigned priority(std::uint32_t byte, int k) { return (byte >> (6 - 2 * k)) & 3; }
// The arbiter's byte after serving input k: k becomes the lowest, the input
// after it the highest, the order otherwise kept.
constexpr std::uint32_t rotated(std::uint32_t byte, int k) {
  // With byte 0x1B and k = 1, served is 1 and the fields become 2, 3, 0, 1, giving 0xB1. The
  // subtraction may wrap below zero; & 3 brings it back into range.
  const unsigned served = priority(byte, k);
  std::uint32_t out = 0;
  for (int j = 0; j < 4; ++j) out |= ((priority(byte, j) - served - 1) & 3) << (6 - 2 * j);
  return out;
}
// Each of the four inputs has its own priority.
constexpr bool distinct(std::uint32_t byte) {
  unsigned seen = 0;
  for (int j = 0; j < 4; ++j) seen |= 1u << priority(byte, j);
  return seen == 0xF;
}
constexpr std::uint32_t slave_byte(std::uint32_t pslv, int g) { return (pslv >> (24 - 8 * g)) & 0xFF; }
}  // namespace

Intc::Intc(Context& ctx, Wire& irq_out, Wire& fiq_out)
    : Device(ctx, "intc", kRegs), irq_out_(irq_out), fiq_out_(fiq_out) {
  for (int n = 0; n < kSources; ++n) {
    // A falling line changes nothing: the request stays latched until software clears it.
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

// The registers, the levels on the source lines (a level-triggered source
// holds its line high) and on the core's request lines.
void Intc::serialize(StateArchive& a) {
  // Saving and loading share this order: registers, IRQ, FIQ, then the sources from 0 up. Changing
  // it changes the state format.
  Device::serialize(a);
  for (Wire* w : {&irq_out_, &fiq_out_}) {
    bool level = w->level();
    a(level);
    if (a.loading()) w->restore(level);
  }
  for (Wire& w : sources_) {
    bool level = w.level();
    a(level);
    if (a.loading()) w.restore(level);
  }
}

// INTCON and INTMSK need no case of their own, as the closing update() applies them.
void Intc::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case I_PSLV:
      // Replaces whatever order rotation had reached.
      reg(I_CSLV) = reg(I_PSLV);
      for (int g = 0; g < kGroups; ++g)
        if (!distinct(slave_byte(reg(I_PSLV), g)))
          unmodelled("I_PSLV giving two inputs of one arbiter the same priority");
      break;
    case I_PMST:
      reg(I_CMST) = reg(I_PMST) & 0xFF;
      if (!distinct(reg(I_PMST) & 0xFF)) unmodelled("I_PMST giving two groups the same priority");
      if (reg(I_PMST) & (1u << 13)) unmodelled("I_PMST bit 13");
      break;
    case INTMOD:
      if (std::popcount(reg(INTMOD)) > 1)
        unmodelled(
            "INTMOD with more than one FIQ source (FIQ has no priority logic: the highest number is served)");
      break;
    case I_ISPC:
      // Writing 1s clears those sources. rerequest() must follow the clearing, or a line still
      // high would lose its request; as update() runs only after both, the request line does not
      // drop in between.
      reg(INTPND) &= ~value;
      reg(I_ISPR) &= ~value;
      rerequest(value & kAll);
      break;
    case F_ISPC:
      reg(INTPND) &= ~value;
      reg(F_ISPR) &= ~value;
      rerequest(value & kAll);
      break;
  }
  update();
}

void Intc::rerequest(std::uint32_t cleared) {
  for (int n = 0; n < kSources; ++n)
    if ((cleared >> n & 1) && sources_[n].level()) reg(INTPND) |= 1u << n;
}

int Intc::highest(std::uint32_t bits) const { return bits ? 31 - std::countl_zero(bits) : -1; }

// I_ISPR and F_ISPR play no part here, so acknowledging a source does not lower its request line.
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

// Returns the source to serve, or -1 for none. With I_CMST at 0x1B, kTick (group 1, priority 1)
// beats kBdma0 (group 2, priority 2); the fixed sources are considered only when no group has an
// active input.
int Intc::winner() const {
  if (reg(INTMSK) & kGlobal) return -1;
  const std::uint32_t active = reg(INTPND) & ~reg(INTMSK) & ~reg(INTMOD) & kAll;
  int best = -1;
  unsigned best_priority = 4;
  for (int g = 0; g < kGroups; ++g) {
    const std::uint32_t slave = slave_byte(reg(I_CSLV), g);
    int in = -1;
    for (int k = 0; k < 4; ++k)
      if ((active >> kGroup[g][k] & 1) && (in < 0 || priority(slave, k) < priority(slave, in))) in = k;
    if (in < 0) continue;
    const unsigned p = priority(reg(I_CMST), g);
    // Strictly less, so between equal priorities the lower group number wins.
    if (p < best_priority) {
      best_priority = p;
      best = kGroup[g][in];
    }
  }
  return best >= 0 ? best : highest(active & kFixedSources);
}

// A source outside the groups matches no entry and leaves both priority registers alone.
void Intc::rotate(int n) {
  const std::uint32_t pmst = reg(I_PMST);
  for (int g = 0; g < kGroups; ++g)
    for (int k = 0; k < 4; ++k) {
      if (kGroup[g][k] != n) continue;
      if (!(pmst & slave_fixed(g))) {
        const unsigned shift = 24 - 8 * g;
        const std::uint32_t byte = rotated(slave_byte(reg(I_CSLV), g), k);
        reg(I_CSLV) = (reg(I_CSLV) & ~(0xFFu << shift)) | byte << shift;
      }
      if (!(pmst & kMasterFixed)) reg(I_CMST) = rotated(reg(I_CMST), g);
      return;
    }
}

// The winner must be chosen before rotate() moves the priorities. Rotation happens in both modes;
// INTCON bit 2 only decides whether the common vector 0x18 or the source's own is returned.
std::uint32_t Intc::acknowledge_irq() {
  const int n = winner();
  if (n < 0) return 0x18;
  reg(I_ISPR) |= 1u << n;
  rotate(n);
  return (reg(INTCON) & 0x4) ? 0x18 : vector_of(n);
}

// The highest number wins and nothing rotates; FIQ has one vector, whatever the source.
std::uint32_t Intc::acknowledge_fiq() {
  const int n = highest(reg(INTPND) & ~reg(INTMSK) & reg(INTMOD) & kAll);
  if (n >= 0) reg(F_ISPR) |= 1u << n;
  return 0x1C;
}

}  // namespace s3cev40
