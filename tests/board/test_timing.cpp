// The core's cycles, instruction by instruction: the ARM7TDMI's S, N and I
// cycles, each S or N at the cost of the memory it reaches. Code runs from
// the internal SRAM (one cycle an access, 32 bits wide), so that an
// instruction's cycles there are its counts from the technical reference
// manual; data in SDRAM shows the 16-bit SDRAM's costs (N = Trcd + CL = 4,
// S = 1, a word two transfers) as the boot ROM sets the memory controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/cpu/timing.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kCode = 0x10000000, kSdramData = 0x0C300000, kSramData = 0x10001000;

struct Case {
  const char* what;
  std::vector<std::uint32_t> code;  // the last one is timed
  std::uint64_t cycles;
};

class Timing : public ::testing::Test {
 protected:
  void SetUp() override {
    b.load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
    b.boot_to_entry();  // the boot ROM has set up the memory controller
  }
  // Steps through `code` from kCode and returns the cycles of its last instruction.
  std::uint64_t last_cycles(const std::vector<std::uint32_t>& code) {
    b.write_memory(kCode, code.data(), code.size() * 4);
    b.cpu().set_reg(Reg::R0, kSramData);
    b.cpu().set_reg(Reg::R1, kSdramData);
    b.cpu().set_reg(Reg::R2, 0x12);
    b.cpu().set_reg(Reg::R3, 0x12345678);
    b.cpu().set_reg(Reg::R4, 3);
    b.cpu().set_reg(Reg::PC, kCode);
    b.cpu().set_single_step(true);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
      before = b.cpu().cycles();
      b.cpu().run(b.now() + kSecond);
    }
    b.cpu().set_single_step(false);
    return b.cpu().cycles() - before;
  }
  Board b;
};

// Each bank's bus width from BWSCON (DWn at bits 4n+1:4n): a word takes one,
// two or four transfers.
TEST(BankWidths, AWordTakesAsManyTransfersAsTheBusIsNarrower) {
  const struct Case {
    unsigned bank;
    std::uint32_t bwscon;
    unsigned word_n, byte_n;  // cycles of a non-sequential word and byte
  } cases[] = {
      // BANKCON 0x700: Tacc 14 clocks, 14 cycles a transfer (S the same)
      {1, 0u << 4, 4 * 14, 14},
      {1, 1u << 4, 2 * 14, 14},
      {1, 2u << 4, 14, 14},
      {3, 1u << 12, 2 * 14, 14},
      {5, 2u << 20, 14, 14},
      {4, 0u << 16, 4 * 14, 14},
      // a neighbour's width does not leak into the bank
      {2, 2u << 4, 4 * 14, 14},
  };
  for (const Case& c : cases) {
    MemoryTiming t;
    t.bwscon = c.bwscon;
    RegionCosts costs[kRegions];
    region_costs(t, costs);
    EXPECT_EQ(costs[c.bank].n[2], c.word_n) << "bank " << c.bank << " BWSCON " << std::hex << c.bwscon;
    EXPECT_EQ(costs[c.bank].n[0], c.byte_n) << "bank " << c.bank;
  }
}

TEST_F(Timing, EachInstructionCostsItsCyclesAtItsMemorysPrice) {
  const Case cases[] = {
      {"data processing: 1S", {0xE0822003 /* add r2, r2, r3 */}, 1},
      {"shift by a register: 1S + 1I", {0xE1A02413 /* mov r2, r3, lsl r4 */}, 2},
      {"condition failing: 1S", {0x00822003 /* addeq r2, r2, r3 (Z clear) */}, 1},
      {"mul, small multiplier: 1S + 1I", {0xE0020492 /* mul r2, r2, r4 */}, 2},
      {"mul, multiplier of 32 bits: 1S + 4I", {0xE0020392 /* mul r2, r2, r3 */}, 5},
      {"mla: 1S + (m + 1)I", {0xE0222492 /* mla r2, r2, r4, r2 */}, 3},
      {"umull: 1S + (m + 1)I", {0xE0865492 /* umull r5, r6, r2, r4 */}, 3},
      {"ldr from SRAM: 1S + 1N + 1I", {0xE5905000 /* ldr r5, [r0] */}, 3},
      {"str to SRAM: 2N", {0xE5803000 /* str r3, [r0] */}, 2},
      {"ldr from SDRAM: the word is N + S there", {0xE5915000 /* ldr r5, [r1] */}, 1 + 5 + 1},
      {"ldrb from SDRAM: one transfer", {0xE5D15000 /* ldrb r5, [r1] */}, 1 + 4 + 1},
      {"str to SDRAM", {0xE5813000 /* str r3, [r1] */}, 1 + 5},
      {"ldm of 4 words from SRAM: nS + 1N + 1I", {0xE890003C /* ldm r0, {r2-r5} */}, 6},
      {"stm of 4 words to SRAM: (n-1)S + 2N", {0xE880003C /* stm r0, {r2-r5} */}, 5},
      {"stm of 4 words to SDRAM: then N + 3 S words", {0xE881003C /* stm r1, {r2-r5} */}, 1 + 5 + 3 * 2},
      {"swp in SRAM: 1S + 2N + 1I", {0xE1005093 /* swp r5, r3, [r0] */}, 4},
      {"b: 2S + 1N", {0xEAFFFFFE /* b . */}, 3},
      {"data processing to PC: 2S + 1N", {0xE1A0F00E /* mov pc, lr */}, 3},
      {"ldr to PC: 2S + 2N + 1I", {0xE590F000 /* ldr pc, [r0] */}, 5},
      // The boot flash: 16 bits, Tacc 6 clocks, no page mode: a word is 6 + 6.
      {"swi: 2S + 1N, the N and an S at the vector in the boot flash", {0xEF000000 /* swi 0 */}, 1 + 12 + 12},
  };
  // ldr pc, [r0] and mov pc, lr land in SRAM.
  const std::uint32_t target = kCode + 0x800;
  b.write_memory(kSramData, &target, 4);
  for (const Case& c : cases) {
    b.cpu().set_reg(Reg::LR, target);
    b.cpu().set_reg(Reg::CPSR, mode::SVC | mode::kI | mode::kF);  // flags clear
    EXPECT_EQ(last_cycles(c.code), c.cycles) << c.what;
  }
}

TEST_F(Timing, ThumbFetchesOneHalfwordFromTheSixteenBitSdram) {
  // The same add, fetched from SDRAM: an ARM word is two transfers (S + S),
  // a Thumb halfword one.
  const std::uint32_t arm = 0xE0822003, thumb = 0x18D2 /* adds r2, r2, r3 */;
  b.write_memory(kSdramData, &arm, 4);
  b.write_memory(kSdramData + 4, &arm, 4);
  b.write_memory(kSdramData + 8, &thumb, 2);
  b.write_memory(kSdramData + 10, &thumb, 2);
  auto step_at = [&](std::uint32_t pc, bool is_thumb) {
    b.cpu().set_reg(Reg::CPSR, mode::SVC | mode::kI | mode::kF | (is_thumb ? mode::kT : 0));
    b.cpu().set_reg(Reg::PC, pc);
    b.cpu().set_single_step(true);
    b.cpu().run(b.now() + kSecond);
    const std::uint64_t before = b.cpu().cycles();
    b.cpu().run(b.now() + kSecond);  // the second, sequential fetch
    b.cpu().set_single_step(false);
    return b.cpu().cycles() - before;
  };
  EXPECT_EQ(step_at(kSdramData, false), 2u);
  EXPECT_EQ(step_at(kSdramData + 8, true), 1u);
}

}  // namespace
}  // namespace s3cev40
