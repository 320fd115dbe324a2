// The one decoder of ARM (32-bit) instructions, as the ARM7TDMI sees them:
// which class an instruction word is, and its fields by name. The core
// picks its handlers from it, and everything else that reads code (the
// translator, the skippers) asks it too, so that one instruction is never
// two things to two parts of the board.
#pragma once
#include <bit>
#include <cstdint>

namespace s3cev40::arm {

enum class Class : std::uint8_t {
  kNever,           // condition NV: never executes on the ARM7TDMI
  kDataProcessing,  // AND ... MVN, an immediate or a (shifted) register operand
  kMultiply,        // MUL, MLA
  kMultiplyLong,    // UMULL, UMLAL, SMULL, SMLAL
  kSwap,            // SWP, SWPB
  kHalfword,        // LDRH, STRH, LDRSB, LDRSH
  kMrs,
  kMsr,  // register or immediate operand
  kBx,
  kTransfer,  // LDR, STR, LDRB, STRB
  kBlock,     // LDM, STM
  kBranch,    // B, BL
  kSwi,
  kCoprocessor,  // CDP, LDC, STC, MCR, MRC: undefined, there is no coprocessor
  kUndefined,    // the undefined space and every ARMv5 encoding (CLZ, BLX, LDRD, ...)
};

// An instruction word's fields by name (meaningful for the classes that have them).
struct Insn {
  std::uint32_t w;

  constexpr unsigned cond() const { return w >> 28; }
  constexpr unsigned rd() const { return (w >> 12) & 0xF; }
  constexpr unsigned rn() const { return (w >> 16) & 0xF; }
  constexpr unsigned rm() const { return w & 0xF; }
  constexpr unsigned rs() const { return (w >> 8) & 0xF; }
  // Data processing.
  constexpr unsigned opcode() const { return (w >> 21) & 0xF; }
  constexpr bool s() const { return w & (1u << 20); }
  constexpr bool imm_operand() const { return w & (1u << 25); }
  constexpr bool shift_by_reg() const { return !imm_operand() && (w & 0x10); }
  constexpr unsigned shift_type() const { return (w >> 5) & 3; }       // LSL, LSR, ASR, ROR
  constexpr unsigned shift_amount() const { return (w >> 7) & 0x1F; }  // 0: LSR/ASR #32, RRX
  constexpr unsigned rotation() const { return (w >> 7) & 0x1E; }
  constexpr std::uint32_t imm_value() const { return std::rotr(w & 0xFFu, static_cast<int>(rotation())); }
  // TST, TEQ, CMP, CMN: flags only.
  constexpr bool is_test() const { return opcode() >= 8 && opcode() <= 11; }
  // The logical opcodes, whose C comes from the shifter and V is kept.
  constexpr bool logical() const {
    const unsigned o = opcode();
    return o <= 1 || o == 8 || o == 9 || o >= 12;
  }
  constexpr bool writes_rd() const { return !is_test(); }
  // Transfers.
  constexpr bool pre() const { return w & (1u << 24); }
  constexpr bool up() const { return w & (1u << 23); }
  constexpr bool byte() const { return w & (1u << 22); }     // LDRB/STRB; SWPB
  constexpr bool psr_bit() const { return w & (1u << 22); }  // LDM/STM ^; MRS/MSR of the SPSR
  constexpr bool writeback() const { return w & (1u << 21); }
  constexpr bool load() const { return w & (1u << 20); }
  constexpr bool reg_offset() const { return w & (1u << 25); }  // LDR/STR with a register offset
  constexpr std::uint32_t offset12() const { return w & 0xFFF; }
  constexpr std::uint32_t list() const { return w & 0xFFFF; }
  constexpr unsigned halfword_kind() const { return (w >> 5) & 3; }  // 1 H, 2 SB, 3 SH
  constexpr bool imm_offset() const { return w & (1u << 22); }       // LDRH/STRH: an immediate offset
  // Branches.
  constexpr bool link() const { return w & (1u << 24); }
  // The branch's target when the instruction is at `pc`.
  constexpr std::uint32_t target(std::uint32_t pc) const {
    return pc + 8 + static_cast<std::uint32_t>(static_cast<std::int32_t>(w << 8) >> 6);
  }
};

constexpr Class classify(std::uint32_t w) {
  if ((w >> 28) == 0xF) return Class::kNever;
  const Insn i{w};
  switch ((w >> 25) & 7) {
    case 0:
      if ((w & 0x90) == 0x90) {
        if (i.halfword_kind() == 0) {
          if ((w & 0x0FC000F0) == 0x00000090) return Class::kMultiply;
          if ((w & 0x0F8000F0) == 0x00800090) return Class::kMultiplyLong;
          if ((w & 0x0FB00FF0) == 0x01000090) return Class::kSwap;
          return Class::kUndefined;
        }
        if (!i.load() && i.halfword_kind() != 1) return Class::kUndefined;  // LDRD/STRD
        return Class::kHalfword;
      }
      if (!i.s() && i.is_test()) {  // the miscellaneous space
        if ((w & 0x0FBF0FFF) == 0x010F0000) return Class::kMrs;
        if ((w & 0x0FB0FFF0) == 0x0120F000) return Class::kMsr;
        if ((w & 0x0FFFFFF0) == 0x012FFF10) return Class::kBx;
        return Class::kUndefined;
      }
      return Class::kDataProcessing;
    case 1:
      if (!i.s() && i.is_test()) return (w & 0x0FB0F000) == 0x0320F000 ? Class::kMsr : Class::kUndefined;
      return Class::kDataProcessing;
    case 2: return Class::kTransfer;
    case 3: return (w & 0x10) ? Class::kUndefined : Class::kTransfer;
    case 4: return Class::kBlock;
    case 5: return Class::kBranch;
    case 6: return Class::kCoprocessor;
    default: return (w & (1u << 24)) ? Class::kSwi : Class::kCoprocessor;
  }
}

}  // namespace s3cev40::arm
