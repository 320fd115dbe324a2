// Source coverage of the firmware: which of the image's source lines and
// functions the core ran, as an lcov tracefile (TN/SF/FN/FNDA/DA/LF/LH),
// for genhtml, `lcov --list` and `lcov -a`.
//
// Two ways of recording, through the core's block observer
// (board/debug/observers.hpp), into a table by address (64 KB pieces, made
// as code runs there):
//   - Reached (the default): the core tells each block of straight-line code
//     the first time it runs, and its host code loops at full speed; a line
//     counts 1 when it was reached, 0 when not (merged runs add up: a line's
//     count is then how many runs reached it).
//   - Counts: every block the core enters is told and counted (slower: host
//     code hands back at each block). An exception taken inside a block (an
//     interrupt between two of its instructions, a SWI or undefined
//     instruction before its end) is noted, so that the part of the block it
//     cut off counts only when the code comes back to it. An instruction's
//     count is how many times the core entered it (conditional instructions
//     that did not pass count too); a line's, the highest of its
//     instructions'; a function's, its first instruction's. Loop passes the
//     board leapt over, and polls it skipped, are not counted, so a count
//     says how often the core ran the code itself.
// Pass skipping stays on either way: the passes it leaps over repeat blocks
// that ran before. While no Coverage exists, nothing is observed and
// nothing costs anything.
//
// Lines come from the image's DWARF line tables (source_map.hpp): every line
// that has code in the image is listed, with 0 when it never ran. Sources
// that are not on this host (a toolchain's library, built elsewhere) are
// left out: genhtml reads every file listed.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/debug/source_map.hpp"

namespace s3cev40 {

class Board;

class Coverage {
 public:
  enum class Mode { kReached, kCounts };
  // Starts recording `board`'s core; must not outlive the board.
  explicit Coverage(Board& board, Mode mode = Mode::kReached);
  ~Coverage();
  Coverage(const Coverage&) = delete;
  Coverage& operator=(const Coverage&) = delete;

  Mode mode() const { return mode_; }
  // Times the instruction at `addr` was entered so far (Reached: 1 or 0).
  std::uint64_t count(std::uint32_t addr) const;
  // Forgets everything recorded so far.
  void clear();

  // The lcov tracefile of the loaded image's sources, test name `test`
  // (letters, digits and '_' kept, anything else turned into '_'). LoadError
  // when the image cannot be read or has no line tables (built without -g).
  std::string lcov(const std::string& test = "") const;
  // Writes lcov() to `path` (complete or not at all: see OutputFile);
  // std::runtime_error naming the file when it cannot be written.
  void write_lcov(const std::string& path, const std::string& test = "") const;

 private:
  static constexpr std::uint32_t kChunkShift = 16, kChunkSlots = 1u << (kChunkShift - 1);
  struct Chunk {
    std::uint64_t entries[kChunkSlots] = {};  // block starts at each halfword
    std::uint16_t size[kChunkSlots] = {};     // the longest block that started there
  };
  void on_block(std::uint32_t addr, std::uint32_t size);
  void on_exception(const char* kind, std::uint32_t pc);
  // Instruction counts of one chunk, per halfword.
  std::vector<std::uint64_t> chunk_counts(std::uint32_t chunk) const;
  const SourceMap& source_map() const;

  Board& board_;
  Mode mode_;
  int block_id_ = 0, exception_id_ = 0;
  std::vector<std::unique_ptr<Chunk>> chunks_;  // by address >> 16
  // The block running now: its start, bytes, and the core's instruction count then.
  std::uint32_t cur_ = 0, cur_size_ = 0;
  std::uint64_t cur_insns_ = 0;
  bool cur_valid_ = false;
  // Blocks cut by an exception: (start << 32 | first instruction not run) -> times.
  std::unordered_map<std::uint64_t, std::uint64_t> cuts_;
  mutable std::optional<SourceMap> map_;
  mutable std::string map_path_;
};

}  // namespace s3cev40
