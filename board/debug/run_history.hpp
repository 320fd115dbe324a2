// Going back in a run: snapshots of the whole board (Board::capture_state)
// taken as the run goes, and re-execution from the nearest earlier one to
// any point since the first. The board is deterministic, so re-executing
// from a snapshot gives the run that was, to the picosecond.
//
// A point of the run is its virtual time: the core stands between two
// instructions, with the events due then run (a core waiting in idle mode
// stands anywhere). Every instruction takes at least a cycle, so the time
// tells the point; the skips of time (idle mode, leapt passes) land where an
// unskipped run is, with the same instruction count. Poll skipping (which
// leaves the count short by the rounds skipped, as many as the end of the
// run allows) is off while a history records, so that every point has one
// count however it is reached.
//
// Memory: a snapshot is kept as 4 KB pages, each page equal to the one of
// the snapshot before shared with it, so a snapshot costs what changed (the
// jukebox: tens of KB, its media never change). The pages held are counted
// once; past the cap (Options::max_bytes) older snapshots are dropped,
// thinning the history with age (the gaps left grow with the distance from
// now); the first is dropped (history then starts later) only when nothing
// else can go.
//
// Not re-played: the host's input (typed console bytes, keys and buttons
// of the window or the monitor) enters the board between runs; a snapshot
// taken when the board's state is changed from outside (changed()) keeps
// such a change, other input given while the history records is not seen
// by re-execution.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "board/board.hpp"

namespace s3cev40 {

class RunHistory {
 public:
  struct Options {
    Time spacing = kSecond;              // of virtual time between snapshots
    std::size_t max_bytes = 256u << 20;  // the snapshots' pages, each counted once
    // At most this share of the host's time spent on snapshots (0: no bound):
    // when the run goes much faster than real time, a snapshot waits until
    // the host has run for its cost / share since the one before, so the
    // spacing in virtual time grows. Where snapshots fall changes what a
    // step back re-executes, never what it finds.
    double host_share = 0;
  };
  // The share the debugger's history keeps to (app/gdb_stub.cpp; the bench).
  static constexpr double kDebuggerHostShare = 0.05;
  // Breakpoints and watchpoints searched by continue_back.
  struct Points {
    std::set<std::uint32_t> breakpoints;
    std::set<std::tuple<std::uint32_t, std::uint32_t, Cpu::WatchKind>> watchpoints;  // address, length, kind
  };
  struct Hit {
    Cpu::DebugStop::Kind kind = Cpu::DebugStop::None;
    std::uint32_t addr = 0;  // the breakpoint's, or the data address accessed
    bool read = false;
  };

  // Starts recording `board` where it stands (the start of history). The board's console output
  // (on_console) is held back while the board runs again through time it
  // already ran. Must not outlive the board.
  RunHistory(Board& board, Options options);
  explicit RunHistory(Board& board) : RunHistory(board, Options{}) {}
  ~RunHistory();
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  // Between runs, as the board goes forward: a snapshot once `spacing` has
  // passed since the latest (and after a change from outside).
  void note();
  // The board's state was changed from outside (a debugger's write, a
  // reset): the history after now is dropped, and now becomes a snapshot.
  void changed();

  // The earliest point that can be reached, and the latest the board ran to.
  Time begin() const;
  Time reached() const { return reached_; }

  // The core must have no breakpoints or watchpoints for these (continue_back
  // sets its own as it searches).
  //
  // Puts the board at the first point at or after `t` (from begin() on).
  void seek(Time t);
  // Back by one step: to the point before the instruction (or the
  // interrupt's entry) that led to now. False at begin(), which stays.
  bool step_back();
  // Back to the latest point before now where one of `points` stops the core
  // (a breakpoint at its instruction, a watchpoint's access by it): the board
  // is put there (for a watchpoint, just after the instruction that made the
  // access) and the hit returned; with none, at begin() and nullopt.
  std::optional<Hit> continue_back(const Points& points);

  std::size_t snapshots() const { return snaps_.size(); }
  // The memory the snapshots hold.
  std::size_t bytes() const { return bytes_; }
  // Virtual time of every snapshot, oldest first.
  std::vector<Time> times() const;

 private:
  struct Page;
  struct Snapshot;
  void take(bool pinned);
  void trim();
  void release(const Snapshot& old);
  std::chrono::steady_clock::time_point last_host_{};
  std::chrono::duration<double> last_cost_{0};
  void restore(const Snapshot& s);
  void run_to(Time t);
  // Whether the core waits (idle mode, or the clock stopped).
  bool waiting();
  // One step of the core; false if none was made (it still waits).
  bool step_once();
  const Snapshot& latest_at_or_before(Time t) const;

  Board& board_;
  Options options_;
  std::vector<std::unique_ptr<Snapshot>> snaps_;  // by time
  std::size_t bytes_ = 0;
  Time reached_ = 0;
  bool dirty_ = false;
  bool replaying_ = false;
  std::function<void(std::uint8_t)> console_;
};

}  // namespace s3cev40
