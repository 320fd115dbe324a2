/*
 * Port B changes arrive through the connected callback and become a two-bit value, which is logged
 * with its time and then published on `lit`. Updates that leave both LEDs as they were add nothing
 * to the history.
 */
#include "board/devices/leds.hpp"

#include "board/base/state.hpp"

namespace s3cev40 {

Leds::Leds(Context& ctx, Signal<PortPins>& port_b) : ctx_(ctx), port_b_(port_b) {
  port_b_.connect([this](const PortPins& p) { update(p); });
  reset();
}

const std::string& Leds::name() const {
  static const std::string kName = "leds";
  return kName;
}

void Leds::serialize(StateArchive& a) {
  std::uint8_t v = lit.get();
  a(v);
  if (a.loading()) lit.set(v);
}

void Leds::state_loaded() {
  history_.clear();
  history_.emplace_back(ctx_.sched.now(), lit.get());
}

void Leds::reset() {
  history_.clear();
  const PortPins& p = port_b_.get();
  // Starting from dark makes update() record an entry if an LED is lit; if none is, the history
  // stays empty and the dark state is added below.
  lit.set(0);
  update(p);
  if (history_.empty()) history_.emplace_back(ctx_.sched.now(), lit.get());
}

void Leds::update(const PortPins& p) {
  // Active low: lit only while the pin is an output driving 0.
  const std::uint8_t now_lit =
      static_cast<std::uint8_t>((p.level(kLeftPin) ? 0 : kLeft) | (p.level(kRightPin) ? 0 : kRight));
  if (now_lit == lit.get()) return;
  // At 4096 entries the oldest 2048 go in one move, so most changes cost no shifting.
  if (history_.size() >= kHistory) history_.erase(history_.begin(), history_.begin() + kHistory / 2);
  history_.emplace_back(ctx_.sched.now(), now_lit);
  lit.set(now_lit);
}

}  // namespace s3cev40
