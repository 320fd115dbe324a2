// The 4x4 keypad port at 0x06000000 (bank 3). Placeholder: no key is ever down.
#pragma once
#include "board/base/device.hpp"

namespace s3cev40 {

class Keypad : public Device {
 public:
  explicit Keypad(Context& ctx) : Device(ctx, "keypad") {}
  std::uint32_t read(std::uint32_t, unsigned) override { return 0xFF; }
  void write(std::uint32_t, std::uint32_t, unsigned) override {}
  void reset() override {}
};

}  // namespace s3cev40
