/*
 * Spots a loop that polls a time-driven register and moves the core over the rounds that would
 * only repeat. on_io() times the reads until they come at a steady interval, then calls
 * try_skip(), which has analyse() record one round as a path of decoded instructions and pure()
 * check that rounds are independent. evaluate() then replays that path on ranges of future
 * register values, and a bisection finds the first read that may leave it. The range arithmetic
 * always errs towards wider results, so imprecision costs skipped time but not exactness.
 */
#include "board/cpu/poll_skip.hpp"

#include <algorithm>
#include <climits>

#include "board/cpu/arm_decode.hpp"
#include "board/cpu/cpu.hpp"

namespace s3cev40 {

namespace {

// ---- values and flags over ranges of the polled value

// All the values a register may hold: [lo, hi], unsigned.
struct Val {
  // The code relies on lo <= hi. A result that wraps past 0xFFFFFFFF for only some of the values
  // cannot be written this way and has to become kAny.
  std::uint32_t lo = 0, hi = 0;
  bool point() const { return lo == hi; }
};
constexpr Val pt(std::uint32_t x) { return {x, x}; }
constexpr Val kAny{0, 0xFFFFFFFFu};
Val hull(Val a, Val b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// Truth over a whole range: kYes and kNo hold for every value in it, kMaybe means that values may
// differ or that nothing is known.
enum Tri : std::uint8_t { kNo, kYes, kMaybe };
Tri tri(bool b) { return b ? kYes : kNo; }
Tri t_not(Tri a) { return a == kMaybe ? kMaybe : tri(a == kNo); }
Tri t_and(Tri a, Tri b) {
  if (a == kNo || b == kNo) return kNo;
  return a == kYes && b == kYes ? kYes : kMaybe;
}
// De Morgan's rule on t_and, so a single kYes decides the result even when the other side is
// kMaybe.
Tri t_or(Tri a, Tri b) { return t_not(t_and(t_not(a), t_not(b))); }
Tri t_eq(Tri a, Tri b) { return a == kMaybe || b == kMaybe ? kMaybe : tri(a == b); }
Tri t_hull(Tri a, Tri b) { return a == b ? a : kMaybe; }

Tri zero_of(Val v) { return v.hi == 0 ? kYes : v.lo > 0 ? kNo : kMaybe; }
// If both ends share bit 31, everything between them does too. [0x7FFFFFFF, 0x80000000] straddles
// the sign change and gives kMaybe.
Tri neg_of(Val v) { return (v.lo >> 31) == (v.hi >> 31) ? tri(v.lo >> 31) : kMaybe; }

// Indices into State::f. The kFlag masks below are 1 shifted by these indices, so the two must
// change together.
enum Flag { N, Z, C, V };
constexpr std::uint8_t kFlagN = 1, kFlagZ = 2, kFlagC = 4, kFlagV = 8;

struct State {
  Val r[16];
  Tri f[4] = {kMaybe, kMaybe, kMaybe, kMaybe};
};

// Joins two possible outcomes into one state that covers both. Links between registers are lost:
// each one is widened on its own.
State hull(const State& a, const State& b) {
  State s;
  for (int i = 0; i < 16; ++i) s.r[i] = hull(a.r[i], b.r[i]);
  for (int i = 0; i < 4; ++i) s.f[i] = t_hull(a.f[i], b.f[i]);
  return s;
}

// Complement reverses the order, so the ends swap: [1, 3] becomes [0xFFFFFFFC, 0xFFFFFFFE].
Val v_not(Val a) { return {~a.hi, ~a.lo}; }

// AND cannot exceed either operand, which gives the upper bound; the lower one drops to 0 unless
// the mask changes nothing. [0x10, 0x1F] with 0xFF stays as it is, but with 0xF0 it becomes [0,
// 0x1F], wider than the real result yet still covering it.
Val v_and(Val a, Val b) {
  if (a.point() && b.point()) return pt(a.lo & b.lo);
  if (a.point()) std::swap(a, b);
  if (b.point()) {
    const std::uint32_t m = b.lo;
    if (a.hi <= m && (m & (m + 1)) == 0) return a;  // a low mask that keeps every value
    return {0, std::min(a.hi, m)};
  }
  return {0, std::min(a.hi, b.hi)};
}

// OR cannot go below either operand, so the larger low end is a valid bound; no upper bound is
// attempted.
Val v_orr(Val a, Val b) {
  if (a.point() && b.point()) return pt(a.lo | b.lo);
  if (a.point()) std::swap(a, b);
  if (b.point() && b.lo == 0) return a;
  return {std::max(a.lo, b.lo), 0xFFFFFFFFu};
}

Val v_eor(Val a, Val b) {
  if (a.point() && b.point()) return pt(a.lo ^ b.lo);
  if (a.point()) std::swap(a, b);
  if (b.point() && b.lo == 0) return a;
  return kAny;
}

Val v_bic(Val a, Val b) {
  if (b.point()) return v_and(a, pt(~b.lo));
  return {0, a.hi};
}

struct Arith {
  Val r;
  Tri c, v;
};

// a + b + carry, with the carry out and the signed overflow.
Arith add3(Val a, Val b, Tri cin) {
  // With an unknown carry in, both cases are computed and joined; the recursion is one level deep
  // because each inner call has a definite carry.
  if (cin == kMaybe) {
    const Arith x = add3(a, b, kNo), y = add3(a, b, kYes);
    return {hull(x.r, y.r), t_hull(x.c, y.c), t_hull(x.v, y.v)};
  }
  const std::uint64_t ci = cin == kYes;
  // Sums are taken in 64 bits so that bit 32 shows the carry. If neither end wraps, or both do,
  // the truncated ends still enclose the result. Comparing [0x20, 0x30] with 0x18 wraps at both
  // ends and gives [8, 0x18] with C set; [0x10, 0x20] wraps at one end only, so result and carry
  // stay unknown.
  const std::uint64_t lo = std::uint64_t{a.lo} + b.lo + ci, hi = std::uint64_t{a.hi} + b.hi + ci;
  Arith out{kAny, kMaybe, kMaybe};
  if (hi <= 0xFFFFFFFFu) {
    out.r = {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
    out.c = kNo;
  } else if (lo > 0xFFFFFFFFu) {
    out.r = {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
    out.c = kYes;
  }
  // Signed order matches unsigned order only while an operand keeps one sign, so overflow is
  // judged from the ends only then. 0x7FFFFFFF + 1 gives 2^31, above INT32_MAX, hence V is kYes.
  if ((a.lo >> 31) == (a.hi >> 31) && (b.lo >> 31) == (b.hi >> 31)) {
    const std::int64_t slo = std::int64_t{static_cast<std::int32_t>(a.lo)} + static_cast<std::int32_t>(b.lo) +
                             static_cast<std::int64_t>(ci);
    const std::int64_t shi = std::int64_t{static_cast<std::int32_t>(a.hi)} + static_cast<std::int32_t>(b.hi) +
                             static_cast<std::int64_t>(ci);
    if (slo >= INT32_MIN && shi <= INT32_MAX)
      out.v = kNo;
    else if (slo > INT32_MAX || shi < INT32_MIN)
      out.v = kYes;
  }
  return out;
}

// ---- the instructions a polling loop may hold

struct Insn {
  // The kind decides which of the fields below mean anything; decode() leaves the others at their
  // defaults.
  enum Kind { kData, kLoad, kBranch } kind = kData;
  std::uint32_t addr = 0;
  unsigned cond = 14;
  // data processing
  unsigned op = 0;
  bool s = false;
  int rd = 0, rn = 0;
  bool imm = false, imm_rotated = false;
  std::uint32_t imm_value = 0;
  int rm = 0;
  unsigned shift = 0, amount = 0;
  // loads
  unsigned bytes = 4;
  bool sign = false;
  std::int32_t offset = 0;
  // branches
  std::uint32_t target = 0;
  // Filled in by analyse(), not by decode(): the direction the branch took with the last value
  // read, which evaluate() compares against.
  bool taken = false;  // on the repeating path
};

bool is_test(unsigned op) { return op >= 8 && op <= 11; }
bool is_arith(unsigned op) { return (op >= 2 && op <= 7) || op == 10 || op == 11; }
// ADC, SBC and RSC take C as an operand, and so does RRX, which is encoded as ROR with amount 0.
bool reads_carry(const Insn& in) {
  return in.kind == Insn::kData &&
         ((in.op >= 5 && in.op <= 7) || (!in.imm && in.shift == 3 && in.amount == 0));
}

// Conditions come in pairs of opposites that test the same flags. The result must cover every flag
// Interpreter::cond() looks at, or pure() would miss a dependence on an earlier round.
std::uint8_t cond_flags(unsigned cond) {
  switch (cond) {
    case 0:
    case 1: return kFlagZ;
    case 2:
    case 3: return kFlagC;
    case 4:
    case 5: return kFlagN;
    case 6:
    case 7: return kFlagV;
    case 8:
    case 9: return kFlagC | kFlagZ;
    case 10:
    case 11: return kFlagN | kFlagV;
    case 12:
    case 13: return kFlagZ | kFlagN | kFlagV;
  }
  return 0;
}

// Decodes the supported ARM instructions; false for anything else.
bool decode(std::uint32_t addr, std::uint32_t w, Insn& in) {
  in = Insn{};
  in.addr = addr;
  const arm::Insn i{w};
  in.cond = i.cond();
  switch (arm::classify(w)) {
    case arm::Class::kBranch:
      if (i.link()) return false;  // a call leaves the loop's code
      in.kind = Insn::kBranch;
      in.target = i.target(addr);
      return true;
    case arm::Class::kHalfword: {  // loads of LDRH, LDRSB, LDRSH, an immediate offset
      // Post-indexing and writeback would also change the base register, which neither exec() nor
      // pure() accounts for.
      if (!i.load() || !i.pre() || i.writeback() || !i.imm_offset()) return false;
      in.kind = Insn::kLoad;
      in.rn = static_cast<int>(i.rn());
      in.rd = static_cast<int>(i.rd());
      in.bytes = i.halfword_kind() == 2 ? 1 : 2;
      in.sign = i.halfword_kind() != 1;
      // The 8-bit offset is split over bits 11:8 and 3:0 of the instruction: nibbles 1 and 4 make
      // 0x14.
      const std::int32_t off = static_cast<std::int32_t>(((w >> 4) & 0xF0) | (w & 0xF));
      in.offset = i.up() ? off : -off;
      return in.rd != 15;
    }
    case arm::Class::kDataProcessing:
      if (i.shift_by_reg()) return false;
      in.kind = Insn::kData;
      in.imm = i.imm_operand();
      in.op = i.opcode();
      in.s = i.s();
      in.rn = static_cast<int>(i.rn());
      in.rd = static_cast<int>(i.rd());
      // Writing r15 is a jump that analyse() could not follow, as it takes new addresses only from
      // branches. Tests pass because they write no register.
      if (!is_test(in.op) && in.rd == 15) return false;
      if (in.imm) {
        in.imm_value = i.imm_value();
        in.imm_rotated = i.rotation() != 0;
      } else {
        in.rm = static_cast<int>(i.rm());
        in.shift = i.shift_type();
        in.amount = i.shift_amount();
      }
      return true;
    case arm::Class::kTransfer:  // loads of LDR, LDRB, an immediate offset
      if (i.reg_offset() || !i.load() || !i.pre() || i.writeback()) return false;
      in.kind = Insn::kLoad;
      in.rn = static_cast<int>(i.rn());
      in.rd = static_cast<int>(i.rd());
      in.bytes = i.byte() ? 1 : 4;
      in.offset = i.up() ? static_cast<std::int32_t>(i.offset12()) : -static_cast<std::int32_t>(i.offset12());
      return in.rd != 15;
    default: return false;
  }
}

// ---- the interpreter

enum class Outcome { kContinue, kDiverge, kUnknown };

// Holds no machine state of its own: each call works on the State passed in. analyse() runs it
// with single values and evaluate() with ranges, so both follow the same rules.
class Interpreter {
 public:
  Interpreter(const Cpu& cpu, std::uint32_t poll_addr) : cpu_(cpu), poll_(poll_addr) {}

  Tri cond(const State& s, unsigned c) const {
    const Tri n = s.f[N], z = s.f[Z], cf = s.f[C], v = s.f[V];
    switch (c) {
      case 0: return z;
      case 1: return t_not(z);
      case 2: return cf;
      case 3: return t_not(cf);
      case 4: return n;
      case 5: return t_not(n);
      case 6: return v;
      case 7: return t_not(v);
      case 8: return t_and(cf, t_not(z));
      case 9: return t_or(t_not(cf), z);
      case 10: return t_eq(n, v);
      case 11: return t_not(t_eq(n, v));
      case 12: return t_and(t_not(z), t_eq(n, v));
      case 13: return t_or(z, t_not(t_eq(n, v)));
    }
    return kYes;
  }

  // Runs one non-branch instruction; false if its effect is not known.
  // `polled` is set when it reads the polled register (its value `sample`).
  bool exec(State& s, const Insn& in, Val sample, bool& polled) const {
    if (in.kind == Insn::kLoad) return load(s, in, sample, polled);
    // The second operand after shifting: its value, whether the shifter sets C, and the carry it
    // produces. With `set` false, a logical instruction leaves C as it was.
    struct {
      Val v;
      bool set;
      Tri c;
    } o{};
    if (in.imm) {
      o = {pt(in.imm_value), in.imm_rotated, tri(in.imm_value >> 31)};
    } else {
      const Val m = reg(s, in.rm, in.addr);
      const unsigned a = in.amount;
      switch (in.shift) {
        // A range survives the shift only if no set bit falls off the top, and then the carry is
        // 0: [1, 3] shifted by 4 is [0x10, 0x30].
        case 0:  // LSL
          if (a == 0)
            o = {m, false, kMaybe};
          else if (m.point())
            o = {pt(m.lo << a), true, tri(m.lo >> (32 - a) & 1)};
          else if (m.hi <= (0xFFFFFFFFu >> a))
            o = {{m.lo << a, m.hi << a}, true, kNo};
          else
            o = {kAny, true, kMaybe};
          break;
        // Shifting right keeps the order, so shifting the ends is enough. The carry is the last
        // bit shifted out, which can differ within a range.
        case 1:  // LSR (0 means 32)
          if (a == 0)
            o = {pt(0), true, neg_of(m)};
          else if (m.point())
            o = {pt(m.lo >> a), true, tri(m.lo >> (a - 1) & 1)};
          else
            o = {{m.lo >> a, m.hi >> a}, true, kMaybe};
          break;
        // Order is kept only among values of one sign. The amount 32 is handled apart because C++
        // leaves a 32-bit shift by 32 undefined.
        case 2: {  // ASR (0 means 32)
          const unsigned sh = a ? a : 32;
          auto asr = [sh](std::uint32_t x) {
            return sh >= 32 ? (x >> 31 ? 0xFFFFFFFFu : 0u)
                            : static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> sh);
          };
          if (m.point())
            o = {pt(asr(m.lo)), true, tri(sh >= 32 ? m.lo >> 31 : m.lo >> (sh - 1) & 1)};
          else if ((m.lo >> 31) == (m.hi >> 31))
            o = {{asr(m.lo), asr(m.hi)}, true, sh >= 32 ? tri(m.lo >> 31) : kMaybe};
          else
            o = {kAny, true, kMaybe};
          break;
        }
        // Rotation does not keep the order, so anything but a single value becomes kAny. RRX moves
        // the old C into bit 31 and bit 0 into C: 3 with C set gives 0x80000001 and C set.
        default:  // ROR (0 means RRX)
          if (a == 0) {
            const Tri cf = s.f[C];
            if (m.point() && cf != kMaybe)
              o = {pt((cf == kYes ? 0x80000000u : 0u) | m.lo >> 1), true, tri(m.lo & 1)};
            else
              o = {kAny, true, m.point() ? tri(m.lo & 1) : kMaybe};
          } else if (m.point()) {
            const std::uint32_t r = (m.lo >> a) | (m.lo << (32 - a));
            o = {pt(r), true, tri(r >> 31)};
          } else {
            o = {kAny, true, kMaybe};
          }
          break;
      }
    }
    // MOV and MVN ignore Rn, so a zero range stands in for it.
    const Val a = (in.op == 13 || in.op == 15) ? Val{} : reg(s, in.rn, in.addr);
    Val r;
    Arith ar{};
    switch (in.op) {
      case 0:
      case 8: r = v_and(a, o.v); break;  // AND, TST
      case 1:
      case 9: r = v_eor(a, o.v); break;  // EOR, TEQ
      case 2:
      // Subtraction adds the complement plus one, so C means no borrow: 5 - 3 is 5 + 0xFFFFFFFC +
      // 1 = 0x100000002, which leaves 2 with C set.
      case 10: ar = add3(a, v_not(o.v), kYes); break;  // SUB, CMP
      case 3: ar = add3(o.v, v_not(a), kYes); break;   // RSB
      case 4:
      case 11: ar = add3(a, o.v, kNo); break;           // ADD, CMN
      case 5: ar = add3(a, o.v, s.f[C]); break;         // ADC
      case 6: ar = add3(a, v_not(o.v), s.f[C]); break;  // SBC
      case 7: ar = add3(o.v, v_not(a), s.f[C]); break;  // RSC
      case 12: r = v_orr(a, o.v); break;                // ORR
      case 13: r = o.v; break;                          // MOV
      case 14: r = v_bic(a, o.v); break;                // BIC
      default: r = v_not(o.v); break;                   // MVN
    }
    if (is_arith(in.op)) r = ar.r;
    if (!is_test(in.op)) s.r[in.rd] = r;
    // Logical instructions keep V, and change C only when the shifter produced a carry. pure()
    // repeats this rule to work out the flags written, so both must agree.
    if (in.s) {
      s.f[N] = neg_of(r);
      s.f[Z] = zero_of(r);
      if (is_arith(in.op)) {
        s.f[C] = ar.c;
        s.f[V] = ar.v;
      } else if (o.set) {
        s.f[C] = o.c;
      }
    }
    return true;
  }

 private:
  // On ARM, r15 reads as the address of the instruction plus 8. The entry r[15] of a State is
  // therefore not used.
  static Val reg(const State& s, int r, std::uint32_t addr) { return r == 15 ? pt(addr + 8) : s.r[r]; }

  bool load(State& s, const Insn& in, Val sample, bool& polled) const {
    const Val base = reg(s, in.rn, in.addr);
    // Without one definite address the load could hit anything, so a base that depends on a range
    // of polled values ends the interpretation.
    if (!base.point()) return false;
    const std::uint32_t ea = base.lo + static_cast<std::uint32_t>(in.offset);
    Val v;
    if (ea == poll_ && in.bytes == 4) {
      v = sample;
      polled = true;
    } else {
      std::uint32_t word = 0;
      // Misaligned halfwords and words are refused rather than modelled. Other data comes from the
      // memory as it is now: the path holds no store, and the skip stops short of the next
      // scheduled event.
      if ((ea & (in.bytes - 1)) != 0 || !cpu_.read_code(ea & ~3u, word)) return false;
      const std::uint32_t shift = (ea & 3) * 8;
      // Picks the bytes by little-endian position. A signed halfword at offset 2 of 0x8001F234 is
      // 0x8001, extended below to 0xFFFF8001. Words are taken whole, as a shift by 32 would be
      // undefined.
      std::uint32_t x = in.bytes == 4 ? word : (word >> shift) & ((1u << (8 * in.bytes)) - 1);
      if (in.sign && in.bytes < 4 && x >> (8 * in.bytes - 1) & 1) x |= ~((1u << (8 * in.bytes)) - 1);
      v = pt(x);
      s.r[in.rd] = v;
      return true;
    }
    if (in.sign) {
      const std::uint32_t top = 1u << (8 * in.bytes - 1), ext = ~((top << 1) - 1);
      if (v.hi < top) {
      } else if (v.lo >= top && v.hi < (top << 1)) {
        v = {v.lo | ext, v.hi | ext};
      } else {
        v = kAny;
      }
    }
    s.r[in.rd] = v;
    return true;
  }

  const Cpu& cpu_;
  std::uint32_t poll_;
};

// The repeating path of a loop and the facts that make skipping it exact.
struct Loop {
  // One round in order, including conditional instructions that did not run this time, since other
  // polled values might run them.
  std::vector<Insn> path;
  State entry;  // registers at the loop's head (those it reads before writing)
};

// Bounds the interpreted round, so code that does not come back to its head within this many
// instructions is given up.
constexpr int kMaxPath = 64;
// Bounds how often one try_skip() may split its range of reads.
constexpr int kEvalBudget = 512;

// Which registers and flags the path reads before writing, and writes; see
// the conditions in the header.
bool pure(const std::vector<Insn>& path, std::size_t poll_index) {
  bool def[16] = {}, written[16] = {}, live_in[16] = {};
  std::uint8_t fdef = 0, fwritten = 0;
  bool snap = false;
  bool snap_def[16] = {};
  std::uint8_t snap_fdef = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Insn& in = path[i];
    const bool always = in.cond == 14;
    std::uint8_t freads = cond_flags(in.cond);
    if (reads_carry(in)) freads |= kFlagC;
    if (freads & ~fdef) return false;  // a flag from the previous round
    if (in.kind == Insn::kBranch) {
      // The first conditional branch after the poll is the earliest point where a new value can
      // leave the loop. Whatever the round writes must be settled by then, or the exit would see a
      // result from a round that was skipped.
      if (!always && i > poll_index && !snap) {
        snap = true;
        std::copy(def, def + 16, snap_def);
        snap_fdef = fdef;
      }
      continue;
    }
    auto read = [&](int r) {
      if (r != 15 && !def[r]) live_in[r] = true;
    };
    auto write = [&](int r) {
      written[r] = true;
      // A conditional write may not happen, so it cannot hide the value left by an earlier round.
      if (always) def[r] = true;
    };
    if (in.kind == Insn::kLoad) {
      read(in.rn);
      write(in.rd);
      continue;
    }
    if (in.op != 13 && in.op != 15) read(in.rn);
    if (!in.imm) read(in.rm);
    if (!is_test(in.op)) write(in.rd);
    if (in.s) {
      std::uint8_t fw = kFlagN | kFlagZ;
      if (is_arith(in.op))
        fw |= kFlagC | kFlagV;
      else if (in.imm ? in.imm_rotated : !(in.shift == 0 && in.amount == 0))
        fw |= kFlagC;
      fwritten |= fw;
      if (always) fdef |= fw;
    }
  }
  for (int r = 0; r < 16; ++r) {
    if (live_in[r] && written[r]) return false;            // carried from round to round
    if (snap && written[r] && !snap_def[r]) return false;  // could be stale at an exit
  }
  if (snap && (fwritten & ~snap_fdef)) return false;
  return true;
}

// Follows the loop from `head` on the core's registers with the value of the
// last read; false if it is not a loop that can be skipped.
bool analyse(const Cpu& cpu, std::uint32_t head, std::uint32_t poll, std::uint32_t value, Loop& loop) {
  if (cpu.cpsr() & mode::kT) return false;
  // These are the registers in the middle of a round, at the read, not at its head. That is
  // enough: pure() accepts only registers that are unchanged by the loop or rewritten before use.
  // The flags stay kMaybe.
  for (int r = 0; r < 15; ++r) loop.entry.r[r] = pt(cpu.reg(static_cast<Reg>(r)));
  const Interpreter interp(cpu, poll);
  State s = loop.entry;
  std::uint32_t pc = head;
  int polls = 0;
  std::size_t poll_index = 0;
  for (int i = 0; i < kMaxPath; ++i) {
    std::uint32_t word = 0;
    Insn in;
    if (!cpu.read_code(pc, word) || !decode(pc, word, in)) return false;
    const Tri c = interp.cond(s, in.cond);
    if (c == kMaybe) return false;  // a flag from before the loop: caught by pure() too
    if (in.kind == Insn::kBranch) {
      in.taken = c == kYes;
      loop.path.push_back(in);
      pc = in.taken ? in.target : pc + 4;
      if (pc == head) break;
      continue;
    }
    // A load that some rounds would skip changes the loop's accesses.
    if (in.kind == Insn::kLoad && in.cond != 14) return false;
    bool polled = false;
    // An instruction whose condition fails is not run but still joins the path below.
    if (c == kYes && !interp.exec(s, in, pt(value), polled)) return false;
    if (polled) {
      ++polls;
      poll_index = loop.path.size();
    }
    loop.path.push_back(in);
    pc += 4;
    if (pc == head) break;
  }
  // Reaching the limit without returning to the head fails, and so does a round that reads the
  // polled register more than once or not at all.
  return pc == head && polls == 1 && pure(loop.path, poll_index);
}

// Whether every value in `sample` takes the loop once more round its path.
Outcome evaluate(const Interpreter& interp, const Loop& loop, Val sample) {
  State s = loop.entry;
  for (const Insn& in : loop.path) {
    const Tri c = interp.cond(s, in.cond);
    if (in.kind == Insn::kBranch) {
      if (c == kMaybe) return Outcome::kUnknown;
      if ((c == kYes) != in.taken) return Outcome::kDiverge;
      continue;
    }
    bool polled = false;
    if (c == kNo) continue;
    if (c == kYes) {
      if (!interp.exec(s, in, sample, polled)) return Outcome::kUnknown;
      continue;
    }
    // If the condition may go either way, the state with and without the instruction are joined.
    // MOVEQ r1, #1 on r1 = 0 leaves [0, 1].
    State t = s;
    if (!interp.exec(t, in, sample, polled)) return Outcome::kUnknown;
    s = hull(s, t);
  }
  return Outcome::kContinue;
}

}  // namespace

void PollSkip::add_source(std::uint32_t base, std::uint32_t size, Predictor predict) {
  sources_.push_back({base, size, std::move(predict)});
}

void PollSkip::on_io(std::uint32_t addr, unsigned size, bool write) {
  if (!enabled_ || write || size != 4) {
    track_.valid = false;
    return;
  }
  const Source* src = nullptr;
  // The subtraction is unsigned, so an address below the base wraps to a huge offset and fails the
  // same single test.
  for (const Source& s : sources_)
    if (addr - s.base < s.size) src = &s;
  if (!src) {
    track_.valid = false;
    return;
  }
  const std::uint32_t pc = cpu_.block_address();
  const Time t = sched_.now();
  // A different loop or register starts afresh and clears `failed`. Requiring time to have
  // advanced also keeps delta above 0, which try_skip() divides by.
  if (!track_.valid || track_.pc != pc || track_.addr != addr || t <= track_.t) {
    track_ = Track{};
    track_.valid = true;
    track_.pc = pc;
    track_.addr = addr;
    track_.t = t;
    track_.cycles = cpu_.cycles();
    track_.instructions = cpu_.instructions();
  } else {
    const Time d = t - track_.t;
    const std::uint64_t dc = cpu_.cycles() - track_.cycles, di = cpu_.instructions() - track_.instructions;
    const bool same = d == track_.delta && dc == track_.dcycles && di == track_.dinstructions;
    // The first read starts the track, the second gives an interval that cannot equal the initial
    // 0, and the third can match it. So stable reaches 1 on the third evenly spaced read.
    track_.stable = same ? track_.stable + 1 : 0;
    track_.delta = d;
    track_.dcycles = dc;
    track_.dinstructions = di;
    track_.t = t;
    track_.cycles = cpu_.cycles();
    track_.instructions = cpu_.instructions();
    if (track_.stable >= 1 && !track_.failed) try_skip(*src);
  }
  // What this read will return: the previous round's value at the next read.
  std::uint32_t hi = 0;
  // Asked after try_skip(), with the time read again, so the value belongs to the read that is
  // really about to happen.
  if (!src->predict(addr, sched_.now(), sched_.now(), track_.value, hi)) track_.valid = false;
}

void PollSkip::try_skip(const Source& src) {
  const std::uint32_t ps = cpu_.cpsr();
  // An interrupt that is raised and not masked would break into the loop, so its rounds would not
  // repeat.
  if ((cpu_.irq.level() && !(ps & mode::kI)) || (cpu_.fiq.level() && !(ps & mode::kF))) return;
  // Not while a debugger has the core: every round may hold a stop.
  if (cpu_.stop_pending() || cpu_.debugging()) return;
  const Time t = track_.t, delta = track_.delta;
  // Rounds slowed by anything but the core's own cycles are not skipped.
  if (delta != track_.dcycles * cpu_.cycle_time()) return;
  const Time end = std::min(sched_.next_due(), cpu_.run_limit());
  if (end <= t || (end - t) / delta < 3) return;
  // With 10 intervals left, kmax is 8. The check above needs at least 3, so kmax is at least 1 and
  // the subtraction cannot wrap.
  const std::uint64_t kmax = (end - t) / delta - 2;  // leaves two rounds before the limit

  Loop loop;
  if (!analyse(cpu_, track_.pc, track_.addr, track_.value, loop)) {
    // Remembered until the track restarts, so an unsuitable loop is not analysed again at each
    // read.
    track_.failed = true;
    return;
  }
  const Interpreter interp(cpu_, track_.addr);
  int budget = kEvalBudget;
  // First read in [k1, k2] that would leave the path, or -1 if none would.
  auto first_exit = [&](auto&& self, std::uint64_t k1, std::uint64_t k2) -> std::int64_t {
    std::uint32_t vlo = 0, vhi = 0;
    if (!src.predict(track_.addr, t + k1 * delta, t + k2 * delta, vlo, vhi))
      return static_cast<std::int64_t>(k1);
    if (evaluate(interp, loop, {vlo, vhi}) == Outcome::kContinue) return -1;
    // Giving up early is still exact: the left half is searched first, so every read before k1 has
    // already been shown to stay on the path. The result is only a shorter skip.
    if (k1 == k2 || --budget <= 0) return static_cast<std::int64_t>(k1);
    const std::uint64_t mid = k1 + (k2 - k1) / 2;
    const std::int64_t r = self(self, k1, mid);
    return r >= 0 ? r : self(self, mid + 1, k2);
  };
  const std::int64_t exit = first_exit(first_exit, 0, kmax);
  const std::uint64_t k = exit >= 0 ? static_cast<std::uint64_t>(exit) : kmax;
  // The read in progress may itself leave the loop, so there is nothing to jump over.
  if (k == 0) return;
  // The read in progress becomes read k.
  cpu_.skip_work(k * track_.dcycles, k * track_.dinstructions);
  ++skips_;
  skipped_ += k * delta;
  // The track moves along with the core, so the next read again measures one delta and a further
  // skip can follow at once.
  track_.t = t + k * delta;
  track_.cycles += k * track_.dcycles;
  track_.instructions += k * track_.dinstructions;
}

}  // namespace s3cev40
