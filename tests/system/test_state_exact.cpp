// A saved state is exact: the jukebox run on from a point, and a fresh board
// loaded from the state saved at that point and run on alike, give the same
// console bytes, every LCD frame, every codec frame, the same time, cycle
// and instruction counts — and the same whole state at the end — with every
// speed-up on. The points are where the state is most delicate: an answer
// arriving in the date dialogue (a poll being skipped), the idle menu (a
// pass being leapt over), mid-song with DMA in flight, a key bouncing, and
// inside an interrupt handler at a debugger's stop. And through the
// command, a state file saved by one process and loaded by another.
#include <functional>
#include <string_view>

#include <unistd.h>

#include "board/board.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/soc/iis.hpp"
#include "board/soc/lcdc.hpp"
#include "common/command.hpp"
#include "system/jukebox_fixture.hpp"

namespace s3cev40::testing {
namespace {

constexpr std::uint16_t kIdle = 10;

std::uint16_t global(Board& b) {
  std::uint16_t g = 0;
  b.read_memory(b.symbol("global"), &g, 2);
  return g;
}

// What a board does from a point on.
struct Record {
  std::string console;
  std::vector<std::pair<Time, std::size_t>> frames;  // end of each frame, hash of its levels
  std::vector<AudioFrame> audio;
  Time end = 0;
  std::uint64_t cycles = 0, instructions = 0;
};

// Drives a board from the point on, the same calls on either board; its
// console is read from the point.
struct Driver {
  Board& b;
  std::size_t from;  // the console's length at the point
  std::size_t seen = 0;
  std::string console() const { return b.console().substr(from); }
  void wait_for(const std::string& text) {
    ASSERT_TRUE(b.run_until([&] { return console().find(text, seen) != std::string::npos; }, 10 * kSecond))
        << "no '" << text << "'";
    seen = console().find(text, seen) + text.size();
  }
  void wait_global(std::uint16_t g, Time timeout) {
    ASSERT_TRUE(b.run_until([&] { return global(b) == g; }, timeout)) << "global never " << g;
  }
};

// Starts recording what `b` does; the codec's capture and the frames' hook are the host's, not the state's.
void record(Board& b, Record& r) {
  auto to_panel = b.lcdc().on_frame;
  b.lcdc().on_frame = [&r, to_panel](const LcdFrame& f) {
    const std::string_view levels(reinterpret_cast<const char*>(f.levels.data()), f.levels.size());
    r.frames.emplace_back(f.time, std::hash<std::string_view>{}(levels));
    to_panel(f);
  };
  b.codec().clear_captured();
  b.codec().set_capture(true);
}

void finish(Driver& d, Record& r) {
  r.console = d.console();
  r.audio = d.b.codec().captured();
  r.end = d.b.now();
  r.cycles = d.b.cpu().cycles();
  r.instructions = d.b.cpu().instructions();
}

struct Point {
  const char* name;
  // From power-on to the point, on the first board.
  std::function<void(Jukebox&)> reach;
  // What makes the point what it says.
  std::function<bool(Board&)> holds;
  // From the point to the end, on either board.
  std::function<void(Driver&)> go_on;
};

const Point kPoints[] = {
    {"an answer arriving in the dialogue",
     [](Jukebox& j) {
       ASSERT_TRUE(j.wait_for("  - Dia: "));
       j.b().type("15\r");
       ASSERT_TRUE(j.wait_for("  - Mes: "));
       j.b().run_for(300 * kMillisecond);  // waiting: the poll is skipped
       j.b().type("6\r");
       j.b().run_for(100 * kMicrosecond);
     },
     [](Board& b) { return b.uart0().host_queue() > 0 && b.poll_skip().skipped() > 0; },
     [](Driver& d) {
       for (auto [prompt, answer] : {std::pair{"  - A\xF1o (2 digitos): ", "24"},
                                     {"  - Hora: ", "12"},
                                     {"  - Minuto: ", "0"},
                                     {"  - Segundo: ", "0"}}) {
         d.wait_for(prompt);
         if (::testing::Test::HasFatalFailure()) return;
         d.b.run_for(50 * kMillisecond);
         d.b.type(std::string(answer) + "\r");
       }
       ASSERT_TRUE(d.b.run_until([&] { return !(d.b.intc().mask() & Jukebox::kEint1); }, 10 * kSecond));
       d.b.run_for(500 * kMillisecond);
     }},
    {"the idle menu",
     [](Jukebox& j) {
       j.to_menu();
       j.b().run_for(1500 * kMillisecond);
     },
     [](Board& b) { return global(b) == kIdle && b.pass_skip().leaps() > 0; },
     [](Driver& d) {
       d.b.run_for(2 * kSecond);
       d.b.keypad().hold(1, 100 * kMillisecond);
       d.wait_global(1, kSecond);
       d.b.run_for(1500 * kMillisecond);
     }},
    {"mid-song, DMA in flight",
     [](Jukebox& j) {
       j.to_menu();
       j.b().keypad().hold(2, 100 * kMillisecond);
       ASSERT_TRUE(j.b().run_until([&] { return global(j.b()) == 2; }, kSecond));
       j.b().run_for(2 * kSecond);
     },
     [](Board& b) { return b.iis().running() && b.codec().frames_played() > 15625; },
     [](Driver& d) {
       d.b.run_for(3 * kSecond);
       d.b.keypad().hold(13, 200 * kMillisecond);  // D stops the song
       d.wait_global(kIdle, 2 * kSecond);
       d.b.run_for(kSecond);
     }},
    {"a key bouncing",
     [](Jukebox& j) {
       j.to_menu();
       j.b().run_for(200 * kMillisecond);
       j.b().keypad().hold(3, 100 * kMillisecond);
       // Into the bounce: the finger down, the contact open again.
       for (int i = 0; i < 50 && j.b().keypad().closed(3); ++i) j.b().run_for(100 * kMicrosecond);
     },
     [](Board& b) { return b.keypad().pressed(3) && !b.keypad().closed(3); },
     [](Driver& d) {
       d.wait_global(3, kSecond);
       d.b.run_for(2 * kSecond);
       d.b.keypad().hold(13, 200 * kMillisecond);
       d.wait_global(kIdle, 2 * kSecond);
       d.b.run_for(500 * kMillisecond);
     }},
    {"inside an interrupt handler, at a debugger's stop",
     [](Jukebox& j) {
       j.to_menu();
       j.b().run_for(300 * kMillisecond);
       const std::uint32_t isr = j.b().symbol("isr_tick");
       j.b().cpu().add_breakpoint(isr);
       j.b().run_for(2 * kSecond);  // returns at the breakpoint
       j.b().cpu().remove_breakpoint(isr);
     },
     [](Board& b) { return (b.cpu().cpsr() & 0x1F) == mode::IRQ && b.cpu().pc() == b.symbol("isr_tick"); },
     [](Driver& d) {
       d.b.run_for(1500 * kMillisecond);
       d.b.keypad().hold(0, 100 * kMillisecond);
       d.wait_global(0, kSecond);
       d.b.run_for(kSecond);
     }},
};

void PrintTo(const Point& p, std::ostream* os) { *os << p.name; }

class StateExactness : public Jukebox, public ::testing::WithParamInterface<Point> {};

// The first section whose bytes differ, or "".
std::string first_difference(const BoardState& a, const BoardState& b) {
  for (std::size_t i = 0; i < a.sections.size() && i < b.sections.size(); ++i)
    if (a.sections[i].bytes != b.sections[i].bytes) return a.sections[i].name;
  return a.sections.size() == b.sections.size() ? "" : "(the count of sections)";
}

TEST_P(StateExactness, AFreshBoardLoadedFromTheStateRunsOnBitForBit) {
  const Point& p = GetParam();
  p.reach(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(p.holds(b())) << p.name << ": not reached";
  const BoardState saved = b().capture_state();

  // The first board runs on.
  Record first;
  record(b(), first);
  Driver d1{b(), b().console().size()};
  p.go_on(d1);
  ASSERT_FALSE(HasFatalFailure());
  finish(d1, first);

  // A fresh board, the same image, from the state.
  BoardOptions other;
  other.rtc_start = RtcDateTime{1999, 1, 1, 0, 0, 0};  // the state's clock, not this one, counts
  Board fresh(other);
  fresh.load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
  fresh.restore_state(BoardState::decode(saved.encode()));
  EXPECT_EQ(fresh.now(), saved.time);
  Record second;
  record(fresh, second);
  Driver d2{fresh, 0};
  p.go_on(d2);
  ASSERT_FALSE(HasFatalFailure());
  finish(d2, second);

  EXPECT_GT(first.frames.size(), 100u);
  EXPECT_EQ(first.console, second.console);
  EXPECT_EQ(first.end, second.end);
  EXPECT_EQ(first.cycles, second.cycles);
  EXPECT_EQ(first.instructions, second.instructions);
  ASSERT_EQ(first.frames.size(), second.frames.size());
  for (std::size_t i = 0; i < first.frames.size(); ++i)
    ASSERT_EQ(first.frames[i], second.frames[i]) << "LCD frame " << i << " of " << first.frames.size();
  ASSERT_EQ(first.audio.size(), second.audio.size());
  for (std::size_t i = 0; i < first.audio.size(); ++i)
    ASSERT_TRUE(first.audio[i].time == second.audio[i].time && first.audio[i].left == second.audio[i].left &&
                first.audio[i].right == second.audio[i].right)
        << "codec frame " << i << " of " << first.audio.size();
  EXPECT_EQ(first_difference(b().capture_state(), fresh.capture_state()), "")
      << "the states at the end differ";
}

// Through the command, each run a fresh process: the jukebox from power-on
// to 7 s, and the same run saved at 2.7 s (in the dialogue, answers still
// arriving) then loaded by another run that goes on to 7 s. The console
// bytes of the two pieces make those of the whole; the states at 7 s are
// the same, byte for byte.
TEST(StateExactnessCommand, ARunFromAStateFileGoesOnAsTheRunThatSavedIt) {
  const std::string dir = ::testing::TempDir() + "exact-" + std::to_string(getpid()) + "-";
  const std::string image = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
  const std::string start = "--media " S3CEV40_BINARY_DIR "/media --type '15\\r6\\r24\\r12\\r0\\r0\\r' ";
  auto run = [&](const std::string& args, const std::string& out) {
    const CommandResult r = run_command("(" + board_run(image, "--no-stdin " + args) + ") > " + dir + out);
    EXPECT_EQ(r.status, 0) << args << ":\n" << r.output;
    EXPECT_EQ(r.output, "") << args;
    return read_file(dir + out);
  };
  const auto whole = run(start + "--for 7s --save-state 7s:" + dir + "whole.state", "whole.txt");
  const auto first = run(start + "--for 2700ms --save-state 2700ms:" + dir + "at.state", "first.txt");
  const auto second =
      run("--load-state " + dir + "at.state --for 4400ms --save-state 7s:" + dir + "end.state", "second.txt");
  const std::string text(second.begin(), second.end());
  EXPECT_NE(text.find("  - Segundo: 0\r"), std::string::npos) << "the dialogue goes on: " << text;
  std::vector<std::uint8_t> joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_TRUE(joined == whole) << "the console bytes differ";
  const auto a = read_file(dir + "whole.state"), b = read_file(dir + "end.state");
  EXPECT_GT(a.size(), 100000u);
  EXPECT_TRUE(a == b) << "the states at 7 s differ";
  for (const char* f : {"whole.txt", "first.txt", "second.txt", "whole.state", "at.state", "end.state"})
    std::remove((dir + f).c_str());
}

std::string point_name(const ::testing::TestParamInfo<Point>& i) {
  static const char* const kNames[] = {"Dialogue", "IdleMenu", "MidSong", "KeyBounce", "InterruptHandler"};
  return kNames[i.index];
}

INSTANTIATE_TEST_SUITE_P(Points, StateExactness, ::testing::ValuesIn(kPoints), point_name);

}  // namespace
}  // namespace s3cev40::testing
