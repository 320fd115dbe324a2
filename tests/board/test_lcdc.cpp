// The LCD controller and the panel at register level: frame timing, the
// frame read from memory, and when the panel shows nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/devices/lcd_panel.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/lcdc.hpp"

namespace s3cev40 {
namespace {

// Tests the LCD controller and the panel with no CPU: register writes go straight to the
// controller, the scheduler is run forward, and the outcome is read as frame times, warnings and
// pixel levels. A picture passes from the bytes in SDRAM through the controller's frame callback
// to the panel, while a separate signal tells the panel whether video is on. To show one, the
// registers must be set, ENVID (bit 0 of LCDCON1) must be 1, and a frame period must pass.
enum : std::uint32_t {
  LCDCON1 = 0x00,
  LCDCON2 = 0x04,
  LCDSADDR1 = 0x08,
  LCDSADDR2 = 0x0C,
  LCDSADDR3 = 0x10,
  DP1_2 = 0x20,
  DP6_7 = 0x3C,
  LCDCON3 = 0x40,
  DITHMODE = 0x44
};
constexpr std::uint32_t kSdram = 0x0C000000;
constexpr std::uint32_t kBuffer = 0x0C104600;  // word-aligned, inside one 4 MB bank

// Members are initialised in the order declared, so sched, diag and mem must stay ahead of ctx.
// The callbacks set in the constructor capture `this`, so a Rig must not be moved.
struct Rig {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  Signal<std::uint64_t> mclk{64000000};
  Signal<std::uint32_t> gates{0x7FF8};
  std::unique_ptr<Lcdc> lcdc;
  std::unique_ptr<LcdPanel> panel;
  std::uint8_t* sdram;
  std::vector<Time> frame_times;

  Rig() {
    // Silences the output only: the tests still read what was reported through diag.warnings().
    diag.sink = [](const std::string&) {};
    sdram = mem.add("SDRAM", kSdram, 8u << 20);
    lcdc = std::make_unique<Lcdc>(ctx, mclk, gates);
    panel = std::make_unique<LcdPanel>(ctx);
    lcdc->on_frame = [this](const LcdFrame& f) {
      frame_times.push_back(f.time);
      panel->receive(f);
    };
    lcdc->video.connect([this](bool on) { panel->set_video(on); });
    PortPins pd;
    // Binary 10 in each of the eight two-bit pin fields, port D's LCD function; with another
    // setting the panel stays blank.
    pd.con = 0xAAAA;
    panel->set_pins(pd);
  }
  void w(std::uint32_t off, std::uint32_t v) { lcdc->write(off, v, 4); }
  std::uint32_t r(std::uint32_t off) { return lcdc->read(off, 4); }
  // Advances virtual time, firing due events, without any CPU.
  void advance(Time d) { sched.run_to(sched.now() + d); }
  // The firmware's settings: 320x240, 4-bit single scan, 16 greys, CLKVAL 13.
  void program(std::uint32_t addr = kBuffer, std::uint32_t lcdcon1 = 0xD020) {
    // HOZVAL 79 in the bits from 10 up, LINEVAL 239 in bits 9-0: 79 * 1024 + 239 = 0x13CEF.
    w(LCDCON2, 0x13CEF);
    // Mode 2 (16 greys) from bit 27, the 4 MB bank from bit 21, then the half-word address inside
    // the bank. kBuffer gives bank 0x30 and 0x104600 / 2 = 0x82300.
    w(LCDSADDR1, (2u << 27) | ((addr >> 22) << 21) | ((addr & 0x3FFFFF) >> 1));
    // The end of the frame, 320 * 240 / 2 = 38400 bytes on, without bank bits: for kBuffer
    // 0x10DC00 / 2 = 0x86E00.
    w(LCDSADDR2, ((addr + 38400) & 0x3FFFFF) >> 1);
    w(LCDSADDR3, 0x50);
    // Written last: when the value has ENVID set, video starts with the other registers already in
    // place.
    w(LCDCON1, lcdcon1);
  }
  std::uint8_t* at(std::uint32_t addr) { return sdram + (addr - kSdram); }
};

TEST(Lcdc, ResetValues) {
  Rig rig;
  const struct {
    std::uint32_t off, value;
  } cases[] = {
      {LCDCON1, 0}, {LCDCON2, 0},  {LCDSADDR1, 0},  {LCDSADDR3, 0},
      {LCDCON3, 0}, {DITHMODE, 0}, {DP1_2, 0xA5A5}, {DP6_7, 0x7FDFBFE},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.r(c.off), c.value) << "offset " << c.off;
  EXPECT_FALSE(rig.lcdc->video.level());
}

// Frame period = (LINEVAL+1) x (2·CLKVAL·(HOZVAL+1) + WLH + WDLY + LINEBLANK) MCLK.
TEST(Lcdc, FramesComeAtTheRateTheSettingsGive) {
  const struct {
    const char* what;
    std::uint32_t lcdcon1, lcdcon2;
    std::uint64_t mclk;
    // The firmware settings take 240 * 2088 = 501120 cycles, 7.83 ms at 64 MHz and 62.64 ms at 8
    // MHz. WLH and WDLY fields of 0 count 4 cycles each, a field of 2 counts 12 and one of 3
    // counts 16.
    std::uint64_t cycles;  // MCLK periods per frame
  } cases[] = {
      {"firmware settings at 64 MHz", 0xD020, 0x13CEF, 64000000, 240 * (2 * 13 * 80 + 4 + 4)},
      {"firmware settings at 8 MHz", 0xD020, 0x13CEF, 8000000, 240 * (2 * 13 * 80 + 4 + 4)},
      {"CLKVAL 20, WLH 16, WDLY 12", (20u << 12) | (3u << 10) | (2u << 8) | 0x20, 0x13CEF, 64000000,
       240 * (2 * 20 * 80 + 16 + 12)},
      {"LINEBLANK 10, 100 lines, HOZVAL 39", 0xD020, (10u << 21) | (39u << 10) | 99, 64000000,
       100 * (2 * 13 * 40 + 8 + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.mclk.set(c.mclk);
    // ENVID is masked off so that no frame starts before the case's own LCDCON2 is written.
    rig.program(kBuffer, c.lcdcon1 & ~1u);
    rig.w(LCDCON2, c.lcdcon2);
    rig.advance(kMillisecond);
    const Time on = rig.sched.now();
    rig.w(LCDCON1, c.lcdcon1 | 1);
    const Time period = cycles_to_time(c.cycles, c.mclk);
    EXPECT_EQ(rig.lcdc->frame_period(), period);
    // The extra half period keeps the end of the run away from a frame's edge, so exactly three
    // frames are due.
    rig.advance(3 * period + period / 2);
    ASSERT_EQ(rig.frame_times.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(rig.frame_times[i], on + (i + 1) * period);
  }
}

// Pixel (x, y) of the picture: nibble (7 - x%8) of word x/8 + y·words_per_line.
TEST(Lcdc, FrameIsReadFromTheBufferTheAddressRegistersGive) {
  // A pattern where every pixel's level depends on x and y.
  auto level = [](int x, int y) { return std::uint8_t((x * 7 + y * 3 + x / 8) & 0xF); };
  auto fill = [&](Rig& rig, std::uint32_t base, int words_per_line, bool bswp) {
    for (int y = 0; y < 240; y++)
      for (int wx = 0; wx < 40; wx++) {
        std::uint32_t word = 0;
        for (int j = 0; j < 8; j++) word |= std::uint32_t(level(wx * 8 + j, y)) << (7 - j) * 4;
        std::uint8_t* p = rig.at(base + 4 * (y * words_per_line + wx));
        // With BSWP 0 the byte of the leftmost pixels is the last of the word: 0x01234567 is
        // stored as 67 45 23 01. With BSWP 1 it is stored as 01 23 45 67.
        for (int b = 0; b < 4; b++)
          p[b] = bswp ? std::uint8_t(word >> (24 - 8 * b)) : std::uint8_t(word >> (8 * b));
      }
  };
  const struct {
    const char* what;
    std::uint32_t base;
    int words_per_line;  // 40 + OFFSIZE/2
    bool bswp, invvd;
  } cases[] = {
      {"contiguous buffer", kBuffer, 40, false, false},
      {"buffer in another bank", 0x0C500000, 40, false, false},
      {"virtual screen twice as wide (OFFSIZE 80)", 0x0C300000, 80, false, false},
      {"bytes in address order (BSWP)", kBuffer, 40, true, false},
      {"inverted video data (INVVD)", kBuffer, 40, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    fill(r, c.base, c.words_per_line, c.bswp);
    r.program(c.base, 0xD020 | (c.invvd ? 2 : 0));
    const std::uint32_t offsize = (c.words_per_line - 40) * 2;
    r.w(LCDSADDR3, 0x50 | (offsize << 9));
    // The end address counts the skipped half-words too: with OFFSIZE 80 a line advances 80 + 80 =
    // 160 half-words, 38400 for the frame. This write replaces the one made by program().
    r.w(LCDSADDR2, (((c.base & 0x3FFFFF) >> 1) + (80 + offsize) * 240) | (c.bswp ? 1u << 29 : 0));
    r.w(LCDCON1, r.r(LCDCON1) | 1);
    r.advance(2 * r.lcdc->frame_period());
    ASSERT_TRUE(r.panel->showing());
    int wrong = 0;
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) {
        std::uint8_t want = c.invvd ? 15 - level(x, y) : level(x, y);
        // `wrong` goes up only for a pixel that differs; all of those are counted, but only the
        // first five are printed.
        if (r.panel->level(x, y) != want && wrong++ < 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") = " << int(r.panel->level(x, y)) << ", want "
                        << int(want);
      }
    EXPECT_EQ(wrong, 0);
    // front() is evaluated only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(r.diag.warnings().empty()) << r.diag.warnings().front();
  }
}

TEST(Lcdc, PanelShowsNothingWithoutVideo) {
  Rig rig;
  std::memset(rig.at(kBuffer), 0xFF, 38400);  // all black
  rig.program();
  const Time period = rig.lcdc->frame_period();

  rig.advance(5 * period);  // ENVID still 0
  EXPECT_FALSE(rig.panel->showing());
  EXPECT_TRUE(rig.frame_times.empty());

  rig.w(LCDCON1, 0xD021);
  rig.advance(period);
  EXPECT_TRUE(rig.panel->showing());
  EXPECT_EQ(rig.panel->level(0, 0), 15);

  // The cases share one rig, so each `on` must undo its `off` before the next case runs.
  const struct {
    const char* what;
    std::function<void()> off, on;
  } cases[] = {
      {"ENVID cleared", [&] { rig.w(LCDCON1, 0xD020); }, [&] { rig.w(LCDCON1, 0xD021); }},
      {"LCD clock gated off", [&] { rig.gates.set(0x7FF8 & ~clk::kLcdc); }, [&] { rig.gates.set(0x7FF8); }},
      {"port D not in its LCD function",
       [&] {
         PortPins p;
         p.con = 0x5555;
         rig.panel->set_pins(p);
       },
       [&] {
         PortPins p;
         p.con = 0xAAAA;
         rig.panel->set_pins(p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.off();
    EXPECT_FALSE(rig.panel->showing()) << "blank at once";
    EXPECT_EQ(rig.panel->level(0, 0), 0);
    // In the port D case ENVID and the clock stay on, so it is the panel itself that must not
    // count the frames.
    const auto frames = rig.panel->frames();
    rig.advance(3 * period);
    EXPECT_FALSE(rig.panel->showing());
    EXPECT_EQ(rig.panel->frames(), frames);
    c.on();
    rig.advance(period + period / 2);
    EXPECT_TRUE(rig.panel->showing());
    EXPECT_EQ(rig.panel->level(319, 239), 15);
  }
}

TEST(Lcdc, LinecntCountsTheLinesOfTheFrameDown) {
  Rig rig;
  rig.program(kBuffer, 0xD021);
  const Time line = rig.lcdc->frame_period() / 240;
  const struct {
    Time into;
    std::uint32_t linecnt;
  } cases[] = {
      {line / 2, 239},
      {line + line / 2, 238},
      {100 * line + 1, 139},
      {239 * line + line / 2, 0},
  };
  const Time start = rig.sched.now();
  for (const auto& c : cases) {
    rig.advance(start + c.into - rig.sched.now());
    // LINECNT is in bits 31-22 and is 239 less the whole lines elapsed: 100 lines and a little
    // more give 139.
    EXPECT_EQ(rig.r(LCDCON1) >> 22, c.linecnt) << "at " << format_time(c.into);
    EXPECT_EQ(rig.r(LCDCON1) & 0x3FFFFF, 0xD021u);
  }
}

TEST(Lcdc, DualScanShowsABlankFrameAndIsReported) {
  Rig rig;
  std::memset(rig.at(kBuffer), 0xFF, 38400);
  rig.program(kBuffer, 0xD001);  // DISMODE 00: 4-bit dual scan
  rig.advance(2 * rig.lcdc->frame_period());
  // The buffer holds level 15 throughout, so 0 shows that its bytes were not drawn.
  EXPECT_EQ(rig.panel->level(0, 0), 0);
  ASSERT_FALSE(rig.diag.warnings().empty());
  EXPECT_NE(rig.diag.warnings().front().find("DISMODE"), std::string::npos);
}

// Each mode's pixels from the first bytes of the frame buffer (the bytes in
// address order, BSWP 0: a word's most significant bits are the leftmost).
TEST(Lcdc, EachModeTurnsItsBitsIntoLevels) {
  enum : std::uint32_t { REDLUT = 0x14, GREENLUT = 0x18, BLUELUT = 0x1C };
  const struct Case {
    const char* mode;
    // 320 dots of 1, 2 or 4 bits take 20, 40 or 80 half-words. In colour a byte makes three dots,
    // so 320 dots need 107 bytes, rounded up to 54 half-words.
    std::uint32_t modesel, pagewidth;  // PAGEWIDTH: 320 dots' half-words
    std::uint32_t word;                // the buffer's first word
    std::vector<std::uint8_t> levels;  // of the first dots of the top line
  } cases[] = {
      {"monochrome", 0, 20, 0xA0000001, {15, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0,  0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15}},
      // BLUELUT 0xF950: value 0 is level 0, 1 level 5, 2 level 9, 3 level 15.
      {"4 grey levels", 1, 40, 0x1B000000, {0, 5, 9, 15, 0, 0}},
      {"16 grey levels", 2, 80, 0x0123ABCD, {0, 1, 2, 3, 10, 11, 12, 13}},
      // The top byte 0xE5: red 7, green 1, blue 1; then 0x02: red 0, green 0, blue 2.
      {"colour", 3, 54, 0xE5020000, {7, 9, 5, 0, 8, 9}},
  };
  for (const Case& c : cases) {
    Rig rig;
    std::memset(rig.at(kBuffer), 0, 38400);
    std::memcpy(rig.at(kBuffer), &c.word, 4);
    rig.w(REDLUT, 0x76543210);    // red value n: level n
    rig.w(GREENLUT, 0xFEDCBA98);  // green n: level 8 + n
    // In colour, blue value 0 becomes level 3, which tells it apart from red value 0 at level 0.
    rig.w(BLUELUT, 0xF950 | (c.modesel == 3 ? 0x3 : 0));
    rig.program(kBuffer, 0xD021);
    rig.w(LCDSADDR1, (rig.r(LCDSADDR1) & ~(3u << 27)) | (c.modesel << 27));
    rig.w(LCDSADDR3, c.pagewidth);
    rig.advance(2 * rig.lcdc->frame_period());
    for (std::size_t x = 0; x < c.levels.size(); ++x)
      EXPECT_EQ(int(rig.panel->level(int(x), 0)), int(c.levels[x])) << c.mode << ", dot " << x;
    // These dots come from zero bytes. In colour this is dot 7, the green of the third byte, and
    // green 0 is level 8.
    EXPECT_EQ(int(rig.panel->level(int(c.levels.size()) + 1, 0)), c.modesel == 3 ? 8 : 0)
        << c.mode << ": the dots after";
    const auto& said = rig.diag.warnings();
    const bool colour_said = std::any_of(
        said.begin(), said.end(), [](const std::string& w) { return w.find("colour") != std::string::npos; });
    EXPECT_EQ(colour_said, c.modesel == 3) << c.mode;
  }
}

// A change of the look-up table changes the picture with the same bytes.
TEST(Lcdc, ALookUpTableChangeShowsWithTheSameBytes) {
  Rig rig;
  // Two bits per dot: 320 * 240 / 4 = 19200 bytes, each holding the value 01 four times.
  std::memset(rig.at(kBuffer), 0x55, 19200);  // value 1 everywhere
  rig.w(0x1C, 0x0040);
  rig.program(kBuffer, 0xD021);
  rig.w(LCDSADDR1, (rig.r(LCDSADDR1) & ~(3u << 27)) | (1u << 27));
  rig.w(LCDSADDR3, 40);
  rig.advance(2 * rig.lcdc->frame_period());
  EXPECT_EQ(rig.panel->level(100, 100), 4);
  // Value 1 uses bits 7-4 of the table, so its level goes from 4 to 12. The buffer is untouched: a
  // picture reused because its bytes are the same would fail here.
  rig.w(0x1C, 0x00C0);
  rig.advance(2 * rig.lcdc->frame_period());
  EXPECT_EQ(rig.panel->level(100, 100), 12);
}

}  // namespace
}  // namespace s3cev40
