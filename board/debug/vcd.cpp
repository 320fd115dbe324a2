/*
 * Writes value changes as VCD text and feeds that writer from the board's pins. A VcdWriter takes
 * its variables through add(), then start() writes the header and first values, change() appends
 * edges, and close() ends the file and commits it. PinTrace goes through these steps in its
 * constructor and connects callbacks that pass new levels to change(). The callbacks share its
 * State through weak pointers, and the open flag stops them once the trace is closed or discarded.
 */
#include "board/debug/vcd.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "board/board.hpp"
#include "board/devices/segments.hpp"
#include "board/soc/gpio.hpp"

namespace s3cev40 {

// A step of 0 becomes 1, because times are divided by it. The stream belongs to out_; f_ only
// borrows it and is null once the file is closed or given up.
VcdWriter::VcdWriter(const std::string& path, Time step)
    : out_(std::make_unique<OutputFile>(path)), step_(step ? step : 1) {
  f_ = out_->stream();
  if (!f_) throw std::runtime_error(out_->error());
}

VcdWriter::~VcdWriter() = default;

std::string VcdWriter::error() { return out_ ? out_->error() : std::string(); }

void VcdWriter::discard() {
  f_ = nullptr;
  out_->discard();
}

int VcdWriter::add(const std::string& name, unsigned width) {
  // Identifiers: printable characters from '!' on, more than one when needed.
  std::string id;
  // Base 94, lowest digit first: variable 0 is "!", 93 is "~" and 94 takes two characters, "!"
  // then the double quote. No two variables get the same identifier.
  for (std::size_t n = vars_.size();; n /= 94) {
    id.push_back(static_cast<char>('!' + n % 94));
    if (n < 94) break;
  }
  vars_.push_back({name, id, width ? width : 1, 0});
  return static_cast<int>(vars_.size() - 1);
}

void VcdWriter::emit(const Var& v) {
  if (v.width == 1) {
    std::fprintf(f_, "%c%s\n", (v.value & 1) ? '1' : '0', v.id.c_str());
    return;
  }
  // Buses are written highest bit first, with a space before the identifier: width 4 and value 5
  // give b0101.
  std::string bits;
  for (int i = static_cast<int>(v.width) - 1; i >= 0; --i) bits.push_back((v.value >> i & 1) ? '1' : '0');
  std::fprintf(f_, "b%s %s\n", bits.c_str(), v.id.c_str());
}

void VcdWriter::stamp(Time t) {
  // Changes at one time share a single time line. stamped_ is needed because written_ starts at 0,
  // which is also a valid first time.
  if (stamped_ && t == written_) return;
  std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(t));
  written_ = t;
  stamped_ = true;
}

const char* VcdWriter::timescale(Time step) {
  switch (step) {
    case kPicosecond: return "1ps";
    case kNanosecond: return "1ns";
    case kMicrosecond: return "1us";
    case kMillisecond: return "1ms";
    default: return nullptr;
  }
}

void VcdWriter::start(Time now, const std::vector<std::uint64_t>& values) {
  now /= step_;
  const char* scale = timescale(step_);
  std::fprintf(f_,
               "$comment s3cev40 virtual board: pin levels in virtual time $end\n"
               "$timescale %s $end\n$scope module s3cev40 $end\n",
               scale ? scale : "1ps");
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    std::fprintf(f_, "$var wire %u %s %s $end\n", vars_[i].width, vars_[i].id.c_str(), vars_[i].name.c_str());
    // Values are matched to variables by the order of add(); a variable without one starts at 0.
    if (i < values.size()) vars_[i].value = values[i];
    vars_[i].last = now;
  }
  std::fprintf(f_, "$upscope $end\n$enddefinitions $end\n");
  stamp(now);
  std::fprintf(f_, "$dumpvars\n");
  for (const Var& v : vars_) emit(v);
  std::fprintf(f_, "$end\n");
  started_ = true;
}

void VcdWriter::change(int var, std::uint64_t value, Time t) {
  if (!f_ || !started_ || var < 0 || static_cast<std::size_t>(var) >= vars_.size()) return;
  Var& v = vars_[static_cast<std::size_t>(var)];
  // A shift by 64 would be undefined, so a full-width variable gets its mask directly.
  const std::uint64_t mask = v.width >= 64 ? ~0ull : (1ull << v.width) - 1;
  value &= mask;
  // Lets callers pass a whole port on any event: lines that did not move write nothing.
  if (value == v.value) return;
  // Time in the file may not go back, and an earlier pushed edge can have put written_ ahead of t.
  // With 1 ns steps, edges of one line at 5300 and 5900 ps both fall on 5, so the second goes to
  // 6; another line changing at 5950 ps is then stamped 6 too.
  Time at = std::max(t / step_, written_);
  // The changed flag keeps the first edge at the starting instant in place, as the dumped value is
  // no edge.
  if (v.changed && at <= v.last) at = v.last + 1;  // a second change at one instant: one step later
  stamp(at);
  v.value = value;
  v.last = at;
  v.changed = true;
  emit(v);
}

std::string VcdWriter::close(Time end) {
  if (!f_) return error();
  // A last time line gives the final levels their duration.
  if (started_) stamp(std::max(end / step_, written_));
  f_ = nullptr;
  out_->commit();
  return out_->error();
}

// ---------------------------------------------------------------- PinTrace

struct PinTrace::State {
  State(const std::string& path, Time step) : vcd(path, step) {}
  VcdWriter vcd;
  // Read for the time at each change and again by close(), so the board must outlive a trace that
  // is still open.
  Board* board = nullptr;
  bool open = true;
  int led_left = 0, led_right = 0, l3mode = 0, l3clock = 0, l3data = 0, keydown = 0;
  // The seven-segment latch bit by bit (each low while its segment is lit):
  // one-bit wires, which every waveform viewer reads.
  int segs[8] = {};
};

PinTrace::PinTrace(Board& board, const std::string& path, Time step)
    : state_(std::make_shared<State>(path, step)) {
  State& s = *state_;
  s.board = &board;
  Gpio& gpio = board.gpio();
  s.led_left = s.vcd.add("PB9_LED_LEFT", 1);
  s.led_right = s.vcd.add("PB10_LED_RIGHT", 1);
  s.l3mode = s.vcd.add("PB4_L3MODE", 1);
  s.l3clock = s.vcd.add("PB5_L3CLOCK", 1);
  s.l3data = s.vcd.add("PA9_L3DATA", 1);
  s.keydown = s.vcd.add("PG1_KEYDOWN", 1);
  // Latch bit 7..0: segments a b c dp d e g f.
  static const char* const kSegs[8] = {"SEG_F",  "SEG_G", "SEG_E", "SEG_D",
                                       "SEG_DP", "SEG_C", "SEG_B", "SEG_A"};
  for (int bit = 7; bit >= 0; --bit) s.segs[bit] = s.vcd.add(kSegs[bit], 1);
  const PortPins& a = gpio.pins[PA].get();
  const PortPins& b = gpio.pins[PB].get();
  // Same order as the add() calls above, segments from bit 7 down included; a new pin must go into
  // both at the same place.
  std::vector<std::uint64_t> initial = {b.level(9), b.level(10), b.level(4),
                                        b.level(5), a.level(9),  gpio.input(PG, 1).level()};
  const std::uint8_t latch = board.segments().value.get();
  for (int bit = 7; bit >= 0; --bit) initial.push_back(latch >> bit & 1);
  s.vcd.start(board.now(), initial);
  // Weak, so the connected callbacks do not keep the State alive: once the PinTrace is gone,
  // lock() gives null and they do nothing.
  std::weak_ptr<State> weak = state_;
  gpio.pins[PB].connect([weak](const PortPins& p) {
    auto st = weak.lock();
    if (!st || !st->open) return;
    const Time t = st->board->now();
    st->vcd.change(st->led_left, p.level(9), t);
    st->vcd.change(st->led_right, p.level(10), t);
    st->vcd.change(st->l3mode, p.level(4), t);
    st->vcd.change(st->l3clock, p.level(5), t);
  });
  gpio.pins[PA].connect([weak](const PortPins& p) {
    auto st = weak.lock();
    if (st && st->open) st->vcd.change(st->l3data, p.level(9), st->board->now());
  });
  gpio.input(PG, 1).connect([weak](const bool& level) {
    auto st = weak.lock();
    if (st && st->open) st->vcd.change(st->keydown, level, st->board->now());
  });
  board.segments().value.connect([weak](const std::uint8_t& v) {
    auto st = weak.lock();
    if (!st || !st->open) return;
    // A latch going from 0xFF to 0xFE writes one edge, SEG_F to 0.
    for (int bit = 0; bit < 8; ++bit) st->vcd.change(st->segs[bit], v >> bit & 1, st->board->now());
  });
}

// Commits the file unless close() or discard() came first.
PinTrace::~PinTrace() { close(); }

std::string PinTrace::close() {
  if (!state_) return {};
  if (!state_->open) return state_->vcd.error();
  // Cleared before the file ends, so a second close() only reports the error state.
  state_->open = false;
  return state_->vcd.close(state_->board->now());
}

std::string PinTrace::error() { return state_ ? state_->vcd.error() : std::string(); }

void PinTrace::discard() {
  if (!state_ || !state_->open) return;
  state_->open = false;
  state_->vcd.discard();
}

}  // namespace s3cev40
