#include "board/soc/gpio.hpp"

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint8_t kSteady = Register::kSteady;

// The data registers read the pins: the skips may read them (pins change
// only through events and the core's writes).
constexpr std::array<Register, 22> kRegs{{
    {.offset = Gpio::PCONA, .name = "PCONA", .reset = 0x3FF},
    {.offset = Gpio::PDATA, .name = "PDATA", .flags = kSteady},
    {.offset = Gpio::PCONB, .name = "PCONB", .reset = 0x7FF},
    {.offset = Gpio::PDATB, .name = "PDATB", .flags = kSteady},
    {.offset = Gpio::PCONC, .name = "PCONC", .reset = 0x0FF0FFFF},
    {.offset = Gpio::PDATC, .name = "PDATC", .flags = kSteady},
    {.offset = Gpio::PUPC, .name = "PUPC", .mask = 0xFFFF},
    {.offset = Gpio::PCOND, .name = "PCOND"},
    {.offset = Gpio::PDATD, .name = "PDATD", .flags = kSteady},
    {.offset = Gpio::PUPD, .name = "PUPD", .mask = 0xFF},
    {.offset = Gpio::PCONE, .name = "PCONE"},
    {.offset = Gpio::PDATE, .name = "PDATE", .flags = kSteady},
    {.offset = Gpio::PUPE, .name = "PUPE", .mask = 0x1FF},
    {.offset = Gpio::PCONF, .name = "PCONF"},
    {.offset = Gpio::PDATF, .name = "PDATF", .flags = kSteady},
    {.offset = Gpio::PUPF, .name = "PUPF", .mask = 0x1FF},
    {.offset = Gpio::PCONG, .name = "PCONG"},
    {.offset = Gpio::PDATG, .name = "PDATG", .flags = kSteady},
    {.offset = Gpio::PUPG, .name = "PUPG", .mask = 0xFF},
    {.offset = Gpio::SPUCR, .name = "SPUCR", .reset = 0x4, .mask = 0x7},
    {.offset = Gpio::EXTINT, .name = "EXTINT"},
    {.offset = Gpio::EXTINTPND, .name = "EXTINTPND", .access = Register::kWriteOneToClear, .mask = 0xF},
}};

// Each port's configuration and data registers.
struct PortRegs {
  std::uint32_t con, dat;
};
constexpr std::array<PortRegs, kPorts> kPortRegs{{{Gpio::PCONA, Gpio::PDATA},
                                                  {Gpio::PCONB, Gpio::PDATB},
                                                  {Gpio::PCONC, Gpio::PDATC},
                                                  {Gpio::PCOND, Gpio::PDATD},
                                                  {Gpio::PCONE, Gpio::PDATE},
                                                  {Gpio::PCONF, Gpio::PDATF},
                                                  {Gpio::PCONG, Gpio::PDATG}}};
}  // namespace

Gpio::Gpio(Context& ctx) : Device(ctx, "gpio", kRegs) {
  for (int p = 0; p < kPorts; ++p) {
    for (int n = 0; n < 16; ++n) {
      inputs_[p][n].set(true);
      inputs_[p][n].connect([this, p, n](bool level) { on_input(static_cast<Port>(p), n, level); });
    }
  }
  reset();
}

void Gpio::reset() {
  Device::reset();
  for (int p = 0; p < kPorts; ++p) publish(static_cast<Port>(p));
  update_levels();
}

// The registers, what each port drives and the level on each input line
// (driven by the devices, which keep their own copies).
void Gpio::serialize(StateArchive& a) {
  Device::serialize(a);
  for (auto& port : pins) {
    PortPins p = port.get();
    a(p.con, p.output, p.driven);
    if (a.loading()) port.restore(p);
  }
  for (auto& port : inputs_) {
    for (Wire& w : port) {
      bool level = w.level();
      a(level);
      if (a.loading()) w.restore(level);
    }
  }
}

// Pins configured as outputs: one bit per pin on ports A and B (0 = output,
// except PA0 which is always an output when 0), two bits per pin elsewhere
// (01), three bits for PF5..PF8 (001).
std::uint32_t Gpio::output_mask(Port p) const {
  const std::uint32_t con = reg(kPortRegs[p].con);
  std::uint32_t mask = 0;
  switch (p) {
    case PA:
    case PB: mask = ~con & ((1u << kPinCount[p]) - 1); break;
    case PF:
      for (int n = 0; n < 5; ++n)
        if (((con >> (2 * n)) & 3) == 1) mask |= 1u << n;
      for (int n = 5; n < 9; ++n)
        if (((con >> (10 + 3 * (n - 5))) & 7) == 1) mask |= 1u << n;
      break;
    default:
      for (int n = 0; n < kPinCount[p]; ++n)
        if (((con >> (2 * n)) & 3) == 1) mask |= 1u << n;
      break;
  }
  return mask;
}

std::uint32_t Gpio::pin_levels(Port p) const {
  std::uint32_t levels = 0;
  for (int n = 0; n < kPinCount[p]; ++n)
    if (inputs_[p][n].level()) levels |= 1u << n;
  const std::uint32_t out = output_mask(p);
  return (reg(kPortRegs[p].dat) & out) | (levels & ~out);
}

void Gpio::publish(Port p) {
  const std::uint32_t all = (1u << kPinCount[p]) - 1;
  pins[p].set(PortPins{reg(kPortRegs[p].con), output_mask(p), reg(kPortRegs[p].dat) & all});
}

std::uint32_t Gpio::on_read(const Register& r) {
  for (int p = 0; p < kPorts; ++p)
    if (r.offset == kPortRegs[p].dat) return pin_levels(static_cast<Port>(p));
  return reg(r.offset);
}

void Gpio::on_write(const Register& r, std::uint32_t, std::uint32_t) {
  for (int p = 0; p < kPorts; ++p)
    if (r.offset == kPortRegs[p].con || r.offset == kPortRegs[p].dat) publish(static_cast<Port>(p));
  if (r.offset == PCONG || r.offset == EXTINT || r.offset == EXTINTPND) update_levels();
}

// An edge: EINT4-7 record it in EXTINTPND; the line pulses (unless a level
// already holds the shared EINT4-7 line high: the request stands).
void Gpio::raise_eint(int n) {
  if (n >= 4) reg(EXTINTPND) |= 1u << (n - 4);
  Wire* line = eint_out[n < 4 ? n : 4];
  if (line && !line->level()) line->pulse();
}

std::uint32_t Gpio::active_levels() const {
  std::uint32_t active = 0;
  for (int pin = 0; pin < 8; ++pin) {
    if (((reg(PCONG) >> (2 * pin)) & 3) != 3) continue;
    const std::uint32_t mode = (reg(EXTINT) >> (4 * pin)) & 7;
    const bool level = inputs_[PG][pin].level();
    if ((mode == 0 && !level) || (mode == 1 && level)) active |= 1u << pin;
  }
  return active;
}

void Gpio::update_levels() {
  const std::uint32_t levels = active_levels();
  reg(EXTINTPND) |= (levels >> 4) & 0xF;
  for (int n = 0; n < 4; ++n)
    if (eint_out[n]) eint_out[n]->set(levels >> n & 1);
  if (eint_out[4]) eint_out[4]->set((levels & 0xF0) != 0);
}

// Port G pins in their EINT function (field 11) request interrupts on the
// edge their EXTINT field selects; the level modes hold the request.
void Gpio::on_input(Port p, int pin, bool level) {
  if (p != PG || pin > 7) return;
  if (((reg(PCONG) >> (2 * pin)) & 3) != 3) return;
  const std::uint32_t mode = (reg(EXTINT) >> (4 * pin)) & 7;
  if (mode < 2) {
    update_levels();
    return;
  }
  bool fire = false;
  switch (mode) {
    case 2:
    case 3: fire = !level; break;  // falling edge
    case 4:
    case 5: fire = level; break;  // rising edge
    default: fire = true; break;  // both edges
  }
  if (fire) raise_eint(pin);
}

}  // namespace s3cev40
