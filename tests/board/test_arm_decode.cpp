// The one ARM decoder: the class of each kind of encoding as the ARM7TDMI
// sees it (ARMv5 encodings and the coprocessor space included), and the
// fields the rest of the board reads by name.
#include <gtest/gtest.h>

#include "board/cpu/arm_decode.hpp"

namespace s3cev40 {
namespace {

using arm::Class;

// Each word goes to the classifier alone, so the table pins down the order of its checks. The NV
// condition outranks everything else: 0xF0812003 differs from the plain add 0xE0812003 only in its
// top nibble, yet is kNever. ARMv5 encodings must come out as kUndefined rather than as the older
// class they resemble.
TEST(ArmDecode, ClassOfEachEncoding) {
  const struct Case {
    std::uint32_t word;
    Class want;
    // Printed when the row fails, since the class value alone would not say which encoding went
    // wrong.
    const char* what;
  } cases[] = {
      {0xE0812003, Class::kDataProcessing, "add r2, r1, r3"},
      {0xE2910001, Class::kDataProcessing, "adds r0, r1, #1"},
      {0xE1A00251, Class::kDataProcessing, "mov r0, r1, asr r2"},
      {0xE1510002, Class::kDataProcessing, "cmp r1, r2"},
      {0xE3500000, Class::kDataProcessing, "cmp r0, #0"},
      {0xF0812003, Class::kNever, "add with the condition NV"},
      {0xE0020192, Class::kMultiply, "mul r2, r2, r1"},
      {0xE0231192, Class::kMultiply, "mla r3, r2, r1, r1"},
      {0xE0810392, Class::kMultiplyLong, "umull r0, r1, r2, r3"},
      {0xE0E10392, Class::kMultiplyLong, "smlal r0, r1, r2, r3"},
      {0xE1020091, Class::kSwap, "swp r0, r1, [r2]"},
      {0xE1420091, Class::kSwap, "swpb r0, r1, [r2]"},
      {0xE1D100B2, Class::kHalfword, "ldrh r0, [r1, #2]"},
      {0xE1C100B2, Class::kHalfword, "strh r0, [r1, #2]"},
      {0xE1D100D1, Class::kHalfword, "ldrsb r0, [r1, #1]"},
      {0xE19100F2, Class::kHalfword, "ldrsh r0, [r1, r2]"},
      {0xE1C100D0, Class::kUndefined, "ldrd r0, [r1] (ARMv5)"},
      {0xE1C100F0, Class::kUndefined, "strd r0, [r1] (ARMv5)"},
      {0xE10F0000, Class::kMrs, "mrs r0, cpsr"},
      {0xE14F0000, Class::kMrs, "mrs r0, spsr"},
      {0xE129F000, Class::kMsr, "msr cpsr_fc, r0"},
      {0xE328F20F, Class::kMsr, "msr cpsr_f, #0xF0000000"},
      {0xE3281000, Class::kUndefined, "msr immediate with Rd not 1111"},
      {0xE12FFF1E, Class::kBx, "bx lr"},
      {0xE12FFF33, Class::kUndefined, "blx r3 (ARMv5)"},
      {0xE16F0F11, Class::kUndefined, "clz r0, r1 (ARMv5)"},
      {0xE1020051, Class::kUndefined, "qadd r0, r1, r2 (ARMv5E)"},
      {0xE1600281, Class::kUndefined, "smulbb r0, r1, r2 (ARMv5E)"},
      {0xE1200070, Class::kUndefined, "bkpt #0 (ARMv5)"},
      {0xE1100000, Class::kDataProcessing, "tst r0, r0"},
      {0xE5912004, Class::kTransfer, "ldr r2, [r1, #4]"},
      {0xE4C21001, Class::kTransfer, "strb r1, [r2], #1"},
      {0xE7912103, Class::kTransfer, "ldr r2, [r1, r3, lsl #2]"},
      {0xE7F000F0, Class::kUndefined, "the undefined space (bit 4 in a register transfer)"},
      {0xE92D4010, Class::kBlock, "push {r4, lr}"},
      {0xE8BD8010, Class::kBlock, "pop {r4, pc}"},
      {0xE8D08000, Class::kBlock, "ldm r0, {pc}^"},
      {0xEAFFFFFE, Class::kBranch, "b ."},
      {0xEB000010, Class::kBranch, "bl"},
      {0xFA000000, Class::kNever, "blx immediate (ARMv5): NV space"},
      {0xEE010F10, Class::kCoprocessor, "mcr p15"},
      {0xEE110F10, Class::kCoprocessor, "mrc p15"},
      {0xED900100, Class::kCoprocessor, "ldc"},
      {0xEE000000, Class::kCoprocessor, "cdp"},
      {0xEF000011, Class::kSwi, "swi 0x11"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(arm::classify(c.word), c.want) << c.what;
}

TEST(ArmDecode, FieldsByName) {
  // Rn is bits 19-16 (1) and Rd bits 15-12 (0); the two differ so that swapped accessors would
  // fail.
  const arm::Insn adds{0xE2910001};  // adds r0, r1, #1
  EXPECT_EQ(adds.rd(), 0u);
  EXPECT_EQ(adds.rn(), 1u);
  EXPECT_TRUE(adds.s());
  EXPECT_TRUE(adds.imm_operand());
  EXPECT_EQ(adds.imm_value(), 1u);
  EXPECT_FALSE(adds.logical());

  // The rotate field holds 4 and counts in steps of two, so rotation() gives 8 bits, and 0xFF
  // rotated right by 8 is 0xFF000000.
  const arm::Insn rotated{0xE3A004FF};  // mov r0, #0xFF000000
  EXPECT_EQ(rotated.imm_value(), 0xFF000000u);
  EXPECT_EQ(rotated.rotation(), 8u);
  EXPECT_TRUE(rotated.logical());

  // Bits 7-4 are 0101: bit 4 takes the amount from a register, bits 6-5 (binary 10) are ASR, and
  // Rs sits in bits 11-8.
  const arm::Insn shifted{0xE1A00251};  // mov r0, r1, asr r2
  EXPECT_TRUE(shifted.shift_by_reg());
  EXPECT_EQ(shifted.shift_type(), 2u);
  EXPECT_EQ(shifted.rs(), 2u);

  // Post-indexed means P (bit 24) is clear; U and B are set, and L is clear because this is a
  // store.
  const arm::Insn post{0xE4C21001};  // strb r1, [r2], #1
  EXPECT_FALSE(post.pre());
  EXPECT_TRUE(post.up());
  EXPECT_TRUE(post.byte());
  EXPECT_FALSE(post.load());
  EXPECT_EQ(post.offset12(), 1u);

  // Bit n of the list stands for register n, so r4 and pc give 0x0010 + 0x8000.
  const arm::Insn pop{0xE8BD8010};  // pop {r4, pc}
  EXPECT_EQ(pop.list(), 0x8010u);
  EXPECT_TRUE(pop.writeback());
  EXPECT_FALSE(pop.psr_bit());

  // Branch targets, forwards and backwards, from the instruction's address.
  EXPECT_EQ(arm::Insn{0xEAFFFFFE}.target(0x0C000100), 0x0C000100u);
  // The offset counts words from the address plus 8: 0x10 * 4 + 8 = 0x48. In the branch to itself
  // above, -2 words cancel the 8 exactly.
  EXPECT_EQ(arm::Insn{0xEB000010}.target(0x0C000100), 0x0C000148u);
  EXPECT_TRUE(arm::Insn{0xEB000010}.link());
}

}  // namespace
}  // namespace s3cev40
