// The core's debugging aids on the real image: breakpoints in code that
// already ran, watchpoints that stop before the store, single steps of one
// instruction each, and a debugger's hooks changing nothing of a run.
#include <gtest/gtest.h>

#include <string>

#include "board/soc/uart.hpp"
#include "common/firmware_fixture.hpp"

namespace s3cev40::testing {
namespace {

class DebugCore : public FirmwareTest {
 protected:
  Cpu& cpu() { return board->cpu(); }
  // Address of the first instruction `word` within `fn` (at most 64 instructions in).
  std::uint32_t find_insn(const std::string& fn, std::uint32_t word) {
    const std::uint32_t start = board->symbol(fn);
    for (std::uint32_t a = start; a < start + 256; a += 4)
      if (board->read32(a) == word) return a;
    ADD_FAILURE() << "no instruction " << std::hex << word << " in " << fn;
    return start;
  }
};

TEST_F(DebugCore, ABreakpointHoldsInCodeThatAlreadyRanAndResumingRunsItOnce) {
  call("uart0_putchar", {'a'});  // translated and run once
  // uart0_putchar's store of the character into UTXH0 (str r0, [r2, #32]).
  const std::uint32_t store = find_insn("uart0_putchar", 0xE5820020);
  cpu().add_breakpoint(store);
  board->start_call(board->symbol("uart0_putchar"), {'b'});
  board->run_for(kSecond);
  EXPECT_EQ(cpu().debug_stop().kind, Cpu::DebugStop::Breakpoint);
  EXPECT_EQ(cpu().debug_stop().addr, store);
  EXPECT_EQ(cpu().pc(), store);
  EXPECT_TRUE(board->call_active());
  // Resuming with the breakpoint still set runs the store once, not again.
  board->run_until([&] { return !board->call_active(); }, kSecond);
  EXPECT_FALSE(board->call_active());
  drain();
  EXPECT_EQ(board->console(), "ab");
}

TEST_F(DebugCore, AWatchpointStopsBeforeTheStoreThatWritesIt) {
  boot(false);  // before sys_init: mclk still holds its load value
  const std::uint32_t mclk = board->symbol("mclk");
  cpu().add_watchpoint(mclk, 4);
  board->start_call(board->symbol("sys_init"), {});
  board->run_for(kSecond);
  ASSERT_EQ(cpu().debug_stop().kind, Cpu::DebugStop::Watchpoint);
  EXPECT_EQ(cpu().debug_stop().addr, mclk);
  EXPECT_EQ(board->read32(mclk), 8000000u);  // the store has not run
  const std::uint32_t insn = board->read32(cpu().pc());
  EXPECT_EQ(insn & 0x0C100000, 0x04000000u) << std::hex << insn;  // a single-register store
  const std::uint64_t stops = cpu().debug_stop().count;
  board->run_until([&] { return !board->call_active(); }, 5 * kSecond);
  EXPECT_EQ(cpu().debug_stop().count, stops);  // sys_init writes mclk once
  EXPECT_EQ(board->read32(mclk), 64000000u);
  cpu().remove_watchpoint(mclk, 4);
}

TEST_F(DebugCore, ReadAndAccessWatchpointsStopBeforeTheLoad) {
  // uart0_init reads mclk for the baud-rate divisor and writes nothing of it.
  const std::uint32_t mclk = board->symbol("mclk");
  for (const Cpu::WatchKind kind : {Cpu::kRead, Cpu::kAccess}) {
    cpu().add_watchpoint(mclk, 4, kind);
    const std::uint64_t stops = cpu().debug_stop().count;
    board->start_call(board->symbol("uart0_init"), {});
    board->run_for(kSecond);
    ASSERT_EQ(cpu().debug_stop().kind, Cpu::DebugStop::Watchpoint) << kind;
    EXPECT_TRUE(cpu().debug_stop().read);
    EXPECT_EQ(cpu().debug_stop().addr, mclk);
    EXPECT_EQ(cpu().debug_stop().count, stops + 1);
    const std::uint32_t insn = board->read32(cpu().pc());
    EXPECT_EQ(insn & 0x0C100000, 0x04100000u) << std::hex << insn;  // a single-register load
    // Resumed, the load runs once and the call returns.
    board->run_until([&] { return !board->call_active(); }, 5 * kSecond);
    EXPECT_FALSE(board->call_active());
    EXPECT_EQ(cpu().debug_stop().count, stops + 1);
    cpu().remove_watchpoint(mclk, 4, kind);
  }
  // A write watchpoint ignores the read.
  cpu().add_watchpoint(mclk, 4, Cpu::kWrite);
  const std::uint64_t stops = cpu().debug_stop().count;
  call("uart0_init");
  EXPECT_EQ(cpu().debug_stop().count, stops);
}

TEST_F(DebugCore, EachStepRunsOneInstructionAndCostsOne) {
  // lcd_init begins with straight-line code: a push, then register moves.
  const std::uint32_t fn = board->symbol("lcd_init");
  board->start_call(fn, {});
  cpu().set_single_step(true);
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t insns = cpu().instructions(), cycles = cpu().cycles();
    const Time t = board->now();
    board->run_for(kSecond);
    EXPECT_EQ(cpu().debug_stop().kind, Cpu::DebugStop::Step);
    EXPECT_EQ(cpu().pc(), fn + 4 * (i + 1)) << "step " << i;
    EXPECT_EQ(cpu().instructions() - insns, 1u) << "step " << i;
    EXPECT_EQ(board->now() - t, (cpu().cycles() - cycles) * (kSecond / cpu().clock())) << "step " << i;
    // One instruction's cost (at most a store of 16 registers to the 16-bit
    // SDRAM: 2 N cycles and 15 S words), not its block's.
    EXPECT_LE(cpu().cycles() - cycles, 40u);
  }
  cpu().set_single_step(false);
  board->run_until([&] { return !board->call_active(); }, 5 * kSecond);
  EXPECT_FALSE(board->call_active());
}

TEST_F(DebugCore, BreakpointsElsewhereChangeNothingOfARun) {
  // The same work with and without a debugger's hook in unrelated code:
  // the same console, to the byte, at the same virtual time.
  auto run = [&](bool hooked) {
    boot(false);
    if (hooked) board->cpu().add_breakpoint(board->symbol("isr_ADC_dummy"));
    call("sys_init");  // the banner: polls and writes of the UART, block after block
    drain();
    return std::make_pair(board->console(), board->now());
  };
  const auto plain = run(false);
  const auto hooked = run(true);
  EXPECT_EQ(hooked.first, plain.first);
  EXPECT_EQ(hooked.second, plain.second);
}

}  // namespace
}  // namespace s3cev40::testing
