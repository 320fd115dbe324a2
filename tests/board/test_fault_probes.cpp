// Where the board departs from a plain run, it says so: an exception or
// interrupt the program installed no handler for stops the run with what was
// taken and where (tests/probes/unhandled.S), and accesses where nothing
// answers read 0, raise no abort and are reported once per gap of the map
// (tests/probes/unmapped.S).
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
}  // namespace s3cev40
