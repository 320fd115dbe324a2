// The LCD driver on the real image: controller set-up, the frame buffer's
// pixel layout, lines and boxes, text and numbers, the font, wallpapers,
// and what the panel shows.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "board/devices/lcd_panel.hpp"
#include "board/soc/lcdc.hpp"
#include "board/soc/uart.hpp"
#include "common/firmware_fixture.hpp"
#include "tools/lib/picture.hpp"
#include "tools/lib/png.hpp"

namespace s3cev40::testing {
namespace {

// Runs the LCD driver's functions on the emulated board and compares the frame buffer they leave
// with a model drawn on the host. The fixture finds `lcd_buffer`, runs `lcd_init` and copies the
// font out of the image. A test then sets a known background, calls the firmware, decodes the
// buffer into a `Screen` and compares it with the one it expects. Expected text is drawn from the
// image's own font, so the font's shapes have checks of their own. Wallpapers go through one
// shared scratch address, as strings do. The last tests follow the picture to the panel, into PNG
// files and through the `run` command.
constexpr int W = 320, H = 240;
constexpr std::uint32_t kScratch = 0x0C300000;  // free SDRAM for strings and pictures
// Level 0 is white and 15 is black, so a zeroed buffer is a white screen and the wallpaper code
// has to invert its pixels.
constexpr std::uint8_t WHITE = 0x0, LIGHTGRAY = 0x5, DARKGRAY = 0xA, BLACK = 0xF;

// A screen of levels, the host's model of what the buffer should hold.
struct Screen {
  // One byte per pixel, row by row from the top left, and white at first. `LcdPanel::levels()`
  // uses the same layout, so the two vectors can be compared directly.
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(W * H, 0);
  // Does no range check: x = 320 in row 0 would reach index 320, which is pixel (0,1). Shapes that
  // may leave the screen must go through `put`.
  std::uint8_t& at(int x, int y) { return px[y * W + x]; }
  // Clips silently, so an expected shape can be given with the same off-screen coordinates as the
  // firmware call.
  void put(int x, int y, std::uint8_t c) {
    if (x >= 0 && x < W && y >= 0 && y < H) at(x, y) = c;
  }
  // Both ends are included: (10,5)-(20,5) sets 11 pixels. If an end lies before its start, nothing
  // is drawn.
  void rect(int x0, int y0, int x1, int y1, std::uint8_t c) {
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) put(x, y, c);
  }
  bool operator==(const Screen&) const = default;
};

class Lcd : public FirmwareTest {
 public:
  // The base set-up comes first because the rest needs the board. The font is 256 codes of 16
  // bytes each, 4096 in all, and tests start with the controller initialised but video still off.
  void SetUp() override {
    FirmwareTest::SetUp();
    buffer = board->symbol("lcd_buffer");
    call("lcd_init");
    font.resize(4096);
    board->read_memory(board->symbol("font"), font.data(), font.size());
  }

  // The frame is 320 x 240 pixels at two per byte: 38400 bytes, or 9600 words of eight pixels.
  std::vector<std::uint32_t> words() {
    std::vector<std::uint32_t> w(9600);
    board->read_memory(buffer, w.data(), 38400);
    return w;
  }
  // Decodes the buffer: pixel (x, y) is nibble (7 - x%8) of word x/8 + 40y.
  Screen screen() {
    const auto w = words();
    Screen s;
    // For (100,17) the word is 100/8 + 17*40 = 692, and 100%8 = 4 gives nibble 3, a shift of 12
    // bits.
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) s.at(x, y) = (w[x / 8 + y * 40] >> ((7 - x % 8) * 4)) & 0xF;
    return s;
  }
  // The inverse of `screen()`. It writes memory directly, so a test's starting picture does not
  // depend on the drawing functions under test.
  void load(const Screen& s) {
    // The words must start at zero because the pixels are ORed in. Levels must stay within 0..15,
    // or a pixel's upper bits would spill into its left neighbour.
    std::vector<std::uint32_t> w(9600, 0);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) w[x / 8 + y * 40] |= std::uint32_t(s.px[y * W + x]) << ((7 - x % 8) * 4);
    board->write_memory(buffer, w.data(), 38400);
  }
  void fill(std::uint8_t level) {
    Screen s;
    std::fill(s.px.begin(), s.px.end(), level);
    load(s);
  }
  // Copies the text with its closing NUL and returns its address in the board's memory. Each call
  // overwrites the last string, so only one can be in use at a time; a call that needed two would
  // have to place the second elsewhere.
  std::uint32_t str(const std::string& s) {
    board->write_memory(kScratch, s.c_str(), s.size() + 1);
    return kScratch;
  }
  // A glyph is 16 bytes, one per row from the top, with bit 7 as the leftmost column. The last
  // code's last row is 255*16 + 15 = 4095, the end of the copied font.
  bool glyph_bit(std::uint8_t code, int row, int col) const { return font[code * 16 + row] & (0x80 >> col); }
  // The host's rendering of text, to compare with the firmware's.
  void text(Screen& s, int x, int y, std::uint8_t c, const std::string& t, bool x2 = false) {
    // In double size each font pixel becomes a 2 x 2 block: rows and columns are counted to 32 and
    // 16, then divided by 2 to find the font bit.
    const int k = x2 ? 2 : 1;
    // Unset bits are drawn in WHITE, not skipped, so the model repaints the whole cell. The cast
    // to an unsigned byte keeps codes such as 0xF1 from turning into a negative index where `char`
    // is signed.
    for (std::size_t i = 0; i < t.size(); i++)
      for (int r = 0; r < 16 * k; r++)
        for (int q = 0; q < 8 * k; q++)
          s.put(x + int(i) * 8 * k + q, y + r, glyph_bit(std::uint8_t(t[i]), r / k, q / k) ? c : WHITE);
  }
  // Counts the pixels that differ and describes the first one only. The order of arguments matters
  // for the message: `a` is what was found, `b` what was expected.
  static int differences(const Screen& a, const Screen& b, std::string* first = nullptr) {
    int n = 0;
    for (int i = 0; i < W * H; i++)
      if (a.px[i] != b.px[i] && n++ == 0 && first)
        *first = "(" + std::to_string(i % W) + "," + std::to_string(i / W) + ") is " +
                 std::to_string(a.px[i]) + ", expected " + std::to_string(b.px[i]);
    return n;
  }
  // Reports a count and one position, since printing two whole vectors of 76800 levels would bury
  // the cause.
  void expect_screen(const Screen& want) {
    std::string first;
    const int n = differences(screen(), want, &first);
    EXPECT_EQ(n, 0) << n << " pixels differ; first: " << first;
  }

  // Address of `lcd_buffer` on the board, not a host pointer.
  std::uint32_t buffer = 0;
  // Host copy of the image's font, used both to draw expected text and to check the glyphs
  // themselves.
  std::vector<std::uint8_t> font;
};

// ---------------------------------------------------------------- controller

TEST_F(Lcd, BufferIsLoadedWithTheImageAndFitsOneBank) {
  EXPECT_EQ(buffer % 4, 0u);
  // The controller is given a bank number and an offset within 4 MB for the start, but only an
  // offset for the end. A frame that crossed into the next bank could not be described to it.
  EXPECT_EQ(buffer >> 22, (buffer + 38399) >> 22) << "first and last byte in one 4 MB bank";
  bool found = false;
  // The segment's stored bytes must cover all 38400; a buffer that starts inside them and runs
  // past their end does not count.
  for (const auto& seg : board->image().segments)
    if (buffer >= seg.addr && buffer + 38400 <= seg.addr + seg.data.size()) found = true;
  EXPECT_TRUE(found) << "lcd_buffer lies in file bytes of a loadable segment";
  EXPECT_EQ(words(), std::vector<std::uint32_t>(9600, 0)) << "white at load time";
}

TEST_F(Lcd, InitWritesTheControllerInOrder) {
  // `SetUp` has already run `lcd_init`, so the board is booted again to see the call from its
  // starting state.
  boot();
  // Read before the call because `lcd_init` is expected to add bits to the old value. Reading it
  // afterwards would hide a write that dropped some of the others.
  const std::uint32_t clkcon = board->read32(0x01D80004);
  // Recording starts only now, which keeps the writes made while booting out of the list.
  board->set_recording(true);
  call("lcd_init");
  const auto writes = board->writes_in(0x01C00000, 0x01FFFFFF);
  const std::uint32_t a = buffer;
  // Rows are in the order of the writes. The frame addresses are halved: for a buffer at
  // 0x0C010000, say, the bank is 0x30 and the offset 0x10000, so LCDSADDR1 is 0x10000000 +
  // 0x06000000 + 0x8000 = 0x16008000, and LCDSADDR2 is 0x19600 / 2 = 0xCB00. LCDCON1 comes twice
  // because the last write is that of `lcd_off`.
  const struct {
    std::uint32_t addr, value;
    const char* name;
  } want[] = {
      {0x01D80004, clkcon | 0x4C0, "CLKCON"},
      {0x01D2001C, 0xAAAA, "PCOND"},
      {0x01D20024, 0xFF, "PUPD"},
      {0x01F00044, 0x12210, "DITHMODE"},
      {0x01F00020, 0xA5A5, "DP1_2"},
      {0x01F00024, 0xBA5DA65, "DP4_7"},
      {0x01F00028, 0xA5A5F, "DP3_5"},
      {0x01F0002C, 0xD6B, "DP2_3"},
      {0x01F00030, 0xEB7B5ED, "DP5_7"},
      {0x01F00034, 0x7DBE, "DP3_4"},
      {0x01F00038, 0x7EBDF, "DP4_5"},
      {0x01F0003C, 0x7FDFBFE, "DP6_7"},
      {0x01F00014, 0, "REDLUT"},
      {0x01F00018, 0, "GREENLUT"},
      {0x01F0001C, 0, "BLUELUT"},
      {0x01F00004, 0x13CEF, "LCDCON2"},
      {0x01F00040, 0, "LCDCON3"},
      {0x01F00008, (2u << 27) | ((a >> 22) << 21) | ((a & 0x3FFFFF) >> 1), "LCDSADDR1"},
      {0x01F0000C, ((a + 38400) & 0x3FFFFF) >> 1, "LCDSADDR2"},
      {0x01F00010, 0x50, "LCDSADDR3"},
      {0x01F00000, 0xD020, "LCDCON1"},
      {0x01F00000, 0xD020, "LCDCON1 (lcd_off)"},
  };
  // Stops here on a missing or extra write, since the loop below uses the same index for both
  // lists.
  ASSERT_EQ(writes.size(), std::size(want));
  for (std::size_t i = 0; i < writes.size(); i++) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(writes[i].addr, want[i].addr);
    EXPECT_EQ(writes[i].value, want[i].value);
  }
  // Initialising leaves the video off; `lcd_on` is a separate step.
  EXPECT_EQ(call("lcd_status"), 0u);
}

TEST_F(Lcd, OnOffAndStatusKeepTheBuffer) {
  Screen s;
  // 5 and 16 share no factor, so any 16 pixels in a row hold all 16 levels and a shifted or lost
  // nibble shows up.
  for (int i = 0; i < W * H; i++) s.px[i] = std::uint8_t(i * 5 % 16);
  load(s);
  // `lcd_on` comes twice in a row to show that repeating it changes nothing. `envid` is bit 0 of
  // LCDCON1, the one bit that differs between the two states.
  const struct {
    const char* fn;
    std::uint32_t status, envid;
  } steps[] = {
      {"lcd_on", 1, 1}, {"lcd_on", 1, 1}, {"lcd_off", 0, 0}, {"lcd_on", 1, 1}, {"lcd_off", 0, 0},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.fn);
    call(st.fn);
    EXPECT_EQ(call("lcd_status"), st.status);
    // The top ten bits are masked off because the line counter there moves while the controller is
    // running.
    EXPECT_EQ(board->read32(0x01F00000) & 0x3FFFFF, 0xD020u | st.envid) << "LCDCON1 below LINECNT";
    EXPECT_EQ(screen(), s);
  }
}

// The panel shows the buffer one frame after lcd_on, nothing before or after lcd_off.
TEST_F(Lcd, PanelShowsTheBufferWhileVideoIsOn) {
  Screen s;
  // Blocks of 20 x 15 pixels, each one level away from its neighbours, so a picture that is
  // shifted or has its axes swapped does not match.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) s.at(x, y) = std::uint8_t((x / 20 + y / 15) & 0xF);
  load(s);
  const LcdPanel& panel = board->lcd_panel();
  // More than six frame periods pass here, so a panel that ran with the video off would have
  // counted frames.
  board->run_for(50 * kMillisecond);
  EXPECT_FALSE(panel.showing()) << "nothing before lcd_on";
  EXPECT_EQ(panel.frames(), 0u);

  board->set_recording(true);
  call("lcd_on");
  // The range is the single LCDCON1 address. The time of this one write is where the frame count
  // starts.
  const auto on = board->writes_in(0x01F00000, 0x01F00000);
  ASSERT_EQ(on.size(), 1u);
  // 240 lines of 2·13·80 + 8 MCLK at 64 MHz: 7.83 ms.
  const Time period = cycles_to_time(240 * (2 * 13 * 80 + 8), 64000000);
  EXPECT_EQ(board->lcdc().frame_period(), period);
  // Waiting for a second frame lets the time check below cover the length of a frame as well as
  // the moment of the first.
  board->run_until([&] { return panel.frames() >= 2; }, kSecond);
  ASSERT_TRUE(panel.showing());
  // Virtual time is exact, so this is an equality without a tolerance.
  EXPECT_EQ(panel.frame_time(), on[0].time + 2 * period);
  EXPECT_EQ(panel.levels(), s.px);

  // Drawing shows on a later frame.
  call("lcd_putpixel", {5, 6, BLACK});
  s.at(5, 6) = BLACK;
  // The count is taken after the pixel was drawn, so the frame waited for is one that completes
  // after the drawing.
  const auto frames = panel.frames();
  board->run_until([&] { return panel.frames() > frames; }, kSecond);
  EXPECT_EQ(panel.levels(), s.px);

  call("lcd_off");
  // Checked without running the board any further: the panel goes blank with the call itself, not
  // at the end of a frame. The later 50 ms show that no frame still under way brings the picture
  // back.
  EXPECT_FALSE(panel.showing());
  EXPECT_EQ(panel.levels(), std::vector<std::uint8_t>(W * H, 0));
  board->run_for(50 * kMillisecond);
  EXPECT_FALSE(panel.showing());
}

// ---------------------------------------------------------------- pixels

TEST_F(Lcd, PixelAddressing) {
  // `word` and `bits` are worked out by hand, apart from the fixture's decoding. Pixel (319,239)
  // is word 39 + 239*40 = 9599 and nibble 0, the last of the buffer.
  const struct {
    std::uint32_t x, y;
    std::uint8_t c;
    int word;
    std::uint32_t bits;
  } cases[] = {
      {0, 0, BLACK, 0, 0xF0000000},        {7, 0, DARKGRAY, 0, 0x0000000A},
      {8, 0, LIGHTGRAY, 1, 0x50000000},    {0, 1, 0x3, 40, 0x30000000},
      {319, 239, BLACK, 9599, 0x0000000F}, {100, 17, 0x9, 17 * 40 + 12, 0x00009000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")");
    call("lcd_clear");
    call("lcd_putpixel", {c.x, c.y, c.c});
    std::vector<std::uint32_t> want(9600, 0);
    // The other 9599 words must stay zero, so a pixel written twice or in the wrong place fails
    // too.
    want[c.word] = c.bits;
    EXPECT_EQ(words(), want);
    EXPECT_EQ(call("lcd_getpixel", {c.x, c.y}), c.c);
  }
}

TEST_F(Lcd, GetAfterPutLeavesNeighboursUntouched) {
  Screen s;
  for (int i = 0; i < W * H; i++) s.px[i] = std::uint8_t((i * 11 + 3) % 16);
  load(s);
  // (7,5) and (8,5) lie on either side of a word boundary, (0,0) and (319,239) at the two ends of
  // the buffer.
  const struct { int x, y; } spots[] = {{0, 0}, {3, 0}, {7, 5}, {8, 5}, {160, 120}, {319, 239}};
  for (const auto& p : spots)
    for (std::uint8_t c = 0; c < 16; c++) {
      call("lcd_putpixel", {std::uint32_t(p.x), std::uint32_t(p.y), c});
      s.at(p.x, p.y) = c;
      ASSERT_EQ(call("lcd_getpixel", {std::uint32_t(p.x), std::uint32_t(p.y)}), c);
    }
  // One comparison after all 96 writes is enough: a neighbour damaged on the way would still be
  // wrong, as no later write repairs it.
  expect_screen(s);
}

TEST_F(Lcd, ClearWhitensEveryWord) {
  // The background must not be white, or a word that `lcd_clear` missed would pass.
  fill(DARKGRAY);
  call("lcd_clear");
  EXPECT_EQ(words(), std::vector<std::uint32_t>(9600, 0));
  for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}, {200, 100}})
    EXPECT_EQ(call("lcd_getpixel", {std::uint32_t(x), std::uint32_t(y)}), WHITE);
}

// ---------------------------------------------------------------- lines and boxes

TEST_F(Lcd, Lines) {
  // Both ends of a line are drawn, and its width grows towards higher coordinates: row 100 with
  // width 3 fills rows 100 to 102. Ends in reverse order are not swapped; 5 to 3 draws nothing.
  const struct {
    const char* what;
    bool vertical;
    std::uint32_t from, to, at, width;
    int x0, y0, x1, y1;  // expected filled rectangle, or x0 > x1 for none
  } cases[] = {
      {"one row", false, 10, 20, 5, 1, 10, 5, 20, 5},
      {"three full rows", false, 0, 319, 100, 3, 0, 100, 319, 102},
      {"width 0", false, 0, 319, 50, 0, 1, 0, 0, 0},
      {"reversed ends", false, 5, 3, 7, 1, 1, 0, 0, 0},
      {"a single pixel", false, 9, 9, 9, 1, 9, 9, 9, 9},
      {"one column", true, 30, 40, 12, 1, 12, 30, 12, 40},
      {"two full columns", true, 0, 239, 318, 2, 318, 0, 319, 239},
      {"vertical width 0", true, 0, 239, 50, 0, 1, 0, 0, 0},
      {"vertical reversed ends", true, 200, 100, 7, 4, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    call("lcd_clear");
    // Both functions take the two ends first, then the fixed coordinate, the colour and the width;
    // for a vertical line the ends are y values and the fixed one is x.
    call(c.vertical ? "lcd_draw_vline" : "lcd_draw_hline", {c.from, c.to, c.at, BLACK, c.width});
    Screen want;
    if (c.x0 <= c.x1) want.rect(c.x0, c.y0, c.x1, c.y1, BLACK);
    expect_screen(want);
  }
}

// lcd_draw_box grows inward: pass k outlines (x0+k, y0+k)-(x1-k, y1-k).
TEST_F(Lcd, Boxes) {
  // In the tiny box, x 50..53 and y 60..62 with width 1 leave just two white pixels inside,
  // (51,61) and (52,61).
  const struct {
    std::uint32_t x0, y0, x1, y1, width;
    std::uint8_t c;
  } cases[] = {
      {10, 10, 310, 230, 5, BLACK},                                // the menu's frame
      {0, 0, 319, 239, 1, DARKGRAY},                               // the screen's edge, corners included
      {50, 60, 53, 62, 1, BLACK},                                  // tiny
      {100, 100, 100, 100, 1, BLACK}, {20, 20, 30, 30, 0, BLACK},  // width 0: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("box " + std::to_string(c.x0) + "," + std::to_string(c.y0) + " width " +
                 std::to_string(c.width));
    call("lcd_clear");
    call("lcd_draw_box", {c.x0, c.y0, c.x1, c.y1, c.c, c.width});
    Screen want;
    // Each pass draws the four edges one pixel further in. The edges overlap at the corners, which
    // does no harm because they share one colour.
    for (int k = 0; k < int(c.width); k++) {
      const int l = c.x0 + k, t = c.y0 + k, r = c.x1 - k, b = c.y1 - k;
      want.rect(l, t, r, t, c.c);
      want.rect(l, b, r, b, c.c);
      want.rect(l, t, l, b, c.c);
      want.rect(r, t, r, b, c.c);
    }
    expect_screen(want);
  }
  // The menu's frame: outermost (10,10)-(310,230), innermost (14,14)-(306,226).
  call("lcd_clear");
  // The same frame again, checked at fixed pixels, so that an error in the model above cannot hide
  // one in the firmware.
  call("lcd_draw_box", {10, 10, 310, 230, BLACK, 5});
  const Screen s = screen();
  // A copy that is not const, because `at` returns a reference that can be written through.
  Screen probe = s;
  EXPECT_EQ(probe.at(10, 10), BLACK);
  EXPECT_EQ(probe.at(310, 230), BLACK);
  EXPECT_EQ(probe.at(14, 120), BLACK);
  EXPECT_EQ(probe.at(306, 226), BLACK);
  EXPECT_EQ(probe.at(15, 15), WHITE);
  EXPECT_EQ(probe.at(9, 9), WHITE);
  EXPECT_EQ(probe.at(311, 120), WHITE);
}

// ---------------------------------------------------------------- safety

// Off-screen coordinates and colours above 15: the visible part is drawn,
// nothing outside lcd_buffer changes.
TEST_F(Lcd, NoCallWritesOutsideTheBuffer) {
  constexpr std::uint32_t kGuard = 256;
  // `before` and `after` mean below and above the buffer in memory, not earlier and later in time.
  // The second readings are `before2` and `after2`.
  std::vector<std::uint8_t> before(kGuard), after(kGuard);
  board->read_memory(buffer - kGuard, before.data(), kGuard);
  board->read_memory(buffer + 38400, after.data(), kGuard);
  // The largest 16-bit value: adding even 1 to it needs more than 16 bits, which tests the sums of
  // a position and a width.
  const std::uint32_t big = 65535;
  // `visible` draws the part that should appear on a white screen; null means that nothing should.
  // The fixture is passed in so that an entry can use its `text`.
  const struct {
    const char* what;
    const char* fn;
    std::vector<std::uint32_t> args;
    std::function<void(Lcd&, Screen&)> visible;
  } cases[] = {
      {"pixel right of the screen", "lcd_putpixel", {320, 0, BLACK}, nullptr},
      {"pixel below the screen", "lcd_putpixel", {0, 240, BLACK}, nullptr},
      {"pixel far away", "lcd_putpixel", {big, big, BLACK}, nullptr},
      {"colour 0x1F is masked", "lcd_putpixel", {5, 5, 0x1F}, [](Lcd&, Screen& s) { s.at(5, 5) = 0xF; }},
      {"colour 0xF3 is masked", "lcd_putpixel", {6, 5, 0xF3}, [](Lcd&, Screen& s) { s.at(6, 5) = 0x3; }},
      {"hline to x 65535",
       "lcd_draw_hline",
       {300, big, 5, BLACK, 1},
       [](Lcd&, Screen& s) { s.rect(300, 5, 319, 5, BLACK); }},
      {"hline rows past the bottom",
       "lcd_draw_hline",
       {0, 319, 238, BLACK, 100},
       [](Lcd&, Screen& s) { s.rect(0, 238, 319, 239, BLACK); }},
      {"hline of width 65535",
       "lcd_draw_hline",
       {0, 3, 0, BLACK, big},
       [](Lcd&, Screen& s) { s.rect(0, 0, 3, 239, BLACK); }},
      {"vline to y 65535",
       "lcd_draw_vline",
       {230, big, 7, BLACK, 1},
       [](Lcd&, Screen& s) { s.rect(7, 230, 7, 239, BLACK); }},
      {"vline columns past the edge",
       "lcd_draw_vline",
       {0, 1, 318, BLACK, big},
       [](Lcd&, Screen& s) { s.rect(318, 0, 319, 1, BLACK); }},
      {"box past the corner",
       "lcd_draw_box",
       {300, 220, 400, 300, BLACK, 2},
       [](Lcd&, Screen& s) {
         // Only the top and left edges are on the screen; the right one at 400 and the bottom one
         // at 300 are cut off entirely.
         s.rect(300, 220, 319, 221, BLACK);
         s.rect(300, 220, 301, 239, BLACK);
       }},
      {"box thicker than itself",
       "lcd_draw_box",
       {0, 0, 319, 239, BLACK, big},
       [](Lcd&, Screen& s) { s.rect(0, 0, 319, 239, BLACK); }},
      {"box with edges at 65535",
       "lcd_draw_box",
       {10, 10, big, big, BLACK, 3},
       [](Lcd&, Screen& s) {
         s.rect(10, 10, 319, 12, BLACK);
         s.rect(10, 10, 12, 239, BLACK);
       }},
      {"character across the right edge",
       "lcd_putchar",
       {316, 0, BLACK, 'H'},
       [](Lcd& t, Screen& s) {
         // The letter is drawn whole at x 312, where it fits, and its left four columns are then
         // moved four to the right, from 312..315 to 316..319.
         Screen full;
         t.text(full, 312, 0, BLACK, "H");
         for (int y = 0; y < 16; y++)
           for (int x = 316; x < 320; x++) s.at(x, y) = full.at(x - 4, y);
       }},
      {"double character across the bottom",
       "lcd_putchar_x2",
       {0, 230, BLACK, 'A'},
       [](Lcd& t, Screen& s) { t.text(s, 0, 230, BLACK, "A", true); }},
      {"character far away", "lcd_putchar", {big, big, BLACK, 'A'}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    call("lcd_clear");
    call(c.fn, c.args);
    Screen want;
    if (c.visible) c.visible(*this, want);
    expect_screen(want);
  }
  EXPECT_EQ(call("lcd_getpixel", {320, 0}), WHITE) << "not pixel (0,1)";
  // A string running off the right edge: cells past it are skipped.
  call("lcd_clear");
  // Cells start at 304 and 312; the third would start at 320, so two of the eight letters are
  // drawn.
  call("lcd_puts", {304, 100, BLACK, str("HHHHHHHH")});
  Screen want;
  text(want, 304, 100, BLACK, "HH");
  expect_screen(want);

  // Read once after all the calls above, so a stray write by any of them into these 512 bytes
  // shows here.
  std::vector<std::uint8_t> before2(kGuard), after2(kGuard);
  board->read_memory(buffer - kGuard, before2.data(), kGuard);
  board->read_memory(buffer + 38400, after2.data(), kGuard);
  EXPECT_EQ(before2, before);
  EXPECT_EQ(after2, after);
}

// ---------------------------------------------------------------- text

TEST_F(Lcd, EveryCodeDrawsItsGlyphInBothSizes) {
  for (int code = 0; code < 256; code++) {
    SCOPED_TRACE("code " + std::to_string(code));
    // A grey background shows whether the cell's empty pixels are really painted white and its
    // surroundings left alone.
    fill(DARKGRAY);
    call("lcd_putchar", {16, 32, BLACK, std::uint32_t(code)});
    call("lcd_putchar_x2", {100, 100, LIGHTGRAY, std::uint32_t(code)});
    Screen want;
    std::fill(want.px.begin(), want.px.end(), DARKGRAY);
    // Built from a count and a character, so code 0 gives a string of length 1 and not an empty
    // one.
    const std::string ch(1, char(code));
    text(want, 16, 32, BLACK, ch);
    text(want, 100, 100, LIGHTGRAY, ch, true);
    const Screen got = screen();
    std::string first;
    // Asserts here instead of using `expect_screen`, so the loop ends at the first wrong code and
    // does not report up to 256.
    ASSERT_EQ(differences(got, want, &first), 0) << first;
  }
}

TEST_F(Lcd, BlankCells) {
  const struct {
    const char* what;
    std::uint8_t color;
    std::uint32_t code;
  } cases[] = {
      {"space", BLACK, 0x20},     {"NUL", BLACK, 0x00},
      {"DEL", BLACK, 0x7F},       {"e acute (no glyph)", BLACK, 0xE9},
      {"WHITE text", WHITE, 'A'}, {"WHITE n tilde", WHITE, 0xF1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from black, a cell counts as blank only if the firmware paints all of it: 8 x 16
    // pixels in one size, 16 x 32 in the other.
    fill(BLACK);
    call("lcd_putchar", {40, 50, c.color, c.code});
    call("lcd_putchar_x2", {120, 50, c.color, c.code});
    Screen want;
    std::fill(want.px.begin(), want.px.end(), BLACK);
    want.rect(40, 50, 47, 65, WHITE);
    want.rect(120, 50, 135, 81, WHITE);
    expect_screen(want);
  }
}

TEST_F(Lcd, StringsCoverTheirCellsOnly) {
  // `x1` and `y1` are the last column and row covered: three cells of 8 end at 23, three of 16 at
  // 47. For an empty string -1 puts every pixel outside.
  const struct {
    const char* fn;
    const char* s;
    bool x2;
    int x1, y1;
  } cases[] = {
      {"lcd_puts", "ABC", false, 23, 15},
      {"lcd_puts_x2", "ABC", true, 47, 31},
      {"lcd_puts", "", false, -1, -1},
      {"lcd_puts_x2", "", true, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " \"" + c.s + "\"");
    fill(DARKGRAY);
    call(c.fn, {0, 0, BLACK, str(c.s)});
    const Screen got = screen();
    Screen want;
    std::fill(want.px.begin(), want.px.end(), DARKGRAY);
    text(want, 0, 0, BLACK, c.s, c.x2);
    EXPECT_EQ(got, want);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        // Text is drawn in black and white only, so a pixel that is still dark grey was never
        // touched.
        const bool inside = x <= c.x1 && y <= c.y1;
        ASSERT_EQ(got.px[y * W + x] != DARKGRAY, inside) << x << "," << y;
      }
  }
}

TEST_F(Lcd, ShorterTextOverLongerKeepsItsTail) {
  const struct {
    const char* fn;
    bool x2;
  } cases[] = {{"lcd_puts", false}, {"lcd_puts_x2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    call("lcd_clear");
    call(c.fn, {8, 40, BLACK, str("123456")});
    // Reusing the scratch address is fine here, because the first string is already on the screen
    // when the second replaces it in memory.
    call(c.fn, {8, 40, BLACK, str("ab")});
    Screen want;
    text(want, 8, 40, BLACK, "ab3456", c.x2);
    expect_screen(want);
  }
}

TEST_F(Lcd, Numbers) {
  // Arguments are 32-bit words, so -7 is passed as 0xFFFFFFF9. 0x80000000 is the case to watch
  // when changing the conversion: its negation does not fit a signed 32-bit integer. Hexadecimal
  // comes out in lower case, without prefix or leading zeros.
  const struct {
    const char* fn;
    std::uint32_t value;
    const char* text;
    bool x2;
  } cases[] = {
      {"lcd_putint", 0, "0", false},
      {"lcd_putint", std::uint32_t(-7), "-7", false},
      {"lcd_putint", 2147483647u, "2147483647", false},
      {"lcd_putint", 0x80000000u, "-2147483648", false},
      {"lcd_putint", 905, "905", false},
      {"lcd_puthex", 0, "0", false},
      {"lcd_puthex", 0xABCDEF, "abcdef", false},
      {"lcd_puthex", 0xFFFFFFFF, "ffffffff", false},
      {"lcd_puthex", 0x10, "10", false},
      {"lcd_putint_x2", 0, "0", true},
      {"lcd_putint_x2", std::uint32_t(-7), "-7", true},
      {"lcd_putint_x2", 2147483647u, "2147483647", true},
      {"lcd_putint_x2", 0x80000000u, "-2147483648", true},
      {"lcd_puthex_x2", 0, "0", true},
      {"lcd_puthex_x2", 0xABCDEF, "abcdef", true},
      {"lcd_puthex_x2", 0xFFFFFFFF, "ffffffff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " -> " + c.text);
    // On grey, padding or a stray extra character would show as white cells beyond the expected
    // text.
    fill(DARKGRAY);
    call(c.fn, {4, 20, BLACK, c.value});
    Screen want;
    std::fill(want.px.begin(), want.px.end(), DARKGRAY);
    text(want, 4, 20, BLACK, c.text, c.x2);
    expect_screen(want);
  }
}

// ---------------------------------------------------------------- the font

TEST_F(Lcd, FontMetrics) {
  auto rows = [&](int code) {  // first and last non-empty row, or {-1, -1}
    int first = -1, last = -1;
    for (int r = 0; r < 16; r++)
      if (font[code * 16 + r]) {
        if (first < 0) first = r;
        last = r;
      }
    return std::pair{first, last};
  };
  for (int code = 0; code < 256; code++) {
    SCOPED_TRACE("code " + std::to_string(code));
    // The space, 0x20, is left out because its cell has no pixel set, which `rows` reports as -1.
    const bool printable = (code >= 0x21 && code <= 0x7E) || code == 0xD1 || code == 0xF1;
    EXPECT_EQ(rows(code).first >= 0, printable) << "a glyph exactly for the printable codes";
    // These empty rows keep text on successive 16-pixel lines from touching.
    for (int r : {0, 14, 15}) EXPECT_EQ(font[code * 16 + r], 0) << "row " << r;
    // The percent sign is the one glyph allowed to use the last column; for the others it is the
    // gap between letters.
    if (code != '%') {
      for (int r = 0; r < 16; r++) EXPECT_EQ(font[code * 16 + r] & 1, 0) << "column 7, row " << r;
    }
  }
  // Most letters and the digits end on row 11, their common baseline; descenders reach row 13.
  const struct {
    const char* chars;
    int first, last;
  } spans[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3, 11},
      {"acemnorsuvwxz", 6, 11},
      {"bdfhklti", 3, 11},
      {"gpqy", 6, 13},
      {"j", 3, 13},
      {"_", 13, 13},
      {"$", 1, 13},
  };
  for (const auto& s : spans)
    for (const char* p = s.chars; *p; p++) {
      SCOPED_TRACE(std::string("glyph ") + *p);
      EXPECT_EQ(rows(std::uint8_t(*p)), (std::pair{s.first, s.last}));
    }
  EXPECT_EQ(rows(',').second, 12);
  EXPECT_EQ(rows('^').first, 1);
  for (char c : {'"', '\'', '`'}) EXPECT_EQ(rows(std::uint8_t(c)).first, 2) << c;
  for (int r = 3; r <= 11; r++) EXPECT_EQ(font['|' * 16 + r] != 0, r != 7) << "| row " << r;

  // Whole glyphs compared byte for byte, since the spans above would not notice a wrong shape of
  // the right height.
  const struct {
    int code;
    std::uint8_t bytes[16];
  } telling[] = {
      {0x30, {0x00, 0x00, 0x00, 0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0xC6, 0xC6, 0x7C, 0, 0, 0, 0}},
      {0x41, {0x00, 0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
      {0x48, {0x00, 0x00, 0x00, 0xC6, 0xC6, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
      {0x61, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x78, 0x0C, 0x7C, 0xCC, 0xCC, 0x76, 0, 0, 0, 0}},
      {0x67, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0, 0}},
      {0x6E, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xDC, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0}},
      {0x24, {0x00, 0x18, 0x18, 0x7C, 0xC6, 0xC2, 0xC0, 0x7C, 0x06, 0x86, 0xC6, 0x7C, 0x18, 0x18, 0, 0}},
      {0x25, {0x00, 0x00, 0x00, 0x00, 0x00, 0xC3, 0xC6, 0x0C, 0x18, 0x30, 0x63, 0xC3, 0, 0, 0, 0}},
      {0x5F, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0, 0}},
      {0xD1, {0x00, 0x00, 0x76, 0xDC, 0x00, 0x00, 0xDC, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0}},
      {0xF1, {0x00, 0x00, 0x76, 0xDC, 0x00, 0x00, 0xDC, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0}},
  };
  for (const auto& t : telling)
    EXPECT_EQ(0, std::memcmp(&font[t.code * 16], t.bytes, 16)) << "glyph " << t.code;
}

// ---------------------------------------------------------------- pictures

class Wallpaper : public Lcd {
 protected:
  // Places header + pixel array at kScratch and calls lcd_putWallpaper.
  void show(const std::vector<std::uint8_t>& pixels, std::uint8_t header) {
    // Filler that is not white once inverted: if the header size were ignored, it would show up as
    // pixels.
    std::vector<std::uint8_t> file(header, 0xEE);  // never read
    file.insert(file.end(), pixels.begin(), pixels.end());
    board->write_memory(kScratch, file.data(), file.size());
    call("lcd_putWallpaper", {kScratch, header});
  }
  // Screen pixel (x, y) = 15 - pixel x of stored row 239 - y.
  static Screen transform(const std::vector<std::uint8_t>& pixels) {
    Screen s;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        // Rows are stored from the bottom up, 160 bytes each, with the left pixel in the upper
        // nibble. Stored byte 0 belongs to (0,239) and (1,239): 0xAB becomes levels 15 - 10 = 5
        // and 15 - 11 = 4.
        const std::uint8_t b = pixels[(239 - y) * 160 + x / 2];
        s.at(x, y) = 15 - ((x % 2) ? (b & 0xF) : (b >> 4));
      }
    return s;
  }
};

TEST_F(Wallpaper, Cases) {
  // Bytes without a mark are 0xFF and come out white, so the marked pixels stand alone.
  std::vector<std::uint8_t> marks(38400, 0xFF);
  marks[0] = 0xAB;          // first stored byte: (0,239) and (1,239)
  marks[159] = 0x3C;        // end of the first stored row: (318,239), (319,239)
  marks[239 * 160] = 0x12;  // last stored row: screen row 0
  const struct {
    const char* what;
    std::vector<std::uint8_t> pixels;
    std::uint8_t header;
    std::function<void(Lcd&)> check;
  } cases[] = {
      {"all 0x00 is black", std::vector<std::uint8_t>(38400, 0x00), 118,
       [](Lcd& t) { EXPECT_EQ(t.words(), std::vector<std::uint32_t>(9600, 0xFFFFFFFF)); }},
      {"all 0xFF is white", std::vector<std::uint8_t>(38400, 0xFF), 118,
       [](Lcd& t) { EXPECT_EQ(t.words(), std::vector<std::uint32_t>(9600, 0)); }},
      {"marked bytes", marks, 118,
       [](Lcd& t) {
         const auto w = t.words();
         // Screen row 239 starts at word 239*40 = 9560, and the levels 5 and 4 fill its top two
         // nibbles.
         EXPECT_EQ(w[9560], 0x54000000u) << "first byte in word 9560's highest byte";
         Screen s = t.screen();
         EXPECT_EQ(s.at(0, 239), 15 - 0xA);
         EXPECT_EQ(s.at(1, 239), 15 - 0xB);
         EXPECT_EQ(s.at(318, 239), 15 - 0x3);
         EXPECT_EQ(s.at(319, 239), 15 - 0xC);
         EXPECT_EQ(s.at(0, 0), 15 - 0x1);
         EXPECT_EQ(s.at(1, 0), 15 - 0x2);
       }},
      {"header size 0", marks, 0, [](Lcd& t) { EXPECT_EQ(t.screen().at(0, 239), 15 - 0xA); }},
      {"header size 255", marks, 255, [](Lcd& t) { EXPECT_EQ(t.screen().at(1, 239), 15 - 0xB); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fill(LIGHTGRAY);
    show(c.pixels, c.header);
    c.check(*this);
    // Each case is checked twice: `check` uses values worked out by hand, and this covers every
    // pixel through `transform`.
    expect_screen(transform(c.pixels));
  }
}

TEST_F(Wallpaper, ConvertedPictureShowsAsItsLevels) {
  // A noisy picture through the converter, then on the screen: screen level
  // = 15 - palette index, every pixel.
  namespace fs = std::filesystem;
  // The process number in the name keeps test processes running side by side out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("s3cev40-wallpaper-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  media::GreyImage g;
  // Deliberately not the screen's size, so the converter has to bring the picture to 320 x 240.
  g.width = 400;
  g.height = 300;
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < g.width * g.height; i++) g.pixels.push_back(std::uint8_t(rng()));
  media::write_grey_png((dir / "in.png").string(), g);
  media::convert_picture((dir / "in.png").string(), (dir / "out.bmp").string());
  std::vector<std::uint8_t> file(media::kBmpFileSize);
  FILE* f = std::fopen((dir / "out.bmp").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
  std::fclose(f);
  fs::remove_all(dir);

  board->write_memory(kScratch, file.data(), file.size());
  // 118 bytes come before the pixels of a 16-colour BMP: 14 of file header, 40 of information
  // header and 16 palette entries of 4.
  call("lcd_putWallpaper", {kScratch, 118});
  const media::Indices idx = media::decode_bmp4(file);
  Screen want;
  for (int i = 0; i < W * H; i++) want.px[i] = 15 - idx[i];
  expect_screen(want);
}

// ---------------------------------------------------------------- screenshots

TEST_F(Lcd, ScreenshotPngHasTheLevelsOnThePanel) {
  call("lcd_draw_box", {10, 10, 310, 230, BLACK, 5});
  // The literal is split after \xF1 because a hex escape takes in as many hex digits as follow,
  // and the next letter, a, is one.
  call("lcd_puts", {40, 40, DARKGRAY,
                    str("Hola, ma\xF1"
                        "ana")});
  call("lcd_putint_x2", {40, 100, LIGHTGRAY, std::uint32_t(-1234)});
  call("lcd_on");
  // Everything was drawn before `lcd_on`, so the first frame already holds the full picture.
  board->run_until([&] { return board->lcd_panel().frames() >= 1; }, kSecond);
  // The leading colons are needed: inside this namespace, plain `testing` would mean
  // `s3cev40::testing`.
  const std::string png = ::testing::TempDir() + "s3cev40-shot-" + std::to_string(::getpid()) + ".png";
  media::write_levels_png(png, LcdPanel::kWidth, LcdPanel::kHeight, board->lcd_panel().levels());
  int w = 0, h = 0;
  const auto levels = media::read_levels_png(png, w, h);
  std::remove(png.c_str());
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  // Compares the levels read back from the PNG with the firmware's buffer, which covers the panel
  // and the file's encoding in one check.
  EXPECT_EQ(levels, screen().px);
}

// `s3cev40 run --screenshot`: the file at the given virtual time, and the errors.
TEST(LcdScreenshotOption, WritesPngsAtVirtualTimes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("s3cev40-shots-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string exe = S3CEV40_BINARY_DIR "/s3cev40 run " + firmware_path() + " </dev/null >/dev/null";
  auto run = [](const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    // Gives -1 when the command did not exit normally, so a crash cannot pass for the exit code 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  const std::string a = (dir / "a.png").string(), late = (dir / "late.png").string();
  // The run ends at 300 ms, before the second screenshot is due at 2 s. That is not an error: the
  // exit code is still 0, the file is not created and the error output names it.
  EXPECT_EQ(run(exe + " --for 300ms --screenshot 100ms:" + a + " --screenshot 2s:" + late + " 2>" +
                (dir / "err.txt").string()),
            0);
  int w = 0, h = 0;
  const auto levels = media::read_levels_png(a, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(levels.size(), 320u * 240);
  EXPECT_FALSE(fs::exists(late)) << "due after the run ended";
  std::ifstream err(dir / "err.txt");
  const std::string msg((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(msg.find("late.png"), std::string::npos) << msg;

  // Bad arguments must make the command fail: first one without a time and path, then one with an
  // unknown unit.
  EXPECT_NE(run(exe + " --for 10ms --screenshot nonsense 2>/dev/null"), 0);
  EXPECT_NE(run(exe + " --for 10ms --screenshot 5x:a.png 2>/dev/null"), 0);
  // Here the option is well formed and the failure comes from writing, as the directory does not
  // exist. The run is long enough for the screenshot at 1 ms to fall due.
  EXPECT_NE(run(exe + " --for 100ms --screenshot 1ms:" + (dir / "no/dir/x.png").string() + " 2>/dev/null"),
            0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace s3cev40::testing
