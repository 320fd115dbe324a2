// Several observers of the core at once: the crash report's history, source
// coverage and the cycle profile each want every block the core enters and
// every exception it takes, and the core has one slot for each. The board's
// CoreObservers takes those slots while anyone listens and tells each
// listener in the order they came; with a single block listener, that one is
// the core's observer itself (no extra call). Nothing is set on the core
// while nobody listens, so it costs nothing then.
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
  int add_block(BlockFn f);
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
