#include "board/debug/run_history.hpp"

#include <algorithm>
#include <cstring>

#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
constexpr std::size_t kPageSize = 4096;
// The first window searched back for the previous step; it grows fourfold
// while the core waits at its start.
constexpr Time kStepWindow = 256 * kMicrosecond;
}  // namespace

struct RunHistory::Page {
  std::vector<std::uint8_t> bytes;
};

struct RunHistory::Snapshot {
  Time time = 0;
  bool pinned = false;  // taken after a change from outside: kept while anything else can go
  std::string board_version, image_name;
  std::uint64_t image_hash = 0;
  struct Section {
    std::string name;
    std::size_t size = 0;
    std::vector<std::shared_ptr<const Page>> pages;
  };
  std::vector<Section> sections;
};

RunHistory::RunHistory(Board& board, Options options) : board_(board), options_(options) {
  if (options_.spacing == 0) options_.spacing = kMillisecond;
  console_ = board_.on_console;
  // Bytes the board sends again while it runs through time it already ran
  // were shown the first time.
  board_.on_console = [this](std::uint8_t c) {
    if (!replaying_ && board_.now() > reached_ && console_) console_(c);
  };
  reached_ = board_.now();
  take(false);
}

RunHistory::~RunHistory() { board_.on_console = console_; }

Time RunHistory::begin() const { return snaps_.empty() ? board_.now() : snaps_.front()->time; }

std::vector<Time> RunHistory::times() const {
  std::vector<Time> out;
  for (const auto& s : snaps_) out.push_back(s->time);
  return out;
}

void RunHistory::take(bool pinned) {
  // The memories compared where they are, not copied first: a snapshot
  // reads their megabytes once and keeps only the pages that changed.
  BoardState st = board_.capture_state(false);
  const std::vector<MemoryMap::Region>& regions = board_.memory().regions();
  std::size_t region = 0;
  auto snap = std::make_unique<Snapshot>();
  snap->time = st.time;
  snap->pinned = pinned;
  snap->board_version = st.board_version;
  snap->image_name = st.image_name;
  snap->image_hash = st.image_hash;
  const Snapshot* prev = snaps_.empty() ? nullptr : snaps_.back().get();
  for (std::size_t i = 0; i < st.sections.size(); ++i) {
    const BoardState::Section& sec = st.sections[i];
    const std::uint8_t* data = sec.bytes.data();
    std::size_t size = sec.bytes.size();
    if (size == 0 && region < regions.size() && sec.name == "memory " + regions[region].name) {
      data = regions[region].data();
      size = regions[region].size;
      ++region;
    }
    Snapshot::Section out{sec.name, size, {}};
    const Snapshot::Section* before = prev && i < prev->sections.size() && prev->sections[i].name == sec.name
                                          ? &prev->sections[i]
                                          : nullptr;
    for (std::size_t off = 0, n = 0; off < size; off += kPageSize, ++n) {
      const std::size_t len = std::min(kPageSize, size - off);
      if (before && n < before->pages.size()) {
        const std::shared_ptr<const Page>& p = before->pages[n];
        if (p->bytes.size() == len && std::memcmp(p->bytes.data(), data + off, len) == 0) {
          out.pages.push_back(p);
          continue;
        }
      }
      auto page = std::make_shared<Page>();
      page->bytes.assign(data + off, data + off + len);
      bytes_ += len;
      out.pages.push_back(std::move(page));
    }
    bytes_ += out.pages.size() * sizeof(std::shared_ptr<const Page>);
    snap->sections.push_back(std::move(out));
  }
  // One snapshot at a time: a later one at the same time replaces it.
  if (!snaps_.empty() && snaps_.back()->time == snap->time) {
    snap->pinned = snap->pinned || snaps_.back()->pinned;
    std::unique_ptr<Snapshot> old = std::move(snaps_.back());
    snaps_.back() = std::move(snap);
    release(*old);
  } else {
    snaps_.push_back(std::move(snap));
  }
  trim();
}

// The bytes of a snapshot about to go: its pages no other one shares.
void RunHistory::release(const Snapshot& old) {
  for (const auto& sec : old.sections) {
    for (const auto& p : sec.pages)
      if (p.use_count() == 1) bytes_ -= p->bytes.size();
    bytes_ -= sec.pages.size() * sizeof(std::shared_ptr<const Page>);
  }
}

// Drops snapshots while over the cap: the one whose loss leaves the
// smallest gap for its age, never the latest; the first only when nothing
// else can go.
void RunHistory::trim() {
  while (bytes_ > options_.max_bytes && snaps_.size() > 1) {
    const Time now = snaps_.back()->time;
    std::size_t victim = 0;
    double best = 0;
    for (std::size_t i = 1; i + 1 < snaps_.size(); ++i) {
      if (snaps_[i]->pinned) continue;
      const double gap = static_cast<double>(snaps_[i + 1]->time - snaps_[i - 1]->time);
      const double age = static_cast<double>(now - snaps_[i]->time + options_.spacing);
      const double score = gap / age;
      if (victim == 0 || score < best) {
        victim = i;
        best = score;
      }
    }
    std::unique_ptr<Snapshot> old = std::move(snaps_[victim]);
    snaps_.erase(snaps_.begin() + static_cast<std::ptrdiff_t>(victim));
    release(*old);
  }
}

void RunHistory::note() {
  if (dirty_) {
    dirty_ = false;
    take(true);
  }
  reached_ = std::max(reached_, board_.now());
  if (!snaps_.empty() && board_.now() < snaps_.back()->time + options_.spacing) return;
  const auto host = std::chrono::steady_clock::now();
  if (!snaps_.empty() && options_.host_share > 0 && host - last_host_ < last_cost_ / options_.host_share)
    return;
  take(false);
  last_host_ = host;
  last_cost_ = std::chrono::steady_clock::now() - host;
}

void RunHistory::changed() {
  const Time now = board_.now();
  while (!snaps_.empty() && snaps_.back()->time >= now) {
    std::unique_ptr<Snapshot> old = std::move(snaps_.back());
    snaps_.pop_back();
    release(*old);
  }
  reached_ = now;  // what follows is new
  dirty_ = true;
}

const RunHistory::Snapshot& RunHistory::latest_at_or_before(Time t) const {
  auto it = std::upper_bound(snaps_.begin(), snaps_.end(), t,
                             [](Time v, const std::unique_ptr<Snapshot>& s) { return v < s->time; });
  return it == snaps_.begin() ? *snaps_.front() : **(it - 1);
}

void RunHistory::restore(const Snapshot& s) {
  BoardState st;
  st.board_version = s.board_version;
  st.image_hash = s.image_hash;
  st.image_name = s.image_name;
  st.time = s.time;
  for (const auto& sec : s.sections) {
    BoardState::Section out{sec.name, {}};
    out.bytes.reserve(sec.size);
    for (const auto& p : sec.pages) out.bytes.insert(out.bytes.end(), p->bytes.begin(), p->bytes.end());
    st.sections.push_back(std::move(out));
  }
  board_.restore_state(st);
}

void RunHistory::run_to(Time t) {
  replaying_ = true;
  while (board_.now() < t) {
    if (!board_.run_for(t - board_.now())) break;  // halted or stopped on an error
  }
  replaying_ = false;
}

void RunHistory::seek(Time t) {
  if (dirty_) note();
  t = std::max(t, begin());
  const Snapshot& s = latest_at_or_before(t);
  // From where the board stands if that is on the way.
  if (!(board_.now() <= t && board_.now() >= s.time)) restore(s);
  run_to(t);
}

bool RunHistory::waiting() { return board_.cpu().idle || board_.clock().halted.level(); }

bool RunHistory::step_once() {
  Cpu& cpu = board_.cpu();
  const std::uint64_t before = cpu.debug_stop().count;
  replaying_ = true;
  cpu.set_single_step(true);
  board_.run_for(kSecond);
  cpu.set_single_step(false);
  replaying_ = false;
  return cpu.debug_stop().count != before;
}

bool RunHistory::step_back() {
  if (dirty_) note();
  const Time target = board_.now(), first = begin();
  if (target <= first) return false;
  for (Time window = kStepWindow;; window *= 4) {
    const Time from = target - first > window ? target - window : first;
    seek(from);
    // A point where the core waits is no step's start, but for the first.
    if (board_.now() >= target || (from != first && waiting())) continue;
    const BoardState at = board_.capture_state();
    // Forward one step at a time: the last step that started before the
    // target is the one that led there.
    Time start = board_.now(), last = start;
    while (board_.now() < target) {
      if (step_once()) {
        if (start < target) last = start;
        start = board_.now();
      } else if (board_.halted() || !board_.error().empty()) {
        break;
      }
    }
    board_.restore_state(at);
    run_to(last);
    return true;
  }
}

std::optional<RunHistory::Hit> RunHistory::continue_back(const Points& points) {
  if (dirty_) note();
  Cpu& cpu = board_.cpu();
  Time end = board_.now();
  while (!snaps_.empty() && end > snaps_.front()->time) {
    // The interval from the latest snapshot before `end` to it, run again
    // with the points: the last stop in it, if any, is the one sought.
    auto it = std::lower_bound(snaps_.begin(), snaps_.end(), end,
                               [](const std::unique_ptr<Snapshot>& s, Time v) { return s->time < v; });
    const Snapshot& s = **(it - 1);
    restore(s);
    for (std::uint32_t b : points.breakpoints) cpu.add_breakpoint(b);
    for (const auto& [addr, len, kind] : points.watchpoints) cpu.add_watchpoint(addr, len, kind);
    std::optional<std::pair<Time, Hit>> last;
    replaying_ = true;
    while (board_.now() < end) {
      const std::uint64_t before = cpu.debug_stop().count;
      board_.run_for(end - board_.now());
      if (cpu.debug_stop().count != before) {
        const Cpu::DebugStop& d = cpu.debug_stop();
        if (board_.now() < end) last = {board_.now(), Hit{d.kind, d.addr, d.read}};
        continue;
      }
      if (board_.halted() || !board_.error().empty()) break;
    }
    replaying_ = false;
    cpu.clear_debug_points();
    if (last) {
      seek(last->first);
      // A watchpoint stops the core before the access: past it, the point
      // where the value is the one that access left (a debugger going back
      // steps back over it to see the change).
      if (last->second.kind == Cpu::DebugStop::Watchpoint) step_once();
      return last->second;
    }
    end = s.time;
  }
  seek(begin());
  return std::nullopt;
}

}  // namespace s3cev40
