// Signals join the board's blocks: a block drives a signal, others listen.
// No block reaches into another block's state.
#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace s3cev40 {

// A value with listeners, told of every change (not of writes of the same value).
template <class T>
class Signal {
 public:
  using Listener = std::function<void(const T&)>;
  explicit Signal(T initial = T{}) : value_(std::move(initial)) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  const T& get() const { return value_; }
  void set(const T& v) {
    if (v == value_) return;
    value_ = v;
    for (auto& l : listeners_) l(value_);
  }
  void connect(Listener l) { listeners_.push_back(std::move(l)); }
  // A saved state back: the value, the listeners not told (each restores
  // what it made of the value from its own state).
  void restore(const T& v) { value_ = v; }

 private:
  T value_;
  std::vector<Listener> listeners_;
};

// A one-bit line: interrupt requests, pins.
class Wire : public Signal<bool> {
 public:
  explicit Wire(bool initial = false) : Signal<bool>(initial) {}
  bool level() const { return get(); }
  // A short high pulse: listeners see the rising and the falling edge.
  void pulse() {
    set(true);
    set(false);
  }
};

}  // namespace s3cev40
