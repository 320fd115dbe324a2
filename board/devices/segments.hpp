// The seven-segment display's 8-bit latch at 0x02140000 (write-only on the
// board; reads return the last value written). Out: `value`, and its history.
#pragma once
#include <utility>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

class SegmentLatch : public Device {
 public:
  explicit SegmentLatch(Context& ctx) : Device(ctx, "segments") {}
  std::uint32_t read(std::uint32_t offset, unsigned) override { return value.get(); }
  void write(std::uint32_t offset, std::uint32_t v, unsigned) override {
    history_.emplace_back(now(), static_cast<std::uint8_t>(v));
    if (history_.size() > kHistory) history_.erase(history_.begin(), history_.begin() + kHistory / 2);
    value.set(static_cast<std::uint8_t>(v));
  }
  void reset() override { value.set(0xFF); }
  const char* reg_name(std::uint32_t) const override { return "SEGS"; }

  Signal<std::uint8_t> value{0xFF};
  // (time, value) of the latest writes, oldest first.
  const std::vector<std::pair<Time, std::uint8_t>>& history() const { return history_; }

 private:
  static constexpr std::size_t kHistory = 4096;
  std::vector<std::pair<Time, std::uint8_t>> history_;
};

}  // namespace s3cev40
