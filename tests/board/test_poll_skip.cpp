// Time skipping over polling loops: hand-assembled ARM loops run twice from
// the same state, with skipping on and off; the results and the virtual time
// at which each loop ends must be identical, and only loops that qualify may
// be skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/devices/keypad.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kCode = 0x0C000000, kScratch = 0x0C001000;
constexpr std::uint32_t kPwm = 0x01D50000, kGpio = 0x01D20000;
constexpr std::uint32_t MOV_R0_R3 = 0xE1A00003, BX_LR = 0xE12FFF1E;
constexpr std::uint32_t LDR_R3_TCNTO3 = 0xE5903038;  // ldr r3, [r0, #0x38]

struct Loop {
  const char* name;
  std::vector<std::uint32_t> code;  // at kCode; r0 = base of the block polled
  std::uint32_t base;
  bool skippable;
};

const Loop kLoops[] = {
    {"until zero",
     {LDR_R3_TCNTO3, 0xE3530000 /* cmp r3, #0 */, 0x1AFFFFFC /* bne */, MOV_R0_R3, BX_LR},
     kPwm,
     true},
    {"until at most 1000",
     {LDR_R3_TCNTO3, 0xE3530FFA /* cmp r3, #1000 */, 0x8AFFFFFC /* bhi */, MOV_R0_R3, BX_LR},
     kPwm,
     true},
    {"until bit 8 clears",
     {LDR_R3_TCNTO3, 0xE3130C01 /* tst r3, #0x100 */, 0x1AFFFFFC /* bne */, MOV_R0_R3, BX_LR},
     kPwm,
     true},
    {"unoptimised compare",
     {0xE59F3020 /* ldr r3, [pc, #32] */, 0xE5933000 /* ldr r3, [r3] */, 0xE3530000,
      0x13A03001 /* movne r3, #1 */, 0x03A03000 /* moveq r3, #0 */, 0xE20330FF /* and r3, #255 */, 0xE3530000,
      0x1AFFFFF7 /* bne */, MOV_R0_R3, BX_LR, 0x01D50038},
     kPwm,
     true},
    {"counts its rounds",
     {LDR_R3_TCNTO3, 0xE2811001 /* add r1, r1, #1 */, 0xE3530000, 0x1AFFFFFB /* bne */,
      0xE1A00001 /* mov r0, r1 */, BX_LR},
     kPwm,
     false},
    {"stores into memory",
     {LDR_R3_TCNTO3, 0xE5823000 /* str r3, [r2] */, 0xE3530000, 0x1AFFFFFB, MOV_R0_R3, BX_LR},
     kPwm,
     false},
    {"keeps a value for after the exit",
     {LDR_R3_TCNTO3, 0xE3530000, 0x0A000001 /* beq out */, 0xE1A01003 /* mov r1, r3 */,
      0xEAFFFFFA /* b loop */, 0xE1A00001 /* out: mov r0, r1 */, BX_LR},
     kPwm,
     false},
    {"until a key is down",
     {0xE5903044 /* ldr r3, [r0, #0x44] */, 0xE3130002 /* tst r3, #2 */, 0x1AFFFFFC, MOV_R0_R3, BX_LR},
     kGpio,
     true},
};

struct Result {
  std::uint32_t r0;
  Time end;
  std::uint64_t cycles, instructions, skips;
};

Result run_loop(const Loop& loop, bool skip) {
  Board b;
  b.write32(0x01D30000, 0);  // watchdog off
  b.write_memory(kCode, loop.code.data(), loop.code.size() * 4);
  // Timer 3 at 8 MHz / 256 / 32, from 2000: about two seconds.
  b.write32(kPwm + 0x00, 0xFF00);
  b.write32(kPwm + 0x04, 0x4000);
  b.write32(kPwm + 0x30, 2000);
  b.write32(kPwm + 0x08, 0x20000);
  b.write32(kPwm + 0x08, 0x10000);
  Keypad::Bounce bounce;
  bounce.seed = 3;
  b.keypad().set_bounce(bounce);
  b.keypad().schedule(4, 1500 * kMillisecond, 100 * kMillisecond);
  b.poll_skip().set_enabled(skip);
  const std::uint32_t r0 = b.call(kCode, {loop.base, 0, kScratch}, 10 * kSecond);
  return {r0, b.now(), b.cpu().cycles(), b.cpu().instructions(), b.poll_skip().skips()};
}

TEST(PollSkip, SkippedLoopsEndExactlyAsRunOnes) {
  for (const Loop& loop : kLoops) {
    const Result ran = run_loop(loop, false);
    const Result skipped = run_loop(loop, true);
    EXPECT_EQ(skipped.r0, ran.r0) << loop.name;
    EXPECT_EQ(skipped.end, ran.end) << loop.name << ": " << format_time(skipped.end) << " against "
                                    << format_time(ran.end);
    EXPECT_EQ(skipped.cycles, ran.cycles) << loop.name << ": the skipped rounds' cycles counted";
    EXPECT_EQ(skipped.instructions, ran.instructions) << loop.name;
    EXPECT_EQ(ran.skips, 0u);
    EXPECT_EQ(skipped.skips > 0, loop.skippable) << loop.name;
    EXPECT_GT(ran.end, 100 * kMillisecond) << loop.name << ": the loop waited";
  }
}

}  // namespace
}  // namespace s3cev40
