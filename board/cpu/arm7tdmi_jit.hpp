// Host code for the core's hot ARM blocks (x86-64 hosts).
//
// A block that ran often is translated once into host code that does what
// the fast loop does for it, op by op, in the same order and at the same
// costs: the commonest instructions in host instructions, the rest through
// their handlers. The guest registers the block uses live in host
// registers while it runs; memory is reached directly, the bus and code
// pages through the core's own slow paths. A block that branches to its
// own start loops in host code while nothing needs looking at (no I/O, no
// store to code, no block hooks, the run's stop not within reach).
//
// The code lives in one fixed buffer: when it is full, every translation is
// dropped (a new generation) and hot blocks are translated again.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "board/cpu/arm7tdmi.hpp"

namespace s3cev40 {

class Translator {
 public:
  // nullptr where the host has no translator.
  static std::unique_ptr<Translator> create(Arm7tdmi& cpu);
  virtual ~Translator() = default;
  // Translates `b`, the block at `pc` on the fetch page (ARM).
  virtual void translate(Arm7tdmi::Block& b, std::uint32_t pc) = 0;
  // Translations of older generations are stale.
  virtual std::uint64_t generation() const = 0;

 protected:
  // The core's insides, for the host code (a friend of Arm7tdmi).
  static Arm7tdmi::Chunk* chunks(Arm7tdmi& c) { return c.chunks_.data(); }
  template <typename T>
  static std::int32_t at(const Arm7tdmi& c, const T& member) {
    return static_cast<std::int32_t>(reinterpret_cast<const char*>(&member) -
                                     reinterpret_cast<const char*>(&c));
  }
  struct Offsets {
    std::int32_t r, cpsr, cycles, instructions, check, insn_pc, insn_fetch, pc_written, block_start, block,
        stop_cycles, block_hooks, costs;
  };
  static Offsets offsets(const Arm7tdmi& c) {
    return {at(c, c.r_),           at(c, c.cpsr_),    at(c, c.cycles_),      at(c, c.instructions_),
            at(c, c.check_),       at(c, c.insn_pc_), at(c, c.insn_fetch_),  at(c, c.pc_written_),
            at(c, c.block_start_), at(c, c.block_),   at(c, c.stop_cycles_), at(c, c.block_hooks_),
            at(c, c.costs_)};
  }
  static unsigned fetch_s(const Arm7tdmi& c) { return c.fetch_s_; }
  static void warn(Arm7tdmi& c, const std::string& key, const std::string& text) {
    c.ctx_.diag.warn_once(key, text);
  }
  static unsigned refill(Arm7tdmi& c, std::uint32_t target) { return c.refill_cost(target, false); }
  // The slow paths, called from host code.
  static std::uint32_t read_slow(Arm7tdmi* c, std::uint32_t addr, std::uint32_t size) {
    return c->read_slow(addr, size, false);
  }
  static void write_slow(Arm7tdmi* c, std::uint32_t addr, std::uint32_t value, std::uint32_t size) {
    c->write_slow(addr, value, size, false);
  }
};

}  // namespace s3cev40
