// The push-buttons from outside: their pins, the bounce of their contacts,
// scheduled actions and bad button numbers (as firmware sees them:
// test_chip_probes.cpp).
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "board/board.hpp"
#include "board/devices/buttons.hpp"
#include "board/soc/gpio.hpp"

namespace s3cev40 {
namespace {

// The times of every edge of button 1's pin over a press and a release.
std::vector<Time> edges_of(std::uint64_t seed, bool enabled) {
  Board b;
  Buttons::Bounce bounce;
  bounce.enabled = enabled;
  bounce.seed = seed;
  b.buttons().set_bounce(bounce);
  std::vector<Time> edges;
  b.gpio().input(PG, 6).connect([&](bool) { edges.push_back(b.now()); });
  b.buttons().press(1);
  b.scheduler().run_to(50 * kMillisecond);
  EXPECT_TRUE(b.buttons().closed(1));
  EXPECT_FALSE(b.gpio().input(PG, 6).level()) << "a closed contact pulls PG6 low";
  b.buttons().release(1);
  b.scheduler().run_to(100 * kMillisecond);
  EXPECT_FALSE(b.buttons().closed(1));
  EXPECT_TRUE(b.gpio().input(PG, 6).level());
  return edges;
}

TEST(Buttons, BounceEdgesAreFewShortAndSeeded) {
  const std::vector<Time> a = edges_of(7, true);
  EXPECT_EQ(a, edges_of(7, true)) << "the same seed gives the same edges";
  EXPECT_NE(a, edges_of(8, true));
  EXPECT_EQ(edges_of(7, false), (std::vector<Time>{0, 50 * kMillisecond}));
  ASSERT_GE(a.size(), 6u);  // at least one extra pair on the press and on the release
  EXPECT_LE(a.size(), 14u);
  for (Time t : a)
    EXPECT_TRUE(t <= 5 * kMillisecond || (t >= 50 * kMillisecond && t <= 55 * kMillisecond)) << t;
}

TEST(Buttons, ScheduledActionsAndReset) {
  Board b;
  Buttons::Bounce off = b.buttons().bounce();
  off.enabled = false;
  b.buttons().set_bounce(off);
  b.buttons().schedule(2, 10 * kMillisecond, 5 * kMillisecond);
  b.buttons().hold(1, 30 * kMillisecond);
  b.scheduler().run_to(12 * kMillisecond);
  EXPECT_TRUE(b.buttons().pressed(1));
  EXPECT_TRUE(b.buttons().pressed(2));
  EXPECT_FALSE(b.gpio().input(PG, 7).level()) << "button 2 pulls PG7 low";
  b.scheduler().run_to(20 * kMillisecond);
  EXPECT_FALSE(b.buttons().pressed(2));
  EXPECT_TRUE(b.buttons().pressed(1));
  b.reset();
  EXPECT_FALSE(b.buttons().pressed(1)) << "a reset lets go";
  EXPECT_TRUE(b.gpio().input(PG, 6).level());
  b.buttons().schedule_press(1, b.now() + kMillisecond);
  b.reset();
  b.scheduler().run_to(b.now() + 10 * kMillisecond);
  EXPECT_FALSE(b.buttons().pressed(1)) << "a reset forgets what was scheduled";
}

TEST(Buttons, OnlyButtonsOneAndTwo) {
  Board b;
  for (int n : {0, 3, -1}) {
    EXPECT_THROW(b.buttons().press(n), std::out_of_range) << n;
    EXPECT_THROW(b.buttons().schedule(n, 0, kMillisecond), std::out_of_range) << n;
  }
  EXPECT_THROW((void)b.buttons().pressed(3), std::out_of_range);
}

}  // namespace
}  // namespace s3cev40
