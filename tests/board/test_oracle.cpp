// A differential oracle of the core: random ARM and Thumb instruction streams
// run in lockstep on the board's core (through Cpu, one single step at a
// time) and on a bare Unicorn engine (TI925T model, an ARMv4T like the
// ARM7TDMI). After every instruction r0-r15, CPSR, the SPSR of the modes that
// have one, and the data memory must be the same.
//
// A stream is built of self-contained groups (oracle_gen.hpp): each loads what
// it needs from a literal pool of its own, so that its memory accesses are
// aligned and inside the data region and its branches land on group starts,
// wherever control comes from. The engine runs the stream once with hooks
// recording the state before each instruction and every store; the core then
// steps through it, compared after each instruction with the next recorded
// state, its memory with the engine's stores replayed. A stream ends at the
// fence after its last group or after a budget of steps (its branches may
// loop). A stream that reached its fence runs again on the core, freely up to
// a trap at the fence, to the same end in the same instructions and cycles.
//
// Classes (one test each): ARM data processing, multiplies, single and
// halfword transfers and swaps, block transfers, branches (B, BL, BX both
// ways, data processing, LDR and LDM to PC), status (MRS, MSR in every mode,
// mode changes, User-bank LDM/STM, exception returns by MOVS/SUBS PC and
// LDM^ into ARM or Thumb state); Thumb formats 1-16, 18 and 19 in ALU,
// load/store, stack and branch classes (BX both ways, hi-register moves to
// PC, POP PC, a lone BL suffix); self-modifying code in both states.
//
// Not generated: where the engine is not an ARM7TDMI (each line says what the
// ARM7TDMI does; directed tests of it belong in tests/probes), and where
// ARMv4T leaves the result unpredictable.
//   - unaligned LDR/STR/LDRH/STRH/LDRSH/LDM/STM/SWP: the ARM7TDMI rotates an
//     unaligned word load (LDR, SWP) and ignores the low address bits of the
//     others; the engine accesses the unaligned bytes.
//   - STR/STM of PC: the ARM7TDMI stores the instruction's address + 12, the engine + 8.
//   - coprocessor instructions (CDP, LDC, STC, MCR, MRC): undefined on the
//     ARM7TDMI of this chip; the engine answers CP15.
//   - ARMv5 encodings (CLZ, BLX, QADD/QSUB/QDADD, SMLAxy/SMULxy, LDRD/STRD,
//     PLD, BKPT; Thumb BLX and BKPT): undefined on the ARM7TDMI.
//   - the NV condition: never executes on ARMv4; another encoding space on the engine.
//   - SWI and undefined instructions: the board's core takes those exceptions itself.
//   - a Thumb BL prefix not followed by its suffix: the ARM7TDMI executes the
//     prefix alone (LR = PC + 4 + offset << 12); the engine decodes prefix and
//     suffix as one instruction and faults on any other second half. (A pair
//     is one step of the engine, two of the core: compared after each.)
//   - a lone Thumb BL suffix with LR odd: the ARM7TDMI stays in Thumb state
//     (PC = LR + offset << 1, bit 0 ignored); the engine switches to ARM state.
//   - a store into code further on in the same straight-line run: the ARM7TDMI
//     executes the new instruction unless it had fetched it already (the two
//     after the store); the engine runs the rest of its translated block as it
//     was translated. Stores into code are followed by a branch.
//   - MSR with the s or x field: the ARM7TDMI has no PSR bits 23-8; the engine
//     keeps bit 8 (an ARMv6 bit).
//   - the C flag after MULS/MLAS, C and V after a long multiply with S, C after
//     Thumb MUL: the ARM7TDMI leaves meaningless values, the engine keeps them.
//     Not compared after those; the group sets all four flags next.
//   - unpredictable on ARMv4T: MSR writing T into the CPSR (the engine ignores
//     it) or an invalid mode (the engine keeps the mode, writes the rest);
//     data processing to PC with S in User or System mode; register-specified
//     shifts with PC as any operand; MUL/MLA with Rd == Rm or PC; long
//     multiplies with RdHi, RdLo, Rm not distinct or PC; writeback with
//     Rn == Rd, Rn == Rm or Rn == PC; a load of PC from a misaligned word;
//     LDRB/LDRH/LDRSB/LDRSH/SWP with PC as Rd; halfword post-index with W;
//     LDM/STM with an empty list or with writeback and the base in the list;
//     LDM/STM with the S bit in User or System mode, with writeback or (LDM)
//     the base in the list, and a banked register read right after LDM^;
//     MRS/MSR of SPSR in User or System mode; MRS to PC, MSR from PC; Thumb
//     hi-register ADD/CMP/MOV of two low registers; Thumb MUL Rd == Rm; Thumb
//     LDMIA/STMIA with the base in the list; BX to an ARM address with bit 1 set.
//   - Agreed and generated: MSR of CPSR control bits in User mode (both ignore
//     it), MSR flags with bits 27-24 (both drop them).
//
// S3CEV40_ORACLE_SEED=N runs one seed; S3CEV40_ORACLE_STREAMS=N sets the
// streams per seed (a mismatch prints its seed and stream).
#include <gtest/gtest.h>

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/memory.hpp"
#include "board/base/scheduler.hpp"
#include "board/cpu/cpu.hpp"
#include "board/oracle_gen.hpp"
#include "board/soc/bus.hpp"

namespace s3cev40 {
namespace {

using namespace oracle;

// ============================================================ generators
// Each emits one group. `cond` etc. are random; registers are r0-r14 unless
// the instruction allows PC.

constexpr std::uint32_t kAL = 0xE0000000u;

std::uint32_t msr_flags_imm(std::uint32_t cond, std::uint32_t nzcv) {  // MSR CPSR_f, #nzcv << 28
  return cond << 28 | 0x0328F200u | nzcv;
}
std::uint32_t cmp_imm(int rn, std::uint32_t imm8) {
  return kAL | 0x03500000u | static_cast<std::uint32_t>(rn) << 16 | imm8;
}

// A data processing instruction, PC never written; what it wants loaded goes to `loads`.
std::uint32_t arm_dp_insn(Rng& r, std::vector<Load>& loads) {
  const std::uint32_t op = r.below(16);
  const bool compare = op >= 8 && op <= 11, move = op == 13 || op == 15;
  const std::uint32_t s = compare ? 1 : r.bit();
  const std::uint32_t form = r.below(3);  // immediate, register by immediate, register by register
  const int rd = compare ? 0 : r.reg(0, 14);
  const auto src = [&] { return form != 2 && r.chance(6) ? 15 : r.reg(0, 14); };
  const int rn = move ? 0 : src();
  std::uint32_t op2;
  if (form == 0) {
    op2 = 1u << 25 | r.below(16) << 8 | r.below(256);
  } else {
    const int rm = src();
    const std::uint32_t type = r.below(4);
    if (form == 1) {
      op2 = r.below(32) << 7 | type << 5 | static_cast<std::uint32_t>(rm);
    } else {
      const int rs = r.reg(0, 14);
      op2 = static_cast<std::uint32_t>(rs) << 8 | type << 5 | 1u << 4 | static_cast<std::uint32_t>(rm);
      if (r.chance(60)) want(loads, rs, r.shift_amount());
    }
    if (rm != 15 && r.chance(25)) want(loads, rm, r.value());
  }
  if (!move && rn != 15 && r.chance(20)) want(loads, rn, r.value());
  return r.cond() << 28 | op2 | op << 21 | s << 20 | static_cast<std::uint32_t>(rn) << 16 |
         static_cast<std::uint32_t>(rd) << 12;
}

// One to four data processing instructions, PC never written.
void arm_dp(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> loads;
  std::uint32_t insns[4];
  const unsigned n = 1 + r.below(4);
  for (unsigned i = 0; i < n; ++i) insns[i] = arm_dp_insn(r, loads);
  b.load(loads);
  if (r.chance(25)) b.arm(msr_flags_imm(0xE, r.below(16)));
  for (unsigned i = 0; i < n; ++i) b.arm(insns[i]);
}

void arm_multiply(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> loads;
  const std::uint32_t cond = r.cond(), s = r.bit(), kind = r.below(6);
  const int rm = r.reg(0, 14), rs = r.reg(0, 14);
  std::uint32_t w;
  if (kind < 2) {  // MUL, MLA
    const int rd = r.reg_not(0, 14, 1u << rm), rn = r.reg(0, 14);
    w = cond << 28 | kind << 21 | s << 20 | static_cast<std::uint32_t>(rd) << 16 |
        static_cast<std::uint32_t>(kind ? rn : 0) << 12 | static_cast<std::uint32_t>(rs) << 8 | 0x90 |
        static_cast<std::uint32_t>(rm);
    if (kind && r.chance(50)) want(loads, rn, r.value());
  } else {  // UMULL, UMLAL, SMULL, SMLAL
    const int hi = r.reg_not(0, 14, 1u << rm), lo = r.reg_not(0, 14, 1u << rm | 1u << hi);
    const std::uint32_t sign = kind >= 4, acc = kind & 1;
    w = cond << 28 | 0x00800090u | sign << 22 | acc << 21 | s << 20 | static_cast<std::uint32_t>(hi) << 16 |
        static_cast<std::uint32_t>(lo) << 12 | static_cast<std::uint32_t>(rs) << 8 |
        static_cast<std::uint32_t>(rm);
    if (acc && r.chance(50)) {
      want(loads, hi, r.value());
      want(loads, lo, r.value());
    }
  }
  if (r.chance(60)) want(loads, rm, r.value());
  if (r.chance(60)) want(loads, rs, r.value());
  b.load(loads);
  b.arm(w);
  if (s) b.arm(cmp_imm(r.reg(0, 14), r.below(256)));  // C (and V) meaningless after it
}

// LDR/STR/LDRB/STRB, immediate or scaled register offset, pre/post, up/down, writeback.
void arm_transfer(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> loads;
  const std::uint32_t load = r.bit(), byte = r.chance(35), pre = r.bit(), up = r.bit();
  const std::uint32_t w = pre ? r.chance(40) : r.chance(15);  // post-indexed with W: LDRT/STRT
  const bool wb = !pre || w;
  const std::uint32_t reg_off = r.bit(), size = byte ? 1 : 4;
  const bool pc_rel = load && pre && !w && r.chance(10);
  const int rn = pc_rel ? 15 : r.reg(0, 14);
  const int rd = r.reg_not(0, 14, wb ? 1u << rn : 0);
  std::uint32_t field, off;
  int flags = -1;
  if (!reg_off) {
    off = r.chance(50) ? r.below(64) : r.below(4096);
    field = off;
  } else {
    const int rm = r.reg_not(0, 14, 1u << rn);
    const std::uint32_t type = r.below(4), amount = r.below(32);
    const std::uint32_t v = r.chance(50) ? r.below(256) : r.value();
    if (type == 3 && amount == 0) flags = static_cast<int>(r.below(16));  // RRX: C known
    off = shift_imm(type, amount, v, flags & 2);
    field = 1u << 25 | amount << 7 | type << 5 | static_cast<std::uint32_t>(rm);
    want(loads, rm, v);
  }
  if (pc_rel) {
    // A word of the code near the instruction, by an immediate offset or by a
    // register offset (LSL #0-2) loaded just before it.
    std::uint32_t lit = 0, sh = 0;
    if (reg_off) {
      sh = r.below(3);
      field = 1u << 25 | sh << 7 | (field & 15);
      lit = b.load({{static_cast<int>(field & 15), 0}})[0];
    }
    const std::uint32_t pc = b.here() + 8;
    std::uint32_t addr = pc + 4 * r.below(64) - 128;
    if (addr < kCode) addr = pc + 4 * r.below(64);
    const std::uint32_t u = addr >= pc, d = u ? addr - pc : pc - addr;
    if (reg_off) b.set32(lit, d >> sh);
    b.arm(r.cond() << 28 | 0x05100000u | (reg_off ? field : d) | u << 23 | byte << 22 | 15u << 16 |
          static_cast<std::uint32_t>(rd) << 12);
    return;
  }
  const std::uint32_t addr = data_addr(r, size);
  want(loads, rn, pre ? (up ? addr - off : addr + off) : addr);
  b.load(loads);
  if (flags >= 0) b.arm(msr_flags_imm(0xE, static_cast<std::uint32_t>(flags)));
  b.arm(r.cond() << 28 | 0x04000000u | field | pre << 24 | up << 23 | byte << 22 | w << 21 | load << 20 |
        static_cast<std::uint32_t>(rn) << 16 | static_cast<std::uint32_t>(rd) << 12);
}

// LDRH/STRH/LDRSB/LDRSH, immediate or register offset.
void arm_halfword(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> loads;
  const std::uint32_t load = r.bit(), sh = load ? 1 + r.below(3) : 1, size = sh == 2 ? 1 : 2;
  const std::uint32_t pre = r.bit(), up = r.bit(), w = pre ? r.chance(40) : 0, imm = r.bit();
  const bool wb = !pre || w;
  if (load && pre && !w && imm && r.chance(10)) {  // PC-relative: a halfword of the code near it
    const std::uint32_t pc = b.here() + 8, addr = pc + 2 * r.below(128);
    b.arm(r.cond() << 28 | 0x01DF0090u | static_cast<std::uint32_t>(r.reg(0, 14)) << 12 |
          ((addr - pc) >> 4) << 8 | ((addr - pc) & 0xF) | sh << 5);
    return;
  }
  const int rn = r.reg(0, 14);
  const int rd = r.reg_not(0, 14, wb ? 1u << rn : 0);
  std::uint32_t off, field;
  if (imm) {
    off = r.below(256);
    field = 1u << 22 | (off >> 4) << 8 | (off & 0xF);
  } else {
    const int rm = r.reg_not(0, 14, 1u << rn);
    off = r.chance(60) ? r.below(512) : r.value();
    field = static_cast<std::uint32_t>(rm);
    want(loads, rm, off);
  }
  const std::uint32_t addr = data_addr(r, size);
  want(loads, rn, pre ? (up ? addr - off : addr + off) : addr);
  b.load(loads);
  b.arm(r.cond() << 28 | field | pre << 24 | up << 23 | w << 21 | load << 20 |
        static_cast<std::uint32_t>(rn) << 16 | static_cast<std::uint32_t>(rd) << 12 | 0x90 | sh << 5);
}

void arm_swap(Builder& b) {
  Rng& r = b.rng;
  b.group();
  const std::uint32_t byte = r.bit();
  const int rn = r.reg(0, 14), rd = r.reg_not(0, 14, 1u << rn), rm = r.reg_not(0, 14, 1u << rn);
  b.load({{rn, data_addr(r, byte ? 1 : 4)}});
  b.arm(r.cond() << 28 | 0x01000090u | byte << 22 | static_cast<std::uint32_t>(rn) << 16 |
        static_cast<std::uint32_t>(rd) << 12 | static_cast<std::uint32_t>(rm));
}

// The base of a block transfer of `n` words at `lo` upwards, for P and U.
std::uint32_t block_base(std::uint32_t lo, std::uint32_t n, std::uint32_t pre, std::uint32_t up) {
  if (up) return pre ? lo - 4 : lo;
  return pre ? lo + 4 * n : lo + 4 * n - 4;
}

// LDM/STM, all four modes, with and without writeback; `user`: the S bit (no writeback).
void arm_block_common(Builder& b, bool user) {
  Rng& r = b.rng;
  const std::uint32_t load = r.bit(), pre = r.bit(), up = r.bit(), w = user ? 0 : r.bit();
  const int rn = r.reg(0, 14);
  const std::uint32_t list = r.list(15, w || (user && load) ? 1u << rn : 0);
  const auto n = static_cast<std::uint32_t>(std::popcount(list));
  b.load({{rn, block_base(data_addr(r, 4, 4 * n), n, pre, up)}});
  b.arm(r.cond() << 28 | 0x08000000u | pre << 24 | up << 23 | (user ? 1u : 0u) << 22 | w << 21 | load << 20 |
        static_cast<std::uint32_t>(rn) << 16 | list);
  if (user && load) b.arm(0xE1A00000u);  // MOV r0, r0: no banked register right after LDM^
}

void arm_block(Builder& b) {
  b.group();
  arm_block_common(b, false);
}

// Thumb code inside an ARM stream: entered by BX, back by BX to the ARM code after it.
void thumb_alu(Builder& b);
void arm_to_thumb_island(Builder& b, std::uint32_t& after) {
  Rng& r = b.rng;
  b.isa = Isa::Thumb;
  b.island = true;
  const unsigned n = 1 + r.below(4);
  for (unsigned i = 0; i < n; ++i) thumb_alu(b);
  if (r.bit()) {
    if (b.here() & 2) b.thumb(0x46C0);  // MOV r8, r8: BX PC must be word-aligned
    b.thumb(0x4778);                    // BX PC
    b.pad16();
  } else {
    const int rx = r.reg(0, 7);
    const std::uint32_t add = b.here(), target = (add + 4 + 3) & ~3u;
    b.thumb(
        static_cast<std::uint16_t>(0xA000 | rx << 8 | (target - ((add + 4) & ~3u)) / 4));  // ADD rx, PC, #
    b.thumb(static_cast<std::uint16_t>(0x4700 | rx << 3));                                 // BX rx
    if (b.here() & 2) b.pad16();
  }
  b.island = false;
  b.isa = Isa::Arm;
  after = b.here();
}

void arm_branch(Builder& b) {
  Rng& r = b.rng;
  b.group();
  const std::uint32_t cond = r.cond();
  switch (r.below(10)) {
    case 0:
    case 1: {  // B, BL
      b.fix({Fixup::ArmB, b.here(), Isa::Arm});
      b.arm(cond << 28 | 0x0A000000u | r.bit() << 24);
      break;
    }
    case 2: {  // BX to ARM
      const int rm = r.reg(0, 14);
      b.fix({Fixup::Word, b.load({{rm, 0}})[0], Isa::Arm});
      b.arm(cond << 28 | 0x012FFF10u | static_cast<std::uint32_t>(rm));
      break;
    }
    case 3: {  // BX to Thumb, back by BX
      const int rm = r.reg(0, 14);
      const std::uint32_t lit = b.load({{rm, 0}})[0];
      b.arm(cond << 28 | 0x012FFF10u | static_cast<std::uint32_t>(rm));
      const std::uint32_t skip = b.here();
      b.arm(0xEA000000u);  // B over the Thumb code when BX is not taken
      const std::uint32_t island = b.here();
      std::uint32_t after;
      arm_to_thumb_island(b, after);
      b.set32(lit, island | 1);
      b.set32(skip, 0xEA000000u | ((after - (skip + 8)) >> 2 & 0xFFFFFF));
      break;
    }
    case 4: {  // MOV PC, Rm
      const int rm = r.reg(0, 14);
      b.fix({Fixup::Word, b.load({{rm, 0}})[0], Isa::Arm});
      b.arm(cond << 28 | 0x01A0F000u | static_cast<std::uint32_t>(rm));
      break;
    }
    case 5: {  // ADD PC, Rn, Rm
      const int rn = r.reg(0, 14), rm = r.reg_not(0, 14, 1u << rn);
      const std::uint32_t k = r.value() & ~3u;
      const std::uint32_t lit = b.load({{rm, k}, {rn, 0}})[1];
      b.fix({Fixup::Word, lit, Isa::Arm, -static_cast<std::int64_t>(k)});
      b.arm(cond << 28 | 0x0080F000u | static_cast<std::uint32_t>(rn) << 16 | static_cast<std::uint32_t>(rm));
      break;
    }
    case 6: {  // ADD/SUB PC, PC, #imm
      b.fix({Fixup::ArmPcImm, b.here(), Isa::Arm});
      b.arm(cond << 28 | 0x028FF000u);
      break;
    }
    case 7: {  // LDR PC from a word stored just before
      const int rn = r.reg(0, 14), rt = r.reg_not(0, 14, 1u << rn);
      const std::uint32_t addr = data_addr(r, 4), post = r.bit(), off = 4 * r.below(32);
      const std::uint32_t lit = b.load({{rn, post ? addr : addr - off}, {rt, 0}})[1];
      b.fix({Fixup::Word, lit, Isa::Arm});
      const std::uint32_t ops = static_cast<std::uint32_t>(rn) << 16;
      b.arm(0xE5800000u | ops | static_cast<std::uint32_t>(rt) << 12 |
            (post ? 0 : off));  // STR rt, [rn, #off]
      b.arm(cond << 28 | (post ? 0x0490F000u : 0x0590F000u) | ops | off);
      break;
    }
    case 8: {  // LDM with PC
      const std::uint32_t pre = r.bit(), up = r.bit(), w = r.bit();
      const int rn = r.reg(0, 14), rt = r.reg_not(0, 14, 1u << rn);
      const std::uint32_t list = (r.chance(20) ? 0 : r.list(15, w ? 1u << rn : 0)) | 0x8000;
      const auto n = static_cast<std::uint32_t>(std::popcount(list));
      const std::uint32_t lo = data_addr(r, 4, 4 * n), base = block_base(lo, n, pre, up);
      const std::uint32_t slot = lo + 4 * n - 4;
      const std::uint32_t lit = b.load({{rn, base}, {rt, 0}})[1];
      b.fix({Fixup::Word, lit, Isa::Arm});
      const std::uint32_t u = slot >= base, d = u ? slot - base : base - slot;
      b.arm(0xE5000000u | u << 23 | static_cast<std::uint32_t>(rn) << 16 |
            static_cast<std::uint32_t>(rt) << 12 | d);
      b.arm(cond << 28 | 0x08100000u | pre << 24 | up << 23 | w << 21 | static_cast<std::uint32_t>(rn) << 16 |
            list);
      break;
    }
    default:  // flags for the conditions
      b.arm(msr_flags_imm(0xE, r.below(16)));
      b.fix({Fixup::ArmB, b.here(), Isa::Arm});
      b.arm(cond << 28 | 0x0A000000u | r.bit() << 24);
      break;
  }
}

// MOVS PC, Rm / SUBS PC, Rm, #imm / LDM {.., PC}^ in a mode with an SPSR:
// CPSR <- SPSR (set just before, with a valid mode), on at the next
// instruction, or in Thumb code that comes back to ARM by BX.
void arm_exception_return(Builder& b) {
  Rng& r = b.rng;
  b.group();
  const bool thumb = r.chance(30);
  const std::uint32_t to = psr::kModes[r.chance(5) ? 0 : 1 + r.below(6)];
  const std::uint32_t saved = (r.u32() & 0xF0000000u) | (r.below(4) << 6) | (thumb ? psr::T : 0) | to;
  const std::uint32_t cond = thumb ? 0xE : r.cond(), nzcv = r.below(16);
  const int rx = r.reg(0, 14);
  const auto prologue = [&] {
    b.arm(0xE169F000u | static_cast<std::uint32_t>(rx));  // MSR SPSR_fc, rx
    b.arm(msr_flags_imm(0xE, nzcv));                      // the condition's outcome is known
  };
  std::uint32_t lit, addend = 0;
  if (r.chance(65)) {
    const int rm = r.reg_not(0, 14, 1u << rx);
    const std::vector<std::uint32_t> lits = b.load({{rx, saved}, {rm, 0}});
    lit = lits[1];
    prologue();
    if (r.bit()) {
      b.arm(cond << 28 | 0x01B0F000u | static_cast<std::uint32_t>(rm));  // MOVS PC, Rm
    } else {
      addend = r.below(256);
      b.arm(cond << 28 | 0x0250F000u | static_cast<std::uint32_t>(rm) << 16 | addend);  // SUBS PC, Rm, #imm
    }
  } else {
    const std::uint32_t pre = r.bit(), up = r.bit();
    const int rn = r.reg_not(0, 14, 1u << rx), rt = r.reg_not(0, 14, 1u << rx | 1u << rn);
    const std::uint32_t list = (r.chance(20) ? 0 : r.list(15, 0)) | 0x8000;
    const auto n = static_cast<std::uint32_t>(std::popcount(list));
    const std::uint32_t lo = data_addr(r, 4, 4 * n), base = block_base(lo, n, pre, up), slot = lo + 4 * n - 4;
    lit = b.load({{rx, saved}, {rn, base}, {rt, 0}})[2];
    const std::uint32_t u = slot >= base, d = u ? slot - base : base - slot;
    b.arm(0xE5000000u | u << 23 | static_cast<std::uint32_t>(rn) << 16 |
          static_cast<std::uint32_t>(rt) << 12 | d);
    prologue();
    b.arm(cond << 28 | 0x08500000u | pre << 24 | up << 23 | static_cast<std::uint32_t>(rn) << 16 | list);
  }
  b.set32(lit, b.here() + addend);
  if (cond_holds(cond, nzcv)) b.mode = to;
  if (thumb) {
    std::uint32_t after;
    arm_to_thumb_island(b, after);
  }
}

// MRS, MSR (flags in every mode; control and SPSR where allowed), user-bank
// LDM/STM, and data processing in between. Straight-line code: the mode is
// known at every group.
void arm_status(Builder& b) {
  Rng& r = b.rng;
  const bool privileged = b.mode != psr::USR, spsr = psr::has_spsr(b.mode);
  const std::uint32_t cond = r.cond();
  const auto flags_value = [&] { return r.u32() & 0xFFFFFF00u; };
  // A new mode (User rarely: there is no way back in straight-line code).
  const auto control_value = [&] {
    return psr::kModes[r.chance(5) ? 0 : 1 + r.below(6)] | (r.below(4) << 6);
  };
  switch (r.below(14)) {
    case 8:
    case 9:  // exception return into the SPSR's mode and state
      if (!spsr) return arm_dp(b);
      return arm_exception_return(b);
    case 0: {  // MRS Rd, CPSR / SPSR
      b.group();
      b.arm(cond << 28 | 0x010F0000u | (spsr && r.bit() ? 1u << 22 : 0) |
            static_cast<std::uint32_t>(r.reg(0, 14)) << 12);
      break;
    }
    case 1: {  // MSR CPSR_f, #imm (any rotation: bits 27-24 are not kept)
      b.group();
      b.arm(cond << 28 | 0x0328F000u | r.below(16) << 8 | r.below(256));
      break;
    }
    case 2: {  // MSR CPSR_f, Rm
      b.group();
      const int rm = r.reg(0, 14);
      b.load({{rm, flags_value()}});
      b.arm(cond << 28 | 0x0128F000u | static_cast<std::uint32_t>(rm));
      break;
    }
    case 3:
    case 4:
    case 5: {  // MSR CPSR_c / CPSR_fc: a mode change (ignored in User mode)
      b.group();
      const std::uint32_t nzcv = r.below(16);
      b.arm(msr_flags_imm(0xE, nzcv));  // the condition's outcome is known
      const std::uint32_t control = control_value();
      std::uint32_t value = control;
      if (r.bit()) {
        b.arm(cond << 28 | 0x0321F000u | control);  // MSR CPSR_c, #imm
      } else {
        const int rm = r.reg(0, 14);
        const bool both = r.bit();
        value = (both ? flags_value() : r.u32() & 0xFFFFFF00u) | control;
        b.load({{rm, value}});
        b.arm(cond << 28 | (both ? 0x0129F000u : 0x0121F000u) | static_cast<std::uint32_t>(rm));
      }
      if (privileged && cond_holds(cond, nzcv)) b.mode = value & 0x1F;
      break;
    }
    case 6: {  // MSR SPSR_f / _c / _fc
      if (!spsr) return arm_dp(b);
      b.group();
      const std::uint32_t mask = 1 + r.below(3), field = (mask & 1) << 16 | (mask & 2) << 18;
      const std::uint32_t value = flags_value() | control_value() | (r.bit() ? psr::T : 0);
      if (mask == 2 && r.bit()) {
        b.arm(cond << 28 | 0x0368F200u | value >> 28);
      } else if (mask == 1 && r.bit()) {
        b.arm(cond << 28 | 0x0361F000u | (value & 0xFF));
      } else {
        const int rm = r.reg(0, 14);
        b.load({{rm, value}});
        b.arm(cond << 28 | 0x0160F000u | field | static_cast<std::uint32_t>(rm));
      }
      break;
    }
    case 7: {  // STM^ / LDM^: the User bank
      if (!spsr) return arm_dp(b);
      b.group();
      arm_block_common(b, true);
      break;
    }
    default: arm_dp(b); break;
  }
}

// ---- Thumb

// A Thumb ALU instruction (formats 1-5), PC never written; `mul`: it is MUL.
std::uint16_t thumb_alu_insn(Rng& r, std::vector<Load>& loads, bool& mul) {
  const int rd = r.reg(0, 7), rs = r.reg(0, 7);
  std::uint16_t h;
  mul = false;
  switch (r.below(12)) {
    case 0:
    case 1:  // format 1: LSL/LSR/ASR #imm5
      h = static_cast<std::uint16_t>(r.below(3) << 11 | r.below(32) << 6 | rs << 3 | rd);
      if (r.chance(40)) want(loads, rs, r.value());
      break;
    case 2:
    case 3: {  // format 2: ADD/SUB register or #imm3
      const int rn = r.reg(0, 7);
      h = static_cast<std::uint16_t>(0x1800 | r.bit() << 10 | r.bit() << 9 | rn << 6 | rs << 3 | rd);
      if (r.chance(40)) want(loads, rn, r.value());
      if (r.chance(40)) want(loads, rs, r.value());
      break;
    }
    case 4:
    case 5:  // format 3: MOV/CMP/ADD/SUB #imm8
      h = static_cast<std::uint16_t>(0x2000 | r.below(4) << 11 | rd << 8 | r.below(256));
      if (r.chance(40)) want(loads, rd, r.value());
      break;
    case 6:
    case 7:
    case 8:
    case 9: {  // format 4: ALU operations
      const std::uint32_t op = r.below(16);
      mul = op == 13;
      const int src = mul ? r.reg_not(0, 7, 1u << rd) : rs;
      h = static_cast<std::uint16_t>(0x4000 | op << 6 | src << 3 | rd);
      const bool shift = op == 2 || op == 3 || op == 4 || op == 7;
      if (r.chance(60)) want(loads, src, shift ? r.shift_amount() : r.value());
      if (r.chance(40)) want(loads, rd, r.value());
      break;
    }
    default: {  // format 5: ADD/CMP/MOV with a high register (PC as a source)
      const std::uint32_t op = r.below(3);
      std::uint32_t h1 = r.bit(), h2 = r.bit();
      if (!h1 && !h2) (r.bit() ? h1 : h2) = 1;
      const int d = h1 ? r.reg(8, op == 1 ? 15 : 14) : rd;
      const int m = h2 ? r.reg(8, 15) : rs;
      h = static_cast<std::uint16_t>(0x4400 | op << 8 | h1 << 7 | h2 << 6 | (m & 7) << 3 | (d & 7));
      if (m != 15 && r.chance(40)) want(loads, m, r.value());
      if (d != 15 && r.chance(40)) want(loads, d, r.value());
      break;
    }
  }
  return h;
}

// One to four Thumb ALU instructions.
void thumb_alu(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> loads;
  std::uint16_t insns[4];
  bool muls[4];
  const unsigned n = 1 + r.below(4);
  for (unsigned i = 0; i < n; ++i) insns[i] = thumb_alu_insn(r, loads, muls[i]);
  b.load(loads);
  for (unsigned i = 0; i < n; ++i) {
    b.thumb(insns[i]);
    if (muls[i])
      b.thumb(static_cast<std::uint16_t>(0x2800 | r.reg(0, 7) << 8 |
                                         r.below(256)));  // CMP: C meaningless after MUL
  }
}

void thumb_load_store(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> loads;
  const int rd = r.reg(0, 7), rb = r.reg(0, 7);
  std::uint16_t h;
  switch (r.below(7)) {
    case 0: {  // format 6: LDR Rd, [PC, #imm8 * 4] (no loads: the instruction is here)
      b.thumb(static_cast<std::uint16_t>(0x4800 | rd << 8 | r.below(256)));
      return;
    }
    case 1: {  // format 7: LDR/STR/LDRB/STRB [Rb, Ro]
      const std::uint32_t lb = r.below(4), size = lb & 1 ? 1 : 4;
      const int ro = r.reg_not(0, 7, 1u << rb);
      const std::uint32_t v = r.chance(60) ? r.below(1024) : r.value();
      want(loads, ro, v);
      want(loads, rb, data_addr(r, size) - v);
      h = static_cast<std::uint16_t>(0x5000 | lb << 10 | ro << 6 | rb << 3 | rd);
      break;
    }
    case 2: {  // format 8: STRH/LDSB/LDRH/LDSH [Rb, Ro]
      const std::uint32_t hs = r.below(4), size = hs == 1 ? 1 : 2;
      const int ro = r.reg_not(0, 7, 1u << rb);
      const std::uint32_t v = r.chance(60) ? r.below(1024) : r.value();
      want(loads, ro, v);
      want(loads, rb, data_addr(r, size) - v);
      h = static_cast<std::uint16_t>(0x5200 | hs << 10 | ro << 6 | rb << 3 | rd);
      break;
    }
    case 3: {  // format 9: LDR/STR/LDRB/STRB [Rb, #imm5]
      const std::uint32_t bl = r.below(4), byte = bl >> 1, imm = r.below(32), off = byte ? imm : imm * 4;
      want(loads, rb, data_addr(r, byte ? 1 : 4) - off);
      h = static_cast<std::uint16_t>(0x6000 | bl << 11 | imm << 6 | rb << 3 | rd);
      break;
    }
    case 4: {  // format 10: LDRH/STRH [Rb, #imm5 * 2]
      const std::uint32_t imm = r.below(32);
      want(loads, rb, data_addr(r, 2) - imm * 2);
      h = static_cast<std::uint16_t>(0x8000 | r.bit() << 11 | imm << 6 | rb << 3 | rd);
      break;
    }
    default: {  // format 11: LDR/STR [SP, #imm8 * 4]
      const std::uint32_t imm = r.below(256);
      want(loads, 13, data_addr(r, 4) - imm * 4);
      h = static_cast<std::uint16_t>(0x9000 | r.bit() << 11 | rd << 8 | imm);
      break;
    }
  }
  if (r.chance(30)) want_also(loads, rd, r.value());
  b.load(loads);
  b.thumb(h);
}

void thumb_stack(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> loads;
  std::uint16_t h;
  switch (r.below(6)) {
    case 0: {  // format 12: ADD Rd, PC/SP, #imm8 * 4
      const std::uint32_t sp = r.bit();
      if (sp && r.chance(50)) want(loads, 13, r.value());
      h = static_cast<std::uint16_t>(0xA000 | sp << 11 | r.reg(0, 7) << 8 | r.below(256));
      break;
    }
    case 1: {  // format 13: ADD SP, #+-imm7 * 4
      if (r.chance(50)) want(loads, 13, r.value());
      h = static_cast<std::uint16_t>(0xB000 | r.bit() << 7 | r.below(128));
      break;
    }
    case 2:
    case 3: {  // format 14: PUSH {list, LR} / POP {list}
      const std::uint32_t pop = r.bit(), lr = pop ? 0 : r.bit();
      const std::uint32_t list = lr && r.chance(20) ? 0 : r.list(8, 0);
      const auto n = static_cast<std::uint32_t>(std::popcount(list)) + lr;
      const std::uint32_t lo = data_addr(r, 4, 4 * n);
      want(loads, 13, pop ? lo : lo + 4 * n);
      if (lr && r.chance(50)) want_also(loads, 14, r.value());
      h = static_cast<std::uint16_t>(0xB400 | pop << 11 | lr << 8 | list);
      break;
    }
    default: {  // format 15: STMIA/LDMIA Rb!, {list}
      const int rb = r.reg(0, 7);
      const std::uint32_t list = r.list(8, 1u << rb);
      const auto n = static_cast<std::uint32_t>(std::popcount(list));
      want(loads, rb, data_addr(r, 4, 4 * n));
      h = static_cast<std::uint16_t>(0xC000 | r.bit() << 11 | rb << 8 | list);
      break;
    }
  }
  b.load(loads);
  b.thumb(h);
}

// ARM code inside a Thumb stream: entered by BX, back by ADD rx, PC, #1; BX rx.
void thumb_to_arm_island(Builder& b) {
  Rng& r = b.rng;
  b.isa = Isa::Arm;
  b.island = true;
  const unsigned n = 1 + r.below(3);
  for (unsigned i = 0; i < n; ++i) arm_dp(b);
  const int rx = r.reg(0, 14);
  b.arm(0xE28F0001u | static_cast<std::uint32_t>(rx) << 12);  // ADD rx, PC, #1: the Thumb code after BX
  b.arm(0xE12FFF10u | static_cast<std::uint32_t>(rx));
  b.island = false;
  b.isa = Isa::Thumb;
}

void thumb_branch(Builder& b) {
  Rng& r = b.rng;
  b.group();
  if (r.chance(50)) {  // flags for the conditions
    b.thumb(static_cast<std::uint16_t>(0x2800 | r.reg(0, 7) << 8 | r.below(256)));
  }
  switch (r.below(11)) {
    case 0:
    case 1:  // format 16: B<cond>
      b.fix({Fixup::ThumbBcond, b.here(), Isa::Thumb});
      b.thumb(static_cast<std::uint16_t>(0xD000 | r.below(14) << 8));
      break;
    case 2:  // format 18: B
      b.fix({Fixup::ThumbB, b.here(), Isa::Thumb});
      b.thumb(0xE000);
      break;
    case 3:  // format 19: BL (prefix and suffix)
      b.fix({Fixup::ThumbBL, b.here(), Isa::Thumb});
      b.thumb(0xF000);
      b.thumb(0xF800);
      break;
    case 4: {  // BX Rs to Thumb
      const int rs = r.reg(0, 14);
      b.fix({Fixup::Word, b.load({{rs, 0}})[0], Isa::Thumb});
      b.thumb(static_cast<std::uint16_t>(0x4700 | (rs >= 8) << 6 | (rs & 7) << 3));
      break;
    }
    case 5: {  // BX Rs to ARM, or BX PC
      if (r.bit()) {
        if (b.here() & 2) b.thumb(0x46C0);  // MOV r8, r8
        b.thumb(0x4778);                    // BX PC
        b.pad16();
      } else {
        const int rs = r.reg(0, 14);
        const std::uint32_t lit = b.load({{rs, 0}})[0];
        b.thumb(static_cast<std::uint16_t>(0x4700 | (rs >= 8) << 6 | (rs & 7) << 3));
        if (b.here() & 2) b.pad16();
        b.set32(lit, b.here());
      }
      thumb_to_arm_island(b);
      break;
    }
    case 6: {  // MOV PC, Rs
      const int rs = r.reg(0, 14);
      b.fix({Fixup::Word, b.load({{rs, 0}})[0], Isa::Thumb, -1});
      b.thumb(static_cast<std::uint16_t>(0x4687 | (rs >= 8) << 6 | (rs & 7) << 3));
      break;
    }
    case 7: {  // ADD PC, Rs
      const int rs = r.reg(0, 14);
      const std::uint32_t lit = b.load({{rs, 0}})[0];
      b.fix({Fixup::Word, lit, Isa::Thumb, -std::int64_t{b.here()} - 4 - 1});
      b.thumb(static_cast<std::uint16_t>(0x4487 | (rs >= 8) << 6 | (rs & 7) << 3));
      break;
    }
    case 8: {  // a BL suffix alone: PC = LR + offset << 1 (LR even, as a prefix leaves it)
      const std::uint32_t off = r.below(2048);
      b.fix({Fixup::Word, b.load({{14, 0}})[0], Isa::Thumb, -std::int64_t{off << 1} - 1});
      b.thumb(static_cast<std::uint16_t>(0xF800 | off));
      break;
    }
    default: {  // POP {list, PC} of a word stored just before
      const std::uint32_t list = r.chance(25) ? 0 : r.list(8, 0);
      const auto n = static_cast<std::uint32_t>(std::popcount(list)) + 1;
      const int rt = r.reg(0, 7);
      const std::uint32_t lo = data_addr(r, 4, 4 * n);
      const std::uint32_t lit = b.load({{13, lo}, {rt, 0}})[1];
      b.fix({Fixup::Word, lit, Isa::Thumb});
      b.thumb(static_cast<std::uint16_t>(0x9000 | rt << 8 | (n - 1)));  // STR rt, [SP, #4(n-1)]
      b.thumb(static_cast<std::uint16_t>(0xBD00 | list));
      break;
    }
  }
}

// ---- self-modifying code: stores replace slot instructions elsewhere in the
// stream (never one the ARM7TDMI has prefetched), each slot always a data
// processing instruction, so any of them may run before or after its store.
// Each store is followed by a branch (the engine runs the rest of its
// translated block as it was translated).

void arm_slot(Builder& b) {
  b.group();
  b.slot();
  std::vector<Load> unused;
  b.arm(arm_dp_insn(b.rng, unused));
}

void arm_patch(Builder& b) {
  Rng& r = b.rng;
  b.group();
  std::vector<Load> unused;
  const int rn = r.reg(0, 14), rt = r.reg_not(0, 14, 1u << rn);
  const std::uint32_t lit = b.load({{rn, 0}, {rt, arm_dp_insn(r, unused)}})[0];
  b.fix({Fixup::Slot, lit, Isa::Arm, b.here()});
  b.arm(r.cond() << 28 | 0x05800000u | static_cast<std::uint32_t>(rn) << 16 |
        static_cast<std::uint32_t>(rt) << 12);  // STR rt, [rn]
  b.arm(0xEAFFFFFFu);  // B to the next instruction: ends the engine's translated block
}

std::uint16_t thumb_slot_insn(Rng& r) {
  std::vector<Load> unused;
  for (;;) {
    bool mul;
    const std::uint16_t h = thumb_alu_insn(r, unused, mul);
    if (!mul) return h;
  }
}

void thumb_slot(Builder& b) {
  b.group();
  b.slot();
  b.thumb(thumb_slot_insn(b.rng));
}

void thumb_patch(Builder& b) {
  Rng& r = b.rng;
  b.group();
  const int rb = r.reg(0, 7), rt = r.reg_not(0, 7, 1u << rb);
  const std::uint32_t lit = b.load({{rb, 0}, {rt, thumb_slot_insn(r)}})[0];
  b.fix({Fixup::Slot, lit, Isa::Thumb, b.here()});
  b.thumb(static_cast<std::uint16_t>(0x8000 | rb << 3 | rt));  // STRH rt, [rb]
  b.thumb(0xE7FF);  // B to the next instruction: ends the engine's translated block
}

// ============================================================ the engine

struct State {
  std::uint32_t r[16];
  std::uint32_t cpsr, spsr;
  std::uint32_t size;  // of the instruction at r[15] as the engine ran it (a Thumb BL pair: 4)
};

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

std::uint8_t* zeroed(std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(4096, n));
  std::memset(p, 0, n);
  return p;
}

class Engine {
 public:
  struct Store {
    std::size_t step;
    std::uint32_t addr, size, value;
  };

  Engine() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
    code_ = zeroed(kCodeSize);
    data_ = zeroed(kDataSize);
    check(uc_mem_map_ptr(uc_, kCode, kCodeSize, UC_PROT_ALL, code_), "map code");
    check(uc_mem_map_ptr(uc_, kData, kDataSize, UC_PROT_ALL, data_), "map data");
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Engine::on_code), this, 1, 0),
          "code hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Engine::on_mem),
                      this, 1, 0),
          "memory hook");
  }
  ~Engine() {
    uc_close(uc_);
    std::free(code_);
    std::free(data_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::uint8_t* code() { return code_; }
  std::uint8_t* data() { return data_; }
  // After new code: drop what the engine translated of [kCode, kCode + bytes).
  void forget(std::uint32_t bytes) { uc_ctl_remove_cache(uc_, kCode, kCode + bytes); }

  void set(Reg r, std::uint32_t v) { uc_reg_write(uc_, id(r), &v); }

  // Runs at most `steps` instructions from kCode; the trace holds the state
  // before each and after the last. Empty string, or what went wrong.
  std::string run(bool thumb, std::uint64_t steps) {
    trace.clear();
    stores.clear();
    fault_.clear();
    at_fence = false;
    const uc_err e = uc_emu_start(uc_, kCode | (thumb ? 1 : 0), 0xFFFFFFFFull, 0, steps);
    if (!fault_.empty()) return fault_;
    if (e == UC_ERR_INSN_INVALID && !trace.empty()) {
      // The fence: its state (recorded before it) is the last.
      const State& last = trace.back();
      const std::uint32_t at = last.r[15] - kCode;
      const bool fence = last.cpsr & psr::T
                             ? at + 2 <= kCodeSize && std::memcmp(code_ + at, &kThumbFence, 2) == 0
                             : at + 4 <= kCodeSize && std::memcmp(code_ + at, &kArmFence, 4) == 0;
      if (!fence) return "the engine found an undefined instruction at " + hex(last.r[15]);
      at_fence = true;
      return {};
    }
    if (e != UC_ERR_OK) return std::string("the engine stopped: ") + uc_strerror(e);
    trace.push_back(read(0));
    return {};
  }

  std::vector<State> trace;
  std::vector<Store> stores;
  bool code_stores = false;  // stores into the code allowed (self-modifying streams)
  bool at_fence = false;     // the last run ended at the fence (not after its budget)

  static std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
  }

 private:
  static int id(Reg r) {
    static constexpr int kIds[18] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,   UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
    return kIds[static_cast<int>(r)];
  }
  State read(std::uint32_t size) const {
    static int ids[18];
    static bool init = false;
    if (!init) {
      for (int i = 0; i < 18; ++i) ids[i] = id(static_cast<Reg>(i));
      init = true;
    }
    State s{};
    void* p[18];
    for (int i = 0; i < 16; ++i) p[i] = &s.r[i];
    p[16] = &s.cpsr;
    p[17] = &s.spsr;
    uc_reg_read_batch(uc_, ids, p, 18);
    s.size = size;
    return s;
  }
  static void on_code(uc_engine*, std::uint64_t addr, std::uint32_t size, void* user) {
    auto* self = static_cast<Engine*>(user);
    State s = self->read(size);
    s.r[15] = static_cast<std::uint32_t>(addr);
    self->trace.push_back(s);
  }
  static void on_mem(uc_engine* uc, uc_mem_type type, std::uint64_t addr64, int size, std::int64_t value,
                     void* user) {
    auto* self = static_cast<Engine*>(user);
    const auto addr = static_cast<std::uint32_t>(addr64);
    const auto n = static_cast<std::uint32_t>(size);
    const bool write = type == UC_MEM_WRITE;
    const bool in_data = addr - kData <= kDataSize - n, in_code = addr - kCode <= kCodeSize - n;
    if ((addr & (n - 1)) || !(in_data || (in_code && (!write || self->code_stores)))) {
      if (self->fault_.empty())
        self->fault_ = std::string("generator: ") + (write ? "store to " : "load from ") + hex(addr) + " (" +
                       std::to_string(n) + " bytes) at " +
                       hex(self->trace.empty() ? 0 : self->trace.back().r[15]);
      uc_emu_stop(uc);
      return;
    }
    if (write) self->stores.push_back({self->trace.size() - 1, addr, n, static_cast<std::uint32_t>(value)});
  }

  uc_engine* uc_ = nullptr;
  std::uint8_t* code_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::string fault_;
};

// ============================================================ the core under test

class Core {
 public:
  // `stepping`: one instruction per run() (a core that stepped once stays on
  // its slow path, as under a debugger).
  explicit Core(bool stepping, unsigned translate_after = Cpu::kTranslateAfter) {
    diag.sink = [this](const std::string& w) { warnings.push_back(w); };
    code_ = mem.add("code", kCode, kCodeSize);
    data_ = mem.add("data", kData, kDataSize);
    cpu = make_cpu(ctx, bus);
    cpu->map_memory(kCode, kCodeSize, code_);
    cpu->map_memory(kData, kDataSize, data_);
    if (stepping) cpu->set_single_step(true);
    cpu->set_translation(translate_after);
  }
  std::uint8_t* code() { return code_; }
  std::uint8_t* data() { return data_; }
  void set(Reg r, std::uint32_t v) {
    if (!cpu->set_reg(r, v)) throw std::runtime_error("the core refused a register value");
  }
  State read() const {
    State s{};
    for (int i = 0; i < 16; ++i) s.r[i] = cpu->reg(static_cast<Reg>(i));
    s.cpsr = cpu->reg(Reg::CPSR);
    s.spsr = psr::has_spsr(s.cpsr & 0x1F) ? cpu->reg(Reg::SPSR) : 0;
    return s;
  }

  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  Bus bus{ctx};
  std::unique_ptr<Cpu> cpu;
  std::vector<std::string> warnings;

 private:
  std::uint8_t* code_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

// ============================================================ streams

// Every register of every mode, the SPSRs and the CPSR a stream starts with.
struct Start {
  std::uint32_t usr[15];       // r0-r14 of User/System
  std::uint32_t fiq[7];        // r8-r14 of FIQ
  std::uint32_t banked[4][2];  // r13, r14 of IRQ, SVC, ABT, UND
  std::uint32_t spsr[5];       // FIQ, IRQ, SVC, ABT, UND
  std::uint32_t cpsr;

  Start(Rng& r, std::uint32_t mode, Isa isa) {
    for (auto& v : usr) v = r.value();
    for (auto& v : fiq) v = r.value();
    for (auto& b : banked) b[0] = r.value(), b[1] = r.value();
    for (auto& v : spsr) v = (r.u32() & 0xF0000000u) | psr::kModes[r.below(7)] | (r.below(8) << 5);
    cpsr = (r.u32() & 0xF0000000u) | (r.below(4) << 6) | mode | (isa == Isa::Thumb ? psr::T : 0);
  }

  template <class Set>
  void apply(Set&& set) const {
    static constexpr std::uint32_t kBanked[4] = {psr::IRQ, psr::SVC, psr::ABT, psr::UND};
    set(Reg::CPSR, psr::FIQ | 0xC0);
    for (int i = 0; i < 7; ++i) set(static_cast<Reg>(8 + i), fiq[i]);
    set(Reg::SPSR, spsr[0]);
    for (int m = 0; m < 4; ++m) {
      set(Reg::CPSR, kBanked[m] | 0xC0);
      set(Reg::SP, banked[m][0]);
      set(Reg::LR, banked[m][1]);
      set(Reg::SPSR, spsr[m + 1]);
    }
    set(Reg::CPSR, psr::SYS | 0xC0);
    for (int i = 0; i < 15; ++i) set(static_cast<Reg>(i), usr[i]);
    set(Reg::PC, kCode);  // before CPSR: the engine takes the state from bit 0 of a PC written
    set(Reg::CPSR, cpsr);
  }
};

using Generator = void (*)(Builder&);
struct Weighted {
  Generator gen;
  unsigned weight;
};

struct ClassSpec {
  const char* name;
  Isa isa;
  std::vector<Weighted> gens;
  unsigned groups;   // per stream
  unsigned streams;  // per seed
  bool self_modifying = false;
};
void PrintTo(const ClassSpec& c, std::ostream* os) { *os << c.name; }

// Flags the ARM7TDMI leaves meaningless after the instruction at `bytes`.
std::uint32_t meaningless_flags(const std::uint8_t* bytes, bool thumb) {
  std::uint32_t w;
  std::memcpy(&w, bytes, 4);
  if (thumb) return (w & 0xFFC0) == 0x4340 ? psr::C : 0;                             // MUL
  if ((w & 0x0FC000F0u) == 0x00000090u && (w & (1u << 20))) return psr::C;           // MULS, MLAS
  if ((w & 0x0F8000F0u) == 0x00800090u && (w & (1u << 20))) return psr::C | psr::V;  // long, S
  return 0;
}

class Disassembler {
 public:
  Disassembler() {
    cs_open(CS_ARCH_ARM, CS_MODE_ARM, &arm_);
    cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &thumb_);
  }
  ~Disassembler() {
    cs_close(&arm_);
    cs_close(&thumb_);
  }
  std::string operator()(const std::uint8_t* bytes, std::size_t n, std::uint32_t addr, bool thumb) {
    cs_insn* insn = nullptr;
    std::string text = "?";
    if (cs_disasm(thumb ? thumb_ : arm_, bytes, n, addr, 1, &insn) == 1) {
      text = std::string(insn->mnemonic) + " " + insn->op_str;
      cs_free(insn, 1);
    }
    return text;
  }

 private:
  csh arm_ = 0, thumb_ = 0;
};

std::string state_text(const State& s) {
  std::string t;
  char b[48];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(b, sizeof b, "%sr%d=%08X", i % 8 ? " " : (i ? "\n    " : "    "), i, s.r[i]);
    t += b;
  }
  std::snprintf(b, sizeof b, "\n    cpsr=%08X spsr=%08X", s.cpsr, s.spsr);
  return t + b;
}

const char* mode_name(std::uint32_t m) {
  switch (m) {
    case psr::USR: return "usr";
    case psr::FIQ: return "fiq";
    case psr::IRQ: return "irq";
    case psr::SVC: return "svc";
    case psr::ABT: return "abt";
    case psr::UND: return "und";
    case psr::SYS: return "sys";
  }
  return "?";
}

// The differences of `got` from `want` (flags in `ignore` not compared); empty if none.
std::string differences(const State& want, const State& got, std::uint32_t ignore) {
  std::string t;
  char b[64];
  for (int i = 0; i < 16; ++i)
    if (want.r[i] != got.r[i]) {
      std::snprintf(b, sizeof b, " r%d %08X/%08X", i, want.r[i], got.r[i]);
      t += b;
    }
  if ((want.cpsr ^ got.cpsr) & ~ignore) {
    std::snprintf(b, sizeof b, " cpsr %08X/%08X", want.cpsr, got.cpsr);
    t += b;
  }
  if (psr::has_spsr(want.cpsr & 0x1F) && want.spsr != got.spsr) {
    std::snprintf(b, sizeof b, " spsr %08X/%08X", want.spsr, got.spsr);
    t += b;
  }
  return t;
}

std::string memory_differences(const std::uint8_t* want, const std::uint8_t* got) {
  std::string t;
  int shown = 0;
  for (std::uint32_t i = 0; i < kDataSize && shown < 8; ++i)
    if (want[i] != got[i]) {
      char b[48];
      std::snprintf(b, sizeof b, " [%08X] %02X/%02X", kData + i, want[i], got[i]);
      t += b;
      ++shown;
    }
  return t;
}

std::vector<std::uint32_t> seeds() {
  if (const char* s = std::getenv("S3CEV40_ORACLE_SEED"))
    return {static_cast<std::uint32_t>(std::strtoul(s, nullptr, 0))};
  return {1, 2, 3, 4};
}

constexpr int kMaxReports = 5;

class Oracle : public ::testing::TestWithParam<ClassSpec> {
 protected:
  Engine engine;
  Core core{true};  // stepped in lockstep with the engine
  // Each stream run freely (the core's fast path): interpreted, and with
  // every block translated to host code the first time it runs.
  Core fast{false, 0};
  Core translated{false, 1};
  Disassembler dis;
  std::vector<std::uint8_t> expected_ = std::vector<std::uint8_t>(kDataSize);
  std::vector<std::uint8_t> expected_code_ = std::vector<std::uint8_t>(kCodeSize);
  std::vector<std::uint8_t> start_code_ = std::vector<std::uint8_t>(kCodeSize);
  std::vector<std::uint8_t> start_data_ = std::vector<std::uint8_t>(kDataSize);

  // Which store last rewrote the instruction at `pc` before step `i`, if any.
  std::string rewritten(std::size_t i, std::uint32_t pc) const {
    std::string t;
    for (const Engine::Store& s : engine.stores)
      if (s.step < i && s.addr - pc < 4)
        t = "; rewritten by the store at " + Engine::hex(engine.trace[s.step].r[15]) + ", step " +
            std::to_string(s.step);
    return t;
  }

  // One stream; false (and a failure reported) on the first difference.
  bool stream(const ClassSpec& c, std::uint32_t seed, unsigned index, Rng& r, std::uint64_t& executed) {
    const std::uint32_t mode = psr::kModes[r.below(7)];
    Builder b(r, c.isa, mode);
    unsigned total = 0;
    for (const Weighted& g : c.gens) total += g.weight;
    for (unsigned g = 0; g < c.groups && !b.full(); ++g) {
      unsigned pick = r.below(total);
      for (const Weighted& w : c.gens) {
        if (pick < w.weight) {
          w.gen(b);
          break;
        }
        pick -= w.weight;
      }
    }
    const std::vector<std::uint8_t> image = b.finish();
    const Start start(r, mode, c.isa);

    // The same code (the rest: fences), data and registers on both.
    const std::uint32_t fill = c.isa == Isa::Arm ? kArmFence : 0xDE00DE00u;
    for (std::uint32_t a = 0; a < kCodeSize; a += 4) std::memcpy(engine.code() + a, &fill, 4);
    std::memcpy(engine.code(), image.data(), image.size());
    std::memcpy(core.code(), engine.code(), kCodeSize);
    std::memcpy(expected_code_.data(), engine.code(), kCodeSize);
    engine.code_stores = c.self_modifying;
    for (std::uint32_t a = 0; a < kDataSize; a += 4) {
      const std::uint32_t v = r.u32();
      std::memcpy(engine.data() + a, &v, 4);
    }
    std::memcpy(core.data(), engine.data(), kDataSize);
    std::memcpy(expected_.data(), engine.data(), kDataSize);
    std::memcpy(start_code_.data(), engine.code(), kCodeSize);
    std::memcpy(start_data_.data(), engine.data(), kDataSize);
    // Forget what was decoded of earlier streams.
    engine.forget(kCodeSize);
    core.cpu->flush_code(kCode, kCode + kCodeSize);
    start.apply([&](Reg reg, std::uint32_t v) { engine.set(reg, v); });
    start.apply([&](Reg reg, std::uint32_t v) { core.set(reg, v); });

    const std::string where = std::string(c.name) + " seed " + std::to_string(seed) + " stream " +
                              std::to_string(index) + " (" + mode_name(mode) + ")";
    const std::string err = engine.run(c.isa == Isa::Thumb, 3ull * b.instructions() + 16);
    if (!err.empty()) {
      ADD_FAILURE() << where << ": " << err;
      return false;
    }
    const std::vector<State>& trace = engine.trace;
    {
      const std::string d = differences(trace[0], core.read(), 0);
      if (!d.empty()) {
        ADD_FAILURE() << where << ": the start states differ (engine/core):" << d;
        return false;
      }
    }
    std::size_t next_store = 0;
    const Time t0 = core.sched.now();
    const std::uint64_t insns0 = core.cpu->instructions(), cycles0 = core.cpu->cycles();
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
      const State& before = trace[i];
      const bool thumb = before.cpsr & psr::T;
      const std::uint32_t pc = before.r[15];
      std::uint8_t bytes[4] = {};  // the instruction as it is before the step
      std::memcpy(bytes, &expected_code_[pc - kCode], std::min<std::uint32_t>(4, kCode + kCodeSize - pc));
      auto report = [&](const std::string& what) {
        char w[32];
        if (thumb)
          std::snprintf(w, sizeof w, before.size == 4 ? "%04X %04X" : "%04X", bytes[0] | bytes[1] << 8,
                        bytes[2] | bytes[3] << 8);
        else
          std::snprintf(w, sizeof w, "%08X",
                        bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24);
        ADD_FAILURE() << where << " step " << i << ": " << w << "  "
                      << dis(bytes, thumb ? before.size : 4, pc, thumb) << "  at " << Engine::hex(pc)
                      << (thumb ? " (Thumb)" : " (ARM)")
                      << (i ? ", after the one at " + Engine::hex(trace[i - 1].r[15]) : std::string())
                      << rewritten(i, pc) << "\n  before:\n"
                      << state_text(before) << "\n  engine/core:" << what;
      };
      // A Thumb BL pair is one instruction to the engine, two to the ARM7TDMI.
      const int steps = thumb && before.size == 4 ? 2 : 1;
      for (int k = 0; k < steps; ++k) {
        const Cpu::StopReason why = core.cpu->run(kNever);
        if (why != Cpu::StopReason::Debug) {
          report(" the core's run() returned " + std::to_string(static_cast<int>(why)));
          return false;
        }
        if (k == 0 && steps == 2) {
          State mid = before;
          const std::uint32_t hi = (bytes[0] | bytes[1] << 8) & 0x7FF;
          mid.r[14] = pc + 4 + (static_cast<std::uint32_t>(static_cast<std::int32_t>(hi << 21) >> 21) << 12);
          mid.r[15] = pc + 2;
          const std::string d = differences(mid, core.read(), 0);
          if (!d.empty()) {
            report(" after the BL prefix:" + d);
            return false;
          }
        }
      }
      ++executed;
      bool code_stored = false;
      for (; next_store < engine.stores.size() && engine.stores[next_store].step == i; ++next_store) {
        const Engine::Store& s = engine.stores[next_store];
        const bool in_code = s.addr - kCode < kCodeSize;
        std::uint8_t* to = in_code ? &expected_code_[s.addr - kCode] : &expected_[s.addr - kData];
        for (std::uint32_t k = 0; k < s.size; ++k) to[k] = static_cast<std::uint8_t>(s.value >> 8 * k);
        code_stored |= in_code;
      }
      const std::string d = differences(trace[i + 1], core.read(), meaningless_flags(bytes, thumb));
      const bool mem_same = std::memcmp(expected_.data(), core.data(), kDataSize) == 0;
      const bool code_same = !code_stored || std::memcmp(expected_code_.data(), core.code(), kCodeSize) == 0;
      if (!d.empty() || !mem_same || !code_same) {
        report(d + (mem_same ? "" : " memory" + memory_differences(expected_.data(), core.data())) +
               (code_same ? "" : " (the code differs)"));
        return false;
      }
      if (!core.warnings.empty()) {
        report(" the core warned: " + core.warnings.front());
        return false;
      }
    }
    if (std::memcmp(expected_.data(), engine.data(), kDataSize) != 0 ||
        std::memcmp(expected_code_.data(), engine.code(), kCodeSize) != 0) {
      ADD_FAILURE() << where << ": the engine's stores do not replay to its memory (harness)";
      return false;
    }
    if (engine.at_fence) {
      const Time stepped = core.sched.now() - t0;
      const std::uint64_t insns = core.cpu->instructions() - insns0, cycles = core.cpu->cycles() - cycles0;
      return free_run(fast, "", where, start, trace.back(), stepped, insns, cycles) &&
             free_run(translated, " (translated)", where, start, trace.back(), stepped, insns, cycles);
    }
    return true;
  }

  // The stream again from the start, the core running freely (not a step at
  // a time: its fast path) up to a trap at the fence, on a page of its own:
  // the same end, in as many instructions and cycles as the steps took.
  bool free_run(Core& fast, const char* how, const std::string& where, const Start& start, const State& end,
                Time stepped, std::uint64_t instructions, std::uint64_t cycles) {
    Cpu& cpu = *fast.cpu;
    std::memcpy(fast.code(), start_code_.data(), kCodeSize);
    std::memcpy(fast.data(), start_data_.data(), kDataSize);
    cpu.flush_code(kCode, kCode + kCodeSize);
    start.apply([&](Reg reg, std::uint32_t v) { fast.set(reg, v); });
    const std::uint32_t fence = end.r[15];
    const std::uint64_t insns0 = cpu.instructions(), cycles0 = cpu.cycles();
    cpu.add_trap(fence);
    const Cpu::StopReason why = cpu.run(fast.sched.now() + 2 * stepped + kMillisecond);
    cpu.remove_trap(fence);
    std::string d;
    if (why != Cpu::StopReason::Trap) d += " the core did not reach the fence at " + Engine::hex(fence) + ";";
    d += differences(end, fast.read(), 0);
    if (std::memcmp(expected_.data(), fast.data(), kDataSize) != 0)
      d += " memory" + memory_differences(expected_.data(), fast.data());
    if (std::memcmp(expected_code_.data(), fast.code(), kCodeSize) != 0) d += " (the code differs)";
    if (cpu.instructions() - insns0 != instructions)
      d +=
          " instructions " + std::to_string(instructions) + "/" + std::to_string(cpu.instructions() - insns0);
    if (cpu.cycles() - cycles0 != cycles)
      d += " cycles stepped/free " + std::to_string(cycles) + "/" + std::to_string(cpu.cycles() - cycles0);
    if (!fast.warnings.empty()) d += " the core warned: " + fast.warnings.front();
    if (d.empty()) return true;
    ADD_FAILURE() << where << ": the stream run freely" << how << " (the steps agreed), engine/core:" << d
                  << "\n  end:\n"
                  << state_text(end);
    return false;
  }
};

TEST_P(Oracle, CoreMatchesTheEngineInstructionByInstruction) {
  const ClassSpec& c = GetParam();
  unsigned streams = c.streams;
  if (const char* s = std::getenv("S3CEV40_ORACLE_STREAMS")) streams = static_cast<unsigned>(std::atoi(s));
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t executed = 0;
  int reports = 0;
  unsigned salt = 0;
  for (const char* p = c.name; *p; ++p) salt = salt * 31 + static_cast<unsigned char>(*p);
  for (std::uint32_t seed : seeds()) {
    Rng r(seed * 0x9E3779B9u ^ salt);
    for (unsigned i = 0; i < streams && reports < kMaxReports; ++i)
      if (!stream(c, seed, i, r, executed)) ++reports;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[  oracle  ] %s: %llu instructions in %.2f s\n", c.name,
              static_cast<unsigned long long>(executed), s);
}

const ClassSpec kClasses[] = {
    {"ArmDataProcessing", Isa::Arm, {{arm_dp, 1}}, 150, 30},
    {"ArmMultiply", Isa::Arm, {{arm_multiply, 3}, {arm_dp, 1}}, 120, 25},
    {"ArmLoadStore", Isa::Arm, {{arm_transfer, 4}, {arm_halfword, 3}, {arm_swap, 1}, {arm_dp, 1}}, 120, 40},
    {"ArmBlock", Isa::Arm, {{arm_block, 4}, {arm_dp, 1}}, 120, 25},
    {"ArmBranch", Isa::Arm, {{arm_branch, 3}, {arm_dp, 2}, {arm_transfer, 1}}, 120, 40},
    {"ArmStatus", Isa::Arm, {{arm_status, 1}}, 150, 40},
    {"ThumbAlu", Isa::Thumb, {{thumb_alu, 1}}, 150, 30},
    {"ThumbLoadStore", Isa::Thumb, {{thumb_load_store, 3}, {thumb_alu, 1}}, 150, 40},
    {"ThumbStack", Isa::Thumb, {{thumb_stack, 3}, {thumb_alu, 1}}, 150, 30},
    {"ThumbBranch", Isa::Thumb, {{thumb_branch, 3}, {thumb_alu, 2}, {thumb_load_store, 1}}, 150, 40},
    {"ArmSelfModifying", Isa::Arm, {{arm_slot, 4}, {arm_patch, 3}, {arm_branch, 2}}, 120, 25, true},
    {"ThumbSelfModifying", Isa::Thumb, {{thumb_slot, 4}, {thumb_patch, 3}, {thumb_branch, 2}}, 120, 25, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, Oracle, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassSpec>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace s3cev40
