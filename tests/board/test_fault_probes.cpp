// Where the board departs from a plain run, it says so: an exception or
// interrupt the program installed no handler for stops the run with what was
// taken and where (tests/probes/unhandled.S), and accesses where nothing
// answers read 0, raise no abort and are reported once per gap of the map
// (tests/probes/unmapped.S); instructions fetched there run as the zeros the
// bus returns (tests/probes/fetch_unmapped.S).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

using probe::hex;

class FaultProbe : public probe::ProbeTest {
 protected:
  // Runs the probe on `b` to its end.
  static void run(Board& b, const std::string& name) {
    probe::load(b, name);
    ASSERT_TRUE(probe::run_to_done(b, 100 * kMillisecond)) << name << " did not finish: " << b.error();
  }
};

TEST_F(FaultProbe, AnExceptionWithoutAHandlerStopsTheRunSayingWhatAndWhere) {
  struct Case {
    const char* function;
    const char* taken;
    const char* pc_symbol;
    std::uint32_t slot;
  } cases[] = {
      {"irq_nonvectored", "an IRQ (SIO in service)", "irq_wait", 0x18},
      {"irq_vectored", "the IRQ of SIO (vectored)", "irq_wait", 0x30},
      {"undefined", "an undefined instruction", "undefined_at", 0x04},
      {"software_interrupt", "a software interrupt (SWI)", "swi_at", 0x08},
      {"thumb_undefined", "an undefined instruction", "thumb_undefined_at", 0x04},
  };
  for (const Case& c : cases) {
    Board b;  // each case stops its board
    b.diagnostics().sink = [](const std::string&) {};
    run(b, "unhandled");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(b.read32(Board::kSlots + c.slot), Board::kUnhandled + c.slot)
        << c.function << ": the boot ROM points the empty slot at its stub";
    b.start_call(b.symbol(c.function), {});
    EXPECT_FALSE(b.run_for(10 * kMillisecond)) << c.function << ": the run stops";
    EXPECT_TRUE(b.halted()) << c.function;
    const std::uint32_t pc = b.symbol(c.pc_symbol) & ~1u;
    EXPECT_EQ(b.error(), std::string("the firmware took ") + c.taken + " at pc " + hex(pc) +
                             " but installed no handler for it (its handler slot " +
                             hex(Board::kSlots + c.slot) + " is empty)")
        << c.function;
  }
}

TEST_F(FaultProbe, AHandlerInstalledBeforeResetIsKept) {
  board.load_elf(std::string(S3CEV40_PROBES_DIR) + "/unhandled.elf");
  board.write32(Board::kSlots + 0x04, 0x0C001000);
  board.power_on();
  EXPECT_EQ(board.read32(Board::kSlots + 0x04), 0x0C001000u) << "only slots still 0 are filled";
  EXPECT_EQ(board.read32(Board::kSlots + 0x08), Board::kUnhandled + 0x08);
}

TEST_F(FaultProbe, UnmappedAccessesReadZeroRaiseNoAbortAndAreReportedOncePerGap) {
  run(board, "unmapped");
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    std::uint32_t addr;
    bool new_gap;  // false: in the same gap as the address before it
  } cases[] = {
      {0x00200000, true},  {0x01000000, false}, {0x01C00100, true},  {0x01D90000, true},
      {0x02000000, true},  {0x04000000, true},  {0x08000000, true},  {0x0C800000, true},
      {0x0E000000, false}, {0x20000000, true},  {0xFFFFFFF0, false},
  };
  EXPECT_EQ(board.read32(board.symbol("res_unexpected")), 0u) << "no abort";
  const std::uint32_t addrs = board.symbol("addrs"), reads = board.symbol("reads");
  std::size_t gaps = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(board.read32(addrs + 4 * i), c.addr);
    EXPECT_EQ(board.read32(reads + 4 * i), 0u) << hex(c.addr) << ": nothing drives the data lines: 0";
    int reads_said = 0, writes_said = 0;
    for (const std::string& w : warnings) {
      reads_said += w.rfind("read of " + hex(c.addr) + ", where nothing is mapped", 0) == 0;
      writes_said += w.rfind("write of 0x5A5A5A5A to " + hex(c.addr) + ", where nothing is mapped", 0) == 0;
    }
    EXPECT_EQ(reads_said, c.new_gap ? 1 : 0) << hex(c.addr);
    EXPECT_EQ(writes_said, c.new_gap ? 1 : 0) << hex(c.addr);
    gaps += c.new_gap;
  }
  EXPECT_EQ(board.bus().unmapped_reported(), 2 * gaps);
  EXPECT_EQ(board.bus().unmapped_accesses(), 2 * std::size(cases));
}

TEST_F(FaultProbe, FetchesWhereNothingIsMappedRunTheZerosTheBusReturns) {
  run(board, "fetch_unmapped");
  ASSERT_FALSE(HasFatalFailure());
  constexpr std::uint32_t kArmGap = 0x0FFFFFF0, kArmReturn = 0x10000000;
  constexpr std::uint32_t kThumbGap = 0x0BFFFFF8, kThumbReturn = 0x0C000000;
  ASSERT_EQ(board.symbol("thumb_return") & ~1u, kThumbReturn);
  const std::uint32_t enter = board.symbol("enter"), enter_end = board.symbol("enter_end");
  // enter(where, r0, flags): the CPSR the code there left, and the virtual time the call took.
  const auto call = [&](std::uint32_t where, std::uint32_t r0, std::uint32_t nzcv) {
    const Time t0 = board.now();
    const std::uint32_t cpsr = board.call("enter", {where, r0, nzcv << 28});
    return std::pair{cpsr, board.now() - t0};
  };
  struct Case {
    const char* what;
    std::uint32_t where;  // | 1: Thumb
    std::uint32_t r0, nzcv, want_nzcv;
    std::uint64_t extra_cycles;  // over entering the return sequence directly
    unsigned unmapped;           // fetches where nothing is mapped
    bool first_in_gap;           // reported; the others in the gap are only counted
  };
  // ARM: the refill at the gap (N 3 + S 2) and four words (S 2 each), then
  // BX LR's fetch from the SRAM (1), against the refill at the SRAM (1 + 1)
  // and BX LR (1). Thumb: the refill (N 4 + S 3), four halfwords (S 3 each)
  // and BX LR from SDRAM (S 1), against the refill at SDRAM (N 4 + S 1) and
  // BX LR (1). A register: the refill there (2 + 2) and BX LR (2) against the SRAM's.
  constexpr std::uint64_t kArm = 3 + 2 + 4 * 2 + 1 - 3, kThumb = 4 + 3 + 4 * 3 + 1 - 6,
                          kRegister = 2 + 2 + 2 - 3;
  const Case cases[] = {
      {"ARM, Z set: ANDEQ runs and changes nothing", kArmGap, 0x1234, 0b0101, 0b0101, kArm, 4, true},
      {"ARM, Z clear: ANDEQ skipped", kArmGap, 0, 0b1010, 0b1010, kArm, 4, false},
      {"Thumb, r0 = 0: Z set, N clear, C and V kept", kThumbGap | 1, 0, 0b1011, 0b0111, kThumb, 4, true},
      {"Thumb, r0 negative: N set, Z clear", kThumbGap | 1, 0x80000000, 0b0100, 0b1000, kThumb, 4, false},
      {"Thumb, r0 positive: N and Z clear, C kept", kThumbGap | 1, 0x12345678, 0b1110, 0b0010, kThumb, 4,
       false},
      {"ARM, NCACHBE0 holding BX LR: runs what the register reads", 0x01C00004, 0, 0b0110, 0b0110, kRegister,
       0, false},
  };
  const Time cycle = board.cpu().cycle_time();
  for (const Case& c : cases) {
    const bool thumb = c.where & 1;
    const std::uint32_t at = c.where & ~1u;
    const auto [base_cpsr, base_time] = call(thumb ? kThumbReturn | 1 : kArmReturn, c.r0, c.nzcv);
    const std::size_t warned = warnings.size();
    const std::uint64_t counted = board.bus().unmapped_accesses();
    const auto [cpsr, time] = call(c.where, c.r0, c.nzcv);
    EXPECT_EQ(cpsr >> 28, c.want_nzcv) << c.what;
    EXPECT_EQ(cpsr & (mode::kT | 0x1F), std::uint32_t{mode::SVC})
        << c.what << ": back in SVC mode, ARM state";
    EXPECT_EQ(time - base_time, c.extra_cycles * cycle) << c.what;
    EXPECT_EQ(base_cpsr >> 28, c.nzcv) << c.what << ": BX LR alone keeps the flags";
    EXPECT_EQ(board.bus().unmapped_accesses() - counted, c.unmapped) << c.what << ": each fetch counted";
    const std::vector<std::string> said(warnings.begin() + static_cast<std::ptrdiff_t>(warned),
                                        warnings.end());
    EXPECT_EQ(said.size(), c.first_in_gap ? 1u : 0u) << c.what;
    if (c.first_in_gap && !said.empty()) {
      const std::string head =
          "fetch from unmapped space at " + hex(at) + " (pc " + hex(at) + ", reached from the code at ";
      ASSERT_EQ(said[0].rfind(head, 0), 0u) << said[0];
      const std::uint32_t from =
          static_cast<std::uint32_t>(std::strtoul(said[0].c_str() + head.size(), nullptr, 16));
      EXPECT_TRUE(from >= enter && from < enter_end) << said[0] << ": from the code of enter";
    }
  }
  EXPECT_EQ(board.read32(board.symbol("res_pabt")), 0u) << "no prefetch abort";
  EXPECT_EQ(board.read32(board.symbol("res_unexpected")), 0u) << "no other exception";
}

// There is no memory there to mark: a breakpoint in a gap holds all the
// same, a single step runs one instruction, and resuming fetches each word once.
TEST_F(FaultProbe, ADebuggerStopsAndStepsWhereNothingIsMapped) {
  run(board, "fetch_unmapped");
  ASSERT_FALSE(HasFatalFailure());
  Cpu& cpu = board.cpu();
  const std::uint64_t counted = board.bus().unmapped_accesses();
  cpu.add_breakpoint(0x0FFFFFF8);
  board.start_call(board.symbol("enter"), {0x0FFFFFF0, 0, 0});
  board.run_for(kSecond);
  ASSERT_EQ(cpu.debug_stop().kind, Cpu::DebugStop::Breakpoint);
  EXPECT_EQ(cpu.debug_stop().addr, 0x0FFFFFF8u);
  EXPECT_EQ(cpu.pc(), 0x0FFFFFF8u);
  EXPECT_EQ(board.bus().unmapped_accesses() - counted, 2u) << "stopped before the fetch";
  cpu.set_single_step(true);
  board.run_for(kSecond);
  cpu.set_single_step(false);
  ASSERT_EQ(cpu.debug_stop().kind, Cpu::DebugStop::Step);
  EXPECT_EQ(cpu.pc(), 0x0FFFFFFCu);
  const std::uint64_t stops = cpu.debug_stop().count;
  board.run_until([&] { return !board.call_active(); }, kSecond);
  EXPECT_FALSE(board.call_active());
  EXPECT_EQ(cpu.debug_stop().count, stops);
  EXPECT_EQ(board.bus().unmapped_accesses() - counted, 4u);
  cpu.remove_breakpoint(0x0FFFFFF8);
}

// A run of zeros in a gap is taken at once (Cpu::set_gap_leaps), with the
// result of stepping it: the same registers, flags, time, counts and
// reports wherever the run stops, at its end, at the run's limit, at a
// breakpoint, a single step, or a timer's IRQ taken in the middle.
TEST_F(FaultProbe, ARunOfZerosLeaptEndsAsItDoesStepped) {
  constexpr std::uint32_t kArmReturn = 0x10000000, kThumbReturn = 0x0C000000;
  struct Case {
    const char* what;
    std::uint32_t where;  // | 1: Thumb
    std::uint32_t r0, nzcv;
    Time limit = 0;            // a run of this long first, ending inside the gap
    std::uint32_t timer = 0;   // timer 0's count: its IRQ arrives inside the gap
    std::uint32_t stop = 0;    // a breakpoint inside the gap
    bool step = false;         // and a single step from it
    bool returns = true;       // false: the case ends at that breakpoint
    std::uint32_t syscfg = 0;  // SYSCFG with the cache on
    bool watch = false;        // a watchpoint on the stack
  };
  const Case cases[] = {
      {"ARM, Z set: ANDEQ runs", 0x0FFF0000, 0x1234, 0b0100},
      {"ARM, Z clear: ANDEQ skipped", 0x0FFF0000, 0, 0b1011},
      {"ARM from the chip's registers into bank 1: each region's cost", 0x01FFF000, 0, 0b0100, 0, 0,
       0x02001000, false, false},
      {"Thumb from the chip's registers into bank 1", 0x01FFF800 | 1, 0x80000000, 0b0011, 0, 0, 0x02000802,
       false, false},
      {"Thumb, r0 = 0", 0x0BFF0000 | 1, 0, 0b1001},
      {"ARM, the run's limit inside the gap", 0x0FF00000, 7, 0b0100, 300 * kMicrosecond},
      {"Thumb, the run's limit inside the gap", 0x0BF00000 | 1, 7, 0b0000, 301 * kMicrosecond},
      {"ARM, a timer's IRQ inside the gap", 0x0FFE0000, 0, 0b0100, 0, 5000},
      {"Thumb, a timer's IRQ inside the gap", 0x0BFF0000 | 1, 0x55, 0b0000, 0, 7001},
      {"ARM, a breakpoint and a single step inside the gap", 0x0FFF0000, 0, 0b0100, 0, 0, 0x0FFF8000, true},
      {"Thumb, a breakpoint inside the gap", 0x0BFF0000 | 1, 1, 0b0010, 0, 0, 0x0BFF8002},
      {"ARM, the cache on (8 KB): bank 1 cacheable after the chip's registers", 0x01FFF000, 0, 0b0100, 0, 0,
       0x02001000, false, false, 0x6},
      {"ARM, the cache on (4 KB, write buffer)", 0x0FFF0000, 0x1234, 0b0100, 0, 0, 0, false, true, 0xA},
      {"ARM, a watchpoint set", 0x0FFF0000, 0, 0b0000, 0, 0, 0, false, true, 0, true},
  };
  struct Seen {
    std::uint32_t regs[18];
    Time now;
    std::uint64_t cycles, instructions, unmapped, reported;
    std::size_t warnings;
    Cpu::DebugStop::Kind stop;
    std::uint32_t stop_addr, irq_at;
    bool active;
  };
  const auto run_case = [](const Case& c, bool leaps, std::vector<Seen>& seen) {
    Board b;
    std::size_t warnings = 0;
    b.diagnostics().sink = [&](const std::string&) { ++warnings; };
    run(b, "fetch_unmapped");
    Cpu& cpu = b.cpu();
    cpu.set_gap_leaps(leaps);
    const auto note = [&] {
      Seen s{};
      for (int r = 0; r < 18; ++r) s.regs[r] = cpu.reg(static_cast<Reg>(r));
      s.now = b.now();
      s.cycles = cpu.cycles();
      s.instructions = cpu.instructions();
      s.unmapped = b.bus().unmapped_accesses();
      s.reported = b.bus().unmapped_reported();
      s.warnings = warnings;
      s.stop = cpu.debug_stop().kind;
      s.stop_addr = cpu.debug_stop().addr;
      s.irq_at = b.read32(b.symbol("res_irq_at"));
      s.active = b.call_active();
      seen.push_back(s);
    };
    if (c.timer) b.call("timer", {c.timer});
    if (c.syscfg) b.bus().write(0x01C00000, c.syscfg, 4);
    if (c.watch) cpu.add_watchpoint(0x0C7FF7F0, 16, Cpu::kAccess);
    const std::uint32_t back = (c.where & 1) ? kThumbReturn : kArmReturn;
    cpu.add_breakpoint(back);  // the gap's end: the registers the zeros left
    if (c.stop) cpu.add_breakpoint(c.stop);
    b.start_call(b.symbol(c.timer ? "enter_irqs_on" : "enter"), {c.where, c.r0, c.nzcv << 28});
    if (c.limit) {
      b.run_for(c.limit);
      note();
    }
    for (int i = 0; i < 4 && b.call_active(); ++i) {
      b.run_until([&] { return !b.call_active(); }, kSecond);
      note();
      if (c.step && cpu.pc() == c.stop) {
        cpu.set_single_step(true);
        b.run_for(kSecond);
        cpu.set_single_step(false);
        note();
      }
      if (!c.returns) return;
      cpu.remove_breakpoint(cpu.pc());
    }
  };
  for (const Case& c : cases) {
    std::vector<Seen> stepped, leapt;
    run_case(c, false, stepped);
    run_case(c, true, leapt);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(leapt.size(), stepped.size()) << c.what;
    ASSERT_FALSE(stepped.empty()) << c.what;
    EXPECT_EQ(stepped.back().active, !c.returns) << c.what << ": the call returned";
    for (std::size_t i = 0; i < stepped.size(); ++i) {
      const Seen &s = stepped[i], &l = leapt[i];
      for (int r = 0; r < 18; ++r)
        EXPECT_EQ(hex(l.regs[r]), hex(s.regs[r])) << c.what << ", stop " << i << ": r" << r;
      EXPECT_EQ(l.now, s.now) << c.what << ", stop " << i;
      EXPECT_EQ(l.cycles, s.cycles) << c.what << ", stop " << i;
      EXPECT_EQ(l.instructions, s.instructions) << c.what << ", stop " << i;
      EXPECT_EQ(l.unmapped, s.unmapped) << c.what << ", stop " << i << ": each fetch counted";
      EXPECT_EQ(l.reported, s.reported) << c.what << ", stop " << i;
      EXPECT_EQ(l.warnings, s.warnings) << c.what << ", stop " << i << ": the gap reported once";
      EXPECT_EQ(l.stop, s.stop) << c.what << ", stop " << i;
      EXPECT_EQ(hex(l.stop_addr), hex(s.stop_addr)) << c.what << ", stop " << i;
      EXPECT_EQ(hex(l.irq_at), hex(s.irq_at))
          << c.what << ", stop " << i << ": the IRQ taken at the same instruction";
      EXPECT_EQ(l.active, s.active) << c.what << ", stop " << i;
    }
    // Each stop where the case puts it.
    const Seen& first = stepped.front();
    const std::uint32_t at = c.where & ~1u, back = (c.where & 1) ? kThumbReturn : kArmReturn;
    if (c.limit) {
      EXPECT_TRUE(first.regs[15] > at && first.regs[15] < back) << c.what << ": " << hex(first.regs[15]);
    } else if (c.stop) {
      EXPECT_EQ(hex(first.regs[15]), hex(c.stop)) << c.what;
      if (c.step && stepped.size() > 1) {
        EXPECT_EQ(hex(stepped[1].regs[15]), hex(c.stop + 4)) << c.what;
      }
    } else {
      EXPECT_EQ(hex(first.regs[15]), hex(back)) << c.what;
    }
    if (c.timer) {
      const std::uint32_t irq_at = stepped.back().irq_at;
      EXPECT_TRUE(irq_at > at && irq_at < back) << c.what << ": " << hex(irq_at);
    }
  }
}

// Above the internal SRAM nothing is mapped up to the end of the address
// space: a jump there runs some thousand million zeros (one cycle a word,
// the cost of fetching from nowhere) until the PC wraps to the boot flash
// at 0; taken at once, it lands there in the virtual time they cost.
TEST_F(FaultProbe, AJumpAboveTheSramRunsItsZerosToTheWrapAtOnce) {
  run(board, "fetch_unmapped");
  ASSERT_FALSE(HasFatalFailure());
  board.bus().write(0x01D30000, 0, 4);  // WTCON: the watchdog off, or it resets the board first
  Cpu& cpu = board.cpu();
  constexpr std::uint32_t kGap = 0x10002000;
  cpu.add_breakpoint(kGap);
  cpu.add_breakpoint(0);
  board.start_call(kGap, {});
  board.run_for(kSecond);
  ASSERT_EQ(cpu.debug_stop().kind, Cpu::DebugStop::Breakpoint);
  ASSERT_EQ(cpu.pc(), kGap);
  const Time t0 = board.now();
  const std::uint64_t cycles = cpu.cycles(), instructions = cpu.instructions();
  const std::uint64_t counted = board.bus().unmapped_accesses(), reported = board.bus().unmapped_reported();
  const std::uint32_t cpsr = cpu.cpsr(), r0 = cpu.reg(Reg::R0);
  const std::size_t warned = warnings.size();
  cpu.remove_breakpoint(kGap);
  board.run_for(1000 * kSecond);
  ASSERT_EQ(cpu.debug_stop().kind, Cpu::DebugStop::Breakpoint);
  EXPECT_EQ(cpu.pc(), 0u) << "wrapped to the boot flash";
  EXPECT_EQ(board.resets(), 0);
  const std::uint64_t words = ((std::uint64_t{1} << 32) - kGap) / 4;
  EXPECT_EQ(cpu.instructions() - instructions, words);
  EXPECT_EQ(cpu.cycles() - cycles, words) << "one cycle a word";
  EXPECT_EQ(board.now() - t0, static_cast<Time>(words) * cpu.cycle_time());
  EXPECT_EQ(hex(cpu.cpsr()), hex(cpsr));
  EXPECT_EQ(hex(cpu.reg(Reg::R0)), hex(r0));
  EXPECT_EQ(board.bus().unmapped_accesses() - counted, words) << "each fetch counted";
  EXPECT_EQ(board.bus().unmapped_reported() - reported, 1u);
  ASSERT_EQ(warnings.size() - warned, 1u) << "the gap reported once";
  EXPECT_EQ(warnings[warned].rfind("fetch from unmapped space at 0x10002000", 0), 0u) << warnings[warned];
  cpu.remove_breakpoint(0);
}

}  // namespace
}  // namespace s3cev40
