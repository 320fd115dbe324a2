/*
 * Keeps the pending events in an unsorted vector, with the earliest due time cached in next_due_.
 * Changes to the vector end in recompute(), which rescans it, so the cache can be polled cheaply.
 * run_due() searches again for each event it fires.
 */
#include "board/base/scheduler.hpp"

#include <algorithm>
#include <atomic>

namespace s3cev40 {

namespace {
std::atomic<std::uint64_t> g_events_made{0};
}

Event::Event(std::string name, Callback cb)
    : name_(std::move(name)), cb_(std::move(cb)), order_(g_events_made++) {}

void Scheduler::schedule(Event& e, Time at) {
  if (at < now_) at = now_;
  if (!e.pending_) pending_.push_back(&e);
  e.pending_ = true;
  e.due_ = at;
  recompute();
}

void Scheduler::cancel(Event& e) {
  if (!e.pending_) return;
  e.pending_ = false;
  pending_.erase(std::find(pending_.begin(), pending_.end(), &e));
  recompute();
}

void Scheduler::restore(Event& e, bool pending, Time due) {
  // Taken out first, so that the event is never queued twice.
  cancel(e);
  e.due_ = due;
  if (!pending) return;
  pending_.push_back(&e);
  e.pending_ = true;
  recompute();
}

void Scheduler::recompute() {
  Time best = kNever;
  for (const Event* e : pending_) best = std::min(best, e->due_);
  next_due_ = best;
}

void Scheduler::run_due() {
  while (next_due_ <= now_) {
    // The earliest event; ties go to the one made first.
    Event* first = nullptr;
    for (Event* e : pending_) {
      if (!first || e->due_ < first->due_ || (e->due_ == first->due_ && e->order_ < first->order_)) first = e;
    }
    if (!first) break;  // next_due_ is kNever when nothing is pending
    const Time late = now_ - first->due_;
    // Out of the queue before its callback runs, so the callback may schedule it again; if due by
    // now, it fires in this same loop.
    cancel(*first);
    first->cb_(late);
  }
}

}  // namespace s3cev40
