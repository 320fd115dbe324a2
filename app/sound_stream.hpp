// The codec's output as one continuous stream for the sound device.
//
// The board side (one thread) hands in every frame the DAC plays, with its
// virtual time, and at the end of each slice the virtual time reached. The
// stream lays them on a grid of `rate` frames per second of virtual time:
// each slot takes the latest DAC frame at or before it while that frame
// stands (until the next frame, or for one DAC period after the last one), so
// a DAC at the grid's rate gives each frame exactly once; silence otherwise — while the DAC is stopped the
// stream still runs, so the device never starves because the firmware plays nothing.
//
// The device side (the audio callback thread) pulls frames from a lock-free
// single-producer single-consumer ring. It waits until `prefill` frames are
// queued, then plays; finding the ring short while playing is an underrun
// (silence for the missing part, counted, then waiting for `prefill` again).
// The device's clock and the wall clock the board is paced to drift apart:
// when the queue strays from `prefill` by more than a quarter of it, each
// pull takes a few frames more or fewer than it plays, spread evenly (at most
// 3%), which pulls the queue back; inside that band frames pass unchanged.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/base/time.hpp"

namespace s3cev40::app {

class SoundStream {
 public:
  struct Frame {
    std::int16_t left = 0, right = 0;
    bool operator==(const Frame&) const = default;
  };

  SoundStream(unsigned rate, std::size_t prefill, std::size_t capacity)
      : rate_(rate), prefill_(prefill), ring_(round_up(capacity + 1)), mask_(ring_.size() - 1) {}

  // ---- the board's side
  // The grid's first slot is at `t` (the run's start).
  void start(Time t) {
    origin_ = t;
    slots_ = 0;
    last_ = {};
    pending_.clear();
  }
  // A frame the DAC played at virtual time `t` (non-decreasing).
  void dac_frame(Time t, Frame f) { pending_.push_back({t, f}); }
  // Every slot before virtual time `t` is due: lay them out and queue them.
  void advance_to(Time t) {
    std::size_t next = 0;
    for (;;) {
      const Time slot = slot_time(slots_);
      if (slot >= t) break;
      while (next < pending_.size() && pending_[next].at <= slot) {
        if (last_.valid) {
          // A gap of more than a few milliseconds is a pause, not a period.
          const Time gap = pending_[next].at - last_.at;
          period_ = gap <= kMaxPeriod ? gap : 0;
        }
        last_ = {pending_[next].at, pending_[next].frame, true};
        ++next;
      }
      push(last_.valid && slot - last_.at < hold(next) ? last_.frame : Frame{});
      ++slots_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next));
  }
  // Frames lost because the ring was full (the board ran ahead of the device).
  std::uint64_t dropped() const { return dropped_; }

  // ---- the device's side
  void pull(Frame* out, std::size_t frames) {
    const std::size_t head = head_.load(std::memory_order_acquire);
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t queued = (head - tail) & mask_;
    if (!playing_ && queued < std::max(prefill_, frames)) {
      std::fill(out, out + frames, Frame{});
      return;
    }
    playing_ = true;
    if (queued < frames) {
      // The queue ran dry: what there is, then silence.
      for (std::size_t i = 0; i < queued; ++i, tail = (tail + 1) & mask_) out[i] = ring_[tail];
      std::fill(out + queued, out + frames, Frame{});
      tail_.store(tail, std::memory_order_release);
      underruns_.fetch_add(1, std::memory_order_relaxed);
      playing_ = false;
      return;
    }
    // Drift: outside a dead band around the prefill, take a few frames more
    // or fewer than asked for and spread them over the output (3% at most).
    const std::ptrdiff_t error = std::ptrdiff_t(queued) - std::ptrdiff_t(prefill_);
    const std::ptrdiff_t band = std::ptrdiff_t(prefill_ / 4), most = std::ptrdiff_t(frames / 32);
    std::ptrdiff_t adjust = 0;
    if (error > band)
      adjust = std::min((error - band) / 8, most);
    else if (error < -band)
      adjust = -std::min((-error - band) / 8, most);
    const std::size_t take = std::min(queued, frames + adjust);
    for (std::size_t i = 0; i < frames; ++i) out[i] = ring_[(tail + i * take / frames) & mask_];
    tail_.store((tail + take) & mask_, std::memory_order_release);
  }
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

  // Frames waiting for the device.
  std::size_t queued() const {
    return (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire)) & mask_;
  }

 private:
  struct Timed {
    Time at;
    Frame frame;
  };
  struct Last {
    Time at = 0;
    Frame frame;
    bool valid = false;
  };

  static std::size_t round_up(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
  }
  Time slot_time(std::uint64_t k) const { return origin_ + cycles_to_time(k, rate_); }
  // How long the latest DAC frame stands for: until the next one when that
  // is known and near, else the DAC's period (the grid's until it is known).
  Time hold(std::size_t next) const {
    if (next < pending_.size() && pending_[next].at - last_.at <= kMaxPeriod)
      return pending_[next].at - last_.at;
    return period_ ? period_ : cycles_to_time(1, rate_);
  }
  void push(Frame f) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t next = (head + 1) & mask_;
    if (next == tail_.load(std::memory_order_acquire)) {
      ++dropped_;
      return;
    }
    ring_[head] = f;
    head_.store(next, std::memory_order_release);
  }

  static constexpr Time kMaxPeriod = 2 * kMillisecond;
  const unsigned rate_;
  const std::size_t prefill_;

  // Board side.
  Time origin_ = 0;
  std::uint64_t slots_ = 0;
  Time period_ = 0;
  Last last_;
  std::vector<Timed> pending_;
  std::uint64_t dropped_ = 0;

  // Shared ring: the board writes head_, the device writes tail_.
  std::vector<Frame> ring_;
  const std::size_t mask_;
  std::atomic<std::size_t> head_{0}, tail_{0};

  // Device side.
  bool playing_ = false;
  std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace s3cev40::app
