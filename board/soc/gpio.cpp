#include "board/soc/gpio.hpp"

namespace s3cev40 {

namespace {
struct PortRegs {
  std::uint32_t con, dat, pup;  // offsets; pup 0 when the port has none
};
constexpr std::array<PortRegs, kPorts> kRegs{{{0x00, 0x04, 0},
                                              {0x08, 0x0C, 0},
                                              {0x10, 0x14, 0x18},
                                              {0x1C, 0x20, 0x24},
                                              {0x28, 0x2C, 0x30},
                                              {0x34, 0x38, 0x3C},
                                              {0x40, 0x44, 0x48}}};
enum : std::uint32_t { SPUCR = 0x4C, EXTINT = 0x50, EXTINTPND = 0x54 };
const char* const kNames[kPorts][3] = {
    {"PCONA", "PDATA", nullptr}, {"PCONB", "PDATB", nullptr}, {"PCONC", "PDATC", "PUPC"},
    {"PCOND", "PDATD", "PUPD"},  {"PCONE", "PDATE", "PUPE"},  {"PCONF", "PDATF", "PUPF"},
    {"PCONG", "PDATG", "PUPG"}};
}  // namespace

Gpio::Gpio(Context& ctx) : Device(ctx, "gpio") {
  for (int p = 0; p < kPorts; ++p) {
    for (int n = 0; n < 16; ++n) {
      inputs_[p][n].set(true);
      inputs_[p][n].connect(
          [this, p, n](bool level) { on_input(static_cast<Port>(p), n, level); });
    }
  }
  reset();
}

void Gpio::reset() {
  con_ = {0x3FF, 0x7FF, 0x0FF0FFFF, 0, 0, 0, 0};
  dat_ = {};
  pup_ = {};
  spucr_ = 0x4;
  extint_ = 0;
  extintpnd_ = 0;
  for (int p = 0; p < kPorts; ++p) publish(static_cast<Port>(p));
}

const char* Gpio::reg_name(std::uint32_t offset) const {
  for (int p = 0; p < kPorts; ++p) {
    if (offset == kRegs[p].con) return kNames[p][0];
    if (offset == kRegs[p].dat) return kNames[p][1];
    if (kRegs[p].pup && offset == kRegs[p].pup) return kNames[p][2];
  }
  switch (offset) {
    case SPUCR: return "SPUCR";
    case EXTINT: return "EXTINT";
    case EXTINTPND: return "EXTINTPND";
  }
  return nullptr;
}

// Pins configured as outputs: one bit per pin on ports A and B (0 = output,
// except PA0 which is always an output when 0), two bits per pin elsewhere
// (01), three bits for PF5..PF8 (001).
std::uint32_t Gpio::output_mask(Port p) const {
  const std::uint32_t con = con_[p];
  std::uint32_t mask = 0;
  switch (p) {
    case PA:
    case PB:
      mask = ~con & ((1u << kPinCount[p]) - 1);
      break;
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
  return (dat_[p] & out) | (levels & ~out);
}

void Gpio::publish(Port p) {
  const std::uint32_t all = (1u << kPinCount[p]) - 1;
  pins[p].set(PortPins{con_[p], output_mask(p), dat_[p] & all});
}

std::uint32_t Gpio::read(std::uint32_t offset, unsigned) {
  for (int p = 0; p < kPorts; ++p) {
    const auto port = static_cast<Port>(p);
    if (offset == kRegs[p].con) return con_[p];
    if (offset == kRegs[p].dat) return pin_levels(port);
    if (kRegs[p].pup && offset == kRegs[p].pup) return pup_[p];
  }
  switch (offset) {
    case SPUCR: return spucr_;
    case EXTINT: return extint_;
    case EXTINTPND: return extintpnd_;
  }
  bad_offset(offset, false);
  return 0;
}

void Gpio::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  for (int p = 0; p < kPorts; ++p) {
    const auto port = static_cast<Port>(p);
    if (offset == kRegs[p].con) {
      con_[p] = value;
      publish(port);
      return;
    }
    if (offset == kRegs[p].dat) {
      dat_[p] = value;
      publish(port);
      return;
    }
    if (kRegs[p].pup && offset == kRegs[p].pup) {
      pup_[p] = value & ((1u << kPinCount[p]) - 1);
      return;
    }
  }
  switch (offset) {
    case SPUCR: spucr_ = value & 0x7; return;
    case EXTINT: extint_ = value; return;
    case EXTINTPND: extintpnd_ &= ~(value & 0xF); return;
  }
  bad_offset(offset, true);
}

void Gpio::raise_eint(int n) {
  if (n >= 4) extintpnd_ |= 1u << (n - 4);
  Wire* line = eint_out[n < 4 ? n : 4];
  if (line) line->pulse();
}

// Port G pins in their EINT function (field 11) request interrupts on the
// edge or level that their EXTINT field selects.
void Gpio::on_input(Port p, int pin, bool level) {
  if (p != PG || pin > 7) return;
  if (((con_[PG] >> (2 * pin)) & 3) != 3) return;
  const std::uint32_t mode = (extint_ >> (4 * pin)) & 7;
  bool fire = false;
  switch (mode) {
    case 0: fire = !level; break;                // low level
    case 1: fire = level; break;                 // high level
    case 2: case 3: fire = !level; break;        // falling edge
    case 4: case 5: fire = level; break;         // rising edge
    default: fire = true; break;                 // both edges
  }
  if (fire) raise_eint(pin);
}

}  // namespace s3cev40
