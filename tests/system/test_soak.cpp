// Hours of the jukebox in virtual time under random keys from a fixed seed:
// songs, slideshows, stops and keys that land while something plays. Every
// ten virtual minutes the keys pause and the run is checked: no fatal error,
// the menu back soon after the last key, the clock line equal to the RTC's
// time, and this process's resident memory as it was at the first check.
// S3CEV40_SOAK_HOURS in the environment runs it longer (or shorter).
#include "app/fatal_error.hpp"
#include "system/jukebox_fixture.hpp"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>

namespace s3cev40::testing {
namespace {

constexpr std::uint32_t kSeed = 20240615;
constexpr double kHours = 1.5;  // about 25 host s on one core
constexpr Time kMinute = 60 * kSecond;
constexpr Time kCheckEvery = 10 * kMinute;
// The longest thing a key starts is a song (10.24 s); the menu is drawn
// within a frame or two after it.
constexpr Time kMenuBack = 12 * kSecond;
// Resident memory may move a little (allocator, pages touched late), not grow.
constexpr double kRssSlackMb = 4.0;

// Under AddressSanitizer freed blocks wait in a quarantine of up to 256 MB
// before they are reused, so resident memory grows with every allocation
// whatever the code does: the bound is left out there (the rest still runs).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssBound = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRssBound = false;
#else
constexpr bool kRssBound = true;
#endif
#else
constexpr bool kRssBound = true;
#endif

constexpr int kKeys[] = {0, 1, 2, 3, 4, 13};  // the four songs, the slideshow, D (stop)
constexpr const char* kMenuFirstLine = "1 : daybreak (Corvane)";

double rss_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) return -1;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class Soak : public Jukebox {
 protected:
  std::uint16_t global() {
    std::uint16_t g = 0;
    b().read_memory(b().symbol("global"), &g, 2);
    return g;
  }
  // The text in the cells at these x positions of row y, against the firmware's
  // font (read once: the soak reads the screen often).
  std::string text(const std::vector<int>& xs, int y) {
    if (font_.empty())
      for (int code = 0x20; code < 0x7F; ++code)
        font_[glyph(static_cast<char>(code))] = static_cast<char>(code);
    std::string s;
    for (int x : xs) {
      const auto it = font_.find(cell(x, y));
      s.push_back(it == font_.end() ? '?' : it->second);
    }
    return s;
  }
  std::string menu_line() {
    std::vector<int> xs;
    for (int i = 0; i < 22; ++i) xs.push_back(30 + 8 * i);
    return text(xs, 30);
  }
  // The date and time line at y = 200, at the positions of its fields.
  std::string clock_line() {
    return text({30, 38, 47, 56, 64, 73, 82, 90, 99, 108, 116, 125, 134, 142, 151, 160, 168}, 200);
  }
  std::string rtc_line() {
    const Rtc::Bcd t = b().rtc().counters();
    char s[32];
    std::snprintf(s, sizeof s, "%02X/%02X/%02X %02X:%02X:%02X", t.day, t.mon, t.year, t.hour, t.min, t.sec);
    return s;
  }

  std::map<std::vector<std::uint8_t>, char> font_;
};

TEST_F(Soak, RandomKeysForHoursLeaveTheJukeboxSound) {
  double hours = kHours;
  if (const char* h = std::getenv("S3CEV40_SOAK_HOURS")) hours = std::atof(h);
  ASSERT_GT(hours, 0) << "S3CEV40_SOAK_HOURS";
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  std::uniform_int_distribution<int> pick(0, std::size(kKeys) - 1);
  std::uniform_int_distribution<int> hold_ms(50, 300);
  // Half the gaps are a few seconds (a key while a song or the slideshow
  // runs), half up to two minutes of the idle menu.
  std::bernoulli_distribution short_gap(0.5);
  std::uniform_int_distribution<int> short_s(1, 12), long_s(13, 120);

  to_menu();
  ASSERT_FALSE(HasFatalFailure());
  const Time start = b().now();
  const Time end = start + static_cast<Time>(hours * 3600.0 * kSecond);
  double first_rss = 0;
  int presses = 0, checks = 0;
  for (Time check_at = start + kCheckEvery; check_at <= end; check_at += kCheckEvery) {
    const std::string where = "at virtual " + std::to_string((check_at - start) / kMinute) + " min";
    SCOPED_TRACE(where);
    // Keys until the next one would reach into the check.
    Time last_key = 0;
    for (;;) {
      const Time gap = (short_gap(rng) ? short_s(rng) : long_s(rng)) * kSecond;
      const Time hold = hold_ms(rng) * kMillisecond;
      const int key = kKeys[pick(rng)];
      if (b().now() + gap + hold + kMenuBack >= check_at) break;
      ASSERT_TRUE(b().run_for(gap)) << b().error();
      b().keypad().hold(key, hold);
      last_key = b().now();
      ++presses;
      ASSERT_TRUE(b().run_for(hold)) << b().error();
    }
    // The menu is back (its first line drawn) within a bound after the last key.
    ASSERT_TRUE(b().run_until([&] { return global() == 10; }, kMenuBack)) << "global " << global();
    ASSERT_TRUE(b().run_until([&] { return menu_line() == kMenuFirstLine; }, 200 * kMillisecond))
        << "no menu: " << menu_line();
    EXPECT_LE(b().now() - last_key, kMenuBack);
    ASSERT_TRUE(b().run_for(check_at - b().now())) << b().error();

    EXPECT_FALSE(app::fatal_message(b()).has_value()) << *app::fatal_message(b());
    EXPECT_EQ(global(), 10);
    EXPECT_EQ(menu_line(), kMenuFirstLine);
    // At the next change of the clock line, it shows the RTC's time.
    const std::string before = clock_line();
    bool changed = false;
    for (int i = 0; i < 220 && !changed; ++i) {
      ASSERT_TRUE(b().run_for(5 * kMillisecond)) << b().error();
      changed = clock_line() != before;
    }
    ASSERT_TRUE(changed) << "the clock line stopped at " << before;
    EXPECT_EQ(clock_line(), rtc_line());

    const double rss = rss_mb();
    ASSERT_GT(rss, 0) << "/proc/self/statm unreadable";
    if (checks++ == 0) first_rss = rss;
    if (kRssBound) {
      EXPECT_LE(rss, first_rss + kRssSlackMb) << "resident memory grew from " << first_rss << " MB";
    }
    if (HasFailure()) return;
  }
  std::printf("soak: %.2f virtual h, %d keys, %d checks, resident %.1f MB (%.1f MB at the first check)\n",
              static_cast<double>(b().now() - start) / (3600.0 * kSecond), presses, checks, rss_mb(),
              first_rss);
  EXPECT_GT(checks, 0);
}

}  // namespace
}  // namespace s3cev40::testing
