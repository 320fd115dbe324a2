/*
 * Predicts the memory range a store is about to write, from the instruction word, the flags and
 * the registers, without running it. arm_store_range tests the encodings in turn, works out the
 * address and aligned range for the one that matches, and checks the condition last. Loads and
 * unmatched encodings leave early with nullopt. It keeps no state, and base register writeback is
 * not reported.
 */
#include "board/debug/arm_store.hpp"

#include <bit>

namespace s3cev40 {

bool arm_condition_passes(std::uint32_t cond, std::uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  switch (cond & 0xF) {
    case 0x0: return z;              // EQ
    case 0x1: return !z;             // NE
    case 0x2: return c;              // CS
    case 0x3: return !c;             // CC
    case 0x4: return n;              // MI
    case 0x5: return !n;             // PL
    case 0x6: return v;              // VS
    case 0x7: return !v;             // VC
    case 0x8: return c && !z;        // HI
    case 0x9: return !c || z;        // LS
    case 0xA: return n == v;         // GE
    case 0xB: return n != v;         // LT
    case 0xC: return !z && n == v;   // GT
    case 0xD: return z || n != v;    // LE
    case 0xE: return true;           // AL
    default: return false;           // NV: never, on ARMv4
  }
}

namespace {

// Offset of a register-offset transfer: Rm shifted by an immediate amount.
std::uint32_t shifted_rm(std::uint32_t insn, std::uint32_t cpsr, std::uint32_t rm) {
  const std::uint32_t amount = insn >> 7 & 0x1F;
  switch (insn >> 5 & 3) {
    case 0: return rm << amount;                                             // LSL
    // An encoded amount of 0 means a shift by 32 here, which C++ leaves undefined for a 32-bit
    // value, so the result is given directly: 0 for LSR, copies of the sign bit for ASR.
    case 1: return amount ? rm >> amount : 0;                                // LSR (#32)
    case 2: return amount ? static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> amount)
                          : (rm & 0x80000000u ? 0xFFFFFFFFu : 0);             // ASR (#32)
    default:
      if (amount) return std::rotr(rm, static_cast<int>(amount));           // ROR
      return (cpsr >> 29 & 1) << 31 | rm >> 1;                               // RRX
  }
}

}  // namespace

std::optional<StoreRange> arm_store_range(std::uint32_t insn, std::uint32_t pc, std::uint32_t cpsr,
                                          const std::function<std::uint32_t(int)>& reg) {
  auto r = [&](std::uint32_t n) { return (n & 0xF) == 15 ? pc + 8 : reg(static_cast<int>(n & 0xF)); };
  const bool pre = insn >> 24 & 1, up = insn >> 23 & 1, load = insn >> 20 & 1;
  const std::uint32_t rn = insn >> 16 & 0xF;
  std::optional<StoreRange> out;

  // Multiplies share the 1001 pattern in bits 7 to 4 but fail this mask; the next test drops them
  // through its 0x60 check, so they end in the final else.
  if ((insn & 0x0FB00FF0) == 0x01000090) {  // SWP, SWPB
    const std::uint32_t len = (insn >> 22 & 1) ? 1 : 4;
    // The mask aligns to the length: len 4 clears the two low bits, so 0x1003 becomes 0x1000,
    // while len 1 clears none.
    out = StoreRange{r(rn) & ~(len - 1), len};
  } else if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {  // halfword transfers
    if (load || (insn & 0x60) != 0x20) return std::nullopt;  // only STRH stores on ARMv4
    const std::uint32_t offset =
        (insn >> 22 & 1) ? ((insn >> 4 & 0xF0) | (insn & 0xF)) : r(insn & 0xF);
    std::uint32_t addr = r(rn);
    // Post-indexed forms store at the unmodified base; their offset only changes the register
    // afterwards.
    if (pre) addr = up ? addr + offset : addr - offset;
    out = StoreRange{addr & ~1u, 2};
  } else if ((insn & 0x0C000000) == 0x04000000) {  // single data transfer
    if (load) return std::nullopt;
    const bool reg_offset = insn >> 25 & 1;
    if (reg_offset && (insn & 0x10)) return std::nullopt;  // undefined space
    const std::uint32_t offset = reg_offset ? shifted_rm(insn, cpsr, r(insn & 0xF)) : (insn & 0xFFF);
    std::uint32_t addr = r(rn);
    if (pre) addr = up ? addr + offset : addr - offset;
    const std::uint32_t len = (insn >> 22 & 1) ? 1 : 4;
    out = StoreRange{addr & ~(len - 1), len};
  } else if ((insn & 0x0E000000) == 0x08000000) {  // block data transfer
    if (load) return std::nullopt;
    const std::uint32_t count = static_cast<std::uint32_t>(std::popcount(insn & 0xFFFFu));
    const std::uint32_t bytes = count ? 4 * count : 64;  // an empty list stores r15, takes 16 words
    const std::uint32_t base = r(rn) & ~3u;
    // The lowest register goes to the lowest address whatever the direction. With base 0x1000 and
    // three registers (12 bytes), decrement-before starts at 0xFF4 and decrement-after at 0xFF8.
    std::uint32_t lowest;
    if (up) lowest = pre ? base + 4 : base;
    else lowest = pre ? base - bytes : base - bytes + 4;
    out = StoreRange{lowest, bytes};
  } else {
    return std::nullopt;
  }
  if (!arm_condition_passes(insn >> 28, cpsr)) return std::nullopt;
  return out;
}

}  // namespace s3cev40
