// real-time clock (0x01D70000). Placeholder: registers are stored and read back; nothing else is modelled yet.
#pragma once
#include "board/base/device.hpp"

namespace s3cev40 {

class Rtc : public RegisterFile {
 public:
  explicit Rtc(Context& ctx) : RegisterFile(ctx, "rtc", 0x100) {}
};

}  // namespace s3cev40
