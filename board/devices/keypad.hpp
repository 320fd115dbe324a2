// The S3CEV40's 4x4 keypad: the keypad port on bank 3 (0x06000000) and the
// key-down line on PG1.
//
// Port: a read selects the rows whose address bit is 0 among bits 1..4 (bit 1
// row 0 ... bit 4 row 3) and returns the column lines on data bits 3..0, a bit
// reading 0 while a key of a selected row in that column is closed; key
// 4 * row + (3 - bit). Data bits 7..4 are not driven by the port: they read
// `set_undriven_bits` (0xF by default). The port answers only while PB8 is in
// its nGCS3 function (PCONB bit 8 set); otherwise a read finds an undriven
// bus (0xFF) and is reported once.
// Key-down line: low while any key contact is closed, into the GPIO block's
// PG1 input (EINT1 with the trigger EXTINT selects).
// Bounce: each press or release of a key closes or opens its contact at once,
// then toggles it a few more times (1 to `max_pairs` extra open/close pairs)
// at pseudo-random moments within `duration`, from a generator seeded by
// `seed`; the last toggle leaves it in the new state. The same seed and the
// same key actions give the same edges. With bounce off, contacts change once.
// Keys from outside: press/release now, hold for a duration, or scheduled at
// a virtual time (events in the board's queue); several keys may be down.
// Caveat: row/column ghosting of three-key combinations is not modelled.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/soc/gpio.hpp"

namespace s3cev40 {

class Keypad : public Device {
 public:
  static constexpr int kKeys = 16;

  struct Bounce {
    bool enabled = true;
    unsigned max_pairs = 3;            // extra open/close pairs per change, at most
    Time duration = 5 * kMillisecond;  // all bounce edges fall within this time
    std::uint64_t seed = 1;
  };

  Keypad(Context& ctx, Signal<PortPins>& port_b, Wire& keydown);
  // The port decodes the rows from the address of the read itself.
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  // Releases every key and forgets scheduled actions (contacts open, line high).
  void reset() override;
  // The fingers and the contacts, the bounce generator (its settings and its
  // state), the edges still to come and the keys scheduled.
  void serialize(StateArchive& a) override;

  // ---- keys from outside (key 0..15; std::out_of_range otherwise)
  void press(int key);
  void release(int key);
  void press(std::initializer_list<int> keys);
  void release_all();
  // Press now, release after `duration`.
  void hold(int key, Time duration);
  // Press at virtual time `at` (at least now), release `duration` later.
  void schedule(int key, Time at, Time duration);
  void schedule_press(int key, Time at);
  void schedule_release(int key, Time at);

  // ---- observation
  bool pressed(int key) const { return pressed_[check(key)]; }  // the finger
  bool closed(int key) const { return closed_[check(key)]; }    // the contact
  bool line() const { return line_; }                           // key-down line level
  // Number of edges the key-down line has had.
  std::uint64_t line_edges() const { return line_edges_; }

  void set_bounce(const Bounce& b);
  const Bounce& bounce() const { return bounce_; }
  void set_undriven_bits(std::uint8_t high_nibble) { undriven_ = high_nibble & 0xF; }

 private:
  static int check(int key);
  void change(int key, bool down);
  void apply(int key, bool closed);
  void next_bounce(int key);
  void run_script();
  void update_line();
  std::uint64_t random();

  Signal<PortPins>& port_b_;
  Wire& keydown_;
  Bounce bounce_;
  std::uint64_t rng_ = 0;
  std::uint8_t undriven_ = 0xF;

  std::array<bool, kKeys> pressed_{};
  std::array<bool, kKeys> closed_{};
  bool line_ = true;
  std::uint64_t line_edges_ = 0;

  // Pending contact changes of each key while it bounces: (time, closed).
  std::array<std::deque<std::pair<Time, bool>>, kKeys> bounces_;
  std::array<std::unique_ptr<Event>, kKeys> bounce_events_;
  // Scheduled key actions: time -> (key, down), ties in scheduling order.
  std::multimap<Time, std::pair<int, bool>> script_;
  Event script_event_;
};

}  // namespace s3cev40
