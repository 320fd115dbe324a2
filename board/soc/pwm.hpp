// PWM timers (0x01D50000). Placeholder: registers are stored and read back; nothing else is modelled yet.
#pragma once
#include "board/base/device.hpp"

namespace s3cev40 {

class Pwm : public RegisterFile {
 public:
  explicit Pwm(Context& ctx) : RegisterFile(ctx, "pwm", 0x100) {}
};

}  // namespace s3cev40
