// Pass skipping on hand-assembled ARM loops: each polls the keypad port
// until key 0 goes down (at 300 ms), with a body in each pass, while timer 3
// underflows every few milliseconds (its interrupt masked: events the passes
// cannot see). Run with pass skipping on and off, a loop must end at the
// same picosecond with the same registers, memory and core counts; and only
// loops whose passes are the same every time may be skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/devices/keypad.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kCode = 0x0C000000, kScratch = 0x0C001000, kStack = 0x0C010000;
constexpr std::uint32_t kPwm = 0x01D50000, kKeypadRow0 = 0x060000FD;
constexpr std::uint32_t kValue = 0x12345678;

// Branch from the instruction at index `from` to index `to` (condition `cond`, link).
std::uint32_t branch(std::size_t from, std::size_t to, std::uint32_t cond = 0xE, bool link = false) {
  const auto offset = static_cast<std::int32_t>(to) - static_cast<std::int32_t>(from) - 2;
  return cond << 28 | (link ? 0x0B000000u : 0x0A000000u) | (static_cast<std::uint32_t>(offset) & 0xFFFFFF);
}

struct Loop {
  const char* name;
  std::vector<std::uint32_t> before;  // once, before the loop
  std::vector<std::uint32_t> body;    // each pass, before the poll
  std::vector<std::uint32_t> after;   // after the return (a subroutine at index `sub`)
  bool skippable;
};

constexpr std::uint32_t STR_R1_R2 = 0xE5821000;  // str r1, [r2]
const Loop kLoops[] = {
    {"polls only", {}, {}, {}, true},
    {"stores what is there", {}, {STR_R1_R2}, {}, true},
    {"counts in memory",
     {},
     {0xE592C000 /* ldr r12, [r2] */, 0xE28CC001 /* add r12, r12, #1 */, 0xE582C000 /* str r12, [r2] */},
     {},
     false},
    {"uses the stack for scratch",
     {},
     {0xE52D1004 /* str r1, [sp, #-4]! */, 0xE58D2000 /* str r2, [sp] */, 0xE49DC004 /* ldr r12, [sp], #4 */},
     {},
     true},
    {"calls a subroutine", {}, {0xEB000000 /* bl: patched */}, {STR_R1_R2, 0xE12FFF1E}, true},
    {"writes a register",
     {0xE3A0C785 /* mov r12, #0x02140000 (the segment latch) */},
     {0xE5CC1000 /* strb r1, [r12] */},
     {},
     false},
    {"rewrites CPSR", {}, {0xE10FC000 /* mrs r12, cpsr */, 0xE121F00C /* msr cpsr_c, r12 */}, {}, false},
};

std::vector<std::uint32_t> assemble(const Loop& loop) {
  std::vector<std::uint32_t> code = {0xE1A0B00E};  // mov r11, lr
  code.insert(code.end(), loop.before.begin(), loop.before.end());
  const std::size_t head = code.size();
  code.insert(code.end(), loop.body.begin(), loop.body.end());
  code.push_back(0xE5D03000);                      // ldrb r3, [r0]
  code.push_back(0xE3130008);                      // tst r3, #8: key 0 (column bit 3) is down at 0
  code.push_back(branch(code.size(), head, 0x1));  // bne head
  code.push_back(0xE12FFF1B);                      // bx r11
  const std::size_t sub = code.size();
  code.insert(code.end(), loop.after.begin(), loop.after.end());
  for (std::size_t i = head; i < head + loop.body.size(); ++i)
    if ((code[i] & 0x0F000000) == 0x0B000000) code[i] = branch(i, sub, 0xE, true);
  return code;
}

struct Result {
  Time end;
  std::uint64_t cycles, instructions;
  std::uint32_t scratch;
  std::uint64_t leaps;
};

Result run_loop(const Loop& loop, bool pass_skip) {
  Board b;
  b.write32(0x01D30000, 0);  // watchdog off
  const auto code = assemble(loop);
  b.write_memory(kCode, code.data(), code.size() * 4);
  b.write32(kScratch, kValue);
  // Timer 3 at 8 MHz / 256 / 32, reloading 5: an underflow every 5 ms, its interrupt masked.
  b.write32(kPwm + 0x00, 0xFF00);
  b.write32(kPwm + 0x04, 0x4000);
  b.write32(kPwm + 0x30, 5);
  b.write32(kPwm + 0x08, 0x20000);
  b.write32(kPwm + 0x08, 0x90000);
  Keypad::Bounce bounce;
  bounce.seed = 5;
  b.keypad().set_bounce(bounce);
  b.keypad().schedule(0, 300 * kMillisecond, 100 * kMillisecond);
  b.poll_skip().set_enabled(false);
  b.pass_skip().set_enabled(pass_skip);
  b.cpu().set_reg(Reg::SP, kStack);
  b.call(kCode, {kKeypadRow0, kValue, kScratch}, 2 * kSecond);
  return {b.now(), b.cpu().cycles(), b.cpu().instructions(), b.read32(kScratch), b.pass_skip().leaps()};
}

TEST(PassSkip, SkippedLoopsEndExactlyAsRunOnes) {
  for (const Loop& loop : kLoops) {
    SCOPED_TRACE(loop.name);
    const Result ran = run_loop(loop, false);
    const Result skipped = run_loop(loop, true);
    EXPECT_EQ(skipped.end, ran.end) << format_time(skipped.end) << " against " << format_time(ran.end);
    EXPECT_EQ(skipped.cycles, ran.cycles);
    EXPECT_EQ(skipped.instructions, ran.instructions);
    EXPECT_EQ(skipped.scratch, ran.scratch);
    EXPECT_EQ(ran.leaps, 0u);
    EXPECT_EQ(skipped.leaps > 0, loop.skippable) << skipped.leaps << " leaps";
    EXPECT_GT(ran.end, 300 * kMillisecond) << "the loop waited for the key";
    EXPECT_LT(ran.end, 310 * kMillisecond);
  }
}

}  // namespace
}  // namespace s3cev40
