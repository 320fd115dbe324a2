// The board's two user LEDs, on PB9 (left) and PB10 (right), each lit while
// its pin is an output driven low (an input or bus-function pin leaves it
// dark). In: port B's pin state from the GPIO block. Out: `lit` (bit 0 the
// left LED, bit 1 the right one) and its changes over time.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/soc/gpio.hpp"

namespace s3cev40 {

class Leds : public Part {
 public:
  static constexpr std::uint8_t kLeft = 1, kRight = 2;
  static constexpr int kLeftPin = 9, kRightPin = 10;

  Leds(Context& ctx, Signal<PortPins>& port_b);
  Leds(const Leds&) = delete;
  Leds& operator=(const Leds&) = delete;

  const std::string& name() const override;
  // Forgets the history and records the LEDs as the pins leave them now.
  void reset() override;
  void serialize(StateArchive& a) override;
  // The history starts again from the LEDs as they are.
  void state_loaded() override;

  Signal<std::uint8_t> lit{0};
  bool left() const { return lit.get() & kLeft; }
  bool right() const { return lit.get() & kRight; }
  // (time, lit) at every change, oldest first (the latest few thousand).
  const std::vector<std::pair<Time, std::uint8_t>>& history() const { return history_; }

 private:
  void update(const PortPins& pins);

  static constexpr std::size_t kHistory = 4096;
  Context& ctx_;
  Signal<PortPins>& port_b_;
  std::vector<std::pair<Time, std::uint8_t>> history_;
};

}  // namespace s3cev40
