// Source coverage of the firmware: which of the image's source lines and
// functions the core ran, as an lcov tracefile (TN/SF/FN/FNDA/DA/LF/LH),
// for genhtml, `lcov --list` and `lcov -a`.
//
// Recording: the core's block observer tells of every block of straight-line
// code it enters (board/debug/observers.hpp); each start address counts its
// entries in a table by address (64 KB pieces, made as code runs there), so
// a block costs an increment and a compare. An exception taken inside a
// block (an interrupt between two of its instructions, a SWI or undefined
// instruction before its end) is noted, so that the part of the block it
// cut off counts only when the code comes back to it. Pass skipping stays
// on: the passes it leaps over repeat blocks that ran before. While no
// Coverage exists, nothing is observed and nothing costs anything.
//
// The counts: an instruction's is how many times the core entered it
// (conditional instructions that did not pass count too); a line's, the
// highest of its instructions'; a function's, its first instruction's. Loop
// passes the board leapt over, and polls it skipped, are not counted, so a
// count says how often the core ran the code itself, at least once for a
// line reached. Lines come from the image's DWARF line tables
// (source_map.hpp): every line that has code in the image is listed, with 0
// when it never ran. Sources that are not on this host (a toolchain's
// library, built elsewhere) are left out: genhtml reads every file listed.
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
  // Starts recording `board`'s core; must not outlive the board.
  explicit Coverage(Board& board);
  ~Coverage();
  Coverage(const Coverage&) = delete;
  Coverage& operator=(const Coverage&) = delete;

  // Times the instruction at `addr` was entered so far.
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
