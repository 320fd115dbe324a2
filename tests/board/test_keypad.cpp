// The keypad device at register level: the matrix through the bank-3 port,
// the chip select on PB8, the key-down line into EINT1, contact bounce and
// scripted keys.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/devices/keypad.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/intc.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kPort = 0x06000000;
constexpr std::uint32_t PCONB = 0x01D20008, PCONG = 0x01D20040, PDATG = 0x01D20044, EXTINT = 0x01D20050,
                        INTPND = 0x01E00004, I_ISPC = 0x01E00024;
constexpr std::uint32_t kEint1 = 1u << irq::kEint1;

class KeypadTest : public ::testing::Test {
 protected:
  Board b;
  Keypad& kp() { return b.keypad(); }
  void clean() {
    Keypad::Bounce off;
    off.enabled = false;
    kp().set_bounce(off);
  }
  void pass(Time d) { b.scheduler().run_to(b.scheduler().now() + d); }
};

TEST_F(KeypadTest, MatrixRowsByAddressBitsColumnsOnLowBits) {
  clean();
  struct Case {
    std::vector<int> keys;
    std::uint32_t offset;
    std::uint8_t undriven;
    std::uint8_t want;
  } cases[] = {
      {{}, 0xFD, 0xF, 0xFF},       // no key
      {{0}, 0xFD, 0xF, 0xF7},      // row 0, bit 3
      {{3}, 0xFD, 0x0, 0x0E},      // row 0, bit 0; upper bits undriven low
      {{5}, 0xFB, 0xF, 0xFB},      // row 1, bit 2
      {{5}, 0xFD, 0xF, 0xFF},      // another row is not selected
      {{10}, 0xF7, 0xF, 0xFD},     // row 2, bit 1
      {{15}, 0xEF, 0xF, 0xFE},     // row 3, bit 0
      {{1, 3}, 0xFD, 0xF, 0xFA},   // two columns of one row
      {{0, 15}, 0xE1, 0xF, 0xF6},  // every row selected at once
      {{0, 15}, 0x1E, 0xF, 0xFF},  // no row selected
  };
  for (const Case& c : cases) {
    kp().release_all();
    kp().set_undriven_bits(c.undriven);
    for (int k : c.keys) kp().press(k);
    EXPECT_EQ(b.read8(kPort + c.offset), c.want)
        << "offset " << std::hex << c.offset << " keys " << c.keys.size();
  }
}

TEST_F(KeypadTest, PortAnswersOnlyWhilePb8IsNgcs3) {
  clean();
  std::vector<std::string> warnings;
  b.diagnostics().sink = [&](const std::string& w) { warnings.push_back(w); };
  kp().press(0);
  EXPECT_EQ(b.read8(kPort + 0xFD), 0xF7);
  b.write32(PCONB, 0x6FF);  // PB8 an output
  EXPECT_EQ(b.read8(kPort + 0xFD), 0xFF);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("PB8"), std::string::npos);
}

TEST_F(KeypadTest, KeyDownLineDrivesEint1WithTheSelectedTrigger) {
  clean();
  b.write32(PCONG, 0xC);  // PG1 = EINT1
  struct Case {
    std::uint32_t mode;         // EXTINT bits 6..4
    bool on_press, on_release;  // pending after the press; after a clear while held, then the release
  } cases[] = {{2, true, false},
               {4, false, true},
               {6, true, true},
               {0, true, true}};  // low level: cleared while the key holds it low, it requests again
  for (const Case& c : cases) {
    b.write32(EXTINT, c.mode << 4);
    b.write32(I_ISPC, kEint1);
    kp().press(7);
    EXPECT_EQ(b.read32(PDATG) & 2, 0u);
    EXPECT_EQ((b.read32(INTPND) & kEint1) != 0, c.on_press) << "mode " << c.mode;
    b.write32(I_ISPC, kEint1);
    kp().release(7);
    EXPECT_EQ(b.read32(PDATG) & 2, 2u);
    EXPECT_EQ((b.read32(INTPND) & kEint1) != 0, c.on_release) << "mode " << c.mode;
    b.write32(I_ISPC, kEint1);
    EXPECT_EQ(b.read32(INTPND) & kEint1, 0u) << "mode " << c.mode << ": released, a clear holds";
  }
}

TEST_F(KeypadTest, BounceEdgesAreFewShortAndSeeded) {
  auto edges_of = [](std::uint64_t seed, bool enabled) {
    Board fresh;
    Keypad::Bounce bounce;
    bounce.enabled = enabled;
    bounce.seed = seed;
    fresh.keypad().set_bounce(bounce);
    std::vector<Time> edges;
    fresh.gpio().input(PG, 1).connect([&](bool) { edges.push_back(fresh.now()); });
    auto pass = [&](Time d) { fresh.scheduler().run_to(fresh.now() + d); };
    fresh.keypad().press(6);
    pass(50 * kMillisecond);
    EXPECT_TRUE(fresh.keypad().closed(6));
    EXPECT_FALSE(fresh.keypad().line());
    fresh.keypad().release(6);
    pass(50 * kMillisecond);
    EXPECT_FALSE(fresh.keypad().closed(6));
    EXPECT_TRUE(fresh.keypad().line());
    return edges;
  };
  const std::vector<Time> a = edges_of(7, true);
  EXPECT_EQ(a, edges_of(7, true)) << "the same seed gives the same edges";
  EXPECT_NE(a, edges_of(8, true));
  const std::vector<Time> clean_edges = edges_of(7, false);
  EXPECT_EQ(clean_edges, (std::vector<Time>{0, 50 * kMillisecond}));

  // Each change: an odd number of edges (it ends in the new state), at least
  // three and at most 1 + 2 * max_pairs, all within the bounce duration.
  std::vector<Time> press, release;
  for (Time t : a) (t < 50 * kMillisecond ? press : release).push_back(t);
  for (const auto& side : {press, release}) {
    ASSERT_FALSE(side.empty());
    EXPECT_EQ(side.size() % 2, 1u);
    EXPECT_GE(side.size(), 3u);
    EXPECT_LE(side.size(), 7u);
    EXPECT_LE(side.back() - side.front(), 5 * kMillisecond);
  }
  EXPECT_EQ(press.front(), 0u);
  EXPECT_EQ(release.front(), 50 * kMillisecond);
}

TEST_F(KeypadTest, ScheduledKeysAndSeveralAtOnce) {
  clean();
  kp().schedule(3, 10 * kMillisecond, 20 * kMillisecond);
  kp().schedule(9, 20 * kMillisecond, 30 * kMillisecond);
  struct Step {
    Time at;
    bool k3, k9, line;
  } steps[] = {{5 * kMillisecond, false, false, true},
               {15 * kMillisecond, true, false, false},
               {25 * kMillisecond, true, true, false},
               {35 * kMillisecond, false, true, false},
               {55 * kMillisecond, false, false, true}};
  for (const Step& s : steps) {
    pass(s.at - b.now());
    EXPECT_EQ(kp().pressed(3), s.k3) << format_time(s.at);
    EXPECT_EQ(kp().pressed(9), s.k9) << format_time(s.at);
    EXPECT_EQ(kp().line(), s.line) << format_time(s.at);
  }
  kp().press({0, 5, 10});
  EXPECT_EQ(b.read8(kPort + 0xE1), 0xF1);  // columns of keys 0, 5 and 10
  kp().release_all();
  kp().hold(12, 40 * kMillisecond);
  pass(39 * kMillisecond);
  EXPECT_TRUE(kp().pressed(12));
  pass(kMillisecond);
  EXPECT_FALSE(kp().pressed(12));
  EXPECT_THROW(kp().press(16), std::out_of_range);
  EXPECT_THROW(kp().schedule(-1, 0, kMillisecond), std::out_of_range);
}

}  // namespace
}  // namespace s3cev40
