// A recording of a run: every input from outside the board (board/input.hpp)
// at its exact virtual time and in its order, with checkpoints of what the
// board did, so that a replay reproduces the run bit for bit and says where
// it first differs (`s3cev40 run --record FILE`, `--replay FILE`,
// app/record.cpp).
//
// The file: a header — the magic "s3cev40 recording\n", the format version
// (kFormat), the board's version (Board::state_version: a board whose models
// differ refuses it), the image's hash and name, the recorded run's options
// as given (for people), the virtual time it started at, a checksum of the
// header — then the entries in the order they came, each a type byte and
// its virtual time: an input ('I': its kind, unit, three values and bytes),
// a checkpoint ('M', every kMarkEvery of virtual time: the cycle and
// instruction counts and hashes of the core's registers, the console's
// output so far, the screen, and the codec's frames), and last the end ('E':
// a checkpoint, the run's exit status and why it ended). Times never go
// back. A file that is not such a recording, of another format, truncated,
// or with an entry the board cannot take is refused by decode() with one
// line; an entry changed into another valid one shows at the replay's next
// checkpoint.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/time.hpp"
#include "board/input.hpp"

namespace s3cev40 {

class Board;

class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a checkpoint compares.
struct Mark {
  std::uint64_t cycles = 0, instructions = 0;
  std::uint64_t core = 0;  // the core's registers (r0-r15, CPSR, SPSR)
  std::uint64_t console_bytes = 0, console = 0;
  std::uint64_t screen = 0, screen_frames = 0;
  std::uint64_t audio_frames = 0;
  bool operator==(const Mark&) const = default;
  // What differs from `recorded`, in words (the first difference); empty if nothing.
  std::string differs(const Mark& recorded) const;
};

// Takes the checkpoints of one board, the console's hash carried from one to the next.
class MarkTaker {
 public:
  Mark take(Board& b);

 private:
  std::size_t seen_ = 0;
  std::uint64_t bytes_ = 0, hash_ = 0xCBF29CE484222325ull;
};

struct Recording {
  static constexpr std::uint32_t kFormat = 1;
  static constexpr Time kMarkEvery = 100 * kMillisecond;
  // A recording's file is well under this.
  static constexpr std::size_t kMaxFile = std::size_t{1} << 30;

  struct Entry {
    enum Type : std::uint8_t { kInput = 'I', kMark = 'M', kEnd = 'E' };
    Type type = kInput;
    Time at = 0;
    Input input;  // kInput
    Mark mark;    // kMark, kEnd
    std::int32_t status = 0;
    std::string reason;  // kEnd
  };

  std::string board_version;
  std::uint64_t image_hash = 0;
  std::string image_name;
  std::string options;
  Time start = 0;
  std::vector<Entry> entries;  // the last one the end

  std::vector<std::uint8_t> encode() const;
  // RecordingError, one line, if `bytes` are not a whole recording of this format.
  static Recording decode(std::span<const std::uint8_t> bytes);
};

}  // namespace s3cev40
