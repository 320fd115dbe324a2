// The one event queue of the board. Every timed thing is an Event: a name, a
// callback and the time it is due. The CPU runs until the next event is due,
// then the due events fire in time order; events due at the same time fire
// in the order the events were made (the board makes its blocks, and they
// their events, in one fixed order), whatever the order they were scheduled
// in: the same state always has the same future.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/base/time.hpp"

namespace s3cev40 {

class Scheduler;

class Event {
 public:
  // `late`: how long after its due time the event ran (0 unless the CPU overran).
  using Callback = std::function<void(Time late)>;
  Event(std::string name, Callback cb);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  const std::string& name() const { return name_; }
  bool pending() const { return pending_; }
  Time due() const { return due_; }

 private:
  friend class Scheduler;
  std::string name_;
  Callback cb_;
  Time due_ = 0;
  std::uint64_t order_;  // of making: breaks ties
  bool pending_ = false;
};

class Scheduler {
 public:
  Time now() const { return now_; }
  // The CPU advances time through this pointer between events.
  Time* now_ptr() { return &now_; }
  // Due time of the earliest pending event, kNever if none; the CPU polls it.
  const Time* next_due_ptr() const { return &next_due_; }
  Time next_due() const { return next_due_; }

  // (Re)schedule `e` at absolute time `at` (at least now).
  void schedule(Event& e, Time at);
  void schedule_in(Event& e, Time delay) { schedule(e, now_ + delay); }
  void cancel(Event& e);

  // Fire every event due at or before now.
  void run_due();
  // Move time forward to `t` without running the CPU (idle, waits).
  void advance_to(Time t) {
    if (t > now_) now_ = t;
  }
  // Move time forward to `t`, firing every event due on the way at its own time.
  void run_to(Time t) {
    while (next_due_ <= t) {
      advance_to(next_due_);
      run_due();
    }
    advance_to(t);
  }
  void reset_time() { now_ = 0; }
  // A saved state back (board/state.hpp): the time, and each event pending
  // or not with its due time exactly as it was (also one overdue).
  void restore_time(Time t) { now_ = t; }
  void restore(Event& e, bool pending, Time due);

 private:
  void recompute();
  Time now_ = 0;
  Time next_due_ = kNever;
  std::vector<Event*> pending_;
};

}  // namespace s3cev40
