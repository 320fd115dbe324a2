/*
 * Turns button presses, immediate or scheduled, into level changes on two input wires, with
 * simulated contact bounce. Scheduled actions wait in script_ and run_script() feeds them to
 * change(), the same route that press() and release() take. change() records the finger, moves the
 * contact through apply() and queues the bounce edges, which next_bounce() plays back later. One
 * event serves the whole script and each button has its own for its bounces, always aimed at the
 * earliest entry waiting.
 */
#include "board/devices/buttons.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/state.hpp"

namespace s3cev40 {

Buttons::Buttons(Context& ctx, Wire& pin1, Wire& pin2)
    : ctx_(ctx), pins_{&pin1, &pin2}, script_event_("buttons", [this](Time) { run_script(); }) {
  for (int i = 0; i < kButtons; ++i)
    bounce_events_[i] = std::make_unique<Event>("button " + std::to_string(i + 1) + " bounce",
                                                [this, i](Time) { next_bounce(i); });
  // Assigning bounce_ to itself looks idle, but it loads the seed into rng_.
  set_bounce(bounce_);
  reset();
}

int Buttons::index(int button) {
  if (button < 1 || button > kButtons)
    throw std::out_of_range("buttons: no button " + std::to_string(button) + " (buttons are 1 and 2)");
  return button - 1;
}

void Buttons::reset() {
  script_.clear();
  sched().cancel(script_event_);
  for (int i = 0; i < kButtons; ++i) {
    bounces_[i].clear();
    sched().cancel(*bounce_events_[i]);
    // Clears the state directly and not through change(), so a reset produces no bounce and draws
    // nothing from the generator. The edge counts and the generator keep their values.
    pressed_[i] = false;
    apply(i, false);
  }
}

// Restarts the random sequence, even when the settings are the same. Edges already queued are left
// as they are.
void Buttons::set_bounce(const Bounce& b) {
  bounce_ = b;
  rng_ = b.seed;
}

// splitmix64, as the keypad's: the sequence depends on the seed alone.
std::uint64_t Buttons::random() {
  std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void Buttons::press(int button) { change(index(button), true); }
void Buttons::release(int button) { change(index(button), false); }

void Buttons::hold(int button, Time duration) {
  press(button);
  schedule_release(button, now() + duration);
}

void Buttons::schedule(int button, Time at, Time duration) {
  schedule_press(button, at);
  // Clamped as in schedule_press() so that a late call keeps its full length: at 50, now 100 and
  // duration 30 give a press at 100 and a release at 130.
  schedule_release(button, std::max(at, now()) + duration);
}

void Buttons::schedule_press(int button, Time at) {
  script_.emplace(std::max(at, now()), std::make_pair(index(button), true));
  // The new entry may come before those already waiting, so the event is aimed at the front of the
  // map again.
  sched().schedule(script_event_, script_.begin()->first);
}

void Buttons::schedule_release(int button, Time at) {
  script_.emplace(std::max(at, now()), std::make_pair(index(button), false));
  sched().schedule(script_event_, script_.begin()->first);
}

void Buttons::run_script() {
  while (!script_.empty() && script_.begin()->first <= now()) {
    // Copies the entry, because the erase on the next step would leave a reference dangling.
    const auto [i, down] = script_.begin()->second;
    script_.erase(script_.begin());
    change(i, down);
  }
  if (!script_.empty()) sched().schedule(script_event_, script_.begin()->first);
}

// The finger goes down or up: the contact follows at once, then bounces.
void Buttons::change(int i, bool down) {
  // A repeated press or release does nothing, so it neither restarts the bounce nor uses up random
  // numbers.
  if (pressed_[i] == down) return;
  pressed_[i] = down;
  auto& pending = bounces_[i];
  // Edges left from the previous change would end on the opposite state, so they are dropped
  // before the new contact level is applied.
  pending.clear();
  sched().cancel(*bounce_events_[i]);
  apply(i, down);
  // Besides switching bounce off, this keeps the two modulo operations below from dividing by
  // zero.
  if (!bounce_.enabled || bounce_.max_pairs == 0 || bounce_.duration == 0) return;
  const unsigned pairs = 1 + static_cast<unsigned>(random() % bounce_.max_pairs);
  std::vector<Time> at(2 * pairs);
  for (Time& t : at) t = 1 + random() % bounce_.duration;
  std::sort(at.begin(), at.end());
  // Pushes equal times apart, so sorted offsets 3, 3, 7 become 3, 4, 7. next_bounce() applies
  // everything due at once, and two edges at the same time would collapse into a pulse of no
  // length.
  for (std::size_t k = 1; k < at.size(); ++k) at[k] = std::max(at[k], at[k - 1] + 1);
  // Away from the new state and back, `pairs` times; the last edge settles it.
  for (std::size_t k = 0; k < at.size(); ++k) pending.emplace_back(now() + at[k], k % 2 ? down : !down);
  sched().schedule(*bounce_events_[i], pending.front().first);
}

void Buttons::next_bounce(int i) {
  auto& pending = bounces_[i];
  while (!pending.empty() && pending.front().first <= now()) {
    apply(i, pending.front().second);
    pending.pop_front();
  }
  if (!pending.empty()) sched().schedule(*bounce_events_[i], pending.front().first);
}

// A closed contact pulls the pin low.
void Buttons::apply(int i, bool closed) {
  closed_[i] = closed;
  // Only a real change of the wire counts as an edge; closed_ is updated either way.
  if (pins_[i]->level() == !closed) return;
  ++edges_[i];
  pins_[i]->set(!closed);
}

}  // namespace s3cev40

namespace s3cev40 {

const std::string& Buttons::name() const {
  // Static because the method returns a reference, which must outlive the call.
  static const std::string kName = "buttons";
  return kName;
}

void Buttons::serialize(StateArchive& a) {
  a(bounce_.enabled, bounce_.max_pairs, bounce_.duration, bounce_.seed, rng_);
  // change() sizes a vector from this value, so the limit holds a restored state to at most 131072
  // edges per action.
  a.require(bounce_.max_pairs <= 1u << 16, "bounce");
  a(pressed_, closed_, edges_, bounces_, script_);
  for (const auto& entry : script_)
    a.require(entry.second.first >= 0 && entry.second.first <= kButtons, "button");
  for (auto& e : bounce_events_) a.event(ctx_.sched, *e);
  a.event(ctx_.sched, script_event_);
}

}  // namespace s3cev40
