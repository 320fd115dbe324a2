// IIS interface (0x01D18000). Placeholder: registers are stored and read back; nothing else is modelled yet.
#pragma once
#include "board/base/device.hpp"

namespace s3cev40 {

class Iis : public RegisterFile {
 public:
  explicit Iis(Context& ctx) : RegisterFile(ctx, "iis", 0x100) {}
};

}  // namespace s3cev40
