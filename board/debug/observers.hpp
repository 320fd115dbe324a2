// Several observers of the core at once: the crash report's history, source
// coverage and the cycle profile each want the blocks the core enters and
// the exceptions it takes, and the core has one slot for each. The board's
// CoreObservers takes those slots while anyone listens and tells each
// listener in the order they came; with a single block listener, that one is
// the core's observer itself (no extra call). Nothing is set on the core
// while nobody listens, so it costs nothing then.
//
// A block listener may want only the first run of each block (what code
// was reached, not how often): while every listener says so, the core tells
// each block once and its host code loops at full speed (Cpu::
// set_block_observer); otherwise every listener is told of every block.
//
// Whoever set the core's on_exception before the first exception listener
// came is kept and told after the listeners, and given its slot back when
// the last one goes.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace s3cev40 {

class Cpu;

class CoreObservers {
 public:
  using BlockFn = std::function<void(std::uint32_t addr, std::uint32_t size)>;
  using ExceptionFn = std::function<void(const char* kind, std::uint32_t pc)>;

  explicit CoreObservers(Cpu& cpu) : cpu_(cpu) {}
  ~CoreObservers();
  CoreObservers(const CoreObservers&) = delete;
  CoreObservers& operator=(const CoreObservers&) = delete;

  // Each returns an id for the matching remove (ids are never reused).
  int add_block(BlockFn f, bool first_runs_only = false);
  void remove_block(int id);
  int add_exception(ExceptionFn f);
  void remove_exception(int id);

  std::size_t block_listeners() const { return blocks_.size(); }
  std::size_t exception_listeners() const { return exceptions_.size(); }

 private:
  template <class F>
  struct Entry {
    int id;
    F fn;
    bool first_runs_only = false;
  };
  void install_blocks();
  void install_exceptions();

  Cpu& cpu_;
  int next_id_ = 1;
  std::vector<Entry<BlockFn>> blocks_;
  std::vector<Entry<ExceptionFn>> exceptions_;
  ExceptionFn previous_;  // the core's on_exception before the first listener
  bool exceptions_installed_ = false;
};

}  // namespace s3cev40
