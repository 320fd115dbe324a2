/*
 * Models a matrix of keys that software scans by reading a port, where address bits choose the
 * rows and the data shows the columns. Key actions, immediate or from script_, meet in change(),
 * which updates the finger, moves the contact and queues its bounce edges for next_bounce().
 * Contact changes go through apply() to update_line(), which derives one shared line from all the
 * contacts. read() looks at the contacts and not the fingers, so a scan during a bounce can miss a
 * pressed key.
 */
#include "board/devices/keypad.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint32_t kNgcs3 = 1u << 8;  // PCONB: PB8 as nGCS3

// The port answers anywhere in its window; what it reads changes only with
// the keys (events) and PCONB (writes): the skips may read it.
constexpr std::array<Register, 1> kRegs{{
    {.offset = 0,
     .name = "PORT",
     .access = Register::kReadOnly,
     .sizes = Register::kAnySize,
     .flags = Register::kSteady,
     .span = 0x1000},
}};
}  // namespace

Keypad::Keypad(Context& ctx, Signal<PortPins>& port_b, Wire& keydown)
    : Device(ctx, "keypad", kRegs),
      port_b_(port_b),
      keydown_(keydown),
      script_event_("keypad keys", [this](Time) { run_script(); }) {
  for (int k = 0; k < kKeys; ++k)
    bounce_events_[k] = std::make_unique<Event>("keypad key " + std::to_string(k) + " bounce",
                                                [this, k](Time) { next_bounce(k); });
  // Needed even though the settings do not change, because it seeds rng_.
  set_bounce(bounce_);
  reset();
}

// Returns the key so that it can wrap an argument. In schedule_press() and schedule_release() it
// throws before anything is inserted into script_.
int Keypad::check(int key) {
  if (key < 0 || key >= kKeys)
    throw std::out_of_range("keypad: no key " + std::to_string(key) + " (keys are 0 to 15)");
  return key;
}

void Keypad::reset() {
  script_.clear();
  sched().cancel(script_event_);
  for (int k = 0; k < kKeys; ++k) {
    bounces_[k].clear();
    sched().cancel(*bounce_events_[k]);
    pressed_[k] = closed_[k] = false;
  }
  // One recomputation after all contacts are open. No bounce is queued, since change() is
  // bypassed.
  update_line();
}

void Keypad::serialize(StateArchive& a) {
  Device::serialize(a);
  a(bounce_.enabled, bounce_.max_pairs, bounce_.duration, bounce_.seed, rng_, undriven_);
  // Bounds the vector that change() allocates from this setting after a state is restored.
  a.require(bounce_.max_pairs <= 1u << 16, "bounce");
  a(pressed_, closed_, line_, line_edges_, bounces_, script_);
  // run_script() hands these keys to change() without check(), and they index the arrays directly.
  for (const auto& entry : script_) a.require(entry.second.first >= 0 && entry.second.first < kKeys, "key");
  for (auto& e : bounce_events_) a.event(sched(), *e);
  a.event(sched(), script_event_);
}

// Replaces the settings and restarts the sequence from the seed. It affects later key actions
// only; edges already queued still play.
void Keypad::set_bounce(const Bounce& b) {
  bounce_ = b;
  rng_ = b.seed;
}

// splitmix64: a small generator whose sequence depends on the seed alone.
std::uint64_t Keypad::random() {
  std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint32_t Keypad::read(std::uint32_t offset, unsigned size) {
  // The port responds only while PB8 is configured as its chip select; otherwise the read returns
  // all ones, which looks like no key pressed.
  if (!(port_b_.get().con & kNgcs3)) {
    ctx_.diag.warn_once("keypad/nocs",
                        "keypad: read of the keypad port while PB8 is not nGCS3: nothing answers");
    return 0xFF;
  }
  if (size != 1) unmodelled("keypad port accesses wider than a byte");
  // Address bits 1 to 4 select rows 0 to 3, active low. Offset 0x1C gives 0xE after the shift,
  // inverted 0x1, so only row 0 is scanned; offset 0 scans all four rows together.
  const std::uint32_t rows = ~(offset >> 1) & 0xF;  // a 0 address bit selects the row
  std::uint32_t cols = 0xF;
  for (int r = 0; r < 4; ++r) {
    if (!(rows >> r & 1)) continue;
    // A closed contact pulls its column to 0, with column 0 on bit 3. Key 0 alone turns the low
    // four bits into 0x7, and key 3 into 0xE. With several rows selected their columns merge, so
    // software must scan row by row to tell the keys apart.
    for (int c = 0; c < 4; ++c)
      if (closed_[4 * r + c]) cols &= ~(1u << (3 - c));
  }
  return static_cast<std::uint32_t>(undriven_) << 4 | cols;
}

void Keypad::press(int key) { change(check(key), true); }
void Keypad::release(int key) { change(check(key), false); }

void Keypad::press(std::initializer_list<int> keys) {
  // All keys are validated before the first goes down, so a bad number in the list leaves every
  // key untouched.
  for (int k : keys) check(k);
  for (int k : keys) change(k, true);
}

void Keypad::release_all() {
  // Keys that are already up return early in change(), so they do not bounce. Scheduled actions
  // stay in the script and can still press keys afterwards.
  for (int k = 0; k < kKeys; ++k) change(k, false);
}

void Keypad::hold(int key, Time duration) {
  press(key);
  schedule_release(key, now() + duration);
}

void Keypad::schedule(int key, Time at, Time duration) {
  schedule_press(key, at);
  // The release counts from the clamped press time, so an `at` in the past does not shorten the
  // hold.
  schedule_release(key, std::max(at, now()) + duration);
}

void Keypad::schedule_press(int key, Time at) {
  script_.emplace(std::max(at, now()), std::make_pair(check(key), true));
  sched().schedule(script_event_, script_.begin()->first);
}

void Keypad::schedule_release(int key, Time at) {
  script_.emplace(std::max(at, now()), std::make_pair(check(key), false));
  sched().schedule(script_event_, script_.begin()->first);
}

void Keypad::run_script() {
  // Handles everything due in one go, including several keys at the same time, then aims the event
  // at the next entry if one is left.
  while (!script_.empty() && script_.begin()->first <= now()) {
    const auto [key, down] = script_.begin()->second;
    script_.erase(script_.begin());
    change(key, down);
  }
  if (!script_.empty()) sched().schedule(script_event_, script_.begin()->first);
}

// The finger goes down or up: the contact follows at once, then bounces.
void Keypad::change(int key, bool down) {
  if (pressed_[key] == down) return;
  pressed_[key] = down;
  auto& pending = bounces_[key];
  // A new action cancels the bounce of the previous one, whose last edge would otherwise settle
  // the contact in the wrong state.
  pending.clear();
  sched().cancel(*bounce_events_[key]);
  apply(key, down);
  if (!bounce_.enabled || bounce_.max_pairs == 0 || bounce_.duration == 0) return;
  const unsigned pairs = 1 + static_cast<unsigned>(random() % bounce_.max_pairs);
  std::vector<Time> at(2 * pairs);
  // Offsets start at 1, so no bounce edge coincides with the first contact change made just above.
  for (Time& t : at) t = 1 + random() % bounce_.duration;
  std::sort(at.begin(), at.end());
  // Makes the times strictly increasing so that each edge is seen separately: 2, 2, 2, 9 becomes
  // 2, 3, 4, 9.
  for (std::size_t i = 1; i < at.size(); ++i) at[i] = std::max(at[i], at[i - 1] + 1);
  // Away from the new state and back, `pairs` times; the last edge settles it.
  for (std::size_t i = 0; i < at.size(); ++i) pending.emplace_back(now() + at[i], i % 2 ? down : !down);
  sched().schedule(*bounce_events_[key], pending.front().first);
}

void Keypad::next_bounce(int key) {
  auto& pending = bounces_[key];
  while (!pending.empty() && pending.front().first <= now()) {
    apply(key, pending.front().second);
    pending.pop_front();
  }
  // The queue is in time order, so the front is the next edge; when it is empty the contact has
  // settled.
  if (!pending.empty()) sched().schedule(*bounce_events_[key], pending.front().first);
}

void Keypad::apply(int key, bool closed) {
  closed_[key] = closed;
  update_line();
}

void Keypad::update_line() {
  // High only while no contact is closed. A second key pressed while another is firmly held causes
  // no edge, and its bounces do not show on the line either.
  const bool level = std::none_of(closed_.begin(), closed_.end(), [](bool c) { return c; });
  if (level == line_) return;
  // The state and the count are updated before the wire is driven, so code that reacts to the wire
  // already sees the new values.
  line_ = level;
  ++line_edges_;
  keydown_.set(level);
}

}  // namespace s3cev40
