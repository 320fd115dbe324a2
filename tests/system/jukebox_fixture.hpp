// The whole jukebox as a user runs it: the real image with the default media
// on a board whose clock starts at a fixed date, driven through the console
// and the keypad in virtual time.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/devices/keypad.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/uda1341ts.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/rtc.hpp"
#include "board/soc/uart.hpp"
#include "common/coverage_report.hpp"
#include "tools/lib/picture.hpp"
#include "tools/lib/png.hpp"

namespace s3cev40::testing {

inline std::string media_dir() { return S3CEV40_BINARY_DIR "/media"; }

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Screen levels of a picture file as lcd_putWallpaper shows it.
inline std::vector<std::uint8_t> picture_levels(const std::string& file) {
  const auto idx = media::decode_bmp4(read_file(media_dir() + "/" + file));
  std::vector<std::uint8_t> levels(idx.size());
  for (std::size_t i = 0; i < idx.size(); ++i) levels[i] = static_cast<std::uint8_t>(15 - idx[i]);
  return levels;
}

struct Catalogue {
  const char* file;
  std::uint32_t addr;
};
inline constexpr Catalogue kMedia[] = {
    {"splash.bmp", 0x0C210000},     {"marlow.bmp", 0x0C220000}, {"daybreak.bmp", 0x0C230000},
    {"varo.bmp", 0x0C240000},       {"summit.bmp", 0x0C250000}, {"daybreak.raw", 0x0C400000},
    {"nightshade.raw", 0x0C500000}, {"varo.raw", 0x0C600000},   {"summit.raw", 0x0C700000}};

class Jukebox : public ::testing::Test {
 public:
  static constexpr std::uint32_t kEint1 = 1u << irq::kEint1;

  void SetUp() override {
    BoardOptions options;
    options.rtc_start = RtcDateTime{2024, 6, 15, 12, 0, 0};
    board = std::make_unique<Board>(options);
    board->load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
    SuiteCoverage::start(*board);
    for (const Catalogue& m : kMedia) board->load_file(media_dir() + "/" + m.file, m.addr);
    board->power_on();
  }

  Board& b() { return *board; }
  const std::vector<std::uint8_t>& screen() { return board->lcd_panel().levels(); }

  // Runs until the console shows `text` after what was seen so far; false on time-out.
  bool wait_for(const std::string& text, Time timeout = 10 * kSecond) {
    const bool ok =
        board->run_until([&] { return board->console().find(text, seen_) != std::string::npos; }, timeout);
    if (ok) seen_ = board->console().find(text, seen_) + text.size();
    return ok;
  }
  // Answers the six questions of the date dialogue, each at its prompt.
  void answer_dialogue(const std::vector<std::string>& answers) {
    static const char* const prompts[] = {
        "  - Dia: ", "  - Mes: ", "  - A\xF1o (2 digitos): ", "  - Hora: ", "  - Minuto: ", "  - Segundo: "};
    ASSERT_EQ(answers.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(wait_for(prompts[i])) << "prompt " << i;
      board->type(answers[i] + "\r");
    }
    // The last answer's echo ends the dialogue.
    ASSERT_TRUE(board->run_until(
        [&] { return board->uart0().host_queue() == 0 && board->console().back() == '\r'; }, kSecond));
  }
  // From power-on to the menu with its first clock line, the keypad open.
  void to_menu(const std::vector<std::string>& answers = {"15", "6", "24", "12", "0", "0"}) {
    answer_dialogue(answers);
    ASSERT_TRUE(board->run_until([&] { return !(board->intc().mask() & kEint1); }, 10 * kSecond))
        << "keypad never opened";
    // The loop's first pass draws the menu; the next frame shows it.
    board->run_for(20 * kMillisecond);
  }
  // Runs until the screen equals `levels`; false on time-out.
  bool wait_screen(const std::vector<std::uint8_t>& levels, Time timeout) {
    return board->run_until([&] { return screen() == levels; }, timeout);
  }
  bool screen_blank() {
    for (std::uint8_t v : screen())
      if (v) return false;
    return true;
  }
  std::uint8_t pixel(int x, int y) { return board->lcd_panel().level(x, y); }
  // The 8x16 cell at (x, y) as 16 rows of 8 bits (bit 7 leftmost), any non-white pixel set.
  std::vector<std::uint8_t> cell(int x, int y) {
    std::vector<std::uint8_t> rows(16, 0);
    for (int r = 0; r < 16; ++r)
      for (int q = 0; q < 8; ++q)
        if (pixel(x + q, y + r)) rows[r] |= 0x80 >> q;
    return rows;
  }
  // The glyph of `c` in the firmware's own font table.
  std::vector<std::uint8_t> glyph(char c) {
    std::vector<std::uint8_t> rows(16);
    board->read_memory(board->symbol("font") + 16u * static_cast<std::uint8_t>(c), rows.data(), 16);
    return rows;
  }
  // The text drawn in the cells from (x, y), recognised against the font.
  std::string text_at(int x, int y, int cells) {
    std::string out;
    for (int i = 0; i < cells; ++i) {
      const auto c = cell(x + 8 * i, y);
      char found = '?';
      for (int code = 0x20; code < 0x7F; ++code)
        if (glyph(static_cast<char>(code)) == c) {
          found = static_cast<char>(code);
          break;
        }
      out.push_back(found);
    }
    return out;
  }

  void TearDown() override { coverage_.collect(board.get()); }

  std::unique_ptr<Board> board;
  std::size_t seen_ = 0;
  SuiteCoverage coverage_;
};

// Compares the screen with tests/system/golden/NAME.png; with
// S3CEV40_UPDATE_GOLDEN=1 in the environment, writes it instead. On a
// difference, writes the screen and a diff image (differing pixels black on
// a faint copy of the golden) to the build's test-output folder.
inline ::testing::AssertionResult matches_golden(const std::string& name,
                                                 const std::vector<std::uint8_t>& levels) {
  const std::string golden = S3CEV40_SOURCE_DIR "/tests/system/golden/" + name + ".png";
  if (const char* u = std::getenv("S3CEV40_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    media::write_levels_png(golden, 320, 240, levels);
    return ::testing::AssertionSuccess() << "rewrote " << golden;
  }
  int w = 0, h = 0;
  std::vector<std::uint8_t> want;
  try {
    want = media::read_levels_png(golden, w, h);
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure()
           << e.what() << " (run scripts/update-golden.sh to create the golden screens)";
  }
  if (w != 320 || h != 240) return ::testing::AssertionFailure() << golden << ": not 320x240";
  int differing = 0;
  std::vector<std::uint8_t> diff(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const bool same = levels[i] == want[i];
    differing += !same;
    diff[i] = same ? static_cast<std::uint8_t>(want[i] / 5) : 15;
  }
  if (!differing) return ::testing::AssertionSuccess();
  const std::string out = S3CEV40_BINARY_DIR "/test-output/";
  std::system(("mkdir -p " + out).c_str());
  media::write_levels_png(out + name + ".actual.png", 320, 240, levels);
  media::write_levels_png(out + name + ".diff.png", 320, 240, diff);
  return ::testing::AssertionFailure() << differing << " pixels differ from " << golden << "; see " << out
                                       << name << ".actual.png and .diff.png";
}

}  // namespace s3cev40::testing
