// The board's speed-ups change nothing but the host time: the jukebox
// scenario (start-up and dialogue, the idle menu, a song to its end, a song
// stopped with key D, the slideshow) gives the same console bytes, the same
// LCD frames at the same times, the same codec frames and the same final
// virtual time with every speed-up on and with them off; with pass skipping
// alone off, the core's cycle and instruction counts agree too. Code run as
// host code (translated) or interpreted: the same, to the cycle.
#include <functional>
#include <string_view>
#include <tuple>

#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/soc/lcdc.hpp"
#include "system/jukebox_fixture.hpp"

namespace s3cev40::testing {
namespace {

struct Setting {
  const char* name;
  bool poll_skip, pass_skip, frame_reuse;
  unsigned translate_after = Cpu::kTranslateAfter;
};

struct Outcome {
  std::string console;
  std::vector<std::pair<Time, std::size_t>> frames;  // end of each frame, hash of its levels
  std::vector<AudioFrame> audio;
  Time end = 0;
  std::uint64_t cycles = 0, instructions = 0;
  std::uint64_t leaps = 0;
  Time leapt = 0, polls_skipped = 0;
};

class ExactSpeedups : public Jukebox {
 protected:
  std::uint16_t global() {
    std::uint16_t g = 0;
    b().read_memory(b().symbol("global"), &g, 2);
    return g;
  }
  void press_and_wait(int key, Time held, std::uint16_t selected) {
    b().keypad().hold(key, held);
    ASSERT_TRUE(b().run_until([&] { return global() == selected; }, kSecond)) << "key " << key;
  }
  void wait_menu(Time timeout) {
    ASSERT_TRUE(b().run_until([&] { return global() == 10; }, timeout)) << "no menu again";
  }

  void run(const Setting& s, Outcome& o) {
    SetUp();
    seen_ = 0;
    b().poll_skip().set_enabled(s.poll_skip);
    b().pass_skip().set_enabled(s.pass_skip);
    b().lcdc().set_frame_reuse(s.frame_reuse);
    b().cpu().set_translation(s.translate_after);
    auto to_panel = b().lcdc().on_frame;
    b().lcdc().on_frame = [&o, to_panel](const LcdFrame& f) {
      const std::string_view levels(reinterpret_cast<const char*>(f.levels.data()), f.levels.size());
      o.frames.emplace_back(f.time, std::hash<std::string_view>{}(levels));
      to_panel(f);
    };
    b().codec().set_capture(true);

    to_menu();
    if (HasFatalFailure()) return;
    b().run_for(2500 * kMillisecond);          // the idle menu, its clock line ticking
    press_and_wait(2, 100 * kMillisecond, 2);  // a song to its end
    if (HasFatalFailure()) return;
    wait_menu(15 * kSecond);
    if (HasFatalFailure()) return;
    b().run_for(1200 * kMillisecond);
    press_and_wait(0, 100 * kMillisecond, 0);  // a song stopped by key D
    if (HasFatalFailure()) return;
    b().run_for(1500 * kMillisecond);
    b().keypad().hold(13, 200 * kMillisecond);
    wait_menu(2 * kSecond);
    if (HasFatalFailure()) return;
    press_and_wait(4, 100 * kMillisecond, 4);  // the slideshow
    if (HasFatalFailure()) return;
    wait_menu(6 * kSecond);
    if (HasFatalFailure()) return;
    b().run_for(2 * kSecond);

    o.console = b().console();
    o.audio = b().codec().captured();
    o.end = b().now();
    o.cycles = b().cpu().cycles();
    o.instructions = b().cpu().instructions();
    o.leaps = b().pass_skip().leaps();
    o.leapt = b().pass_skip().skipped();
    o.polls_skipped = b().poll_skip().skipped();
  }
};

void expect_same(const Outcome& a, const Outcome& b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.end, b.end);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (std::size_t i = 0; i < a.frames.size(); ++i)
    ASSERT_EQ(a.frames[i], b.frames[i]) << "LCD frame " << i << " of " << a.frames.size();
  ASSERT_EQ(a.audio.size(), b.audio.size());
  for (std::size_t i = 0; i < a.audio.size(); ++i)
    ASSERT_TRUE(a.audio[i].time == b.audio[i].time && a.audio[i].left == b.audio[i].left &&
                a.audio[i].right == b.audio[i].right)
        << "codec frame " << i << " of " << a.audio.size();
}

TEST_F(ExactSpeedups, JukeboxScenarioIsTheSameWithEverySpeedUpOnOrOff) {
  const Setting on{"all on", true, true, true}, no_pass{"pass skipping off", true, false, true},
      off{"all off", false, false, false};
  Outcome fast, poll_only, plain;
  run(on, fast);
  ASSERT_FALSE(HasFatalFailure()) << on.name;
  run(no_pass, poll_only);
  ASSERT_FALSE(HasFatalFailure()) << no_pass.name;
  run(off, plain);
  ASSERT_FALSE(HasFatalFailure()) << off.name;

  // The scenario did what it says, and the speed-ups were at work in it.
  EXPECT_GT(fast.audio.size(), 160000u + 15625u) << "a whole song and part of another";
  EXPECT_GT(fast.frames.size(), 128u * 20) << "frames of about 20 s";
  EXPECT_GT(fast.leapt, 10 * kSecond) << fast.leaps << " leaps";
  EXPECT_GT(fast.polls_skipped, kSecond);
  EXPECT_EQ(plain.leaps, 0u);
  EXPECT_EQ(plain.polls_skipped, 0u);

  expect_same(fast, plain, "all on against all off");
  expect_same(poll_only, plain, "pass skipping off against all off");
  // Both skippers count every cycle and instruction they skip.
  EXPECT_EQ(fast.cycles, plain.cycles);
  EXPECT_EQ(fast.instructions, plain.instructions);
  EXPECT_EQ(poll_only.cycles, plain.cycles);
  EXPECT_EQ(poll_only.instructions, plain.instructions);
}

TEST_F(ExactSpeedups, TranslatedCodeRunsAsInterpretedCodeToTheCycle) {
  const Setting interpreted{"interpreted", true, true, true, 0},
      usual{"translated when hot", true, true, true}, eager{"translated at once", true, true, true, 1};
  Outcome i, u, e;
  run(usual, u);
  ASSERT_FALSE(HasFatalFailure()) << usual.name;
  if (!b().cpu().translating()) GTEST_SKIP() << "no translator on this host";
  run(interpreted, i);
  ASSERT_FALSE(HasFatalFailure()) << interpreted.name;
  run(eager, e);
  ASSERT_FALSE(HasFatalFailure()) << eager.name;
  // Without pass skipping's block hooks, loops run on in host code.
  const Setting interpreted_loops{"interpreted, no pass skipping", true, false, true, 0},
      eager_loops{"translated at once, no pass skipping", true, false, true, 1};
  Outcome il, el;
  run(interpreted_loops, il);
  ASSERT_FALSE(HasFatalFailure()) << interpreted_loops.name;
  run(eager_loops, el);
  ASSERT_FALSE(HasFatalFailure()) << eager_loops.name;
  const std::tuple<const Outcome*, const Outcome*, const char*> pairs[] = {
      {&u, &i, usual.name}, {&e, &i, eager.name}, {&el, &il, eager_loops.name}};
  for (const auto& [o, ref, what] : pairs) {
    expect_same(*o, *ref, what);
    EXPECT_EQ(o->cycles, ref->cycles) << what;
    EXPECT_EQ(o->instructions, ref->instructions) << what;
    EXPECT_EQ(o->leaps, ref->leaps) << what;
    EXPECT_EQ(o->leapt, ref->leapt) << what;
    EXPECT_EQ(o->polls_skipped, ref->polls_skipped) << what;
  }
}

}  // namespace
}  // namespace s3cev40::testing

namespace s3cev40::testing {
namespace {

// The firmware polling the console for an answer that has not come: the
// board skips the wait (and so idles at a terminal), and the answer, when it
// comes, is taken as it would have been.
TEST_F(Jukebox, WaitingForConsoleInputIsSkipped) {
  ASSERT_TRUE(wait_for("  - Dia: "));
  const Time skipped0 = b().poll_skip().skipped(), t0 = b().now();
  b().run_for(10 * kSecond);
  EXPECT_GT(b().poll_skip().skipped() - skipped0, 9 * kSecond) << "the wait was run, not skipped";
  EXPECT_EQ(b().now() - t0, 10 * kSecond);
  b().type("3\r");
  EXPECT_TRUE(wait_for("3\r  - Mes: ", kSecond));
}

}  // namespace
}  // namespace s3cev40::testing
