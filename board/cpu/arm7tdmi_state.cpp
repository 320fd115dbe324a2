// The state of the core, its cache's tags and the two skippers, for saving
// and loading the board (board/base/state.hpp).
//
// The skippers' tracking is part of the state: where a poll's tracking
// stood decides which skips come (and so the skip statistics); and where
// the pass skipper stands decides which reads the poll skipper sees. Their
// references to the core's version and to the memory's outside writes are
// kept as distances from the current ones, so that a load (which moves
// both) leaves every comparison as it was.
#include <algorithm>

#include "board/base/state.hpp"
#include "board/cpu/arm7tdmi.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"

namespace s3cev40 {

void Arm7tdmi::serialize(StateArchive& a) {
  a(r_, cpsr_, banks_.usr_r8_12, banks_.fiq_r8_12, banks_.r13_14, banks_.spsr);
  a(cycles_, instructions_, hz_, ps_, base_time_, base_cycles_);
  a.require(hz_ > 0 && ps_ > 0, "clock");
  a(timing_.bwscon, timing_.bankcon, timing_.refresh, timing_.mrsr, timing_.bank0_width);
  cache_.serialize(a);
  a(idle, stop_requested_, block_start_, block_, insn_pc_, trap_hit_, starts_);
  if (a.loading()) {
    // Costs, decoded code and translations follow from the state loaded.
    region_costs(timing_, costs_);
    update_slow_memory();
    forget_decoded();
    fetch_base_ = 1;
    fetch_size_ = 0;
    mem_writes_seen_ = ctx_.mem.writes();
    ++epoch_;
    ++version_;
  }
}

void CacheModel::serialize(StateArchive& a) {
  a(sets_, write_buffer_, nc_lo_, nc_hi_, hits_, misses_);
  a.require(sets_ == 0 || sets_ == 64 || sets_ == 128, "cache size");
  a.sequence(table_, [&](Set& s) {
    a(s.tag, s.age);
    std::uint8_t seen = 0;
    for (unsigned w = 0; w < kWays; ++w) seen |= s.age[w] < kWays ? 1u << s.age[w] : 0x80;
    a.require(seen == (1u << kWays) - 1, "cache line ages");
  });
  a.require(table_.size() == sets_, "cache tag count");
}

void PollSkip::serialize(StateArchive& a) {
  a(track_.valid, track_.failed, track_.pc, track_.addr, track_.t, track_.delta, track_.stable, track_.value,
    track_.cycles, track_.instructions, track_.dcycles, track_.dinstructions);
  a(skips_, skipped_);
}

void PassSkip::serialize(StateArchive& a) {
  std::uint64_t version_behind = cpu_.version() - version_, writes_behind = mem_.writes() - mem_writes_;
  a(state_, retry_at_, backoff_, version_behind, writes_behind, starts_, hz_, ps_);
  a.require(state_ >= State::kOff && state_ <= State::kTrack, "state");
  a(head_, window_lo_, window_size_, head_window_);
  a.packed(trace_, [&](Step& s) { a(s.addr, s.size, s.cycles, s.instructions); });
  a.sequence(checkpoints_, [&](Checkpoint& c) { a(c.index, c.regs); });
  a(windows_, stride_);
  a.sequence(reads_, [&](Read& r) { a(r.addr, r.size, r.value); });
  a(pass_cycles_, pass_instructions_, bad_, ref_time_, ref_cycles_, ref_instructions_, pos_);
  a(probe_pending_, leap_pending_, leap_passes_, leap_checkpoint_, seen_head_, watched_);
  for (Sample* s : {&anchor_, &moving_}) {
    std::uint64_t behind = cpu_.version() - s->version;
    a(s->regs, s->time, s->cycles, behind, s->block, s->hint);
    s->version = cpu_.version() - behind;
    a.require(s->hint >= 0 && s->hint <= 16, "register hint");
  }
  a(power_, code_lo_, code_hi_, period_blocks_);
  for (Checked& c : checked_) a(c.addr, c.size);
  a(passes_, leaps_, skipped_);
  if (!a.loading()) return;

  window_ = window_size_ ? mem_.core_span(window_lo_, window_size_) : nullptr;
  if (state_ == State::kProbe || state_ == State::kTrack) {
    a.require(window_ && head_window_.size() == window_size_ &&
                  windows_.size() == checkpoints_.size() * std::size_t{window_size_} && stride_ > 0 &&
                  ps_ > 0 && pass_cycles_ > 0,
              "recorded pass");
    a.require(std::all_of(checkpoints_.begin(), checkpoints_.end(),
                          [&](const Checkpoint& c) { return c.index < trace_.size(); }),
              "checkpoint");
  }
  if (state_ == State::kTrack)
    a.require(pos_ < trace_.size() && !checkpoints_.empty() && checkpoints_.front().index == 0 &&
                  trace_.front().cycles == 0 && leap_checkpoint_ < checkpoints_.size(),
              "path position");
  version_ = cpu_.version() - version_behind;
  mem_writes_ = mem_.writes() - writes_behind;
  if (!enabled_) state_ = State::kOff;
  cpu_.set_watcher(state_ == State::kOff ? nullptr : this);
  if (state_ == State::kProbe)
    cpu_.set_store_observer(
        [this](std::uint32_t addr, unsigned n, std::uint32_t v) { on_store(addr, n, v); });
  else
    cpu_.set_store_observer(nullptr);
}

}  // namespace s3cev40
