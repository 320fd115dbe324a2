// A serial line whose two ends may disagree on the rate and the frame
// format. A character goes on the line as its waveform: the start bit (0),
// the data bits LSB first, the parity bit, the stop bits (1), each a bit
// time of the sender's; between characters the line is high. The receiving
// end finds a start bit by its falling edge, checks it in the middle of its
// bit time (a 1 there is no start bit: it listens for the next edge), then
// samples every bit in its middle at its own bit time, as a receiver
// oversampling 16x does (the phase of its 16x clock against the edge is not
// modelled: the edge is taken where it falls). The first stop bit is
// checked: 0 is a frame error; every bit 0, stop bit included, a break.
// Exact in virtual time: edges and samples are whole picoseconds, each
// computed from the bit time's fraction.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "board/base/time.hpp"

namespace s3cev40 {

class StateArchive;

struct LineFormat {
  std::uint8_t data_bits = 8;  // 5 to 8
  std::uint8_t parity = 0;     // as ULCON's field: 0 none, 4 odd, 5 even, 6 forced 1, 7 forced 0
  std::uint8_t stop_bits = 1;  // 1 or 2
  bool operator==(const LineFormat&) const = default;
  bool has_parity() const { return parity >= 4; }
  unsigned bits() const { return 1u + data_bits + (has_parity() ? 1u : 0u) + stop_bits; }
  bool valid() const {
    return data_bits >= 5 && data_bits <= 8 && (parity == 0 || (parity >= 4 && parity <= 7)) &&
           (stop_bits == 1 || stop_bits == 2);
  }
  // "8N1", "7E1" (M and S: parity forced to 1 and to 0).
  std::string name() const;
  // The parity bit of `data` in this format (none: 0).
  unsigned parity_bit(std::uint8_t data) const;
};

// A bit time of num / den picoseconds.
struct BitTime {
  std::uint64_t num = 0, den = 1;
  // `halves` half bit times.
  Time span(std::uint64_t halves) const {
    return static_cast<Time>(static_cast<unsigned __int128>(halves) * num /
                             (2 * static_cast<unsigned __int128>(den)));
  }
};

// One character on the line.
struct LineFrame {
  Time start = 0;
  BitTime bit;
  std::uint16_t levels = 0;  // bit k: the line's level in the frame's k-th bit time (0: the start bit)
  std::uint8_t count = 0;    // bit times in the frame
  bool low_before = false;   // the line was low up to its start (right after a break)
  Time edge(unsigned k) const { return start + bit.span(2ull * k); }
  Time end() const { return edge(count); }
};

// `byte` (or, with `brk`, a break: the line low for a frame's time) as sent
// from `start` at `bit` in `fmt`.
LineFrame make_frame(Time start, BitTime bit, LineFormat fmt, std::uint8_t byte, bool brk);

// The receiving end of a line: the frames sent on it (each given when it
// starts, in order) and where the receiver is in its character.
class LineReceiver {
 public:
  struct Char {
    std::uint8_t byte = 0;  // the data bits as sampled
    bool parity_error = false, frame_error = false, brk = false;
  };
  // A frame starts on the line now.
  void push(LineFrame f);
  // When the receiver next has something to do (kNever: nothing until a frame comes).
  Time next() const;
  // At next() (run at `now`, at or after it): takes the edge of a start bit (with the receiver's bit time
  // and format from now to the character's end), checks the start bit, or
  // samples the character: the character, when one is complete.
  std::optional<Char> step(Time now, BitTime bit, LineFormat fmt);
  // Nothing on the line, the receiver listening from `from`.
  void clear(Time from);
  void serialize(StateArchive& a);

 private:
  enum class Phase : std::uint8_t { kListen, kStart, kData };
  unsigned level(Time t) const;
  Time next_edge() const;
  unsigned sampled_bits() const { return 1u + fmt_.data_bits + (fmt_.has_parity() ? 1u : 0u) + 1u; }

  std::deque<LineFrame> frames_;
  Time listen_from_ = 0;  // the receiver looks for a falling edge from here on
  Phase phase_ = Phase::kListen;
  Time edge_ = 0;  // the character's start edge, and how it is sampled
  BitTime bit_;
  LineFormat fmt_;
  Time last_end_ = 0;  // the end of the last frame given, and its last level
  bool last_low_ = false;
};

}  // namespace s3cev40
