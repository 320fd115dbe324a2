// Encoders and an assembler of self-contained instruction groups for the
// differential oracle of the core (test_oracle.cpp).
//
// A stream is a sequence of groups. A group loads the registers it needs
// from a literal pool of its own (flags untouched), then runs the
// instructions under test. Branches land only on group starts, so every
// address a group computes is known when it is generated, wherever control
// comes from. Branch targets are chosen when the stream is finished, among
// the group starts of the right instruction set and within the encoding's
// range.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace s3cev40::oracle {

inline constexpr std::uint32_t kCode = 0x00100000, kCodeSize = 0x10000;
inline constexpr std::uint32_t kData = 0x00200000, kDataSize = 0x1000;
// Undefined on both: ends a stream (never executed by the core under test).
inline constexpr std::uint32_t kArmFence = 0xE7F000F0;
inline constexpr std::uint16_t kThumbFence = 0xDE00;
// Every stream ends with a jump to a fence here, in a page no stream code uses.
inline constexpr std::uint32_t kExit = kCode + kCodeSize - 8;

enum class Isa { Arm, Thumb };

namespace psr {
inline constexpr std::uint32_t USR = 0x10, FIQ = 0x11, IRQ = 0x12, SVC = 0x13, ABT = 0x17, UND = 0x1B,
                               SYS = 0x1F;
inline constexpr std::uint32_t kModes[7] = {USR, FIQ, IRQ, SVC, ABT, UND, SYS};
inline constexpr std::uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28, T = 1u << 5;
inline bool has_spsr(std::uint32_t mode) { return mode != USR && mode != SYS; }
}  // namespace psr

// Whether condition `cond` (0-14) holds for the flags nibble NZCV.
inline bool cond_holds(std::uint32_t cond, std::uint32_t nzcv) {
  const bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    default: return true;
  }
}

// The barrel shifter by an immediate (the encoding's amount: LSR/ASR #0 mean
// #32, ROR #0 is RRX).
inline std::uint32_t shift_imm(std::uint32_t type, std::uint32_t amount, std::uint32_t v, bool carry) {
  switch (type) {
    case 0: return v << amount;
    case 1: return amount ? v >> amount : 0;
    case 2:
      return amount ? static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount)
                    : (v & 0x80000000u ? 0xFFFFFFFFu : 0);
    default: return amount ? (v >> amount | v << (32 - amount)) : (carry ? 0x80000000u : 0) | v >> 1;
  }
}

// Deterministic on every host: raw mt19937 words, no library distributions.
class Rng {
 public:
  explicit Rng(std::uint32_t seed) : g_(seed) {}
  std::uint32_t u32() { return static_cast<std::uint32_t>(g_()); }
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>((std::uint64_t{u32()} * n) >> 32);
  }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::uint32_t bit() { return u32() >> 31; }
  int reg(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1))); }
  // A register in [lo, hi] not in `avoid` (a mask of register numbers).
  int reg_not(int lo, int hi, std::uint32_t avoid) {
    for (;;) {
      const int r = reg(lo, hi);
      if (!(avoid >> r & 1)) return r;
    }
  }
  std::uint32_t cond() { return below(15); }  // never NV
  // Values where arithmetic has its edges.
  std::uint32_t value() {
    switch (below(12)) {
      case 0: return 0;
      case 1: return below(16);
      case 2: return 0xFFFFFFFFu - below(3);
      case 3: return 0x7FFFFFFFu + below(3);
      case 4: return 1u << below(32);
      case 5: return ~(1u << below(32));
      case 6: return below(256);
      default: return u32();
    }
  }
  // Shift amounts for register-specified shifts: only the bottom byte counts.
  std::uint32_t shift_amount() {
    switch (below(8)) {
      case 0: return 0;
      case 1: return 32;
      case 2: return 33 + below(31);
      case 3: return 0xFFu - below(2);
      case 4: return (u32() & ~0xFFu) | below(40);  // high bits set, small bottom byte
      default: return below(32);
    }
  }
  // A register list of `bits` bits, not empty, without the registers in `avoid`.
  std::uint32_t list(unsigned bits, std::uint32_t avoid) {
    const unsigned density = 10 + below(60);
    for (;;) {
      std::uint32_t l = 0;
      for (unsigned i = 0; i < bits; ++i)
        if (chance(density)) l |= 1u << i;
      l &= ~avoid;
      if (l) return l;
    }
  }

 private:
  std::mt19937 g_;
};

// An address for an access of `size` bytes, aligned to `size`, with `span`
// bytes from it inside the data region; half of them in a hot window, so that
// loads meet earlier stores.
inline std::uint32_t data_addr(Rng& r, std::uint32_t size, std::uint32_t span = 0) {
  if (span < size) span = size;
  const std::uint32_t room = r.chance(50) && span <= 0x100 ? 0x100 : kDataSize;
  return kData + size * r.below((room - span) / size + 1);
}

struct Fixup {
  enum Kind {
    ArmB,        // B/BL: imm24
    ArmPcImm,    // ADD/SUB PC, PC, #imm (|distance| <= 1020)
    ThumbBcond,  // format 16
    ThumbB,      // format 18
    ThumbBL,     // format 19: the pair at `at`
    Word,        // a literal: the target's address (+1 for Thumb) + addend
    Slot         // a literal: the address of a slot (of `target`'s set), not one
                 // the ARM7TDMI has prefetched when the store at `addend` runs
  } kind;
  std::uint32_t at;
  Isa target;
  std::int64_t addend = 0;
};

// One register the group needs loaded before its instructions.
struct Load {
  int reg;
  std::uint32_t value;
};
// Adds (or replaces) the load of `reg`.
inline void want(std::vector<Load>& loads, int reg, std::uint32_t value) {
  for (Load& l : loads)
    if (l.reg == reg) {
      l.value = value;
      return;
    }
  loads.push_back({reg, value});
}

// Adds the load of `reg` unless the group loads it already (for a value that is
// only a nicety, never where an address is at stake).
inline void want_also(std::vector<Load>& loads, int reg, std::uint32_t value) {
  for (const Load& l : loads)
    if (l.reg == reg) return;
  loads.push_back({reg, value});
}

class Builder {
 public:
  Builder(Rng& rng, Isa isa, std::uint32_t mode) : rng(rng), isa(isa), mode(mode), stream_isa_(isa) {}

  Rng& rng;
  Isa isa;              // instruction set of the code emitted now
  std::uint32_t mode;   // processor mode the code emitted now runs in (known statically)
  bool island = false;  // emitting an excursion into the other instruction set (not a group)

  std::uint32_t here() const { return kCode + static_cast<std::uint32_t>(code_.size()); }
  std::size_t size() const { return code_.size(); }
  unsigned instructions() const { return instructions_; }

  void arm(std::uint32_t w) {
    if (here() & 3) throw std::logic_error("unaligned ARM instruction");
    put(w, 4);
    ++instructions_;
  }
  void thumb(std::uint16_t h) {
    put(h, 2);
    ++instructions_;
  }
  void word(std::uint32_t w) {
    if (here() & 3) throw std::logic_error("unaligned literal");
    put(w, 4);
  }
  void pad16() { put(kThumbFence, 2); }  // never executed
  std::uint32_t get32(std::uint32_t at) const {
    std::uint32_t w;
    std::memcpy(&w, &code_[at - kCode], 4);
    return w;
  }
  std::uint16_t get16(std::uint32_t at) const {
    std::uint16_t h;
    std::memcpy(&h, &code_[at - kCode], 2);
    return h;
  }
  void set32(std::uint32_t at, std::uint32_t w) { std::memcpy(&code_[at - kCode], &w, 4); }
  void set16(std::uint32_t at, std::uint16_t h) { std::memcpy(&code_[at - kCode], &h, 2); }

  // A group starts here: a place any branch may land.
  void group() {
    if (island) return;
    (isa == Isa::Arm ? arm_groups_ : thumb_groups_).push_back(here());
  }
  void fix(Fixup f) { fixups_.push_back(f); }
  // A slot starts here: an instruction that stores may replace (by another
  // that is valid wherever it runs).
  void slot() { (isa == Isa::Arm ? arm_slots_ : thumb_slots_).push_back(here()); }

  // Loads `loads` from a literal pool; returns each literal's address.
  // ARM: B over the pool, then LDR rX, [PC, #-imm] for each.
  // Thumb: LDR rX, [PC, #imm] for each (a high register through a low one,
  // then MOV), then B over the pool. Flags are not touched.
  std::vector<std::uint32_t> load(const std::vector<Load>& loads) {
    std::vector<std::uint32_t> lits;
    if (loads.empty()) return lits;
    const auto n = static_cast<std::uint32_t>(loads.size());
    if (isa == Isa::Arm) {
      arm(0xEA000000u | (n - 1));
      for (const Load& l : loads) {
        lits.push_back(here());
        word(l.value);
      }
      for (const Load& l : loads) arm(0xE51F0000u | static_cast<std::uint32_t>(l.reg) << 12 | (4 * n + 8));
      return lits;
    }
    // Thumb: high registers first (through a low temporary), then the low ones.
    std::vector<int> order;
    for (std::uint32_t i = 0; i < n; ++i)
      if (loads[i].reg >= 8) order.push_back(static_cast<int>(i));
    for (std::uint32_t i = 0; i < n; ++i)
      if (loads[i].reg < 8) order.push_back(static_cast<int>(i));
    const int temp = rng.reg(0, 7);
    std::vector<std::pair<std::uint32_t, int>> ldrs;  // (address, load index)
    for (int i : order) {
      const int r = loads[i].reg;
      ldrs.push_back({here(), i});
      thumb(static_cast<std::uint16_t>(0x4800 | (r >= 8 ? temp : r) << 8));
      if (r >= 8) thumb(static_cast<std::uint16_t>(0x4680 | temp << 3 | (r - 8)));  // MOV Hd, temp
    }
    const std::uint32_t b = here();
    thumb(0xE000);
    if (here() & 2) pad16();
    lits.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      lits[i] = here();
      word(loads[i].value);
    }
    set16(b, static_cast<std::uint16_t>(0xE000 | ((here() - (b + 4)) >> 1 & 0x7FF)));
    for (auto [at, i] : ldrs) {
      const std::uint32_t imm = (lits[i] - ((at + 4) & ~3u)) / 4;
      set16(at, static_cast<std::uint16_t>(get16(at) | imm));
    }
    return lits;
  }

  bool full() const { return code_.size() > kCodeSize - 0x2000; }

  // Ends the stream with a jump to the fence at kExit (B; a BL pair in
  // Thumb code), chooses every branch target. Returns the image (the rest of
  // the code region: fences).
  std::vector<std::uint8_t> finish() {
    isa = stream_isa_;
    if (isa == Isa::Arm) {
      while (here() & 3) pad16();
      group();
      arm(0xEA000000u | ((kExit - (here() + 8)) >> 2 & 0xFFFFFF));
    } else {
      group();
      const std::uint32_t off = kExit - (here() + 4);
      thumb(static_cast<std::uint16_t>(0xF000 | (off >> 12 & 0x7FF)));
      thumb(static_cast<std::uint16_t>(0xF800 | (off >> 1 & 0x7FF)));
    }
    for (const Fixup& f : fixups_) resolve(f);
    return code_;
  }

 private:
  void put(std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) code_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  void resolve(const Fixup& f) {
    if (f.kind == Fixup::Slot) {
      const std::vector<std::uint32_t>& slots = f.target == Isa::Arm ? arm_slots_ : thumb_slots_;
      const auto store = static_cast<std::uint32_t>(f.addend);
      const std::uint32_t prefetched = f.target == Isa::Arm ? 8 : 4;
      std::vector<std::uint32_t> ok;
      for (std::uint32_t s : slots)
        if (s - store - 1 >= prefetched) ok.push_back(s);
      if (ok.empty()) ok.push_back(kData);  // no slot: a harmless store to data
      set32(f.at, ok[rng.below(static_cast<std::uint32_t>(ok.size()))]);
      return;
    }
    const std::vector<std::uint32_t>& groups = f.target == Isa::Arm ? arm_groups_ : thumb_groups_;
    std::int64_t lo = INT64_MIN, hi = INT64_MAX, base = f.at;
    switch (f.kind) {
      case Fixup::ArmPcImm: base = f.at + 8, lo = -1020, hi = 1020; break;
      case Fixup::ThumbBcond: base = f.at + 4, lo = -256, hi = 254; break;
      case Fixup::ThumbB: base = f.at + 4, lo = -2048, hi = 2046; break;
      default: break;
    }
    std::vector<std::uint32_t> ahead, behind;
    for (std::uint32_t g : groups) {
      const std::int64_t d = std::int64_t{g} - base;
      if (d < lo || d > hi) continue;
      (g > f.at ? ahead : behind).push_back(g);
    }
    if (ahead.empty() && behind.empty()) throw std::logic_error("no branch target in range");
    const std::vector<std::uint32_t>& pick =
        behind.empty() || (!ahead.empty() && rng.chance(75)) ? ahead : behind;
    const std::uint32_t t = pick[rng.below(static_cast<std::uint32_t>(pick.size()))];
    const std::int64_t d = std::int64_t{t} - base;
    switch (f.kind) {
      case Fixup::ArmB: {
        const std::uint32_t w = get32(f.at);
        set32(f.at, (w & 0xFF000000u) | (static_cast<std::uint32_t>((t - (f.at + 8)) >> 2) & 0xFFFFFF));
        break;
      }
      case Fixup::ArmPcImm: {
        const std::uint32_t w = get32(f.at);
        const std::uint32_t op = d < 0 ? 2 : 4;  // SUB : ADD
        const auto mag = static_cast<std::uint32_t>(d < 0 ? -d : d);
        set32(f.at, (w & 0xF0000000u) | 0x020FF000u | op << 21 | 0xF00 | mag >> 2);
        break;
      }
      case Fixup::ThumbBcond:
        set16(f.at, static_cast<std::uint16_t>((get16(f.at) & 0xFF00) |
                                               (static_cast<std::uint32_t>(d >> 1) & 0xFF)));
        break;
      case Fixup::ThumbB:
        set16(f.at, static_cast<std::uint16_t>(0xE000 | (static_cast<std::uint32_t>(d >> 1) & 0x7FF)));
        break;
      case Fixup::ThumbBL: {
        const auto off = static_cast<std::uint32_t>(std::int64_t{t} - (f.at + 4));
        set16(f.at, static_cast<std::uint16_t>(0xF000 | (off >> 12 & 0x7FF)));
        set16(f.at + 2, static_cast<std::uint16_t>(0xF800 | (off >> 1 & 0x7FF)));
        break;
      }
      case Fixup::Word:
        set32(f.at,
              static_cast<std::uint32_t>(std::int64_t{t} + f.addend + (f.target == Isa::Thumb ? 1 : 0)));
        break;
      case Fixup::Slot: break;
    }
  }

  Isa stream_isa_;
  std::vector<std::uint8_t> code_;
  unsigned instructions_ = 0;
  std::vector<std::uint32_t> arm_groups_, thumb_groups_, arm_slots_, thumb_slots_;
  std::vector<Fixup> fixups_;
};

}  // namespace s3cev40::oracle
