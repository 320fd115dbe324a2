// bridge DMA (0x01F80000). Placeholder: registers are stored and read back; nothing else is modelled yet.
#pragma once
#include "board/base/device.hpp"

namespace s3cev40 {

class Bdma : public RegisterFile {
 public:
  explicit Bdma(Context& ctx) : RegisterFile(ctx, "bdma", 0x100) {}
};

}  // namespace s3cev40
