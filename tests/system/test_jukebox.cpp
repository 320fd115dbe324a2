// The jukebox as a user runs it, with the default media, in virtual time:
// start-up, the date dialogue, the menu and its clock line, the songs, the
// slideshow, and the screens compared with golden pictures.
#include "system/jukebox_fixture.hpp"

#include <algorithm>
#include <cstring>

namespace s3cev40::testing {
namespace {

// Frames the IIS transmit FIFO holds (8 half-words).
constexpr std::size_t kFifoFrames = 4;

// The date and time line at y = 200, read cell by cell at the positions of its
// fields (two cells a value, one a separator).
std::string clock_line(Jukebox& j) {
  static const int cells[] = {30, 38, 47, 56, 64, 73, 82, 90, 99, 108, 116, 125, 134, 142, 151, 160, 168};
  std::string s;
  for (int x : cells) s += j.text_at(x, 200, 1);
  return s;
}

std::uint16_t global(Board& b) {
  std::uint16_t g;
  b.read_memory(b.symbol("global"), &g, 2);
  return g;
}

TEST_F(Jukebox, StartUpShowsBannerSplashGreetingAndDialogue) {
  ASSERT_TRUE(wait_for("Tarn Firmware 0.01"));
  const auto splash = picture_levels("splash.bmp");
  ASSERT_TRUE(wait_screen(splash, kSecond)) << "splash never shown";
  const Time shown = b().now();
  EXPECT_TRUE(matches_golden("splash", screen()));
  ASSERT_TRUE(b().run_until([&] { return screen() != splash; }, 3 * kSecond));
  EXPECT_NEAR(static_cast<double>(b().now() - shown) / kSecond, 2.0, 0.02) << "splash for two seconds";

  ASSERT_TRUE(wait_for("\r\nIntroduzca nueva fecha\r\n  - Dia: "));
  b().run_for(20 * kMillisecond);
  EXPECT_EQ(text_at(30, 30, 28), "Hola! Por favor estable hora");
  EXPECT_EQ(text_at(30, 47, 20), " y fecha por la Uart");
  EXPECT_TRUE(matches_golden("greeting", screen()));

  const std::size_t dialogue = b().console().find("\r\nIntroduzca nueva fecha");
  seen_ = dialogue;
  answer_dialogue({"15", "6", "24", "12", "0", "0"});
  // Every prompt and every echo, byte for byte; Enter echoes as a bare CR.
  ASSERT_TRUE(b().run_until([&] { return b().uart0().transmitter_idle(); }, kSecond));
  EXPECT_EQ(b().console().substr(dialogue),
            "\r\nIntroduzca nueva fecha\r\n  - Dia: 15\r  - Mes: 6\r  - A\xF1o (2 digitos): 24\r"
            "Introduzca nueva hora\r\n  - Hora: 12\r  - Minuto: 0\r  - Segundo: 0\r");

  // The greeting is cleared; "Bienvenido" in double size for a second, then a
  // blank screen, then the clock line.
  ASSERT_TRUE(b().run_until([&] { return text_at(30, 30, 4) != "Hola"; }, kSecond));
  const Time greeted = b().now();
  b().run_for(20 * kMillisecond);
  EXPECT_TRUE(matches_golden("bienvenido", screen()));
  const std::string word = "Bienvenido";
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Each font pixel of a character is a 2x2 block at (x + 2q, 30 + 2r).
    const auto g = glyph(word[i]);
    const int x = 150 + 16 * static_cast<int>(i);
    for (int r = 0; r < 16; ++r)
      for (int q = 0; q < 8; ++q) {
        const bool on = g[r] & (0x80 >> q);
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            ASSERT_EQ(pixel(x + 2 * q + dx, 30 + 2 * r + dy) != 0, on) << word[i] << " " << q << "," << r;
      }
  }
  ASSERT_TRUE(b().run_until([&] { return screen_blank(); }, 2 * kSecond));
  EXPECT_NEAR(static_cast<double>(b().now() - greeted) / kSecond, 1.0, 0.02);
  const Time cleared = b().now();
  ASSERT_TRUE(b().run_until([&] { return clock_line(*this).substr(0, 8) == "15/06/24"; }, 2 * kSecond))
      << "no clock line";
  const Time clock_at = b().now();
  ASSERT_TRUE(b().run_until([&] { return text_at(30, 30, 4) == "1 : "; }, 2 * kSecond)) << "no menu";
  const Time menu_at = b().now();
  std::printf("clock line %.4f s, menu %.4f s after the clear\n",
              static_cast<double>(clock_at - cleared) / kSecond,
              static_cast<double>(menu_at - cleared) / kSecond);
  EXPECT_LE(clock_at, menu_at) << "the clock line comes before the menu";
}

TEST_F(Jukebox, DialogueAnswersReachTheClockAsTyped) {
  // 300 keeps its low 8 bits (44); a backspace edits; -1 is 255, and the
  // clock keeps the low two decimal digits of a field above 99.
  answer_dialogue({"300", "1\b3", "-1", "7", "5", "9"});
  b().run_for(10 * kMillisecond);
  const Rtc::Bcd t = b().rtc().counters();
  EXPECT_EQ(t.day & 0x3F, 0x44 & 0x3F);
  EXPECT_EQ(t.mon, 0x03);
  EXPECT_EQ(t.year, 0x55);
  EXPECT_EQ(t.hour, 0x07);
  EXPECT_EQ(t.min, 0x05);
  EXPECT_GE(t.sec, 0x09);
  EXPECT_NE(b().console().find("  - Mes: 1\b \b3\r"), std::string::npos) << "the backspace echo";
}

TEST_F(Jukebox, WeekdayIsComputedFromTheDateTyped) {
  struct Case {
    std::vector<std::string> answers;
    int weekday;                                        // 1 Sunday .. 7 Saturday
  } cases[] = {{{"15", "6", "24", "12", "0", "0"}, 7},  // 2024-06-15, a Saturday
               {{"1", "1", "13", "0", "0", "0"}, 3},    // 2013-01-01, a Tuesday
               {{"29", "2", "0", "0", "0", "0"}, 3}};   // 2000-02-29, a Tuesday
  for (const Case& c : cases) {
    SetUp();
    seen_ = 0;
    answer_dialogue(c.answers);
    b().run_for(10 * kMillisecond);
    EXPECT_EQ(b().rtc().counters().date, c.weekday) << c.answers[0] << "/" << c.answers[1];
  }
}

TEST_F(Jukebox, IdleMenuRedrawsAndTheClockLineTicksOnceASecond) {
  to_menu({"5", "3", "9", "8", "7", "58"});
  EXPECT_EQ(text_at(30, 30, 22), "1 : daybreak (Corvane)");
  EXPECT_EQ(text_at(30, 50, 28), "2 : nightshade (Marlow Lake)");
  EXPECT_EQ(text_at(30, 70, 27), "3 : all my days (Kesh Varo)");
  EXPECT_EQ(text_at(30, 90, 30), "4 : climb the hill (Brasswing)");
  for (int w = 0; w < 5; ++w) {
    EXPECT_EQ(pixel(10 + w, 100), 15) << "frame, left edge pass " << w;
    EXPECT_EQ(pixel(310 - w, 100), 15) << "frame, right edge pass " << w;
    EXPECT_EQ(pixel(150, 10 + w), 15);
    EXPECT_EQ(pixel(150, 230 - w), 15);
  }
  EXPECT_EQ(pixel(15, 100), 0);
  // One-digit values are drawn with a leading zero.
  std::vector<std::pair<Time, std::string>> lines;
  std::string last = clock_line(*this);
  lines.emplace_back(b().now(), last);
  while (lines.size() < 5) {
    ASSERT_TRUE(b().run_until([&] { return clock_line(*this) != last; }, 1100 * kMillisecond))
        << "the clock line stopped at " << last;
    last = clock_line(*this);
    lines.emplace_back(b().now(), last);
  }
  // The first sample is not a change; from the second on, one a second (give
  // or take a frame of the panel).
  for (std::size_t i = 2; i < lines.size(); ++i)
    EXPECT_NEAR(static_cast<double>(lines[i].first - lines[i - 1].first) / kSecond, 1.0, 0.009);
  // 08:07:58 as typed, then the minute rolls over.
  for (const auto& l : lines) EXPECT_EQ(l.second.substr(0, 13), "05/03/09 08:0") << l.second;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.second == "05/03/09 08:08:00";
  })) << lines.front().second;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.second == "05/03/09 08:08:02";
  })) << "one-digit seconds keep their leading zero";
  EXPECT_TRUE(matches_golden("menu", screen()));
}

TEST_F(Jukebox, KeysFiveToFDoNothing) {
  to_menu();
  b().codec().set_capture(true);
  const auto menu = screen();
  for (int key = 5; key <= 15; ++key) {
    if (key == 13) continue;  // D, the stop key, has nothing to stop here either
    b().keypad().hold(key, 80 * kMillisecond);
    b().run_for(300 * kMillisecond);
    EXPECT_EQ(global(b()), 10) << "key " << key;
    EXPECT_EQ(text_at(30, 30, 22), "1 : daybreak (Corvane)") << "key " << key;
  }
  b().keypad().hold(13, 80 * kMillisecond);
  b().run_for(300 * kMillisecond);
  EXPECT_EQ(global(b()), 10);
  EXPECT_TRUE(b().codec().captured().empty()) << "no song started";
}

TEST_F(Jukebox, TheLatestOfSeveralPressesBeforeThePassWins) {
  to_menu();
  // Key 1 goes down; while its handler still runs, key 3 follows: the loop's
  // next pass finds 3.
  b().keypad().hold(1, 50 * kMillisecond);
  ASSERT_TRUE(b().run_until([&] { return global(b()) == 1; }, kSecond));
  b().keypad().hold(3, 50 * kMillisecond);
  ASSERT_TRUE(wait_screen(picture_levels("summit.bmp"), kSecond)) << "song 4's cover";
}

struct SongCase {
  int key;
  const char* song;
  const char* cover;
};

void PrintTo(const SongCase& c, std::ostream* os) { *os << c.song; }

class Songs : public Jukebox, public ::testing::WithParamInterface<SongCase> {};

TEST_P(Songs, KeyPlaysItsSongWithItsCoverThenTheMenuReturns) {
  const SongCase& c = GetParam();
  to_menu();
  b().codec().set_capture(true);
  const auto cover = picture_levels(c.cover);
  b().keypad().hold(c.key, 100 * kMillisecond);
  ASSERT_TRUE(wait_screen(cover, kSecond)) << "cover not shown";
  EXPECT_TRUE(matches_golden(std::string("cover-") + c.song, screen()));
  EXPECT_EQ(b().codec().registers().volume & 0x3F, 0) << "full volume";
  // The clock ticks on, but draws nothing on the cover.
  for (int s = 0; s < 3; ++s) {
    b().run_for(kSecond);
    ASSERT_EQ(screen(), cover) << "the cover changed after " << s + 1 << " s";
  }
  ASSERT_TRUE(b().run_until([&] { return screen() != cover; }, 9 * kSecond));
  const Time ended = b().now();
  // Exactly the song's bytes came out of the codec, but for the last FIFO's
  // worth: the end-of-transfer handler stops the interface at once, with the
  // last four frames still in its FIFO.
  const auto bytes = read_file(media_dir() + "/" + c.song + ".raw");
  const auto& frames = b().codec().captured();
  ASSERT_EQ(frames.size(), bytes.size() / 4 - kFifoFrames);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::int16_t l, r;
    std::memcpy(&l, &bytes[4 * i], 2);
    std::memcpy(&r, &bytes[4 * i + 2], 2);
    ASSERT_TRUE(frames[i].left == l && frames[i].right == r) << "frame " << i;
  }
  EXPECT_NEAR(static_cast<double>(frames.back().time - frames.front().time) / kSecond, 10.24, 0.01);
  // Then a cleared screen, the menu, and the clock line within a second.
  ASSERT_TRUE(
      b().run_until([&] { return text_at(30, 30, 22) == "1 : daybreak (Corvane)"; }, 100 * kMillisecond));
  ASSERT_TRUE(
      b().run_until([&] { return clock_line(*this).substr(0, 8) == "15/06/24"; }, 1100 * kMillisecond));
  EXPECT_LT(b().now() - ended, 1100 * kMillisecond);
}

INSTANTIATE_TEST_SUITE_P(Jukebox, Songs,
                         ::testing::Values(SongCase{0, "daybreak", "daybreak.bmp"},
                                           SongCase{1, "nightshade", "marlow.bmp"},
                                           SongCase{2, "varo", "varo.bmp"},
                                           SongCase{3, "summit", "summit.bmp"}),
                         [](const auto& info) { return std::string(info.param.song); });

TEST_F(Jukebox, KeyDDuringPlaybackEndsTheSong) {
  to_menu();
  b().codec().set_capture(true);
  b().keypad().hold(0, 100 * kMillisecond);
  ASSERT_TRUE(wait_screen(picture_levels("daybreak.bmp"), kSecond));
  b().run_for(3 * kSecond);
  b().keypad().hold(13, 200 * kMillisecond);
  ASSERT_TRUE(b().run_until([&] { return text_at(30, 30, 22) == "1 : daybreak (Corvane)"; }, kSecond))
      << "the menu did not come back";
  const std::size_t played = b().codec().captured().size();
  EXPECT_GT(played, 3u * 15625);
  EXPECT_LT(played, 4u * 15625) << "the song stopped early";
  b().run_for(kSecond);
  EXPECT_LE(b().codec().captured().size(), played + 8) << "nothing plays after the stop";
}

TEST_F(Jukebox, ASelectionPressedDuringPlaybackIsDiscarded) {
  to_menu();
  b().codec().set_capture(true);
  b().keypad().hold(0, 100 * kMillisecond);
  ASSERT_TRUE(wait_screen(picture_levels("daybreak.bmp"), kSecond));
  b().run_for(2 * kSecond);
  b().keypad().hold(2, 100 * kMillisecond);  // song 3, during song 1
  ASSERT_TRUE(b().run_until([&] { return text_at(30, 30, 22) == "1 : daybreak (Corvane)"; }, 10 * kSecond));
  b().run_for(2 * kSecond);
  EXPECT_EQ(text_at(30, 30, 22), "1 : daybreak (Corvane)") << "song 3 did not start";
  EXPECT_EQ(b().codec().captured().size(), 160000u - kFifoFrames) << "only song 1 played";
}

TEST_F(Jukebox, KeyFourRunsTheSlideshow) {
  to_menu();
  const std::pair<const char*, const char*> order[] = {{"marlow.bmp", "nightshade"},
                                                       {"summit.bmp", "summit"},
                                                       {"varo.bmp", "varo"},
                                                       {"daybreak.bmp", "daybreak"}};
  b().keypad().hold(4, 100 * kMillisecond);
  Time previous = 0;
  for (const auto& [file, golden] : order) {
    const auto pic = picture_levels(file);
    ASSERT_TRUE(wait_screen(pic, 1500 * kMillisecond)) << file;
    EXPECT_TRUE(matches_golden(std::string("cover-") + golden, screen())) << file;
    if (previous) {
      EXPECT_NEAR(static_cast<double>(b().now() - previous) / kSecond, 1.0, 0.05) << file;
    }
    previous = b().now();
  }
  ASSERT_TRUE(
      b().run_until([&] { return text_at(30, 30, 22) == "1 : daybreak (Corvane)"; }, 1500 * kMillisecond));
  EXPECT_NEAR(static_cast<double>(b().now() - previous) / kSecond, 1.0, 0.05);
}

}  // namespace
}  // namespace s3cev40::testing
