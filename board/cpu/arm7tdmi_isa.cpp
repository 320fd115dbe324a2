// The instructions of ARMv4T as the ARM7TDMI executes them: decoding into
// handlers, the handlers, and each instruction's cycles (the ARM7TDMI
// technical reference manual's counts: S, N and I cycles).
//
// Behaviours of the ARM7TDMI that other cores differ in, kept here:
//  - a word load from an unaligned address reads the aligned word rotated
//    right by 8 bits per byte of misalignment; a word store writes the
//    aligned word; a halfword load from an odd address reads the aligned
//    halfword rotated by 8 bits, a signed halfword load from an odd address
//    reads the byte, sign-extended; LDM/STM ignore the address's low bits;
//  - a store of PC (STR, STM) stores the instruction's address + 12, as does
//    PC read as an operand of a data-processing instruction with a
//    register-specified shift;
//  - there is no coprocessor: every coprocessor instruction is undefined;
//    so are the ARMv5 encodings (CLZ, BLX, QADD..., SMLAxy..., LDRD/STRD,
//    BKPT), and the condition NV never executes;
//  - LDM/STM with an empty register list transfer PC and move the base by
//    64 bytes; an STM that writes back and stores its base stores the
//    original base if it is the first register of the list, else the new
//    one; an LDM that loads its base keeps the loaded value;
//  - LDR and LDM to PC do not change state (no interworking in ARMv4T):
//    PC takes the value with its low bits cleared;
//  - MUL, MLA and the long multiplies leave C and V as they were;
//  - a mode field the ARM7TDMI lacks is taken as written, with the User
//    registers and no SPSR (reported once); MSR does not change the T bit.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "board/cpu/arm7tdmi.hpp"
#include "board/cpu/arm7tdmi_jit.hpp"
#include "board/cpu/arm_decode.hpp"

namespace s3cev40 {

namespace {

using C = Arm7tdmi;

// The condition flags sit in CPSR bits 31 to 28 in the order N, Z, C, V. N matches a result's sign
// bit, so the setters below copy it with a mask instead of a test.
constexpr std::uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;

// The amount is reduced modulo 32, so callers may pass 0, which returns the value unchanged. Loads
// rely on this when 8 * (addr & 3) is 0 for an aligned address.
[[gnu::always_inline]] inline std::uint32_t ror(std::uint32_t v, unsigned n) {
  return std::rotr(v, static_cast<int>(n & 31));
}

// Touches N and Z only. Multiplies and the Thumb logical operations use this one because C and V
// must survive them.
[[gnu::always_inline]] inline void set_nz(C& c, std::uint32_t r) {
  c.cpsr_ = (c.cpsr_ & ~(kN | kZ)) | (r & kN) | (r == 0 ? kZ : 0);
}
// For logical operations and shifts: C comes from the shifter, and V keeps its old value.
[[gnu::always_inline]] inline void set_nzc(C& c, std::uint32_t r, bool carry) {
  c.cpsr_ = (c.cpsr_ & ~(kN | kZ | kC)) | (r & kN) | (r == 0 ? kZ : 0) | (carry ? kC : 0);
}
// For additions, subtractions and compares. All four flags are replaced, so the whole top nibble
// is cleared first.
[[gnu::always_inline]] inline void set_nzcv(C& c, std::uint32_t r, bool carry, bool overflow) {
  c.cpsr_ = (c.cpsr_ & 0x0FFFFFFFu) | (r & kN) | (r == 0 ? kZ : 0) | (carry ? kC : 0) | (overflow ? kV : 0);
}
[[gnu::always_inline]] inline bool carry_in(const C& c) { return c.cpsr_ & kC; }
// A byte loaded by LDRSB, extended to the word (an arithmetic shift: C++20).
[[gnu::always_inline]] inline std::uint32_t sign_extend8(std::uint32_t b) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(b << 24) >> 24);
}

[[gnu::always_inline]] inline std::uint32_t add_flags(C& c, std::uint32_t a, std::uint32_t b,
                                                      std::uint32_t cin, bool s) {
  // The sum is made in 64 bits so that the carry out lands in bit 32. Even the largest inputs with
  // a carry in stay below 2^33, so wide >> 32 is 0 or 1.
  const std::uint64_t wide = std::uint64_t{a} + b + cin;
  const auto r = static_cast<std::uint32_t>(wide);
  // Overflow means that both operands had the same sign and the result has the other. 0x7FFFFFFF +
  // 1 gives 0x80000000 with C clear and V set; 0xFFFFFFFF + 1 gives 0 with C set and V clear.
  if (s) set_nzcv(c, r, wide >> 32, (~(a ^ b) & (a ^ r)) >> 31);
  return r;
}
// a - b - (1 - cin): carry is NOT borrow.
[[gnu::always_inline]] inline std::uint32_t sub_flags(C& c, std::uint32_t a, std::uint32_t b,
                                                      std::uint32_t cin, bool s) {
  // Subtraction is addition of the complement, so the carry and overflow rules need no second
  // version. 5 - 3 is 5 + 0xFFFFFFFC + 1 = 0x100000002: result 2, C set, no borrow. 3 - 5 gives
  // 0xFFFFFFFE with C clear. Callers pass cin = 1 for a plain subtraction and the C flag for one
  // with carry.
  return add_flags(c, a, ~b, cin, s);
}

// The barrel shifter with an immediate amount; `carry` in: C, out: shifter carry.
inline std::uint32_t shift_imm(std::uint32_t v, unsigned type, unsigned amount, bool& carry) {
  switch (type) {
    case 0:  // LSL
      // LSL #0 is the plain register form: the caller's carry stays as passed in, so a logical
      // operation leaves C alone. The early return also keeps the next line from shifting by 32,
      // which C++ does not define.
      if (amount == 0) return v;
      carry = (v >> (32 - amount)) & 1;
      return v << amount;
    case 1:  // LSR (#0 means #32)
      if (amount == 0) {
        carry = v >> 31;
        return 0;
      }
      carry = (v >> (amount - 1)) & 1;
      return v >> amount;
    case 2:  // ASR (#0 means #32)
      if (amount == 0) {
        carry = v >> 31;
        return carry ? 0xFFFFFFFFu : 0;
      }
      carry = (v >> (amount - 1)) & 1;
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
    default:  // ROR (#0 means RRX)
      if (amount == 0) {
        // RRX rotates through the carry as a 33-bit value. The outgoing bit is saved before the
        // old carry is used, since both live in the same variable. For v = 3 with carry clear the
        // result is 1 and the carry becomes set.
        const bool out = v & 1;
        const std::uint32_t r = (carry ? 0x80000000u : 0) | (v >> 1);
        carry = out;
        return r;
      }
      carry = (v >> (amount - 1)) & 1;
      return ror(v, amount);
  }
}

// The barrel shifter with a register amount (its bottom byte).
[[gnu::always_inline]] inline std::uint32_t shift_reg(std::uint32_t v, unsigned type, unsigned amount,
                                                      bool& carry) {
  // A register amount of 0 leaves both value and carry alone for each shift type. This differs
  // from shift_imm, where an encoded 0 means 32 or RRX, so the two functions cannot be swapped.
  if (amount == 0) return v;
  switch (type) {
    case 0:
      // Amounts run to 255 here, and C++ leaves shifts of 32 or more undefined, so those are
      // answered separately. LSL by 32 still pushes bit 0 into the carry; by 33 or more the carry
      // is 0 as well.
      if (amount < 32) {
        carry = (v >> (32 - amount)) & 1;
        return v << amount;
      }
      carry = amount == 32 ? (v & 1) : false;
      return 0;
    case 1:
      if (amount < 32) {
        carry = (v >> (amount - 1)) & 1;
        return v >> amount;
      }
      carry = amount == 32 ? (v >> 31) : false;
      return 0;
    case 2:
      if (amount < 32) {
        carry = (v >> (amount - 1)) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
      }
      // From 32 upwards an arithmetic shift has filled the word with the sign bit, and the carry
      // is that same bit.
      carry = v >> 31;
      return carry ? 0xFFFFFFFFu : 0;
    default:
      // The amount was not 0 on entry, so a 0 after the mask means a multiple of 32, such as 64.
      // The value comes back unchanged, but the carry still takes bit 31, unlike the amount 0 case
      // above.
      amount &= 31;
      if (amount == 0) {
        carry = v >> 31;
        return v;
      }
      carry = (v >> (amount - 1)) & 1;
      return ror(v, amount);
  }
}

// Multiplier cycles (m) for the value in Rs: early termination on its top bytes.
inline unsigned mul_cycles(std::uint32_t rs, bool is_signed) {
  // Each test asks whether the upper bits are only zeros or, for a signed multiply, only ones. Rs
  // = 0x12 takes 1 cycle and 0x1234 takes 2. 0xFFFFFFFE takes 1 when signed but 4 when unsigned.
  if ((rs & 0xFFFFFF00u) == 0 || (is_signed && (rs & 0xFFFFFF00u) == 0xFFFFFF00u)) return 1;
  if ((rs & 0xFFFF0000u) == 0 || (is_signed && (rs & 0xFFFF0000u) == 0xFFFF0000u)) return 2;
  if ((rs & 0xFF000000u) == 0 || (is_signed && (rs & 0xFF000000u) == 0xFF000000u)) return 3;
  return 4;
}

// ---------------------------------------------------------------- ARM

// The ALU, one function per opcode and S bit: writes Rd unless a test.
template <unsigned OP, bool S, bool PCW>
inline void alu(C& c, unsigned rd, std::uint32_t a, std::uint32_t b, bool sh_carry) {
  std::uint32_t r = 0;
  constexpr bool logical = OP <= 1 || OP >= 0xC;
  // With S and Rd = PC the flags come from SPSR instead of the result, so the arithmetic helpers
  // are told not to set them. The tests (0x8 to 0xB) ignore this constant: they set flags and
  // return before the PC branch, so they never write PC.
  constexpr bool flags = S && !PCW;
  // clang-format off
  if constexpr (OP == 0x0) r = a & b;
  else if constexpr (OP == 0x1) r = a ^ b;
  else if constexpr (OP == 0x2) r = sub_flags(c, a, b, 1, flags);
  else if constexpr (OP == 0x3) r = sub_flags(c, b, a, 1, flags);
  else if constexpr (OP == 0x4) r = add_flags(c, a, b, 0, flags);
  else if constexpr (OP == 0x5) r = add_flags(c, a, b, carry_in(c) ? 1 : 0, flags);
  else if constexpr (OP == 0x6) r = sub_flags(c, a, b, carry_in(c) ? 1 : 0, flags);
  else if constexpr (OP == 0x7) r = sub_flags(c, b, a, carry_in(c) ? 1 : 0, flags);
  else if constexpr (OP == 0x8) { set_nzc(c, a & b, sh_carry); return; }
  else if constexpr (OP == 0x9) { set_nzc(c, a ^ b, sh_carry); return; }
  else if constexpr (OP == 0xA) { sub_flags(c, a, b, 1, true); return; }
  else if constexpr (OP == 0xB) { add_flags(c, a, b, 0, true); return; }
  else if constexpr (OP == 0xC) r = a | b;
  else if constexpr (OP == 0xD) r = b;
  else if constexpr (OP == 0xE) r = a & ~b;
  else r = ~b;
  // clang-format on
  if constexpr (PCW) {
    // With S, the mode's SPSR returns to CPSR (an exception return).
    if constexpr (S) c.set_cpsr(c.spsr());
    // The T bit is read after CPSR was restored, so the target is aligned for the state being
    // returned to. A result of 0x8002 stays as it is for Thumb and becomes 0x8000 for ARM. Moving
    // this before set_cpsr would use the old state's mask.
    c.write_pc(r & ((c.cpsr_ & mode::kT) ? ~1u : ~3u));
    return;
  }
  // Only the logical operations still need their flags here; the arithmetic ones were given theirs
  // inside add_flags or sub_flags, with C from the adder instead of the shifter.
  if constexpr (S && logical) set_nzc(c, r, sh_carry);
  c.r_[rd] = r;
}

// Operand 2 as an immediate (FORM 0), a register shifted by an immediate
// (1) or by a register (2); PCW: Rd is PC.
template <unsigned OP, bool S, int FORM, bool PCW>
void arm_dp(C& c, std::uint32_t op) {
  const unsigned rd = (op >> 12) & 0xF, rn = (op >> 16) & 0xF;
  if constexpr (FORM == 0) {
    // The 4-bit rotate field counts in steps of two, so shifting by 7 instead of 8 yields it
    // already doubled. A field of 4 with byte 0xFF rotates by 8 to give 0xFF000000, and the carry
    // is its bit 31, set. Without a rotation C passes through unchanged.
    const unsigned rot = (op >> 7) & 0x1E;
    const std::uint32_t imm = ror(op & 0xFF, rot);
    const bool carry = rot ? (imm >> 31) : carry_in(c);
    alu<OP, S, PCW>(c, rd, c.r_[rn], imm, carry);
  } else if constexpr (FORM == 1) {
    const unsigned type = (op >> 5) & 3, amount = (op >> 7) & 0x1F;
    const std::uint32_t m = c.r_[op & 0xF];
    // An unshifted register is split off because the shifter has nothing to do: the operand goes
    // straight through and C is kept.
    if (type == 0 && amount == 0) {
      alu<OP, S, PCW>(c, rd, c.r_[rn], m, carry_in(c));
      return;
    }
    bool carry = carry_in(c);
    const std::uint32_t b = shift_imm(m, type, amount, carry);
    alu<OP, S, PCW>(c, rd, c.r_[rn], b, carry);
  } else {
    // PC as an operand reads 12 ahead here: the shift takes an extra cycle.
    auto get = [&](unsigned n) { return n == 15 ? c.insn_pc() + 12 : c.r_[n]; };
    bool carry = carry_in(c);
    const std::uint32_t b = shift_reg(get(op & 0xF), (op >> 5) & 3, c.r_[(op >> 8) & 0xF] & 0xFF, carry);
    alu<OP, S, PCW>(c, rd, get(rn), b, carry);
  }
}

template <int FORM, std::size_t... I>
constexpr std::array<C::Handler, 64> dp_table(std::index_sequence<I...>) {
  // The index packs S in bit 0, the opcode in bits 1 to 4 and Rd = PC in bit 5, the same layout as
  // dp_index builds. ADDS (opcode 4, S set) is entry 9, and entry 41 when Rd is PC. The two must
  // change together.
  return {arm_dp<((I >> 1) & 0xF), (I & 1) != 0, FORM, (I >> 5) != 0>...};
}
// By bits 24-20 (opcode, S) and whether Rd is PC.
constexpr auto kDpImm = dp_table<0>(std::make_index_sequence<64>{});
constexpr auto kDpShiftImm = dp_table<1>(std::make_index_sequence<64>{});
constexpr auto kDpShiftReg = dp_table<2>(std::make_index_sequence<64>{});
inline unsigned dp_index(std::uint32_t op) {
  return ((op >> 20) & 0x1F) | (((op >> 12) & 0xF) == 15 ? 0x20u : 0u);
}

void arm_mul(C& c, std::uint32_t op) {
  // Multiplies place the destination in bits 19-16 and the accumulator in bits 15-12, the reverse
  // of data processing.
  const unsigned rd = (op >> 16) & 0xF, rn = (op >> 12) & 0xF, rs = (op >> 8) & 0xF, rm = op & 0xF;
  const bool acc = op & (1u << 21);
  std::uint32_t r = c.r_[rm] * c.r_[rs];
  if (acc) r += c.r_[rn];
  // Rs is read for the timing before the result is stored, since Rd may be the same register.
  // Accumulating takes one more cycle.
  c.cycles_ += mul_cycles(c.r_[rs], true) + (acc ? 1 : 0);
  if (op & (1u << 20)) set_nz(c, r);
  if (rd == 15)
    c.write_pc(r & ~3u);
  else
    c.r_[rd] = r;
}

void arm_mull(C& c, std::uint32_t op) {
  const unsigned hi = (op >> 16) & 0xF, lo = (op >> 12) & 0xF, rs = (op >> 8) & 0xF, rm = op & 0xF;
  const bool is_signed = op & (1u << 22), acc = op & (1u << 21);
  std::uint64_t r;
  if (is_signed)
    r = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(c.r_[rm])) *
                                   static_cast<std::int32_t>(c.r_[rs]));
  else
    r = std::uint64_t{c.r_[rm]} * c.r_[rs];
  // The old pair is read as one 64-bit addend before either half is overwritten below. The sum
  // wraps modulo 2^64, which is right for signed and unsigned products alike.
  if (acc) r += (std::uint64_t{c.r_[hi]} << 32) | c.r_[lo];
  c.cycles_ += mul_cycles(c.r_[rs], is_signed) + 1 + (acc ? 1 : 0);
  if (op & (1u << 20))
    c.cpsr_ = (c.cpsr_ & ~(kN | kZ)) | (static_cast<std::uint32_t>(r >> 32) & kN) | (r == 0 ? kZ : 0);
  c.r_[lo] = static_cast<std::uint32_t>(r);
  c.r_[hi] = static_cast<std::uint32_t>(r >> 32);
}

void arm_swp(C& c, std::uint32_t op) {
  const unsigned rn = (op >> 16) & 0xF, rd = (op >> 12) & 0xF, rm = op & 0xF;
  // Both registers are read before the load result is stored, so a swap with Rd equal to Rm or Rn
  // still writes the old source to the old address.
  const std::uint32_t addr = c.r_[rn], src = c.r_[rm];
  std::uint32_t v;
  if (op & (1u << 22)) {
    v = c.read(addr, 1, false);
    c.write(addr, src & 0xFF, 1, false);
  } else {
    // The loaded word is rotated as an LDR would rotate it, while the store puts the source into
    // the aligned word unrotated.
    v = ror(c.read(addr & ~3u, 4, false), 8 * (addr & 3));
    c.write(addr & ~3u, src, 4, false);
  }
  c.cycles_ += 1;
  if (rd == 15)
    c.write_pc(v & ~3u);
  else
    c.r_[rd] = v;
}

void arm_mrs(C& c, std::uint32_t op) { c.r_[(op >> 12) & 0xF] = (op & (1u << 22)) ? c.spsr() : c.cpsr_; }

void msr(C& c, std::uint32_t op, std::uint32_t v) {
  // Bits 16 to 19 of the instruction each enable one byte of the status register, from the lowest
  // to the highest. The mask then merges old and new: bits outside it keep their old value.
  std::uint32_t mask = 0;
  if (op & (1u << 16)) mask |= 0x000000FFu;
  if (op & (1u << 17)) mask |= 0x0000FF00u;
  if (op & (1u << 18)) mask |= 0x00FF0000u;
  if (op & (1u << 19)) mask |= 0xFF000000u;
  // Writes to SPSR stop here, so the limits on the flag byte, on User mode and on T apply only to
  // CPSR.
  if (op & (1u << 22)) {
    c.set_spsr((c.spsr() & ~mask) | (v & mask));
    return;
  }
  const bool user = (c.cpsr_ & 0x1F) == mode::USR;
  // Only the flags exist in the top byte; User mode cannot change the control bits.
  mask &= user ? 0xF0000000u : 0xF00000FFu;
  mask &= ~mode::kT;  // MSR does not change the state
  // In User mode with CPSR 0x10, writing 0x600000D3 to the control and flag bytes leaves a mask of
  // 0xF0000000. The result is 0x60000010: the flags change while mode and interrupt bits stay.
  c.set_cpsr((c.cpsr_ & ~mask) | (v & mask));
}

void arm_msr_reg(C& c, std::uint32_t op) { msr(c, op, c.r_[op & 0xF]); }
void arm_msr_imm(C& c, std::uint32_t op) { msr(c, op, ror(op & 0xFF, (op >> 7) & 0x1E)); }

void arm_bx(C& c, std::uint32_t op) {
  const std::uint32_t v = c.r_[op & 0xF];
  // Bit 0 of the target picks the state and is not part of the address. ARM targets lose bit 1
  // too, since ARM instructions are word-aligned.
  if (v & 1) {
    c.cpsr_ |= mode::kT;
    c.write_pc(v & ~1u);
  } else {
    c.cpsr_ &= ~mode::kT;
    c.write_pc(v & ~3u);
  }
}

void arm_b(C& c, std::uint32_t op) {
  // Shifting left by 8 puts the sign of the 24-bit field into bit 31; the arithmetic shift back by
  // 6 extends it and multiplies by 4. For 0xEAFFFFFE this gives -8, which with the 8 added for the
  // pipeline branches to the instruction itself.
  const auto offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(op << 8) >> 6);
  if (op & (1u << 24)) c.r_[14] = c.insn_pc() + 4;
  c.write_pc(c.insn_pc() + 8 + offset);
}

void arm_swi(C& c, std::uint32_t) { c.swi(); }
void arm_undefined(C& c, std::uint32_t) { c.undefined(); }
void arm_never(C&, std::uint32_t) {}

// LDR/STR/LDRB/STRB; `reg`: the offset is a shifted register.
template <bool reg>
void arm_single(C& c, std::uint32_t op) {
  const unsigned rn = (op >> 16) & 0xF, rd = (op >> 12) & 0xF;
  std::uint32_t offset;
  if constexpr (reg) {
    bool carry = carry_in(c);
    offset = shift_imm(c.r_[op & 0xF], (op >> 5) & 3, (op >> 7) & 0x1F, carry);
  } else {
    offset = op & 0xFFF;
  }
  const bool pre = op & (1u << 24), up = op & (1u << 23), byte = op & (1u << 22), wb = op & (1u << 21),
             load = op & (1u << 20);
  const std::uint32_t base = c.r_[rn];
  // The moved address is worked out in both modes: pre-indexing accesses it, post-indexing
  // accesses the old base and uses it only for write-back. Post-indexing therefore always writes
  // back, whatever the W bit says.
  const std::uint32_t moved = up ? base + offset : base - offset;
  const std::uint32_t addr = pre ? moved : base;
  const bool write_back = !pre || wb;
  if (load) {
    std::uint32_t v = byte ? c.read(addr, 1, false) : ror(c.read(addr & ~3u, 4, false), 8 * (addr & 3));
    c.cycles_ += 1;
    // The base goes first so that, when Rd and Rn are the same register, the loaded value is the
    // one that stays.
    if (write_back && rn != 15) c.r_[rn] = moved;
    if (rd == 15)
      c.write_pc(v & ~3u);
    else
      c.r_[rd] = v;
  } else {
    // The value is taken before write-back, so storing the base register stores its old content.
    // PC needs its own case because r_[15] is only 8 ahead of the instruction during a handler,
    // not 12.
    const std::uint32_t v = rd == 15 ? c.insn_pc() + 12 : c.r_[rd];
    if (byte)
      c.write(addr, v & 0xFF, 1, false);
    else
      c.write(addr & ~3u, v, 4, false);
    if (write_back && rn != 15) c.r_[rn] = moved;
  }
}

// LDRH/STRH/LDRSB/LDRSH.
void arm_half(C& c, std::uint32_t op) {
  const unsigned rn = (op >> 16) & 0xF, rd = (op >> 12) & 0xF, sh = (op >> 5) & 3;
  // The 8-bit immediate is split into two nibbles, bits 11-8 and 3-0: with 1 and 4 in them the
  // offset is 0x14. Without bit 22 the low nibble names an offset register instead.
  const std::uint32_t offset = (op & (1u << 22)) ? (((op >> 4) & 0xF0) | (op & 0xF)) : c.r_[op & 0xF];
  const bool pre = op & (1u << 24), up = op & (1u << 23), wb = op & (1u << 21), load = op & (1u << 20);
  const std::uint32_t base = c.r_[rn];
  const std::uint32_t moved = up ? base + offset : base - offset;
  const std::uint32_t addr = pre ? moved : base;
  const bool write_back = !pre || wb;
  if (load) {
    std::uint32_t v;
    if (sh == 1) {
      v = c.read(addr & ~1u, 2, false);
      if (addr & 1) v = ror(v, 8);
    } else if (sh == 2 || (addr & 1)) {  // LDRSB; LDRSH of an odd address reads the byte
      v = sign_extend8(c.read(addr, 1, false));
    } else {
      // The cast to int16_t makes the widening sign-extend: 0x8000 becomes 0xFFFF8000. Only even
      // addresses reach this line.
      v = static_cast<std::uint32_t>(static_cast<std::int16_t>(c.read(addr, 2, false)));
    }
    c.cycles_ += 1;
    if (write_back && rn != 15) c.r_[rn] = moved;
    if (rd == 15)
      c.write_pc(v & ~3u);
    else
      c.r_[rd] = v;
  } else {
    const std::uint32_t v = rd == 15 ? c.insn_pc() + 12 : c.r_[rd];
    c.write(addr & ~1u, v & 0xFFFF, 2, false);
    if (write_back && rn != 15) c.r_[rn] = moved;
  }
}

void arm_block(C& c, std::uint32_t op) {
  const unsigned rn = (op >> 16) & 0xF;
  std::uint32_t list = op & 0xFFFF;
  const bool pre = op & (1u << 24), up = op & (1u << 23), s = op & (1u << 22), wb = op & (1u << 21),
             load = op & (1u << 20);
  std::uint32_t span = 4 * static_cast<unsigned>(std::popcount(list));
  if (list == 0) {  // the ARM7TDMI transfers PC and moves the base by 64 bytes
    list = 1u << 15;
    span = 0x40;
  }
  const std::uint32_t base = c.r_[rn];
  // Registers are transferred lowest first at rising addresses in all four modes, so only the
  // lowest address is needed. With base 0x1000 and four registers, increment-after starts at
  // 0x1000, increment-before at 0x1004, decrement-after at 0xFF4 and decrement-before at 0xFF0.
  // The extra 4 applies exactly when pre and up agree.
  std::uint32_t addr = up ? base : base - span;
  if (pre == up) addr += 4;
  addr &= ~3u;
  const std::uint32_t new_base = up ? base + span : base - span;
  // The S bit has two meanings. It selects the User registers, except in a load that includes PC,
  // where it asks for SPSR to be copied to CPSR and the registers are the current mode's.
  const bool user_bank = s && !(load && (list & (1u << 15)));
  bool seq = false;
  if (load) {
    // All words are read before a register changes. Only the entries named in the list are filled,
    // so the later loops must test the same list before using one.
    std::uint32_t values[16];
    for (unsigned r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      values[r] = c.read(addr, 4, seq);
      seq = true;
      addr += 4;
    }
    c.cycles_ += 1;
    // The new base is stored before the loaded registers are, so a loaded base overwrites it.
    if (wb && rn != 15) c.r_[rn] = new_base;
    for (unsigned r = 0; r < 15; ++r) {
      if (!(list & (1u << r))) continue;
      if (user_bank)
        c.set_user_reg(static_cast<int>(r), values[r]);
      else
        c.r_[r] = values[r];
    }
    if (list & (1u << 15)) {
      // Registers of the list belong to the mode that executes the LDM, so the mode changes only
      // after they are stored. PC comes last, because its alignment depends on the T bit just
      // restored.
      if (s) c.set_cpsr(c.spsr());
      c.write_pc(values[15] & ((c.cpsr_ & mode::kT) ? ~1u : ~3u));
    }
  } else {
    const unsigned first = static_cast<unsigned>(std::countr_zero(list));
    for (unsigned r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      std::uint32_t v;
      if (r == 15)
        v = c.insn_pc() + 12;
      else if (user_bank)
        v = c.user_reg(static_cast<int>(r));
      else
        v = c.r_[r];
      c.write(addr, v, 4, seq);
      // The base is written back after the first transfer.
      if (r == first && wb && rn != 15) c.r_[rn] = new_base;
      seq = true;
      addr += 4;
    }
  }
}

// ---------------------------------------------------------------- Thumb

void th_shift(C& c, std::uint32_t op) {
  const unsigned rd = op & 7, rs = (op >> 3) & 7, amount = (op >> 6) & 0x1F, type = (op >> 11) & 3;
  // The current C goes in because LSL #0 must hand it back unchanged. Decoding sends only shift
  // types 0 to 2 here; the fourth pattern is add and subtract.
  bool carry = carry_in(c);
  const std::uint32_t r = shift_imm(c.r_[rs], type, amount, carry);
  c.r_[rd] = r;
  set_nzc(c, r, carry);
}

void th_addsub(C& c, std::uint32_t op) {
  const unsigned rd = op & 7, rs = (op >> 3) & 7, rn = (op >> 6) & 7;
  // Bit 10 turns the register number itself into a 3-bit immediate, 0 to 7.
  const std::uint32_t b = (op & (1u << 10)) ? rn : c.r_[rn];
  c.r_[rd] = (op & (1u << 9)) ? sub_flags(c, c.r_[rs], b, 1, true) : add_flags(c, c.r_[rs], b, 0, true);
}

void th_imm(C& c, std::uint32_t op) {
  const unsigned rd = (op >> 8) & 7;
  const std::uint32_t imm = op & 0xFF;
  switch ((op >> 11) & 3) {
    case 0:
      c.r_[rd] = imm;
      set_nz(c, imm);
      break;
    case 1: sub_flags(c, c.r_[rd], imm, 1, true); break;
    case 2: c.r_[rd] = add_flags(c, c.r_[rd], imm, 0, true); break;
    default: c.r_[rd] = sub_flags(c, c.r_[rd], imm, 1, true); break;
  }
}

void th_alu(C& c, std::uint32_t op) {
  const unsigned rd = op & 7, rs = (op >> 3) & 7;
  // Both operands are copied first, since several cases write Rd before the flags or cycles are
  // worked out from the old values.
  const std::uint32_t a = c.r_[rd], b = c.r_[rs];
  const std::uint32_t cin = carry_in(c) ? 1 : 0;
  bool carry = carry_in(c);
  switch ((op >> 6) & 0xF) {
    case 0x0:
      c.r_[rd] = a & b;
      set_nz(c, a & b);
      break;
    case 0x1:
      c.r_[rd] = a ^ b;
      set_nz(c, a ^ b);
      break;
    case 0x2:
      c.r_[rd] = shift_reg(a, 0, b & 0xFF, carry);
      set_nzc(c, c.r_[rd], carry);
      // A shift by a register takes one internal cycle. decode_thumb_op leaves it out of the fixed
      // cost because it gives one handler to all sixteen operations.
      c.cycles_ += 1;
      break;
    case 0x3:
      c.r_[rd] = shift_reg(a, 1, b & 0xFF, carry);
      set_nzc(c, c.r_[rd], carry);
      c.cycles_ += 1;
      break;
    case 0x4:
      c.r_[rd] = shift_reg(a, 2, b & 0xFF, carry);
      set_nzc(c, c.r_[rd], carry);
      c.cycles_ += 1;
      break;
    case 0x5: c.r_[rd] = add_flags(c, a, b, cin, true); break;
    case 0x6: c.r_[rd] = sub_flags(c, a, b, cin, true); break;
    case 0x7:
      c.r_[rd] = shift_reg(a, 3, b & 0xFF, carry);
      set_nzc(c, c.r_[rd], carry);
      c.cycles_ += 1;
      break;
    case 0x8: set_nz(c, a & b); break;
    // Negation is 0 - b, so C is set only for b = 0, where no borrow occurs. V is set only for
    // 0x80000000, which is its own negative.
    case 0x9: c.r_[rd] = sub_flags(c, 0, b, 1, true); break;
    case 0xA: sub_flags(c, a, b, 1, true); break;
    case 0xB: add_flags(c, a, b, 0, true); break;
    case 0xC:
      c.r_[rd] = a | b;
      set_nz(c, a | b);
      break;
    case 0xD:
      c.r_[rd] = a * b;
      set_nz(c, c.r_[rd]);
      // The multiplier whose top bytes decide the timing is the old Rd. It must come from the copy
      // a, since c.r_[rd] already holds the product.
      c.cycles_ += mul_cycles(a, true);
      break;
    case 0xE:
      c.r_[rd] = a & ~b;
      set_nz(c, a & ~b);
      break;
    default:
      c.r_[rd] = ~b;
      set_nz(c, ~b);
      break;
  }
}

void th_hi(C& c, std::uint32_t op) {
  // Bit 7 of the instruction supplies the high bit of Rd, and the Rs field is already four bits
  // wide. 0x4687 has a low field of 7 with bit 7 set, so Rd is 15 and Rs is 0: a move of r0 to PC.
  // In this group only the compare changes flags.
  const unsigned rd = (op & 7) | ((op >> 4) & 8), rs = ((op >> 3) & 0xF);
  const std::uint32_t b = c.r_[rs];
  switch ((op >> 8) & 3) {
    case 0:
      if (rd == 15)
        c.write_pc((c.r_[15] + b) & ~1u);
      else
        c.r_[rd] += b;
      break;
    case 1: sub_flags(c, c.r_[rd], b, 1, true); break;
    case 2:
      if (rd == 15)
        c.write_pc(b & ~1u);
      else
        c.r_[rd] = b;
      break;
    default:  // BX
      // The processor is already in Thumb state, so an odd target needs no change of T; only an
      // even one clears it.
      if (b & 1) {
        c.write_pc(b & ~1u);
      } else {
        c.cpsr_ &= ~mode::kT;
        c.write_pc(b & ~3u);
      }
      break;
  }
}

void th_ldr_pc(C& c, std::uint32_t op) {
  // PC may be only halfword-aligned in Thumb, so it is rounded down first. At 0x1002 it reads as
  // 0x1006, becomes 0x1004, and an immediate of 1 then loads from 0x1008.
  const std::uint32_t addr = (c.r_[15] & ~3u) + ((op & 0xFF) << 2);
  c.r_[(op >> 8) & 7] = c.read(addr, 4, false);
  c.cycles_ += 1;
}

// The addressed byte ends up in bits 7-0. With 0x44332211 stored at 0x1000, a load from 0x1001
// gives 0x11443322.
inline std::uint32_t load_word(C& c, std::uint32_t addr) {
  return ror(c.read(addr & ~3u, 4, false), 8 * (addr & 3));
}

void th_ls_reg(C& c, std::uint32_t op) {
  const unsigned rd = op & 7;
  const std::uint32_t addr = c.r_[(op >> 3) & 7] + c.r_[(op >> 6) & 7];
  switch ((op >> 10) & 3) {
    case 0: c.write(addr & ~3u, c.r_[rd], 4, false); break;
    case 1: c.write(addr, c.r_[rd] & 0xFF, 1, false); break;
    case 2:
      c.r_[rd] = load_word(c, addr);
      c.cycles_ += 1;
      break;
    default:
      c.r_[rd] = c.read(addr, 1, false);
      c.cycles_ += 1;
      break;
  }
}

void th_ls_half(C& c, std::uint32_t op) {
  const unsigned rd = op & 7;
  const std::uint32_t addr = c.r_[(op >> 3) & 7] + c.r_[(op >> 6) & 7];
  switch ((op >> 10) & 3) {
    // The store returns at once, so that it misses the internal cycle added for loads after the
    // switch.
    case 0: c.write(addr & ~1u, c.r_[rd] & 0xFFFF, 2, false); return;
    case 1: c.r_[rd] = sign_extend8(c.read(addr, 1, false)); break;
    case 2: {
      std::uint32_t v = c.read(addr & ~1u, 2, false);
      c.r_[rd] = (addr & 1) ? ror(v, 8) : v;
      break;
    }
    default:
      c.r_[rd] = (addr & 1) ? sign_extend8(c.read(addr, 1, false))
                            : static_cast<std::uint32_t>(static_cast<std::int16_t>(c.read(addr, 2, false)));
      break;
  }
  c.cycles_ += 1;
}

void th_ls_imm(C& c, std::uint32_t op) {
  const unsigned rd = op & 7, off = (op >> 6) & 0x1F;
  const std::uint32_t base = c.r_[(op >> 3) & 7];
  const bool byte = op & (1u << 12), load = op & (1u << 11);
  // The 5-bit offset counts units of the access size, so it reaches 31 bytes for byte accesses and
  // 124 bytes for words.
  const std::uint32_t addr = base + (byte ? off : off << 2);
  if (load) {
    c.r_[rd] = byte ? c.read(addr, 1, false) : load_word(c, addr);
    c.cycles_ += 1;
  } else if (byte) {
    c.write(addr, c.r_[rd] & 0xFF, 1, false);
  } else {
    c.write(addr & ~3u, c.r_[rd], 4, false);
  }
}

void th_ls_h_imm(C& c, std::uint32_t op) {
  const unsigned rd = op & 7;
  const std::uint32_t addr = c.r_[(op >> 3) & 7] + (((op >> 6) & 0x1F) << 1);
  if (op & (1u << 11)) {
    std::uint32_t v = c.read(addr & ~1u, 2, false);
    c.r_[rd] = (addr & 1) ? ror(v, 8) : v;
    c.cycles_ += 1;
  } else {
    c.write(addr & ~1u, c.r_[rd] & 0xFFFF, 2, false);
  }
}

void th_ls_sp(C& c, std::uint32_t op) {
  const unsigned rd = (op >> 8) & 7;
  const std::uint32_t addr = c.r_[13] + ((op & 0xFF) << 2);
  if (op & (1u << 11)) {
    c.r_[rd] = load_word(c, addr);
    c.cycles_ += 1;
  } else {
    c.write(addr & ~3u, c.r_[rd], 4, false);
  }
}

void th_addr(C& c, std::uint32_t op) {
  const std::uint32_t base = (op & (1u << 11)) ? c.r_[13] : (c.r_[15] & ~3u);
  c.r_[(op >> 8) & 7] = base + ((op & 0xFF) << 2);
}

void th_sp(C& c, std::uint32_t op) {
  // The 7-bit field counts words and bit 7 is the direction, so 0xB082 lowers SP by 8. The flags
  // are not touched.
  const std::uint32_t off = (op & 0x7F) << 2;
  c.r_[13] = (op & 0x80) ? c.r_[13] - off : c.r_[13] + off;
}

void th_push_pop(C& c, std::uint32_t op) {
  const bool load = op & (1u << 11), extra = op & (1u << 8);
  std::uint32_t list = op & 0xFF;
  // The extra bit names a different register for each direction: LR is pushed and PC is popped, so
  // that a return address saved by one is consumed by the other.
  if (extra) list |= load ? (1u << 15) : (1u << 14);
  unsigned n = static_cast<unsigned>(std::popcount(list));
  std::uint32_t span = 4 * n;
  if (list == 0) {  // as LDM/STM: PC, and SP moved by 64 bytes
    list = 1u << 15;
    span = 0x40;
  }
  bool seq = false;
  if (load) {
    std::uint32_t addr = c.r_[13] & ~3u;
    for (unsigned r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      const std::uint32_t v = c.read(addr, 4, seq);
      seq = true;
      addr += 4;
      if (r == 15)
        c.write_pc(v & ~1u);
      else
        c.r_[r] = v;
    }
    c.r_[13] += span;
    c.cycles_ += 1;
  } else {
    // A push is a decrement-before store: the lowest register goes to the new SP. With SP at
    // 0x2000, pushing r4 and LR puts r4 at 0x1FF8 and LR at 0x1FFC, and SP ends at 0x1FF8.
    const std::uint32_t start = c.r_[13] - span;
    std::uint32_t addr = start & ~3u;
    for (unsigned r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      // PC gets here only through the empty list, and is stored as the instruction's address + 6,
      // one halfword beyond what r_[15] reads in Thumb state.
      const std::uint32_t v = r == 15 ? c.insn_pc() + 6 : c.r_[r];
      c.write(addr, v, 4, seq);
      seq = true;
      addr += 4;
    }
    c.r_[13] = start;
  }
}

void th_multiple(C& c, std::uint32_t op) {
  const unsigned rb = (op >> 8) & 7;
  const bool load = op & (1u << 11);
  std::uint32_t list = op & 0xFF;
  std::uint32_t span = 4 * static_cast<unsigned>(std::popcount(list));
  if (list == 0) {
    list = 1u << 15;
    span = 0x40;
  }
  std::uint32_t addr = c.r_[rb] & ~3u;
  const std::uint32_t new_base = c.r_[rb] + span;
  bool seq = false;
  if (load) {
    c.r_[rb] = new_base;  // a loaded base wins
    for (unsigned r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      const std::uint32_t v = c.read(addr, 4, seq);
      seq = true;
      addr += 4;
      if (r == 15)
        c.write_pc(v & ~1u);
      else
        c.r_[r] = v;
    }
    c.cycles_ += 1;
  } else {
    const unsigned first = static_cast<unsigned>(std::countr_zero(list));
    for (unsigned r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      const std::uint32_t v = r == 15 ? c.insn_pc() + 6 : c.r_[r];
      c.write(addr, v, 4, seq);
      // As in arm_block, a base that is the lowest register in the list is stored with its
      // original value and a later one with the new value.
      if (r == first) c.r_[rb] = new_base;
      seq = true;
      addr += 4;
    }
  }
}

void th_bcond(C& c, std::uint32_t op) {
  const unsigned cond = (op >> 8) & 0xF;
  if (!condition_passes(cond, c.cpsr_)) return;
  // The 8-bit field is sign-extended and doubled by shifting up 24 and back 23. An offset byte of
  // 0xFE gives -4, which cancels the 4 that PC reads ahead: a branch to itself.
  const auto off = static_cast<std::uint32_t>(static_cast<std::int32_t>(op << 24) >> 23);
  c.write_pc(c.r_[15] + off);
}

void th_b(C& c, std::uint32_t op) {
  const auto off = static_cast<std::uint32_t>(static_cast<std::int32_t>(op << 21) >> 20);
  c.write_pc(c.r_[15] + off);
}

void th_bl_hi(C& c, std::uint32_t op) {
  // The first half of a long branch with link only parks PC plus the upper offset, sign-extended
  // and multiplied by 4096, in LR. The second half picks it up there, so LR carries the state
  // between two separate instructions.
  const auto off = static_cast<std::uint32_t>(static_cast<std::int32_t>(op << 21) >> 9);
  c.r_[14] = c.r_[15] + off;
}

void th_bl_lo(C& c, std::uint32_t op) {
  // The return address is taken before LR is overwritten, and bit 0 marks it as Thumb for a later
  // BX. With the pair at 0x1000, an upper field of 0 and a lower one of 0x10, LR is first 0x1004,
  // the target 0x1024 and the final LR 0x1005.
  const std::uint32_t next = c.insn_pc() + 2;
  const std::uint32_t target = c.r_[14] + ((op & 0x7FF) << 1);
  c.r_[14] = next | 1;
  c.write_pc(target & ~1u);
}

void th_swi(C& c, std::uint32_t) { c.swi(); }
void th_undefined(C& c, std::uint32_t) { c.undefined(); }

}  // namespace

// Decodes an ARM instruction: its handler, its internal cycles, whether its
// fetch is non-sequential, whether it may end a block and whether it
// accesses memory.
void Arm7tdmi::decode_arm(Insn& d, std::uint32_t op, std::uint32_t) {
  decode_arm_op(d, op);
  cost_of(d);
}

// Its cycles known at decode: the fetch from this page and the internal ones.
void Arm7tdmi::cost_of(Insn& d) const {
  // The sum is capped at 255 because the field has 8 bits. Cycles that depend on operands, such as
  // those of the multiplier, are added by the handlers while they run.
  d.cost = static_cast<std::uint8_t>(std::min(255u, (d.fetch_n ? fetch_n_ : fetch_s_) + d.internal));
}

void Arm7tdmi::decode_arm_op(Insn& d, std::uint32_t op) {
  // Assigning a fresh Insn resets the fields left over from an earlier decode, so each case below
  // sets only what differs from the defaults.
  d = Insn{nullptr, op};
  const arm::Insn i{op};
  const unsigned rd = i.rd();
  switch (arm::classify(op)) {
    case arm::Class::kNever: d.fn = arm_never; return;
    case arm::Class::kMultiply:
      d.fn = arm_mul;
      // In a multiply the destination is in the bits that data processing uses for Rn, so i.rn()
      // == 15 is the case that writes PC.
      d.ends_block = rd == 15 || i.rn() == 15;
      return;
    case arm::Class::kMultiplyLong: d.fn = arm_mull; return;
    case arm::Class::kSwap:
      d.fn = arm_swp;
      d.mem = 1;
      d.ends_block = rd == 15;
      return;
    case arm::Class::kHalfword:
      d.fn = arm_half;
      d.mem = 1;
      // After a store the next fetch is non-sequential, which makes an STR two N cycles: this
      // fetch and the write. A load fetches sequentially and spends an internal cycle instead,
      // added in its handler.
      d.fetch_n = !i.load();
      d.ends_block = i.load() && rd == 15;
      return;
    case arm::Class::kMrs: d.fn = arm_mrs; return;
    case arm::Class::kMsr:
      d.fn = i.imm_operand() ? arm_msr_imm : arm_msr_reg;
      d.ends_block = 1;
      return;
    case arm::Class::kBx:
      d.fn = arm_bx;
      d.ends_block = 1;
      return;
    case arm::Class::kDataProcessing:
      if (i.imm_operand()) {
        d.fn = kDpImm[dp_index(op)];
      } else if (i.shift_by_reg()) {
        d.fn = kDpShiftReg[dp_index(op)];
        d.internal = 1;
      } else {
        d.fn = kDpShiftImm[dp_index(op)];
      }
      d.ends_block = rd == 15;
      return;
    case arm::Class::kTransfer:
      d.fn = i.reg_offset() ? arm_single<true> : arm_single<false>;
      d.mem = 1;
      d.fetch_n = !i.load();
      d.ends_block = i.load() && rd == 15;
      return;
    case arm::Class::kBlock:
      d.fn = arm_block;
      d.mem = 1;
      d.fetch_n = !i.load();
      // A block must end wherever PC may be written, since the loop looks for a new PC only after
      // a block's last op. The empty list counts because it transfers PC, and the ^ forms because
      // they can reach CPSR or another mode's registers.
      d.ends_block = (i.load() && (op & 0x8000)) || i.list() == 0 || i.psr_bit();
      return;
    case arm::Class::kBranch:
      d.fn = arm_b;
      d.ends_block = 1;
      return;
    case arm::Class::kSwi:
      d.fn = arm_swi;
      d.ends_block = 1;
      return;
    case arm::Class::kCoprocessor:  // no coprocessor
    case arm::Class::kUndefined:
      d.fn = arm_undefined;
      d.ends_block = 1;
      return;
  }
}

void Arm7tdmi::decode_thumb(Insn& d, std::uint32_t op, std::uint32_t) {
  decode_thumb_op(d, op);
  cost_of(d);
}

void Arm7tdmi::decode_thumb_op(Insn& d, std::uint32_t op) {
  d = Insn{nullptr, op};
  switch (op >> 11) {
    case 0x00:
    case 0x01:
    case 0x02: d.fn = th_shift; return;
    case 0x03: d.fn = th_addsub; return;
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: d.fn = th_imm; return;
    case 0x08:
      // The ALU group is 0x4000 to 0x43FF. The rest of this range works on high registers and ends
      // a block for BX, or when Rd is PC in anything but a compare, which writes no register.
      if ((op & 0xFC00) == 0x4000) {
        d.fn = th_alu;
      } else {
        d.fn = th_hi;
        const unsigned rd = (op & 7) | ((op >> 4) & 8);
        d.ends_block = ((op >> 8) & 3) == 3 || (rd == 15 && ((op >> 8) & 3) != 1);
      }
      return;
    case 0x09:
      d.fn = th_ldr_pc;
      d.mem = 1;
      return;
    case 0x0A:
    case 0x0B: {
      const bool half = op & (1u << 9);
      d.fn = half ? th_ls_half : th_ls_reg;
      d.mem = 1;
      d.fetch_n = half ? ((op >> 10) & 3) == 0 : ((op >> 10) & 3) < 2;
      return;
    }
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
      d.fn = th_ls_imm;
      d.mem = 1;
      d.fetch_n = !(op & (1u << 11));
      return;
    case 0x10:
    case 0x11:
      d.fn = th_ls_h_imm;
      d.mem = 1;
      d.fetch_n = !(op & (1u << 11));
      return;
    case 0x12:
    case 0x13:
      d.fn = th_ls_sp;
      d.mem = 1;
      d.fetch_n = !(op & (1u << 11));
      return;
    case 0x14:
    case 0x15: d.fn = th_addr; return;
    case 0x16:
    case 0x17:
      if ((op & 0xFF00) == 0xB000) {
        d.fn = th_sp;
      } else if ((op & 0xF600) == 0xB400) {
        d.fn = th_push_pop;
        d.mem = 1;
        d.fetch_n = !(op & (1u << 11));
        // A push normally lets the block go on. Only a pop that includes PC, or an empty list in
        // either direction, ends it.
        d.ends_block = (op & 0x0900) == 0x0900 || (op & 0x1FF) == 0;
      } else {
        d.fn = th_undefined;
        d.ends_block = 1;
      }
      return;
    case 0x18:
    case 0x19:
      d.fn = th_multiple;
      d.mem = 1;
      d.fetch_n = !(op & (1u << 11));
      d.ends_block = (op & 0xFF) == 0;
      return;
    case 0x1A:
    case 0x1B: {
      const unsigned cond = (op >> 8) & 0xF;
      // Two condition values are not branches: 0xF is the software interrupt and 0xE is undefined,
      // so th_bcond sees neither.
      d.fn = cond == 0xF ? th_swi : cond == 0xE ? th_undefined : th_bcond;
      d.ends_block = 1;
      return;
    }
    case 0x1C:
      d.fn = th_b;
      d.ends_block = 1;
      return;
    case 0x1D:
      d.fn = th_undefined;
      d.ends_block = 1;
      return;  // BLX suffix: ARMv5
    case 0x1E: d.fn = th_bl_hi; return;
    default:
      d.fn = th_bl_lo;
      d.ends_block = 1;
      return;
  }
}

}  // namespace s3cev40

// ---------------------------------------------------------------- the fast loop

namespace s3cev40 {

namespace {

// Codes of the ops the loop runs itself.
enum Code : std::uint8_t {
  // The op runs through its `fn` handler. It is also the fallback that predecode_always leaves in
  // place for a form the loop does not handle.
  kCall,
  // Rd = Rn op imm; imm only for MOV/MVN
  kMovImm,
  kMvnImm,
  kAddImm,
  kSubImm,
  kRsbImm,
  kAndImm,
  kOrrImm,
  kEorImm,
  kBicImm,
  // flags from Rn op imm (TST/TEQ: C from the immediate when rotated, `shift` = 1)
  kCmpImm,
  kCmnImm,
  kTstImm,
  kTeqImm,
  kSubsImm,
  kAddsImm,
  // Rd = Rn op (Rm shifted by an immediate), no flags
  kMovReg,
  kMvnReg,
  kAddReg,
  kSubReg,
  kRsbReg,
  kAndReg,
  kOrrReg,
  kEorReg,
  kBicReg,
  // flags from Rn op Rm (no shift)
  kCmpReg,
  kCmnReg,
  kTstReg,
  kTeqReg,
  // word and byte loads and stores, [Rn, #imm] or [Rn], #imm
  kLdr,
  kStr,
  kLdrb,
  kStrb,
  kLdrPost,
  kStrPost,
  kLdrbPost,
  kStrbPost,
  // [Rn, +/-Rm, shift #n]
  kLdrReg,
  kStrReg,
  kLdrbReg,
  kStrbReg,
  // [Rn, #imm]! ; [pc, #imm] (the address known at decode, in imm)
  kLdrPre,
  kStrPre,
  kLdrbPre,
  kStrbPre,
  kLdrLit,
  // Rd = Rn op (Rm shifted by Rs), no flags; `shift` = type << 5 | Rs
  kMovRR,
  kMvnRR,
  kAddRR,
  kSubRR,
  kRsbRR,
  kAndRR,
  kOrrRR,
  kEorRR,
  kBicRR,
  kB,
  kBl,
  kBx,
  // LDM/STM without ^, a base not in the list when written back; imm: the list
  kLdm,
  kStm,
  // conditional: a data-processing op run always and kept or not
  // (Op::kSelect), any other op through `fn`
  kSelect,
  kCondCall,
  // added to the code of a conditional op the loop runs itself
  kCondBase = 128,
};

[[gnu::always_inline]] inline std::uint32_t shift_no_carry(std::uint32_t v, unsigned shift) {
  // The byte packs the type in bits 6-5 and the amount in bits 4-0. An amount of 0 here always
  // means no shift; predecode_always keeps the encodings where 0 means 32 or RRX out of this path.
  const unsigned amount = shift & 31;
  switch (shift >> 5) {
    case 0: return v << amount;
    case 1: return v >> amount;
    case 2: return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
    default: return ror(v, amount);
  }
}

}  // namespace

// A shift by a register's bottom byte, without the carry.
[[gnu::always_inline]] inline std::uint32_t shift_by_reg(std::uint32_t v, unsigned type, unsigned amount) {
  bool unused = false;
  return shift_reg(v, type, amount, unused);
}

void Arm7tdmi::predecode(Op& o, std::uint32_t pc, bool ends_block) {
  const arm::Insn i{o.word};
  const unsigned cond = i.cond();
  // A selected op runs unconditionally and is undone if the condition fails, which is possible
  // only when its whole effect is Rd and CPSR. A write to PC could not be taken back that way, so
  // Rd = 15 and ops that end a block are excluded.
  const bool select =
      cond != 0xF && arm::classify(o.word) == arm::Class::kDataProcessing && i.rd() != 15 && !ends_block;
  o.kind = cond == 0xE ? Op::kAlways : select ? Op::kSelect : Op::kConditional;
  // The unconditional code is worked out first and then adapted. kSelect discards it and uses the
  // handler; another conditional op keeps it with kCondBase added, which works as long as the
  // plain codes stay below 128.
  predecode_always(o, pc);
  if (o.kind == Op::kSelect)
    o.code = kSelect;
  else if (o.kind == Op::kConditional)
    o.code = o.code == kCall ? kCondCall : o.code + kCondBase;
}

void Arm7tdmi::predecode_always(Op& o, std::uint32_t pc) {
  // An early return below leaves this value, so an unsupported form needs nothing more than
  // `return` to reach its handler.
  o.code = kCall;
  const std::uint32_t w = o.word;
  const arm::Insn i{w};
  const unsigned rd = i.rd(), rn = i.rn(), rm = i.rm();
  const unsigned opc = i.opcode();
  const bool s = i.s();
  o.rn = static_cast<std::uint8_t>(rn);
  o.rm = static_cast<std::uint8_t>(rm);
  switch (arm::classify(w)) {
    case arm::Class::kDataProcessing: {
      if (i.imm_operand()) {
        // PC is refused as an operand because the loop does not keep r_[15] current for its own
        // ops; only handlers get it set. The tests may carry 15 in Rd, since they write no
        // register.
        if (rn == 15 || (rd == 15 && !i.is_test())) return;
        o.imm = i.imm_value();
        // Records whether the immediate was rotated, since only then do TST and TEQ take C from
        // its bit 31, the same rule as in arm_dp.
        o.shift = i.rotation() != 0;
        static constexpr std::uint8_t kPlain[16] = {kAndImm, kEorImm, kSubImm, kRsbImm, kAddImm, kCall,
                                                    kCall,   kCall,   kCall,   kCall,   kCall,   kCall,
                                                    kOrrImm, kMovImm, kBicImm, kMvnImm};
        static constexpr std::uint8_t kFlags[16] = {kCall, kCall, kSubsImm, kCall,   kAddsImm, kCall,
                                                    kCall, kCall, kTstImm,  kTeqImm, kCmpImm,  kCmnImm,
                                                    kCall, kCall, kCall,    kCall};
        o.code = s ? kFlags[opc] : kPlain[opc];
        return;
      }
      if (i.shift_by_reg()) {
        const unsigned rs = i.rs();
        if (s || rn == 15 || rm == 15 || rd == 15 || rs == 15 || i.is_test()) return;
        o.shift = static_cast<std::uint8_t>(i.shift_type() << 5 | rs);
        static constexpr std::uint8_t kPlain[16] = {kAndRR, kEorRR, kSubRR, kRsbRR, kAddRR, kCall,
                                                    kCall,  kCall,  kCall,  kCall,  kCall,  kCall,
                                                    kOrrRR, kMovRR, kBicRR, kMvnRR};
        o.code = kPlain[opc];
        return;
      }
      if (rn == 15 || rm == 15 || rd == 15) return;
      const unsigned type = i.shift_type(), amount = i.shift_amount();
      // An amount of 0 with a type other than LSL stands for a shift by 32 or for RRX, which
      // shift_no_carry cannot express.
      if (amount == 0 && type != 0) return;  // #32 forms and RRX
      o.shift = static_cast<std::uint8_t>(type << 5 | amount);
      if (s) {
        if (type != 0 || amount != 0) return;  // the shifter's carry: through the handler
        static constexpr std::uint8_t kFlags[16] = {kCall, kCall, kCall,   kCall,   kCall,   kCall,
                                                    kCall, kCall, kTstReg, kTeqReg, kCmpReg, kCmnReg,
                                                    kCall, kCall, kCall,   kCall};
        o.code = kFlags[opc];
        return;
      }
      static constexpr std::uint8_t kPlain[16] = {kAndReg, kEorReg, kSubReg, kRsbReg, kAddReg, kCall,
                                                  kCall,   kCall,   kCall,   kCall,   kCall,   kCall,
                                                  kOrrReg, kMovReg, kBicReg, kMvnReg};
      o.code = kPlain[opc];
      return;
    }
    case arm::Class::kTransfer: {
      const bool pre = i.pre(), byte = i.byte(), wb = i.writeback(), load = i.load();
      if (rd == 15) return;
      if (!i.reg_offset()) {
        // A downward offset is stored as its two's complement, so the loop can always add. An
        // offset of -4 becomes 0xFFFFFFFC, and the 32-bit addition wraps to base - 4.
        o.imm = i.up() ? i.offset12() : 0u - i.offset12();
        if (rn == 15) {  // a literal: the address is known
          if (pre && !wb && load && !byte) {
            // PC reads 8 ahead of the instruction, and the block is decoded for a known address,
            // so the sum is fixed now. At 0x8000 with offset 0x10 the literal is at 0x8018.
            o.imm = pc + 8 + o.imm;
            o.code = kLdrLit;
          }
          return;
        }
        if (pre && wb) {
          if (rn == rd) return;
          o.code = load ? (byte ? kLdrbPre : kLdrPre) : (byte ? kStrbPre : kStrPre);
          return;
        }
        // Post-indexing with the W bit set is the user-access form, and it goes to the handler, as
        // does a transfer whose data register is also the base.
        if (!pre && (wb || rn == rd)) return;
        if (pre)
          o.code = load ? (byte ? kLdrb : kLdr) : (byte ? kStrb : kStr);
        else
          o.code = load ? (byte ? kLdrbPost : kLdrPost) : (byte ? kStrbPost : kStrPost);
        return;
      }
      // A register offset, pre-indexed, added, no write-back.
      const unsigned type = i.shift_type(), amount = i.shift_amount();
      if (!pre || wb || !i.up() || rn == 15 || rm == 15) return;
      if (amount == 0 && type != 0) return;
      o.shift = static_cast<std::uint8_t>(type << 5 | amount);
      o.code = load ? (byte ? kLdrbReg : kLdrReg) : (byte ? kStrbReg : kStrReg);
      return;
    }
    case arm::Class::kBlock: {
      const std::uint32_t list = i.list();
      // These exclusions let the loop load straight into the registers and write the base back
      // afterwards: with write-back the base is never in the list. The S bit, a PC base and an
      // empty list need the handler's extra rules.
      if (i.psr_bit() || rn == 15 || list == 0 || (i.writeback() && (list & (1u << rn)))) return;
      if (!i.load() && (list & 0x8000)) return;  // a stored PC: through the handler
      o.imm = list;
      o.code = i.load() ? kLdm : kStm;
      return;
    }
    case arm::Class::kBx:
      if (rm != 15) o.code = kBx;
      return;
    case arm::Class::kBranch:
      o.imm = i.target(pc);
      o.code = i.link() ? kBl : kB;
      return;
    default: return;
  }
}

// The common case, kept apart: one state, nothing to stop for at any
// instruction, the cache off. Runs block after block; returns kNone when
// any of that changes (or the page's blocks were dropped).
template <bool THUMB>
Arm7tdmi::Exit Arm7tdmi::fast_loop() {
  constexpr std::uint32_t kStep = THUMB ? 2 : 4, kShift = THUMB ? 1 : 2;
  for (;;) {
    if (cycles_ >= stop_cycles_) return Exit::kLimit;
    std::uint32_t pc = r_[15];
    // The subtraction is unsigned, so one compare covers both ends: a PC below the page wraps to a
    // huge offset. For a base of 0x8000, PC 0x7FFC gives 0xFFFFFFFC and leaves the loop. A size of
    // 0 leaves it for any PC.
    const std::uint32_t off = pc - fetch_base_;
    if (off >= fetch_size_) return Exit::kNone;
    Block* b = fetch_blocks_[off >> kShift].get();
    // A cached block is used only while its version matches the page and its epoch the
    // processor's. Otherwise it is prepared again before anything is run from it.
    if (!b || b->version != fetch_page_->version || b->epoch != epoch_) b = prepare_block(pc, THUMB);
    // Set only when the previous block truly ended, not when a stretch of code was resumed or cut
    // in the middle. The observer is told once per block for each observe_gen_, so a hot block
    // does not call it on each run.
    if (block_start_) {
      insn_pc_ = pc;
      if (block_hooks_) {
        const Exit e = block_checks(pc, THUMB, b->count * kStep, b);
        if (e != Exit::kNone) return e;
      } else {
        block_start_ = false;
        block_ = pc;
        if (observe_first_ && b->told != observe_gen_) {
          b->told = observe_gen_;
          block_observer_(pc, b->count * kStep);
        }
      }
    }
    const Op* op = b->ops.get();
    const Op* const end = op + b->count;
    const Op* const first = op;
    // The block's instructions are counted when it is left; PC is written
    // back then too (no op of the loop reads it; handlers get it set).
    auto count = [&] { instructions_ += static_cast<std::uint64_t>(op - first) + 1; };
    // Whether the run's stop may come inside this block: else no op checks it.
    bool checked = cycles_ + b->worst >= stop_cycles_;
    // Hot ARM blocks run as host code while the run's stop is out of reach.
    bool translated = false;
    if constexpr (!THUMB) {
      Translator* const t = translator_.get();
      if (t && translate_after_ && !checked && !slow_memory_) {
        const std::uint64_t gen = t->generation();
        // A changed generation means that a pointer from before must not be called, so it is
        // dropped and the block has to become hot again.
        if (b->code_gen != gen) {
          b->code = nullptr;
          b->code_gen = gen;
          b->runs = 0;
        }
        // The test is for equality, so translation is requested on the run that reaches the
        // threshold and not on each one after it. If no code results, the block simply stays
        // interpreted.
        if (!b->code && ++b->runs == translate_after_) t->translate(*b, pc);
        if (b->code) {
          // Host code returns the index of the last op it ran. The loop moves there and, through
          // `translated`, goes to the bookkeeping at `done` without running or charging that op
          // again. A return of 3 resumes after the fourth op, and count() then includes the first
          // four.
          const std::uint32_t last = b->code(this);
          if (last == b->count) continue;  // it looped on itself and ended the block
          op += last;
          pc += last * kStep;
          translated = true;
        }
      }
    }
    for (;;) {
      const Op& o = *op;
      // A word or byte load (a word from an unaligned address rotated) and
      // a store, made at the instruction's own PC and bus cycle.
      const auto load = [&](std::uint32_t a, unsigned size) {
        insn_pc_ = pc;
        insn_fetch_ = o.fetch;
        const std::uint32_t v = size == 4 ? ror(read(a & ~3u, 4, false), 8 * (a & 3)) : read(a, 1, false);
        cycles_ += 1;
        return v;
      };
      const auto store = [&](std::uint32_t a, std::uint32_t v, unsigned size) {
        insn_pc_ = pc;
        insn_fetch_ = o.fetch;
        if (size == 4)
          write(a & ~3u, v, 4, false);
        else
          write(a, v & 0xFF, 1, false);
      };
      std::uint32_t* const r = r_;
      unsigned code = o.code;
      if (translated) {
        translated = false;
        goto done;
      }
      if (code >= kCondBase) {
        // A failed condition costs only the sequential fetch, so it skips the op's own cost and
        // goes to the common end.
        if (!condition_passes(o.word >> 28, cpsr_)) {
          cycles_ += fetch_s_;
          goto done;
        }
        code -= kCondBase;
      }
      switch (code) {
        case kMovImm: r[o.rd] = o.imm; break;
        case kMvnImm: r[o.rd] = ~o.imm; break;
        case kAddImm: r[o.rd] = r[o.rn] + o.imm; break;
        case kSubImm: r[o.rd] = r[o.rn] - o.imm; break;
        case kRsbImm: r[o.rd] = o.imm - r[o.rn]; break;
        case kAndImm: r[o.rd] = r[o.rn] & o.imm; break;
        case kOrrImm: r[o.rd] = r[o.rn] | o.imm; break;
        case kEorImm: r[o.rd] = r[o.rn] ^ o.imm; break;
        case kBicImm: r[o.rd] = r[o.rn] & ~o.imm; break;
        case kCmpImm: sub_flags(*this, r[o.rn], o.imm, 1, true); break;
        case kCmnImm: add_flags(*this, r[o.rn], o.imm, 0, true); break;
        case kTstImm: set_nzc(*this, r[o.rn] & o.imm, o.shift ? (o.imm >> 31) : carry_in(*this)); break;
        case kTeqImm: set_nzc(*this, r[o.rn] ^ o.imm, o.shift ? (o.imm >> 31) : carry_in(*this)); break;
        case kSubsImm: r[o.rd] = sub_flags(*this, r[o.rn], o.imm, 1, true); break;
        case kAddsImm: r[o.rd] = add_flags(*this, r[o.rn], o.imm, 0, true); break;
        case kMovReg: r[o.rd] = shift_no_carry(r[o.rm], o.shift); break;
        case kMvnReg: r[o.rd] = ~shift_no_carry(r[o.rm], o.shift); break;
        case kAddReg: r[o.rd] = r[o.rn] + shift_no_carry(r[o.rm], o.shift); break;
        case kSubReg: r[o.rd] = r[o.rn] - shift_no_carry(r[o.rm], o.shift); break;
        case kRsbReg: r[o.rd] = shift_no_carry(r[o.rm], o.shift) - r[o.rn]; break;
        case kAndReg: r[o.rd] = r[o.rn] & shift_no_carry(r[o.rm], o.shift); break;
        case kOrrReg: r[o.rd] = r[o.rn] | shift_no_carry(r[o.rm], o.shift); break;
        case kEorReg: r[o.rd] = r[o.rn] ^ shift_no_carry(r[o.rm], o.shift); break;
        case kBicReg: r[o.rd] = r[o.rn] & ~shift_no_carry(r[o.rm], o.shift); break;
        case kCmpReg: sub_flags(*this, r[o.rn], r[o.rm], 1, true); break;
        case kCmnReg: add_flags(*this, r[o.rn], r[o.rm], 0, true); break;
        // Without a shift the shifter hands C back unchanged, so setting N and Z alone gives the
        // same flags as the handler would.
        case kTstReg: set_nz(*this, r[o.rn] & r[o.rm]); break;
        case kTeqReg: set_nz(*this, r[o.rn] ^ r[o.rm]); break;
        case kLdr: r[o.rd] = load(r[o.rn] + o.imm, 4); break;
        case kLdrb: r[o.rd] = load(r[o.rn] + o.imm, 1); break;
        case kStr: store(r[o.rn] + o.imm, r[o.rd], 4); break;
        case kStrb: store(r[o.rn] + o.imm, r[o.rd], 1); break;
        case kLdrPost:
        case kLdrbPost: {
          // Address and data are both fixed before either register is written. predecode_always
          // sends Rn = Rd to the handler, so the order of the two writes below does not matter.
          const std::uint32_t a = r[o.rn];
          const std::uint32_t v = load(a, code == kLdrPost ? 4 : 1);
          r[o.rn] = a + o.imm;
          r[o.rd] = v;
          break;
        }
        case kStrPost:
        case kStrbPost: {
          const std::uint32_t a = r[o.rn];
          store(a, r[o.rd], code == kStrPost ? 4 : 1);
          r[o.rn] = a + o.imm;
          break;
        }
        case kLdrReg: r[o.rd] = load(r[o.rn] + shift_no_carry(r[o.rm], o.shift), 4); break;
        case kLdrbReg: r[o.rd] = load(r[o.rn] + shift_no_carry(r[o.rm], o.shift), 1); break;
        case kStrReg: store(r[o.rn] + shift_no_carry(r[o.rm], o.shift), r[o.rd], 4); break;
        case kStrbReg: store(r[o.rn] + shift_no_carry(r[o.rm], o.shift), r[o.rd], 1); break;
        case kLdrLit: r[o.rd] = load(o.imm, 4); break;
        case kLdrPre:
        case kLdrbPre: {
          const std::uint32_t a = r[o.rn] + o.imm;
          const std::uint32_t v = load(a, code == kLdrPre ? 4 : 1);
          r[o.rn] = a;
          r[o.rd] = v;
          break;
        }
        case kStrPre:
        case kStrbPre: {
          const std::uint32_t a = r[o.rn] + o.imm;
          store(a, r[o.rd], code == kStrPre ? 4 : 1);
          r[o.rn] = a;
          break;
        }
#define S3_RR(code, expr)                                                                \
  case code: {                                                                           \
    const std::uint32_t m = shift_by_reg(r[o.rm], o.shift >> 5, r[o.shift & 15] & 0xFF); \
    r[o.rd] = (expr);                                                                    \
    break;                                                                               \
  }
          S3_RR(kMovRR, m)
          S3_RR(kMvnRR, ~m)
          S3_RR(kAddRR, r[o.rn] + m)
          S3_RR(kSubRR, r[o.rn] - m)
          S3_RR(kRsbRR, m - r[o.rn])
          S3_RR(kAndRR, r[o.rn] & m)
          S3_RR(kOrrRR, r[o.rn] | m)
          S3_RR(kEorRR, r[o.rn] ^ m)
          S3_RR(kBicRR, r[o.rn] & ~m)
#undef S3_RR
        case kBl:
          r[14] = pc + 4;
          write_pc(o.imm);
          break;
        case kLdm:
        case kStm: {
          const std::uint32_t list = o.imm;
          const std::uint32_t span = 4 * static_cast<std::uint32_t>(std::popcount(list));
          const bool pre = o.word & (1u << 24), up = o.word & (1u << 23);
          const std::uint32_t base = r[o.rn];
          std::uint32_t a = up ? base : base - span;
          if (pre == up) a += 4;
          a &= ~3u;
          insn_pc_ = pc;
          insn_fetch_ = o.fetch;
          bool seq = false;
          if (code == kLdm) {
            std::uint32_t pc_value = 0;
            // `bits &= bits - 1` clears the lowest set bit, so the registers are visited in rising
            // order without testing all sixteen: 0b1010 yields r1, then r3. The loaded PC is held
            // back until the registers and base are done.
            for (std::uint32_t bits = list; bits; bits &= bits - 1) {
              const unsigned n = static_cast<unsigned>(std::countr_zero(bits));
              const std::uint32_t v = read(a, 4, seq);
              if (n == 15)
                pc_value = v;
              else
                r[n] = v;
              seq = true;
              a += 4;
            }
            cycles_ += 1;
            if (o.word & (1u << 21)) r[o.rn] = up ? base + span : base - span;
            if (list & 0x8000) write_pc(pc_value & ~3u);
          } else {
            for (std::uint32_t bits = list; bits; bits &= bits - 1) {
              write(a, r[std::countr_zero(bits)], 4, seq);
              seq = true;
              a += 4;
            }
            if (o.word & (1u << 21)) r[o.rn] = up ? base + span : base - span;
          }
          break;
        }
        case kB: write_pc(o.imm); break;
        case kBx: {
          const std::uint32_t v = r[o.rm];
          if (v & 1) {
            cpsr_ |= mode::kT;
            write_pc(v & ~1u);
          } else {
            // T is not cleared here, because this op is built only from ARM encodings and the
            // processor is therefore already in ARM state.
            write_pc(v & ~3u);
          }
          break;
        }
        case kSelect: {
          const bool pass = condition_passes(o.word >> 28, cpsr_);
          // The handler is run before it is known to count, so Rd and CPSR are saved and put back
          // if the condition fails. The cycles also follow the outcome: a full cost or a lone
          // fetch. insn_pc_ and r[15] are set because the operands may include PC.
          const std::uint32_t old_rd = r[o.rd], old_cpsr = cpsr_;
          insn_pc_ = pc;
          r[15] = pc + 8;
          o.fn(*this, o.word);
          r[o.rd] = pass ? r[o.rd] : old_rd;
          cpsr_ = pass ? cpsr_ : old_cpsr;
          cycles_ += pass ? o.cost : fetch_s_;
          goto done;
        }
        case kCondCall:
          if (!condition_passes(o.word >> 28, cpsr_)) {
            cycles_ += fetch_s_;
            goto done;
          }
          [[fallthrough]];
        default:
          insn_pc_ = pc;
          insn_fetch_ = o.fetch;
          // Handlers expect PC to read two instructions ahead: 8 bytes in ARM state and 4 in
          // Thumb. This leaves r_[15] wrong as a resume address, so each way out of the block
          // stores the right one.
          r[15] = pc + 2 * kStep;
          o.fn(*this, o.word);
          break;
      }
      cycles_ += o.cost;
    done:
      // Only a block's last op may write PC (decoding ends blocks there).
      if (op + 1 == end) {
        count();
        bool state_changed = false;
        if (pc_written_) {
          pc_written_ = false;
          block_start_ = true;
          const bool t = cpsr_ & mode::kT;
          // The state is folded into bit 0 so that one compare covers address and state: Thumb
          // code at 0x8000 is remembered as 0x8001. A loop that keeps branching to one target then
          // reuses the refill cost.
          const std::uint32_t target = r_[15] | (t ? 1u : 0u);
          if (target != b->taken_pc) {
            b->taken_pc = target;
            b->taken_cost = refill_cost(r_[15], t);
          }
          cycles_ += b->taken_cost;
          state_changed = t != THUMB;
        } else {
          r_[15] = pc + kStep;
          // When a block was merely cut short, `ends` is false and the code that follows is not
          // announced as a new block.
          block_start_ = b->ends;
        }
        // PC, the instruction count and block_start_ are settled by now, so leaving here gives the
        // caller a state it can resume from. A change of state also leaves, since this loop is
        // compiled for ARM or Thumb alone.
        if (check_ && must_leave()) return Exit::kCheck;
        if (state_changed) return Exit::kNone;
        break;
      }
      pc += kStep;
      if (check_) {
        // Once something has asked for a check, the bound computed at the block's start is no
        // longer relied on, and the limit is compared after each remaining op.
        checked = true;
        if (must_leave()) {
          count();
          r_[15] = pc;
          return Exit::kCheck;
        }
        // A write may have dropped this page's blocks or changed its code.
        if (fetch_size_ == 0 || b->version != fetch_page_->version) {
          count();
          r_[15] = pc;
          break;
        }
      }
      // The last op of a block never gets here; the test at the top of the outer loop covers it
      // before the next block starts.
      if (checked && cycles_ >= stop_cycles_) {
        count();
        r_[15] = pc;
        return Exit::kLimit;
      }
      ++op;
    }
  }
}

// The template is defined in this source file, so both states are instantiated here for callers
// that see only its declaration.
template Arm7tdmi::Exit Arm7tdmi::fast_loop<false>();
template Arm7tdmi::Exit Arm7tdmi::fast_loop<true>();

}  // namespace s3cev40
