// The system bus controller (0x01C40000): SBUSCON, the bus masters'
// priorities. The masters never contend on this board, so the priorities act
// on nothing: any other than the reset order (or the rotating mode) is
// reported once. In the fixed mode the current priorities (bits 15..8, read
// only) are the programmed ones.
#pragma once
#include <array>

#include "board/base/device.hpp"

namespace s3cev40 {

class SystemBus : public Device {
 public:
  static constexpr std::uint32_t SBUSCON = 0x0;
  static constexpr std::uint32_t kFix = 1u << 31;
  static constexpr std::uint32_t kPriorities = 0xFF;  // LCD DMA, STOP, BDMA, ZDMA: 2 bits each

  explicit SystemBus(Context& ctx) : Device(ctx, "sbus", kRegs) {}

 protected:
  std::uint32_t on_read(const Register& r) override {
    const std::uint32_t v = reg(r.offset);
    return (v & kFix) ? v | (v & kPriorities) << 8 : v;
  }

 private:
  static constexpr std::array<Field, 5> kFields{
      {{"ZDMA", 0, 2}, {"BDMA", 2, 2}, {"STOP", 4, 2}, {"LCD_DMA", 6, 2}, {"FIX", 31, 1}}};
  static constexpr std::array<Register, 1> kRegs{{
      {.offset = SBUSCON,
       .name = "SBUSCON",
       .reset = kFix | 0x1B,
       .mask = kFix | kPriorities,
       .fields = kFields,
       .inert = kFix | kPriorities},
  }};
};

}  // namespace s3cev40
