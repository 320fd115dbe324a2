/*
 * Shares the core's one block slot and one exception slot among any number of listeners. Adding or
 * removing a listener changes a list and then brings the slot into line with it: the block slot is
 * set anew each time, the exception slot just when its list stops or starts being empty.
 */
#include "board/debug/observers.hpp"

#include <algorithm>

#include "board/cpu/cpu.hpp"

namespace s3cev40 {

CoreObservers::~CoreObservers() {
  if (!blocks_.empty()) cpu_.set_block_observer(nullptr);
  if (exceptions_installed_) cpu_.on_exception = previous_;
}

int CoreObservers::add_block(BlockFn f, bool first_runs_only) {
  const int id = next_id_++;
  blocks_.push_back({id, std::move(f), first_runs_only});
  install_blocks();
  return id;
}

// An id that is unknown or already removed is ignored.
void CoreObservers::remove_block(int id) {
  const auto it = std::find_if(blocks_.begin(), blocks_.end(), [id](const auto& e) { return e.id == id; });
  if (it == blocks_.end()) return;
  blocks_.erase(it);
  install_blocks();
}

int CoreObservers::add_exception(ExceptionFn f) {
  const int id = next_id_++;
  exceptions_.push_back({id, std::move(f)});
  install_exceptions();
  return id;
}

void CoreObservers::remove_exception(int id) {
  const auto it =
      std::find_if(exceptions_.begin(), exceptions_.end(), [id](const auto& e) { return e.id == id; });
  if (it == exceptions_.end()) return;
  exceptions_.erase(it);
  install_exceptions();
}

void CoreObservers::install_blocks() {
  // One listener that wants every run switches this off for all, so the others are then told of
  // repeats too.
  const bool first_only =
      std::all_of(blocks_.begin(), blocks_.end(), [](const auto& e) { return e.first_runs_only; });
  if (blocks_.empty()) {
    cpu_.set_block_observer(nullptr);
  } else if (blocks_.size() == 1) {
    cpu_.set_block_observer(blocks_.front().fn, first_only);
  } else {
    // A listener may not add or remove listeners from inside its call.
    cpu_.set_block_observer(
        [this](std::uint32_t addr, std::uint32_t size) {
          for (const auto& e : blocks_) e.fn(addr, size);
        },
        first_only);
  }
}

void CoreObservers::install_exceptions() {
  if (exceptions_.empty()) {
    if (exceptions_installed_) cpu_.on_exception = previous_;
    exceptions_installed_ = false;
    previous_ = nullptr;
    return;
  }
  if (exceptions_installed_) return;
  // Saved for the first listener only: saving again would store the function below as its own
  // predecessor, and it would call itself without end.
  previous_ = cpu_.on_exception;
  exceptions_installed_ = true;
  cpu_.on_exception = [this](const char* kind, std::uint32_t pc) {
    for (const auto& e : exceptions_) e.fn(kind, pc);
    if (previous_) previous_(kind, pc);
  };
}

}  // namespace s3cev40
