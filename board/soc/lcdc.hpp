// LCD controller (0x01F00000). Placeholder: registers are stored and read back; nothing else is modelled yet.
#pragma once
#include "board/base/device.hpp"

namespace s3cev40 {

class Lcdc : public RegisterFile {
 public:
  explicit Lcdc(Context& ctx) : RegisterFile(ctx, "lcdc", 0x100) {}
};

}  // namespace s3cev40
