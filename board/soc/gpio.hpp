// I/O ports A to G and the external interrupts (0x01D20000).
//
// Registers: PCONx, PDATx, PUPx (ports C to G), SPUCR, EXTINT, EXTINTPND.
// In: an input line per pin (`input(port, pin)`), driven by the board's
// devices; undriven pins read high (pull-up or idle bus).
// Out: each port's `pins` state (which pins are outputs, the level they drive,
// the raw configuration word), for the devices that watch pins; the EINT0..3
// and EINT4-7 request lines into the interrupt controller.
// PDATx reads the latch for output pins and the line level for every other pin.
// External interrupts: a port G pin in its EINT function (PCONG field 11)
// requests on the edge or level its EXTINT field selects; EINT4-7 also set
// their EXTINTPND bit. An edge pulses the request line; a level holds it high
// for as long as the pin stays at the active level (and in its EINT level
// mode), so that a request cleared while the level holds comes again, and an
// EXTINTPND bit cleared then is set again.
// Caveat: the pull-up resistors are not modelled.
#pragma once
#include <array>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

enum Port { PA, PB, PC, PD, PE, PF, PG, kPorts };

struct PortPins {
  std::uint32_t con = 0;     // raw PCONx
  std::uint32_t output = 0;  // mask of pins configured as outputs
  std::uint32_t driven = 0;  // levels of the output pins (the PDATx latch)
  bool operator==(const PortPins&) const = default;
  // Level of pin `n` as driven by the port, or `undriven` if it is not an output.
  bool level(int n, bool undriven = true) const { return (output >> n & 1) ? (driven >> n & 1) : undriven; }
};

class Gpio : public Device {
 public:
  static constexpr std::array<int, kPorts> kPinCount{10, 11, 16, 8, 9, 9, 8};

  enum : std::uint32_t {
    PCONA = 0x00,
    PDATA = 0x04,
    PCONB = 0x08,
    PDATB = 0x0C,
    PCONC = 0x10,
    PDATC = 0x14,
    PUPC = 0x18,
    PCOND = 0x1C,
    PDATD = 0x20,
    PUPD = 0x24,
    PCONE = 0x28,
    PDATE = 0x2C,
    PUPE = 0x30,
    PCONF = 0x34,
    PDATF = 0x38,
    PUPF = 0x3C,
    PCONG = 0x40,
    PDATG = 0x44,
    PUPG = 0x48,
    SPUCR = 0x4C,
    EXTINT = 0x50,
    EXTINTPND = 0x54
  };

  explicit Gpio(Context& ctx);
  void reset() override;
  void serialize(StateArchive& a) override;

  Wire& input(Port p, int pin) { return inputs_[p][pin]; }
  std::array<Signal<PortPins>, kPorts> pins;
  // External interrupt requests: EINT0, EINT1, EINT2, EINT3 and EINT4-7.
  std::array<Wire*, 5> eint_out{};

 private:
  std::uint32_t on_read(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  std::uint32_t output_mask(Port p) const;
  std::uint32_t pin_levels(Port p) const;
  void publish(Port p);
  void on_input(Port p, int pin, bool level);
  void raise_eint(int n);
  // The EINT pins held at their active level, one bit per pin.
  std::uint32_t active_levels() const;
  // The request lines and EXTINTPND after a change of pins or settings.
  void update_levels();

  std::array<std::array<Wire, 16>, kPorts> inputs_;
};

}  // namespace s3cev40
