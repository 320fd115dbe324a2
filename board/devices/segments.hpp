// The seven-segment display's 8-bit latch at 0x02140000 (write-only on the
// board; reads return the last value written). Out: `value`, and its history.
#pragma once
#include <array>
#include <utility>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/base/state.hpp"

namespace s3cev40 {

class SegmentLatch : public Device {
 public:
  // The latch answers anywhere in its window, to any access size.
  static constexpr std::array<Register, 1> kRegs{{
      {.offset = 0, .name = "SEGS", .reset = 0xFF, .mask = 0xFF, .sizes = Register::kAnySize, .span = 0x1000},
  }};

  explicit SegmentLatch(Context& ctx) : Device(ctx, "segments", kRegs) {}
  void reset() override {
    Device::reset();
    value.set(static_cast<std::uint8_t>(reg(0)));
  }

  void serialize(StateArchive& a) override {
    Device::serialize(a);
    std::uint8_t v = value.get();
    a(v);
    if (a.loading()) value.set(v);
  }
  void state_loaded() override { history_.clear(); }

  Signal<std::uint8_t> value{0xFF};
  // (time, value) of the latest writes, oldest first.
  const std::vector<std::pair<Time, std::uint8_t>>& history() const { return history_; }

 private:
  void on_write(const Register&, std::uint32_t, std::uint32_t) override {
    const auto v = static_cast<std::uint8_t>(reg(0));
    history_.emplace_back(now(), v);
    if (history_.size() > kHistory) history_.erase(history_.begin(), history_.begin() + kHistory / 2);
    value.set(v);
  }

  static constexpr std::size_t kHistory = 4096;
  std::vector<std::pair<Time, std::uint8_t>> history_;
};

}  // namespace s3cev40
