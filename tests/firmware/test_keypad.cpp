// The keypad driver on the real image: the scan, the debounced waits and
// reads, the timed reads, the interrupt route, and the run command's --key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/devices/keypad.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/uart.hpp"
#include "common/firmware_fixture.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t FAILURE = 0xFF, TIMEOUT = 0xFE;
constexpr std::uint32_t INTMSK = 0x01E0000C, INTPND = 0x01E00004, I_ISPC = 0x01E00024;
constexpr std::uint32_t kSlots = 0x0C7FFF00, kKeypadSlot = kSlots + 0x80, kSlotCount = 34;
constexpr std::uint32_t kEint1 = 1u << irq::kEint1, kGlobal = Intc::kGlobal;

class KeypadDriverTest : public testing::FirmwareTest {
 protected:
  void SetUp() override {
    boot();
    call("keypad_init");
    t0 = board->now();
  }
  Keypad& kp() { return board->keypad(); }
  void bounce(bool on) {
    Keypad::Bounce b = kp().bounce();
    b.enabled = on;
    kp().set_bounce(b);
  }
  // Key k down at t0 + at for `hold`.
  void key(int k, Time at, Time hold) { kp().schedule(k, t0 + at, hold); }
  Time elapsed() const { return board->now() - t0; }
  Time t0 = 0;
};

TEST_F(KeypadDriverTest, ScanGivesTheLowestKeyDown) {
  bounce(false);
  struct Case {
    std::vector<int> keys;
    std::uint8_t undriven;  // data bits 7..4 of the port
    std::uint32_t want;
  } cases[] = {
      {{}, 0xF, FAILURE},
      {{1, 3}, 0xF, 1},  // one row: the higher data bit wins
      {{2, 5}, 0xF, 2},  // two rows: the earlier row wins
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0xF, 0},
      {{0}, 0xF, 0},  // row 0 reads 0xF7
      {{3}, 0x0, 3},  // row 0 reads 0x0E: the upper bits do not count
      {{15}, 0x0, 15},
      {{14, 11}, 0xF, 11},
  };
  for (const Case& c : cases) {
    kp().release_all();
    kp().set_undriven_bits(c.undriven);
    for (int k : c.keys) kp().press(k);
    EXPECT_EQ(call("keypad_scan"), c.want) << c.keys.size() << " keys";
  }
  kp().set_undriven_bits(0xF);
  for (int k = 0; k < 16; ++k) {
    kp().release_all();
    kp().press(k);
    EXPECT_EQ(call("keypad_scan"), static_cast<std::uint32_t>(k));
  }
}

TEST_F(KeypadDriverTest, GetcharDebouncesPressAndRelease) {
  struct Case {
    bool bouncing;
    Time at, hold;
    std::uint32_t want;
    Time ends;  // after t0: the release, then the release delay
  } cases[] = {
      {false, 10 * kMillisecond, 200 * kMillisecond, 7, 310 * kMillisecond},
      {true, 10 * kMillisecond, 200 * kMillisecond, 7, 310 * kMillisecond},
      // Let go within the press delay: nothing to scan.
      {false, 10 * kMillisecond, 10 * kMillisecond, FAILURE, 140 * kMillisecond},
      {true, 10 * kMillisecond, 10 * kMillisecond, FAILURE, 140 * kMillisecond},
  };
  for (const Case& c : cases) {
    SetUp();
    bounce(c.bouncing);
    key(7, c.at, c.hold);
    EXPECT_EQ(call("keypad_getchar"), c.want);
    const Time end = c.want == FAILURE ? c.at + 30 * kMillisecond + 100 * kMillisecond : c.ends;
    EXPECT_NEAR(static_cast<double>(elapsed()), static_cast<double>(end), 0.5e9)
        << "bounce " << c.bouncing << ": " << format_time(elapsed());
  }
}

TEST_F(KeypadDriverTest, WaitKeydownIgnoresOtherKeys) {
  bounce(true);
  key(7, 10 * kMillisecond, 50 * kMillisecond);    // the wrong key, let go at 60 ms
  key(5, 100 * kMillisecond, 300 * kMillisecond);  // down while the release delay runs
  call("keypad_wait_keydown", {5});
  // Key 7: seen at 10 ms, scanned at 40 ms, released at 60 ms, 100 ms of
  // release delay; then key 5, already down, is seen at 160 ms and scanned 30 ms later.
  EXPECT_NEAR(static_cast<double>(elapsed()), 190e9, 0.5e9) << format_time(elapsed());
  EXPECT_TRUE(kp().pressed(5)) << "returns while the key is still down";
}

TEST_F(KeypadDriverTest, TimedReadGivesUpAfterItsLimit) {
  bounce(true);
  struct Case {
    std::uint32_t n;
    int k;
    Time at, hold;
    std::uint32_t want;
    Time min, max;  // when it returns, after t0
  } cases[] = {
      {0, -1, 0, 0, TIMEOUT, 0, 10 * kMicrosecond},
      {0, 3, 0, 500 * kMillisecond, TIMEOUT, 0, 10 * kMicrosecond},
      {1, -1, 0, 0, TIMEOUT, 500 * kMillisecond, 2 * kSecond},
      {1, 9, 200 * kMillisecond, 150 * kMillisecond, 9, 449 * kMillisecond, 451 * kMillisecond},
      // Held past the limit: the key read at the press is dropped.
      {1, 9, 200 * kMillisecond, 5 * kSecond, TIMEOUT, 730 * kMillisecond, 2230 * kMillisecond},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.k >= 0) {
      if (c.at == 0)
        kp().press(c.k);
      else
        key(c.k, c.at, c.hold);
    }
    EXPECT_EQ(call("keypad_timeout_getchar", {c.n}), c.want) << "n " << c.n << " key " << c.k;
    EXPECT_GE(elapsed(), c.min) << "n " << c.n << " key " << c.k << ": " << format_time(elapsed());
    EXPECT_LE(elapsed(), c.max) << "n " << c.n << " key " << c.k << ": " << format_time(elapsed());
  }
}

TEST_F(KeypadDriverTest, GetchartimeMeasuresTheHoldUpTo6553) {
  struct Case {
    Time hold;
    std::uint32_t key, lo, hi;
  } cases[] = {{250 * kMillisecond, 4, 249, 251},
               {1500 * kMillisecond, 4, 1499, 1501},
               {8 * kSecond, 4, 6553, 6553},
               {10 * kMillisecond, FAILURE, 30, 31}};  // release seen after the press delay
  for (const Case& c : cases) {
    SetUp();
    bounce(true);
    const std::uint32_t out = 0x0C7E0000;  // free SDRAM, between the songs and the stacks
    board->write32(out, 0xFFFFFFFF);
    key(4, 20 * kMillisecond, c.hold);
    EXPECT_EQ(call("keypad_getchartime", {out}), c.key) << format_time(c.hold);
    const std::uint32_t got = board->read32(out);
    EXPECT_EQ(got >> 16, 0xFFFFu) << "a 16-bit store";
    EXPECT_GE(got & 0xFFFF, c.lo) << format_time(c.hold);
    EXPECT_LE(got & 0xFFFF, c.hi) << format_time(c.hold);
  }
}

TEST_F(KeypadDriverTest, OpenAndCloseRouteOnlyTheKeypadSlot) {
  std::uint32_t before[kSlotCount];
  board->read_memory(kSlots, before, sizeof before);
  const std::uint32_t isr = board->symbol("isr_keypad");
  // A request left pending from before is discarded by the open.
  bounce(false);
  kp().press(1);
  kp().release(1);
  ASSERT_TRUE(board->read32(INTPND) & kEint1);
  for (int round = 0; round < 2; ++round) {
    call("keypad_open", {isr});
    EXPECT_EQ(board->read32(kKeypadSlot), isr);
    EXPECT_EQ(board->read32(INTMSK) & (kEint1 | kGlobal), 0u);
    EXPECT_EQ(board->read32(INTPND) & kEint1, 0u);
    call("keypad_close");
    EXPECT_TRUE(board->read32(INTMSK) & kEint1);
    std::uint32_t after[kSlotCount];
    board->read_memory(kSlots, after, sizeof after);
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
      if (kSlots + 4 * i == kKeypadSlot)
        EXPECT_EQ(after[i], board->symbol("isr_KEYPAD_dummy"));
      else
        EXPECT_EQ(after[i], before[i]) << "slot " << i;
    }
  }
}

TEST_F(KeypadDriverTest, OneBouncingPressRunsTheHandlerOnce) {
  Keypad::Bounce b;
  b.enabled = true;
  b.max_pairs = 4;
  b.seed = 11;
  kp().set_bounce(b);
  int irqs = 0;
  board->cpu().on_exception = [&](const char* kind, std::uint32_t) { irqs += std::string(kind) == "IRQ"; };
  const std::uint16_t idle = 10;
  board->write_memory(board->symbol("global"), &idle, 2);
  call("keypad_open", {board->symbol("isr_keypad")});
  board->cpu().set_reg(Reg::CPSR, board->cpu().cpsr() & ~mode::kI);
  const std::uint64_t edges = kp().line_edges();
  key(2, 50 * kMillisecond, 200 * kMillisecond);
  call("timer3_delay_ms", {600});  // the foreground waits meanwhile
  EXPECT_GT(kp().line_edges() - edges, 4u) << "the contacts bounced";
  EXPECT_EQ(irqs, 1);
  std::uint16_t global = 0;
  board->read_memory(board->symbol("global"), &global, 2);
  EXPECT_EQ(global, 2u) << "isr_keypad stored the key";
  EXPECT_EQ(board->read32(INTPND) & kEint1, 0u);
}

// ---- the run command

int run(const std::string& args, std::string& out) {
  const std::string cmd = std::string(S3CEV40_BINARY_DIR "/s3cev40 run ") + testing::firmware_path() +
                          " --no-stdin " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  out.clear();
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunKeyOption, AcceptsKeysAndRejectsBadOnes) {
  std::string out;
  EXPECT_EQ(run("--for 50ms --key 2@10ms --key A@20ms+5ms --key-bounce off", out), 0) << out;
  struct Case {
    const char* arg;
    const char* says;
  } cases[] = {{"--key 2", "KEY@TIME"},
               {"--key 16@1s", "no key '16'"},
               {"--key x@1s", "no key 'x'"},
               {"--key 2@soon", "not a time"},
               {"--key 2@1s+", "not a hold"},
               {"--key 2@1s+0ms", "not a hold"},
               {"--key-bounce maybe", "--key-bounce"}};
  for (const Case& c : cases) {
    EXPECT_NE(run(std::string("--for 10ms ") + c.arg, out), 0) << c.arg;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.arg << ": " << out;
  }
}

}  // namespace
}  // namespace s3cev40
