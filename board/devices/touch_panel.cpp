/*
 * Touch actions, immediate or scheduled, end in apply(), which stores the pen's state and calls
 * update(). A change of the port pins calls update() too, so the two ADC inputs and the pen-down
 * line are recomputed from pen and pins together. Scheduled actions wait in `script_`, ordered by
 * time, with a single event armed for the earliest one.
 */
#include "board/devices/touch_panel.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
// A code's voltage, in the middle of its interval, as the ADC's inputs take it.
std::uint16_t level_of(std::uint16_t code) { return static_cast<std::uint16_t>(code << 6 | 0x20); }
}  // namespace

TouchPanel::TouchPanel(Context& ctx, Signal<PortPins>& pins, Signal<std::uint16_t>& x_in,
                       Signal<std::uint16_t>& y_in, Wire& pen)
    : ctx_(ctx), pins_(pins), x_in_(x_in), y_in_(y_in), pen_(pen), script_event_("touch panel", [this](Time) {
        run_script();
      }) {
  pins_.connect([this](const PortPins&) { update(); });
  reset();
}

const std::string& TouchPanel::name() const {
  static const std::string kName = "touch_panel";
  return kName;
}

void TouchPanel::reset() {
  script_.clear();
  sched().cancel(script_event_);
  touched_ = false;
  x_ = y_ = 0;
  update();
}

void TouchPanel::serialize(StateArchive& a) {
  a(touched_, x_, y_, script_);
  // Loaded positions bypass check(), so the same limits are enforced here for the pen and below
  // for each scheduled action.
  a.require(x_ >= 0 && x_ < kWidth && y_ >= 0 && y_ < kHeight, "pen position");
  for (const auto& entry : script_) {
    const auto& [kind, x, y] = entry.second;
    a.require(kind >= kPress && kind <= kRelease && x >= 0 && x < kWidth && y >= 0 && y < kHeight,
              "touch action");
  }
  a.event(sched(), script_event_);
}

void TouchPanel::check(int x, int y) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight)
    throw std::out_of_range("touch panel: (" + std::to_string(x) + ", " + std::to_string(y) +
                            ") is off the 320x240 screen");
}

void TouchPanel::press(int x, int y) {
  check(x, y);
  apply(kPress, x, y);
}
void TouchPanel::move(int x, int y) {
  check(x, y);
  apply(kMove, x, y);
}
// The pen lifts where it is; the last position stays readable through x() and y().
void TouchPanel::release() { apply(kRelease, x_, y_); }

void TouchPanel::hold(int x, int y, Time duration) {
  // press() throws on a bad position before a release has been scheduled.
  press(x, y);
  schedule_release(now() + duration);
}

void TouchPanel::schedule(int x, int y, Time at, Time duration) {
  schedule_press(x, y, at);
  // The duration counts from the actual press: at time 100, a press asked for at 40 with duration
  // 30 happens at 100 and is released at 130.
  schedule_release(std::max(at, now()) + duration);
}

void TouchPanel::schedule_press(int x, int y, Time at) {
  check(x, y);
  add(at, kPress, x, y);
}
void TouchPanel::schedule_move(int x, int y, Time at) {
  check(x, y);
  add(at, kMove, x, y);
}
void TouchPanel::schedule_release(Time at) { add(at, kRelease, 0, 0); }

void TouchPanel::add(Time at, Kind kind, int x, int y) {
  script_.emplace(std::max(at, now()), std::array<std::int32_t, 3>{kind, x, y});
  // The new action may be earlier than the one the event was armed for, so it is armed again for
  // the front of the script.
  sched().schedule(script_event_, script_.begin()->first);
}

void TouchPanel::run_script() {
  while (!script_.empty() && script_.begin()->first <= now()) {
    // The action is copied out because erasing the entry would destroy it.
    const auto [kind, x, y] = script_.begin()->second;
    script_.erase(script_.begin());
    // A scheduled release carries 0, 0 as a filler; the pen's position at that moment is used
    // instead.
    apply(static_cast<Kind>(kind), kind == kRelease ? x_ : x, kind == kRelease ? y_ : y);
  }
  if (!script_.empty()) sched().schedule(script_event_, script_.begin()->first);
}

void TouchPanel::apply(Kind kind, int x, int y) {
  x_ = x;
  y_ = y;
  // A move leaves `touched_` alone, so moving a lifted pen changes only its position.
  if (kind != kMove) touched_ = kind == kPress;
  update();
}

TouchPanel::Drive TouchPanel::drive() const {
  const PortPins& p = pins_.get();
  const std::uint32_t four = 0xFu << kWiring.first_pin;
  // All four pins must be outputs; one input among them leaves the plates floating whatever the
  // other levels are.
  if ((p.output & four) != four) return Drive::kFloating;
  // With PE7..PE4 at 0110 the masked value is 0x60, which shifts down to 6 and selects the X
  // measurement.
  const auto levels = static_cast<std::uint8_t>((p.driven & four) >> kWiring.first_pin);
  for (const Wiring::Pattern& pattern : kWiring.patterns)
    if (pattern.levels == levels) return pattern.drive;
  return Drive::kFloating;
}

void TouchPanel::update() {
  const Drive d = drive();
  // At x = 160 the code is 512 and the input level 512 * 64 + 32 = 32800.
  x_in_.set(touched_ && d == Drive::kMeasureX ? level_of(x_code(x_)) : 0);
  y_in_.set(touched_ && d == Drive::kMeasureY ? level_of(y_code(y_)) : 0);
  // The line is active low and reacts only in detection mode, so it goes high during a measurement
  // even with the pen down.
  pen_.set(!(touched_ && d == Drive::kDetect));
}

}  // namespace s3cev40
