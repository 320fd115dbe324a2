// The S3CEV40's two user push-buttons: button 1 on PG6 (EINT6) and button 2
// on PG7 (EINT7), each pulling its pin low while its contact is closed (the
// pin reads high, through its pull-up, while it is open). A firmware sees
// them in PDATG and, with the pins in their EINT function, as EINT4567
// requests (EXTINTPND bits 2 and 3) on the edge or level EXTINT selects.
// Bounce: as the keypad's keys (Keypad::Bounce): a press or release closes or
// opens the contact at once, then toggles it 1 to `max_pairs` more pairs of
// times within `duration`, from a generator seeded by `seed`; the same seed
// and the same actions give the same edges.
// Buttons from outside: press/release now, hold for a duration, or scheduled
// at a virtual time (events in the board's queue); both may be down.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/devices/keypad.hpp"

namespace s3cev40 {

class Buttons : public Part {
 public:
  static constexpr int kButtons = 2;              // numbered 1 and 2
  static constexpr int kPins[kButtons] = {6, 7};  // port G
  using Bounce = Keypad::Bounce;

  // `pins`: the port G input lines of buttons 1 and 2.
  Buttons(Context& ctx, Wire& pin1, Wire& pin2);
  Buttons(const Buttons&) = delete;
  Buttons& operator=(const Buttons&) = delete;
  const std::string& name() const override;
  // Releases both buttons and forgets scheduled actions (contacts open).
  void reset() override;
  // The fingers and the contacts, the bounce generator (its settings and its
  // state), the edges still to come and the actions scheduled.
  void serialize(StateArchive& a) override;

  // ---- from outside (button 1 or 2; std::out_of_range otherwise)
  void press(int button);
  void release(int button);
  // Press now, release after `duration`.
  void hold(int button, Time duration);
  // Press at virtual time `at` (at least now), release `duration` later.
  void schedule(int button, Time at, Time duration);
  void schedule_press(int button, Time at);
  void schedule_release(int button, Time at);

  // ---- observation
  bool pressed(int button) const { return pressed_[index(button)]; }  // the finger
  bool closed(int button) const { return closed_[index(button)]; }    // the contact
  // Edges the button's pin has had.
  std::uint64_t edges(int button) const { return edges_[index(button)]; }

  void set_bounce(const Bounce& b);
  const Bounce& bounce() const { return bounce_; }

 private:
  static int index(int button);
  Scheduler& sched() { return ctx_.sched; }
  Time now() const { return ctx_.sched.now(); }
  void change(int i, bool down);
  void apply(int i, bool closed);
  void next_bounce(int i);
  void run_script();
  std::uint64_t random();

  Context& ctx_;
  std::array<Wire*, kButtons> pins_;
  Bounce bounce_;
  std::uint64_t rng_ = 0;
  std::array<bool, kButtons> pressed_{};
  std::array<bool, kButtons> closed_{};
  std::array<std::uint64_t, kButtons> edges_{};
  // Pending contact changes of each button while it bounces: (time, closed).
  std::array<std::deque<std::pair<Time, bool>>, kButtons> bounces_;
  std::array<std::unique_ptr<Event>, kButtons> bounce_events_;
  // Scheduled actions: time -> (index, down), ties in scheduling order.
  std::multimap<Time, std::pair<int, bool>> script_;
  Event script_event_;
};

}  // namespace s3cev40
