// What the core did last, for the report of a crash: a ring of the most
// recent blocks of code entered, told by the core's block observer while an
// ExecutionHistory exists (no cost otherwise), and a
// snapshot of it and of the registers at each exception the core takes.
// Disassembly with Capstone.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/base/time.hpp"

namespace s3cev40 {

class Board;

class ExecutionHistory {
 public:
  struct Block {
    std::uint32_t addr, size;
  };
  struct Snapshot {
    bool valid = false;
    std::string kind;      // "data abort", "IRQ", ...
    std::uint32_t pc = 0;  // of the faulting or interrupted instruction
    Time time = 0;
    std::uint32_t regs[16] = {};  // r0-r15 of the interrupted mode
    std::uint32_t cpsr = 0;       // of the interrupted code
    std::vector<Block> blocks;    // oldest first; the last one was running
  };

  // Starts recording the last `depth` blocks of `board`'s core and observing
  // its exceptions (through board.observers()), until destroyed. Must not
  // outlive the board.
  explicit ExecutionHistory(Board& board, std::size_t depth = 64);
  ~ExecutionHistory();
  ExecutionHistory(const ExecutionHistory&) = delete;
  ExecutionHistory& operator=(const ExecutionHistory&) = delete;

  std::vector<Block> recent() const;
  // The state at the latest exception.
  const Snapshot& last_exception() const { return last_; }
  // The state now, named `why` ("stop").
  Snapshot current(const std::string& why) const;

  // The report: the exception, the registers, and the last `max_insns`
  // instructions executed up to it, disassembled.
  std::string report(const Snapshot& s, std::size_t max_insns = 24) const;

 private:
  void record(std::uint32_t addr, std::uint32_t size);
  void on_exception(const char* kind, std::uint32_t pc);

  Board& board_;  // also read (memory, symbols) by report()
  std::vector<Block> ring_;
  std::size_t next_ = 0, filled_ = 0;
  Snapshot last_;
  int block_id_ = 0, exception_id_ = 0;
};

// One ARM instruction at `addr` as "0x0C100234  e5832000  str r2, [r3]".
std::string disassemble_one(Board& board, std::uint32_t addr, bool thumb = false);

}  // namespace s3cev40
