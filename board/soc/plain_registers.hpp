// A block the board accepts and keeps but that changes nothing it models:
// its registers read back what was written (within their writable bits),
// all from its table.
#pragma once
#include <array>
#include <span>
#include <string>
#include <utility>

#include "board/base/device.hpp"

namespace s3cev40 {

class PlainRegisters : public Device {
 public:
  PlainRegisters(Context& ctx, std::string name, std::span<const Register> regs)
      : Device(ctx, std::move(name), regs) {}
};

// The system bus controller (0x01C40000): SBUSCON, the bus masters' priorities.
inline constexpr std::array<Register, 1> kSbusRegisters{{
    {.offset = 0x0, .name = "SBUSCON", .reset = 0x80001B1B},
}};

}  // namespace s3cev40
