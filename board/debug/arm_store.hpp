// Which bytes an ARM (ARMv4T, ARM state) instruction is about to write: the
// watchpoints of the debugger stop before such an instruction runs.
//
// Covers STR, STRB, STRH (every addressing mode), STM (all four directions)
// and SWP/SWPB, with the condition evaluated on the flags. Word and halfword
// stores write the aligned word or halfword, as the ARM7TDMI does.
// Thumb code and coprocessor stores are not decoded.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace s3cev40 {

struct StoreRange {
  std::uint32_t addr;  // lowest byte written
  std::uint32_t len;   // bytes written from there
};

// `reg(n)` gives r0..r14 as the instruction sees them (r15 is taken as
// `pc` + 8). Nullopt if the instruction stores nothing, or its condition fails.
std::optional<StoreRange> arm_store_range(std::uint32_t insn, std::uint32_t pc, std::uint32_t cpsr,
                                          const std::function<std::uint32_t(int)>& reg);

// The ARM condition field `cond` on the flags of `cpsr`.
bool arm_condition_passes(std::uint32_t cond, std::uint32_t cpsr);

}  // namespace s3cev40

namespace s3cev40 {

// Cheap first test: false for every instruction that cannot store.
inline bool arm_may_store(std::uint32_t insn) {
  if (insn & (1u << 20)) return false;  // L set: a load (a swap has it clear)
  const std::uint32_t op = insn >> 25 & 7;
  return op == 2 || op == 3 || op == 4 || (op == 0 && (insn & 0x90) == 0x90);
}

}  // namespace s3cev40
