/*
 * Turns a block of predecoded ARM instructions into x86-64 host code when S3CEV40_TRANSLATE is
 * defined; otherwise create() yields null. translate() opens buffer pages for writing, runs
 * emit_block() and publishes the entry point in the Block. The emitted code loads guest registers,
 * flags and cycles from the core, works on them in host registers and stores them back at a common
 * exit. Common arithmetic, branches and memory accesses are inlined; other instructions call their
 * handler between flush() and reload(). Members such as pc_ and pending_ describe the point being
 * emitted, so the emitters must run in program order.
 */
#include "board/cpu/arm7tdmi_jit.hpp"

#if defined(S3CEV40_TRANSLATE)

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <xbyak/xbyak.h>

#include "board/cpu/arm_decode.hpp"

namespace s3cev40 {

namespace {

using namespace Xbyak;
using namespace Xbyak::util;

// Host registers: rbx the core, r14 its cycle count, r9d the flags (NZCV
// as bits 3-0), rax/rcx/rdx/r10/r11 scratch, the rest for guest registers.
const Reg64 kPool[] = {rbp, r12, r13, r15, rsi, rdi, r8};
// Must equal the length of kPool, since map_ holds indexes into it. The pool's rsi, rdi and r8 do
// not survive a host call, which is why flush() and reload() surround each one.
constexpr int kPoolSize = 7;
constexpr std::size_t kBufferSize = 32u << 20;
// Room an op's host code may need at most, its slow path included (the
// largest seen in the oracle's streams take under 400 bytes).
constexpr std::size_t kOpRoom = 1024;

// Code is appended to one buffer for the translator's whole life, while the register map, exits
// and outlined paths are rebuilt for each block.
class X86Translator final : public Translator, private CodeGenerator {
 public:
  explicit X86Translator(Arm7tdmi& cpu)
      : CodeGenerator(kBufferSize, DontSetProtectRWE), cpu_(cpu), o_(offsets(cpu)) {
    setProtectModeRE();
  }

  // Changes whenever the buffer is restarted, so a block whose code_gen differs holds a pointer to
  // code that may have been overwritten.
  std::uint64_t generation() const override { return gen_; }

  void translate(Arm7tdmi::Block& b, std::uint32_t pc) override {
    if (b.count == 0) return;
    // An upper bound reserved before emitting: a block of 4 ops asks for 4 * 1024 + 4096 = 8192
    // bytes.
    const std::size_t room = std::size_t{b.count} * kOpRoom + 4096;
    if (getSize() + room > kBufferSize) {
      reset();
      ++gen_;
    }
    // Only the pages written now are writable, and only while they are.
    const std::size_t page = 4096;
    // Protection works on whole pages, so the range is widened both ways. With at = 0x1234 and
    // room = 0x2000, first is 0x1000 and the end 0x3234 rounds up to 0x4000, giving a span of
    // 0x3000. The first page may also hold the end of the previous block, which cannot execute
    // until the protection is put back.
    const std::size_t at = getSize();
    auto* const top = const_cast<std::uint8_t*>(getCode());
    const std::size_t first = at / page * page;
    const std::size_t span = std::min(kBufferSize, (at + room + page - 1) / page * page) - first;
    if (!protect(top + first, span, PROTECT_RW)) return;
    const std::uint8_t* start = getCurr();
    try {
      emit_block(b, pc);
    } catch (const Xbyak::Error& e) {
      // Not expected: the block stays interpreted, the run goes on.
      setSize(at);
      warn(cpu_, "core/translate",
           "the block at " + hex_addr(pc) + " could not be translated (" + e.what() + "): it is interpreted");
      protect(top + first, span, PROTECT_RE);
      return;
    }
    if (!protect(top + first, span, PROTECT_RE)) return;
    // Published last, once the pages are executable again; each early return above leaves b.code
    // as it was.
    b.code = reinterpret_cast<Arm7tdmi::Block::Code>(const_cast<std::uint8_t*>(start));
    b.code_gen = gen_;
  }

 private:
  // ---- guest registers
  Address greg(unsigned n) { return dword[rbx + o_.r + 4 * static_cast<int>(n)]; }
  // r15 is never mapped: allocate() hands out r0 to r14, and map_[15] stays -1.
  bool mapped(unsigned n) const { return map_[n] >= 0; }
  Reg32 host(unsigned n) const { return kPool[map_[n]].cvt32(); }
  // Reading r15 gives the instruction's address plus 8, a constant at translation time: 0x1008 for
  // an op at 0x1000. Emits a single mov, so the host's flags survive.
  void get(const Reg32& dst, unsigned n) {
    if (n == 15)
      mov(dst, pc_ + 8);
    else if (mapped(n))
      mov(dst, host(n));
    else
      mov(dst, greg(n));
  }
  void put(unsigned n, const Reg32& src) {
    if (mapped(n))
      mov(host(n), src);
    else
      mov(greg(n), src);
  }
  // Before code that reads or writes the core's state (handlers, slow
  // paths, leaving) and after it. Clobbers ecx.
  void flush() {
    // Must come before r14 is stored, or the core would miss the cycles still held in pending_.
    settle();
    // Registers the block cannot write still match the core's copy, so they are not stored.
    for (unsigned n = 0; n < 15; ++n)
      if (mapped(n) && (written_ >> n & 1)) mov(greg(n), host(n));
    mov(qword[rbx + o_.cycles], r14);
    // The shift is done on a copy because r9d stays live after a flush. Flags Z and C, value 6,
    // become the byte 0x60.
    mov(ecx, r9d);
    shl(ecx, 4);
    mov(cpsr_flags(), cl);
  }
  // The reverse of flush(), needed after host code has run, because that code may have changed
  // guest registers, flags or cycles and may have clobbered the host registers holding them.
  void reload() {
    mov(r14, qword[rbx + o_.cycles]);
    movzx(r9d, cpsr_flags());
    shr(r9d, 4);
    for (unsigned n = 0; n < 15; ++n)
      if (mapped(n)) mov(host(n), greg(n));
  }
  // Cycles are added in runs: `pending_` not yet in r14.
  void cost(int n) { pending_ += n; }
  // pending_ exists at translation time, so it has to be settled before paths split or join;
  // otherwise one path would be charged for the other's cycles. The add changes the host's flags,
  // so it must not fall between a compare and its jump.
  void settle() {
    if (pending_) add(r14, pending_);
    pending_ = 0;
  }
  void set_pc_context(std::uint32_t fetch) {
    mov(dword[rbx + o_.insn_pc], pc_);
    mov(dword[rbx + o_.insn_fetch], fetch);
  }
  // The top byte of the little-endian CPSR, with NZCV in its upper half. Writing this byte alone
  // leaves the mode and Thumb bits in the low byte untouched.
  Address cpsr_flags() { return byte[rbx + o_.cpsr + 3]; }

  // Which guest registers the block's ops name, and which they may write.
  void allocate(const Arm7tdmi::Block& b) {
    std::array<unsigned, 16> uses{};
    written_ = 0;
    for (std::uint32_t i = 0; i < b.count; ++i) {
      const std::uint32_t w = b.ops[i].word;
      // These are the places where register numbers can sit; in some instructions they hold other
      // bits. A wrong count merely gives a host register to a less useful guest register.
      for (unsigned sh : {0u, 8u, 12u, 16u}) ++uses[(w >> sh) & 0xF];
      if (arm::classify(w) == arm::Class::kBlock)  // the list
        for (unsigned n = 0; n < 16; ++n)
          if (w >> n & 1) ++uses[n];
    }
    // Has to cover every register that put() may change: flush() skips the others, and a missed
    // one would lose its new value.
    for (std::uint32_t i = 0; i < b.count; ++i) written_ |= writes(b.ops[i].word);
    std::array<unsigned, 15> order{};
    for (unsigned n = 0; n < 15; ++n) order[n] = n;
    // The most used registers come first, and the stable sort keeps the lower number first among
    // equals.
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned c) { return uses[a] > uses[c]; });
    map_.fill(-1);
    int next = 0;
    for (unsigned n : order) {
      if (next == kPoolSize || uses[n] == 0) break;
      map_[n] = next++;
    }
  }
  // Guest registers an instruction may write (a superset is fine).
  static std::uint32_t writes(std::uint32_t w) {
    const arm::Insn i{w};
    // The rn field is included for base writeback and because multiplies place a destination
    // there; r14 is included for branches with link.
    std::uint32_t m = 1u << i.rd() | 1u << i.rn() | 1u << 14;
    if (arm::classify(w) == arm::Class::kBlock) m |= i.list();
    return m & 0x7FFF;
  }

  // ---- conditions
  // Jumps to `fail` unless the condition passes (flags: N 8, Z 4, C 2, V 1).
  void condition(unsigned cond, const Label& fail) {
    // Conditions come in pairs on one flag: EQ (0) and NE (1) both test Z, the even one passing
    // when it is set and the odd one when it is clear.
    static constexpr std::uint8_t kBit[8] = {4, 4, 2, 2, 8, 8, 1, 1};
    if (cond < 8) {
      test(r9b, kBit[cond]);
      if (cond & 1)
        jnz(fail, T_NEAR);
      else
        jz(fail, T_NEAR);
      return;
    }
    // The table entry has one bit per value of the four flags. With N and V set r9d is 9, so bt
    // copies bit 9 into CF, and a clear bit means the condition fails.
    mov(ecx, kArmCond[cond]);
    bt(ecx, r9d);
    jnc(fail, T_NEAR);
  }

  // ---- flags
  // N, Z, C, V from the host's flags after an add (C as is) or a subtract
  // (C inverted: the ARM's C is "no borrow"). Clobbers eax, ecx, edx.
  void arith_flags(bool subtract) {
    // cmc changes CF alone, so the sign, zero and overflow results are still there for lahf and
    // seto. For 5 - 5 the host has ZF = 1 and CF = 0; after cmc CF is 1, the shifted AH gives 4
    // for Z, and adding 1 * 2 for C makes r9d 6.
    if (subtract) cmc();
    lahf();
    seto(cl);
    movzx(edx, ah);  // SF ZF 0 AF 0 PF 1 CF
    mov(r9d, edx);
    shr(r9d, 4);
    and_(r9d, 0xC);
    and_(edx, 1);
    lea(r9d, ptr[r9 + rdx * 2]);
    movzx(ecx, cl);
    or_(r9d, ecx);
  }
  // Where C comes from after a logical op: unchanged, a constant known at translation time, or the
  // shifter's carry left in r11d by carry_out() or the RRX path.
  enum class Carry { kKeep, kZero, kOne, kR11 };
  // N, Z from eax; C as `carry` says; V kept. Clobbers edx.
  void logic_flags(Carry carry) {
    test(eax, eax);
    lahf();
    movzx(edx, ah);
    shr(edx, 4);
    and_(edx, 0xC);
    // Mask 3 keeps C and V; mask 1 keeps V and clears C so that it can be set again below.
    and_(r9d, carry == Carry::kKeep ? 3 : 1);
    or_(r9d, edx);
    if (carry == Carry::kOne) or_(r9d, 2);
    if (carry == Carry::kR11) lea(r9d, ptr[r9 + r11 * 2]);
  }
  // C is bit 1 of r9d. The adc, sbb or rcr that uses CF must follow with nothing but
  // flag-preserving instructions or cmc between them.
  void carry_to_cf() { bt(r9d, 1); }
  // CF = the bit of edx shifted out; into r11d as 0 or 1.
  void carry_out(unsigned bit) {
    // Reads edx before it is shifted, so it must be emitted ahead of the shift.
    bt(edx, bit);
    setc(r11b);
    movzx(r11d, r11b);
  }

  // ---- data processing (not PC as destination, not shifts by a register)
  static bool dp_native(std::uint32_t w) {
    const arm::Insn i{w};
    return arm::classify(w) == arm::Class::kDataProcessing && !i.shift_by_reg() && i.rd() != 15;
  }
  // Builds the second operand as a constant, a host register or edx, applies the operation in eax,
  // stores the result and then derives the guest's flags from the host's. Leaves r10 alone, which
  // emit_select() relies on.
  void emit_dp(std::uint32_t w) {
    const arm::Insn in{w};
    const unsigned opc = in.opcode(), rd = in.rd(), rn = in.rn();
    const bool s = in.s(), logical = in.logical();
    const bool want_carry = s && logical;
    Carry carry = Carry::kKeep;
    // The second operand: an immediate, or a register (edx when shifted).
    bool is_imm = false;
    std::uint32_t imm = 0;
    Reg32 reg2 = edx;
    if (in.imm_operand()) {
      imm = in.imm_value();
      is_imm = true;
      // A rotated immediate sets C to its bit 31; with no rotation C stays as it was.
      if (in.rotation()) carry = imm >> 31 ? Carry::kOne : Carry::kZero;
    } else {
      const unsigned rm = in.rm(), type = in.shift_type(), amount = in.shift_amount();
      // An unshifted register that is already in the host is used in place, so the code below must
      // not modify reg2.
      if (type == 0 && amount == 0 && rm != 15 && mapped(rm)) {
        reg2 = host(rm);
      } else if (type == 0 && amount == 0 && rm == 15) {
        is_imm = true;
        imm = pc_ + 8;
      } else {
        get(edx, rm);
        switch (type) {
          case 0:
            if (amount) {
              // LSL by 4 shifts out bit 28, that is 32 - 4. LSL by 0 is no shift at all and leaves
              // C alone.
              if (want_carry) carry_out(32 - amount), carry = Carry::kR11;
              shl(edx, amount);
            }
            break;
          case 1:
            // An encoded amount of 0 means LSR by 32: the result is 0 and C is the old bit 31.
            if (want_carry) carry_out(amount ? amount - 1 : 31), carry = Carry::kR11;
            if (amount)
              shr(edx, amount);
            else
              xor_(edx, edx);
            break;
          case 2:
            if (want_carry) carry_out(amount ? amount - 1 : 31), carry = Carry::kR11;
            // An encoded amount of 0 means ASR by 32, which fills the word with the sign bit; the
            // host's shift by 31 gives the same value.
            sar(edx, amount ? amount : 31);
            break;
          default:
            if (amount) {
              if (want_carry) carry_out(amount - 1), carry = Carry::kR11;
              ror(edx, amount);
            } else {  // RRX
              // ROR by 0 encodes RRX: the old C enters at bit 31 and bit 0 leaves through CF,
              // which is caught at once if the op needs it.
              carry_to_cf();
              rcr(edx, 1);
              if (want_carry) {
                setc(r11b);
                movzx(r11d, r11b);
                carry = Carry::kR11;
              }
            }
        }
      }
    }
    // eax = the second operand (for the reversed and the moves).
    const auto op2_to_eax = [&] {
      if (is_imm)
        mov(eax, imm);
      else
        mov(eax, reg2);
    };
    // eax op= the second operand.
    const auto with_op2 = [&](auto&& f) {
      if (is_imm)
        f(eax, imm);
      else
        f(eax, reg2);
    };
    // The first operand, for the reversed ones, in ecx or its host register.
    const auto rn_operand = [&]() -> Reg32 {
      if (rn != 15 && mapped(rn)) return host(rn);
      get(ecx, rn);
      return ecx;
    };
    // MOV and MVN have no first operand, and RSB and RSC take it through rn_operand(), because
    // they need eax for the second operand.
    if (opc != 13 && opc != 15 && opc != 3 && opc != 7) get(eax, rn);
    bool writes = true, subtract = false;
    switch (opc) {
      case 0: with_op2([&](auto a, auto b) { and_(a, b); }); break;
      case 1: with_op2([&](auto a, auto b) { xor_(a, b); }); break;
      case 2: with_op2([&](auto a, auto b) { sub(a, b); }), subtract = true; break;
      case 3: {
        const Reg32 n = rn_operand();
        op2_to_eax();
        sub(eax, n);
        subtract = true;
        break;
      }
      case 4: with_op2([&](auto a, auto b) { add(a, b); }); break;
      case 5: carry_to_cf(), with_op2([&](auto a, auto b) { adc(a, b); }); break;
      // The ARM subtracts an extra 1 when C is clear, while sbb does so when CF is set, so the
      // carry is inverted first. 10 - 3 with C clear gives 6.
      case 6: carry_to_cf(), cmc(), with_op2([&](auto a, auto b) { sbb(a, b); }), subtract = true; break;
      case 7: {
        const Reg32 n = rn_operand();
        op2_to_eax();
        // Loaded after both operands are in place, directly before the cmc and sbb that consume
        // it.
        carry_to_cf();
        cmc();
        sbb(eax, n);
        subtract = true;
        break;
      }
      case 8: with_op2([&](auto a, auto b) { and_(a, b); }), writes = false; break;
      case 9: with_op2([&](auto a, auto b) { xor_(a, b); }), writes = false; break;
      case 10: with_op2([&](auto a, auto b) { cmp(a, b); }), writes = false, subtract = true; break;
      case 11: with_op2([&](auto a, auto b) { add(a, b); }), writes = false; break;
      case 12: with_op2([&](auto a, auto b) { or_(a, b); }); break;
      case 13:
        if (!s && mapped(rd)) {  // straight into its register
          if (is_imm)
            mov(host(rd), imm);
          else
            mov(host(rd), reg2);
          return;
        }
        op2_to_eax();
        break;
      case 14:
        if (is_imm) {
          and_(eax, ~imm);
        } else {
          // Inverted in a copy, because reg2 may be the host register of a live guest register.
          mov(edx, reg2);
          not_(edx);
          and_(eax, edx);
        }
        break;
      default:
        op2_to_eax();
        not_(eax);
        break;
    }
    if (writes) put(rd, eax);  // mov keeps the host's flags
    if (!s) return;
    if (logical)
      logic_flags(carry);
    else
      arith_flags(subtract);
  }

  // A conditional data-processing op costing the same run or not: run
  // always, its register and flags kept only if the condition passes (no
  // host branch on the guest's flags, which programs often leave random).
  void emit_select(std::uint32_t w) {
    const arm::Insn in{w};
    const unsigned cond = in.cond(), rd = in.rd();
    const bool s = in.s(), writes = in.writes_rd();
    // The old flags are needed twice: to decide the condition and to restore r9d if it fails.
    mov(r10d, r9d);
    if (writes) {
      get(eax, rd);
      // Kept on the stack because emit_dp() uses the scratch registers eax, ecx, edx and r11.
      mov(dword[rsp + 16], eax);
    }
    emit_dp(w);
    // ZF or CF as the condition's outcome on the old flags.
    static constexpr std::uint8_t kBit[8] = {4, 4, 2, 2, 8, 8, 1, 1};
    int fail;  // 0: fails if ZF, 1: if !ZF, 2: if !CF
    if (cond < 8) {
      test(r10b, kBit[cond]);
      fail = (cond & 1) ? 1 : 0;
    } else {
      mov(ecx, kArmCond[cond]);
      bt(ecx, r10d);
      fail = 2;
    }
    // Uses the host flags left by the test or bt above, so no more than mov and cmov may come
    // between that test and the last call of this.
    const auto keep_old = [&](const Reg32& dst, const Operand& old) {
      if (fail == 0)
        cmovz(dst, old);
      else if (fail == 1)
        cmovnz(dst, old);
      else
        cmovnc(dst, old);
    };
    if (writes) {
      if (mapped(rd)) {
        keep_old(host(rd), dword[rsp + 16]);
      } else {
        mov(eax, greg(rd));
        keep_old(eax, dword[rsp + 16]);
        mov(greg(rd), eax);
      }
    }
    if (s) keep_old(r9d, r10d);
  }

  // ---- memory: the address in eax
  void chunk_of_eax() {
    // Leaves in rcx the Chunk for the 64 KiB around the address. The index is multiplied by 3 and
    // then 8, the size of a Chunk: address 0x21234 has index 2 and lies at byte 48 of the table.
    mov(ecx, eax);
    shr(ecx, 16);
    lea(rcx, ptr[rcx + rcx * 2]);
    shl(rcx, 3);
    mov(r10, reinterpret_cast<std::uintptr_t>(chunks(cpu_)));
    add(rcx, r10);
  }
  // Adds the cost of a word/byte access of the region of the chunk in rcx
  // (`n` non-sequential, else sequential), times `times`; clobbers r10, rdx.
  void data_cost(unsigned size, bool n, unsigned times = 1) {
    movzx(r10d, byte[rcx + kRegion]);
    // Times 3 here and times 2 in the address below makes 6, the size of a RegionCosts. Within it,
    // size >> 1 picks entry 0 for a byte and 2 for a word.
    lea(r10, ptr[r10 + r10 * 2]);
    const int field = (n ? kN : kS) + static_cast<int>(size >> 1);
    movzx(edx, byte[rbx + r10 * 2 + o_.costs + field]);
    if (times != 1) imul(edx, edx, times);
    add(r14, rdx);
  }
  // The value in edx; clobbers rax, rcx, r10, r11.
  void emit_load(unsigned size, std::uint32_t fetch) {
    // The address stays in eax throughout, since the rotation after `done` needs its low bits.
    // Both the fast and the slow path arrive there.
    Label slow, done, aligned;
    chunk_of_eax();
    mov(r11d, eax);
    and_(r11d, size == 4 ? 0xFFFC : 0xFFFF);
    cmp(r11d, dword[rcx + kLimit]);
    jae(slow, T_NEAR);
    data_cost(size, true);
    mov(rcx, qword[rcx + kHost]);
    if (size == 4)
      mov(edx, dword[rcx + r11]);
    else
      movzx(edx, byte[rcx + r11]);
    L(done);
    if (size == 4) {
      // A misaligned word load reads the aligned word and rotates it: with address bits 01,
      // 0x44332211 becomes 0x11443322.
      test(al, 3);
      jz(aligned);
      mov(ecx, eax);
      and_(ecx, 3);
      shl(ecx, 3);
      ror(edx, cl);
      L(aligned);
    }
    inc(r14);
    // Emitted after the block's main code, when pc_ has moved on, so this op's value is captured.
    // The labels are already in use here, so the copies refer to the same places.
    outlined_.push_back([this, size, fetch, slow, done, pc = pc_]() mutable {
      pc_ = pc;
      L(slow);
      // The address must outlive the call, which may clobber eax. The arguments are set after
      // flush(), because rdi and rsi may hold guest registers until then.
      mov(dword[rsp], eax);
      flush();
      set_pc_context(fetch);
      mov(rdi, rbx);
      mov(esi, eax);
      if (size == 4) and_(esi, ~3u);
      mov(edx, size);
      call_host(reinterpret_cast<const void*>(&Translator::read_slow));
      mov(edx, eax);
      mov(eax, dword[rsp]);
      reload();
      jmp(done, T_NEAR);
    });
  }
  // The value in edx; clobbers rax, rcx, rdx, r10, r11.
  void emit_store(unsigned size, std::uint32_t fetch) {
    Label slow, done;
    chunk_of_eax();
    mov(r11d, eax);
    and_(r11d, size == 4 ? 0xFFFC : 0xFFFF);
    cmp(r11d, dword[rcx + kLimit]);
    jae(slow, T_NEAR);
    cmp(byte[rcx + kReadOnly], 0);
    jne(slow, T_NEAR);
    // Offset bits 12 to 15 select the 4 KiB page's CodePage. If its blocks byte is not zero, the
    // write goes through write_slow instead of straight to memory.
    mov(r10d, r11d);
    shr(r10d, 12);
    imul(r10, r10, static_cast<int>(sizeof(Arm7tdmi::CodePage)));
    add(r10, qword[rcx + kPages]);
    cmp(byte[r10 + kBlocks], 0);
    jne(slow, T_NEAR);
    // data_cost() clobbers rdx, so the value to store is saved around it.
    mov(dword[rsp], edx);
    data_cost(size, true);
    mov(edx, dword[rsp]);
    mov(rcx, qword[rcx + kHost]);
    if (size == 4)
      mov(dword[rcx + r11], edx);
    else
      mov(byte[rcx + r11], dl);
    L(done);
    outlined_.push_back([this, size, fetch, slow, done, pc = pc_]() mutable {
      pc_ = pc;
      L(slow);
      mov(dword[rsp], eax);
      mov(dword[rsp + 4], edx);
      flush();
      set_pc_context(fetch);
      mov(rdi, rbx);
      mov(esi, dword[rsp]);
      mov(edx, dword[rsp + 4]);
      if (size == 4) {
        and_(esi, ~3u);
      } else {
        movzx(edx, dl);
      }
      mov(ecx, size);
      call_host(reinterpret_cast<const void*>(&Translator::write_slow));
      reload();
      jmp(done, T_NEAR);
    });
  }
  // Leaves after this op if it made the core look again.
  void check_after(std::uint32_t index) {
    // r14 must be complete on both outcomes, as the exit path adds nothing more.
    settle();
    cmp(byte[rbx + o_.check], 0);
    jne(exit_at(index), T_NEAR);
  }

  // ---- loads and stores of the fast loop's forms (codes from predecode)
  bool emit_transfer(const Arm7tdmi::Op& op, unsigned code) {
    const arm::Insn in{op.word};
    const unsigned rd = in.rd(), rn = in.rn(), rm = in.rm();
    const bool load = in.load();
    const unsigned size = in.byte() ? 1 : 4;
    // A downward offset is stored as its two's complement, so a plain add works for both
    // directions: minus 4 is 0xFFFFFFFC.
    const std::uint32_t imm = in.up() ? in.offset12() : 0u - in.offset12();
    enum { kOffset, kPost, kPre, kRegister, kLiteral } form;
    switch (code) {
      case 0: form = kOffset; break;
      case 1: form = kPost; break;
      case 2: form = kPre; break;
      case 3: form = kRegister; break;
      case 4: form = kLiteral; break;
      default: return false;
    }
    switch (form) {
      case kLiteral: mov(eax, pc_ + 8 + imm); break;
      case kPost: get(eax, rn); break;
      case kRegister: {
        const unsigned type = in.shift_type(), amount = in.shift_amount();
        get(edx, rm);
        if (amount) {
          switch (type) {
            case 0: shl(edx, amount); break;
            case 1: shr(edx, amount); break;
            case 2: sar(edx, amount); break;
            default: ror(edx, amount); break;
          }
        }
        get(eax, rn);
        add(eax, edx);
        break;
      }
      default:
        get(eax, rn);
        if (imm) add(eax, imm);
    }
    if (load) {
      // The base is kept in its own stack slot, because emit_load() clobbers eax's neighbours and
      // its slow path uses the first slot.
      if (form == kPost || form == kPre) mov(dword[rsp + 8], eax);
      emit_load(size, op.fetch);
      if (form == kPost || form == kPre) {
        mov(eax, dword[rsp + 8]);
        if (form == kPost && imm) add(eax, imm);
        put(rn, eax);
      }
      put(rd, edx);
    } else {
      if (form == kPost || form == kPre) mov(dword[rsp + 8], eax);
      get(edx, rd);
      emit_store(size, op.fetch);
      if (form == kPost || form == kPre) {
        mov(eax, dword[rsp + 8]);
        if (form == kPost && imm) add(eax, imm);
        put(rn, eax);
      }
    }
    return true;
  }
  // Which of emit_transfer's forms an op is (predecode's codes), or -1.
  static int transfer_form(const Arm7tdmi::Op& op) {
    const arm::Insn i{op.word};
    if (arm::classify(op.word) != arm::Class::kTransfer || i.rd() == 15) return -1;
    const unsigned rn = i.rn();
    if (!i.reg_offset()) {
      // A PC-relative address is a constant here, but just the plain word load is handled; -1
      // sends other uses of r15 as base to the handler.
      if (rn == 15) return i.pre() && !i.writeback() && i.load() && !i.byte() ? 4 : -1;
      if (i.pre() && i.writeback()) return rn == i.rd() ? -1 : 2;
      if (!i.pre() && (i.writeback() || rn == i.rd())) return -1;
      return i.pre() ? 0 : 1;
    }
    if (!i.pre() || i.writeback() || !i.up() || rn == 15 || i.rm() == 15) return -1;
    // An amount of 0 with a type other than LSL encodes a shift by 32 or RRX, which
    // emit_transfer() does not build.
    if (i.shift_amount() == 0 && i.shift_type() != 0) return -1;
    return 3;
  }

  // ---- LDM/STM without ^; a base not in the list when written back
  static bool block_native(std::uint32_t w) {
    const arm::Insn i{w};
    if (arm::classify(w) != arm::Class::kBlock) return false;
    const std::uint32_t list = i.list();
    if (i.psr_bit() || i.rn() == 15 || list == 0 || (i.writeback() && (list & (1u << i.rn())))) return false;
    return i.load() || !(list & 0x8000);
  }
  void emit_block_transfer(const Arm7tdmi::Op& op, std::uint32_t index) {
    const arm::Insn in{op.word};
    const std::uint32_t list = in.list();
    const unsigned rn = in.rn();
    const bool pre = in.pre(), up = in.up(), load = in.load(), wb = in.writeback();
    const unsigned k = static_cast<unsigned>(std::popcount(list));
    const std::uint32_t span = 4 * k;
    Label slow, done;
    get(eax, rn);
    // Finds the lowest address, since registers go in ascending order whatever the direction. With
    // r0 to r3 and a base of 0x1000: IA starts at 0x1000, IB at 0x1004, DA at 0xFF4 and DB at
    // 0xFF0.
    if (!up) sub(eax, span);
    if (pre == up) add(eax, 4);
    and_(eax, ~3u);
    chunk_of_eax();
    mov(r11d, eax);
    and_(r11d, 0xFFFF);
    // The end of the transfer is compared, so the fast path never runs past the chunk's limit; a
    // transfer crossing it goes to the handler whole.
    lea(edx, ptr[r11 + span]);
    cmp(edx, dword[rcx + kLimit]);
    ja(slow, T_NEAR);
    if (!load) {
      cmp(byte[rcx + kReadOnly], 0);
      jne(slow, T_NEAR);
      // A transfer spans at most 64 bytes and so touches no more than two pages; checking its
      // first and last word covers both.
      for (std::uint32_t off : {0u, span - 4}) {
        lea(r10d, ptr[r11 + off]);
        shr(r10d, 12);
        imul(r10, r10, static_cast<int>(sizeof(Arm7tdmi::CodePage)));
        add(r10, qword[rcx + kPages]);
        cmp(byte[r10 + kBlocks], 0);
        jne(slow, T_NEAR);
      }
    }
    data_cost(4, true);
    // The first word is charged as non-sequential, the other k - 1 as sequential.
    if (k > 1) data_cost(4, false, k - 1);
    mov(rcx, qword[rcx + kHost]);
    add(rcx, r11);
    int slot = 0;
    for (unsigned n = 0; n < 16; ++n) {
      if (!(list >> n & 1)) continue;
      if (load) {
        mov(edx, dword[rcx + 4 * slot]);
        if (n == 15) {
          and_(edx, ~3u);
          mov(greg(15), edx);
          mov(byte[rbx + o_.pc_written], 1);
        } else {
          put(n, edx);
        }
      } else {
        get(edx, n);
        mov(dword[rcx + 4 * slot], edx);
      }
      ++slot;
    }
    if (load) inc(r14);
    // Done after the transfers, so a store with the base in its list, possible without writeback,
    // and the new base cannot interfere.
    if (wb) {
      get(edx, rn);
      if (up)
        add(edx, span);
      else
        sub(edx, span);
      put(rn, edx);
    }
    L(done);
    outlined_.push_back([this, op, slow, done, pc = pc_]() mutable {
      pc_ = pc;
      L(slow);
      // No cost or register has been changed when the slow path is taken, so the handler can run
      // the entire instruction, writeback included.
      call_handler(op);
      jmp(done, T_NEAR);
    });
    (void)index;
  }

  // A call to host code anywhere in the address space.
  void call_host(const void* f) {
    mov(rax, reinterpret_cast<std::uintptr_t>(f));
    call(rax);
  }

  // ---- any other instruction: its handler, as the fast loop calls it
  void call_handler(const Arm7tdmi::Op& op) {
    flush();
    set_pc_context(op.fetch);
    // Handlers find r15 in the core's register array, so its slot gets the address plus 8 before
    // the call.
    mov(dword[rbx + o_.r + 60], pc_ + 8);
    mov(rdi, rbx);
    mov(esi, op.word);
    call_host(reinterpret_cast<const void*>(op.fn));
    reload();
  }

  // ---- exits
  const Label& exit_at(std::uint32_t index) {
    // Exits are shared per op: a check and a leave for the same index jump to the same stub.
    auto it = std::find_if(exits_.begin(), exits_.end(), [&](const auto& e) { return e.first == index; });
    if (it != exits_.end()) return it->second;
    exits_.emplace_back(index, Label());
    return exits_.back().second;
  }
  void leave(std::uint32_t index) {
    settle();
    jmp(exit_at(index), T_NEAR);
  }

  // Lays out the prologue, the ops in order, then the outlined slow paths, the exit stubs and the
  // common epilogue.
  void emit_block(const Arm7tdmi::Block& b, std::uint32_t start) {
    allocate(b);
    pending_ = 0;
    exits_.clear();
    exits_.reserve(b.count + 1);  // labels stay where they are
    outlined_.clear();
    const unsigned fs = fetch_s(cpu_);
    // Prologue: callee-saved registers, 24 bytes of scratch (aligned).
    for (const Reg64& r : {rbx, rbp, r12, r13, r14, r15}) push(r);
    // The return address, six pushes and these 24 bytes make 80, which keeps rsp 16-byte aligned
    // for calls. Slots 0 and 4 serve the slow paths, 8 the base for writeback and 16
    // emit_select()'s old register.
    sub(rsp, 24);
    mov(rbx, rdi);
    Label top, common;
    reload();
    L(top);
    const std::uint32_t last = b.count - 1;
    for (std::uint32_t i = 0; i < b.count; ++i) {
      const Arm7tdmi::Op& op = b.ops[i];
      const std::uint32_t w = op.word;
      pc_ = start + 4 * i;
      const unsigned cond = w >> 28;
      Label fail, next;
      if (cond == 0xF) {  // never runs
        cost(static_cast<int>(fs));
        if (i == last) leave(i);
        continue;
      }
      // Without a branch both outcomes must cost the same, so this needs an op whose cost is
      // exactly one sequential fetch.
      if (cond != 0xE && dp_native(w) && op.cost == fs) {
        emit_select(w);
        cost(op.cost);
        if (i == last) leave(i);
        continue;
      }
      if (cond != 0xE) {
        // Earlier cycles are owed whether or not the condition passes, so they go into r14 before
        // the jump.
        settle();
        condition(cond, fail);
      }
      const arm::Class cls = arm::classify(w);
      const bool is_branch = cls == arm::Class::kBranch;
      const bool is_bx = cls == arm::Class::kBx && (w & 0xF) != 15;
      bool checks = false;
      if (is_branch) {
        const std::uint32_t target = arm::Insn{w}.target(pc_);
        if (arm::Insn{w}.link()) {
          mov(eax, pc_ + 4);
          put(14, eax);
        }
        cost(op.cost);
        if (target == start && i == last && !arm::Insn{w}.link()) {
          // A loop on itself: the block's end as the fast loop does it,
          // then again unless something needs looking at.
          Label out;
          add(qword[rbx + o_.instructions], b.count);
          cost(static_cast<int>(refill(cpu_, start)));
          settle();
          mov(dword[rbx + o_.insn_pc], start);
          mov(dword[rbx + o_.block], start);
          cmp(byte[rbx + o_.block_hooks], 0);
          jne(out, T_NEAR);
          // Another pass starts only if even its worst case ends before stop_cycles. The jump goes
          // to `top`, past reload(), because the values are still live in host registers.
          lea(rax, ptr[r14 + b.worst]);
          cmp(rax, qword[rbx + o_.stop_cycles]);
          jb(top, T_NEAR);
          L(out);
          mov(greg(15), start);
          mov(byte[rbx + o_.block_start], 1);
          mov(eax, b.count);
          jmp(common, T_NEAR);
        } else {
          mov(greg(15), target);
          mov(byte[rbx + o_.pc_written], 1);
          leave(i);
        }
      } else if (is_bx) {
        Label arm, set;
        get(eax, w & 0xF);
        test(al, 1);
        jz(arm);
        // Bit 0 of the target selects Thumb state. The bit is set directly in the core and
        // survives the final flush(), which writes just the top byte of the CPSR.
        or_(dword[rbx + o_.cpsr], 0x20);
        and_(eax, ~1u);
        jmp(set);
        L(arm);
        and_(eax, ~3u);
        L(set);
        mov(greg(15), eax);
        mov(byte[rbx + o_.pc_written], 1);
        cost(op.cost);
        leave(i);
      } else if (dp_native(w)) {
        emit_dp(w);
        cost(op.cost);
      } else if (transfer_form(op) >= 0) {
        settle();
        emit_transfer(op, static_cast<unsigned>(transfer_form(op)));
        cost(op.cost);
        checks = true;
      } else if (block_native(w)) {
        settle();
        emit_block_transfer(op, i);
        cost(op.cost);
        checks = true;
      } else {
        call_handler(op);
        cost(op.cost);
        checks = true;
      }
      if (cond != 0xE) {
        // Both paths must reach `next` with nothing pending: the passing one settles the op's
        // cost, the failing one adds a single fetch.
        settle();
        jmp(next, T_NEAR);
        L(fail);
        add(r14, fs);
        L(next);
      }
      if (i == last) {
        leave(i);
      } else if (checks) {
        check_after(i);
      }
    }
    // Run after the last op has left, when pending_ is 0, so the flush() in each slow path adds no
    // stray cycles.
    for (auto& f : outlined_) f();
    for (auto& [index, label] : exits_) {
      L(label);
      // The index of the op at which the block was left is the return value; flush() clobbers ecx
      // but not eax. A finished self-loop returns b.count instead.
      mov(eax, index);
      jmp(common, T_NEAR);
    }
    L(common);
    flush();
    add(rsp, 24);
    for (const Reg64& r : {r15, r14, r13, r12, rbp, rbx}) pop(r);
    ret();
  }

  Arm7tdmi& cpu_;
  const Offsets o_;
  std::uint64_t gen_ = 1;
  // Guest address of the op being emitted; get() and set_pc_context() turn it into constants.
  std::uint32_t pc_ = 0;
  std::array<int, 16> map_{};
  std::uint32_t written_ = 0;
  // Cycles already accounted for by cost() but not yet added by emitted code.
  int pending_ = 0;
  std::vector<std::pair<std::uint32_t, Label>> exits_;
  std::vector<std::function<void()>> outlined_;

  static constexpr int kHost = offsetof(Arm7tdmi::Chunk, host);
  static constexpr int kLimit = offsetof(Arm7tdmi::Chunk, limit);
  static constexpr int kRegion = offsetof(Arm7tdmi::Chunk, region);
  static constexpr int kReadOnly = offsetof(Arm7tdmi::Chunk, read_only);
  static constexpr int kPages = offsetof(Arm7tdmi::Chunk, pages);
  static constexpr int kBlocks = offsetof(Arm7tdmi::CodePage, blocks);
  static constexpr int kN = offsetof(RegionCosts, n);
  static constexpr int kS = offsetof(RegionCosts, s);
  // chunk_of_eax() and data_cost() have these two sizes built into their shifts and scales, so a
  // changed layout must change them too.
  static_assert(sizeof(Arm7tdmi::Chunk) == 24);
  static_assert(sizeof(RegionCosts) == 6);
};

}  // namespace

// A null result means there is no translator and the core has to interpret; failing to allocate or
// protect the buffer ends here.
std::unique_ptr<Translator> Translator::create(Arm7tdmi& cpu) {
  try {
    return std::make_unique<X86Translator>(cpu);
  } catch (const std::exception&) {
    return nullptr;  // no executable memory: interpret
  }
}

}  // namespace s3cev40

#else

namespace s3cev40 {
std::unique_ptr<Translator> Translator::create(Arm7tdmi&) { return nullptr; }
}  // namespace s3cev40

#endif
