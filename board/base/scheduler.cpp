#include "board/base/scheduler.hpp"

#include <algorithm>

namespace s3cev40 {

void Scheduler::schedule(Event& e, Time at) {
  if (at < now_) at = now_;
  if (!e.pending_) pending_.push_back(&e);
  e.pending_ = true;
  e.due_ = at;
  e.seq_ = seq_++;
  recompute();
}

void Scheduler::cancel(Event& e) {
  if (!e.pending_) return;
  e.pending_ = false;
  pending_.erase(std::find(pending_.begin(), pending_.end(), &e));
  recompute();
}

void Scheduler::recompute() {
  Time best = kNever;
  for (const Event* e : pending_) best = std::min(best, e->due_);
  next_due_ = best;
}

void Scheduler::run_due() {
  while (next_due_ <= now_) {
    // The earliest event; ties go to the one scheduled first.
    Event* first = nullptr;
    for (Event* e : pending_) {
      if (!first || e->due_ < first->due_ || (e->due_ == first->due_ && e->seq_ < first->seq_))
        first = e;
    }
    const Time late = now_ - first->due_;
    cancel(*first);
    first->cb_(late);
  }
}

}  // namespace s3cev40
