// LCD controller (0x01F00000): LCDCON1..3, LCDSADDR1..3, REDLUT, GREENLUT,
// BLUELUT, DP1_2 .. DP6_7, DITHMODE.
//
// While video output is on (ENVID set and the LCD clock, CLKCON bit 6,
// running) the controller scans a frame buffer in SDRAM over and over. A
// frame lasts (LINEVAL+1) lines of
//   2·CLKVAL·(HOZVAL+1) + WLH + WDLY + LINEBLANK   MCLK periods,
// with WLH and WDLY as 4, 8, 12 or 16 clocks; it starts when output turns on
// and the next one follows at once. At the end of each frame the picture is
// read from memory and sent out on `on_frame` as grey levels (0 white, 15
// black). Addressing: bank LCDSADDR1[26:21] and LCDBASEU give the first
// half-word; each line takes PAGEWIDTH half-words and skips OFFSIZE more.
// Within a word the most significant nibble is the leftmost pixel (BSWP 0);
// BSWP 1 takes the bytes in address order instead. LINECNT is derived from
// the time within the frame when read.
// Out: `video` (high while frames are being sent), `on_frame`.
// In: mclk, the CLKCON gates.
// Modes (LCDSADDR1 MODESEL), on the 4-bit and 8-bit single-scan interfaces:
//   00 monochrome, 1 bit a pixel: 1 is level 15, 0 level 0;
//   01 4 grey levels, 2 bits a pixel: BLUELUT's nibble n (bits 4n+3:4n) is
//      the level of value n;
//   10 16 grey levels, 4 bits a pixel: the value is the level;
//   11 colour, 8 bits a pixel (red 7:5, green 4:2, blue 1:0): the controller
//      sends each pixel as three dots, REDLUT's, GREENLUT's and BLUELUT's
//      nibble for its red, green and blue values, and the board's grey panel
//      shows them as three grey dots side by side (said once).
// Within a word the most significant bits are the leftmost pixel (BSWP 0).
// The frame is (HOZVAL+1)·4 dots wide on the 4-bit interface, ·8 on the
// 8-bit one; the frame buffer is read as one stream of pixels.
// Caveats: dual scan is reported and shows nothing. The frame-rate-control
// dithering is not modelled: the panel gets each pixel's nominal level
// (DITHMODE and DP* are stored only; other patterns than the reset ones and a
// DITHMODE other than the manual's two values are reported). INVVD inverts the levels; the other polarity
// bits, MMODE, MVAL and self-refresh are reported once. A frame is read from memory all at once at its end,
// not line by line during it. Frame reuse (on by default): each frame's bytes are copied from memory and
// compared with the previous frame's; when nothing that makes the picture
// changed, the frame keeps the previous levels and says so (`changed` false)
// instead of converting them again. The levels sent are the same either way.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

struct LcdFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> levels;  // row-major from the top-left, 0 white .. 15 black
  std::uint64_t number = 0;          // frames sent since power-on, from 1
  Time time = 0;                     // virtual time at the end of the frame
  // False when the levels are those of the previous frame sent, unchanged.
  bool changed = true;
};

class Lcdc : public Device {
 public:
  enum : std::uint32_t {
    LCDCON1 = 0x00,
    LCDCON2 = 0x04,
    LCDSADDR1 = 0x08,
    LCDSADDR2 = 0x0C,
    LCDSADDR3 = 0x10,
    REDLUT = 0x14,
    GREENLUT = 0x18,
    BLUELUT = 0x1C,
    DP1_2 = 0x20,
    DP4_7 = 0x24,
    DP3_5 = 0x28,
    DP2_3 = 0x2C,
    DP5_7 = 0x30,
    DP3_4 = 0x34,
    DP4_5 = 0x38,
    DP6_7 = 0x3C,
    LCDCON3 = 0x40,
    DITHMODE = 0x44
  };

  Lcdc(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates);
  void reset() override;
  // The frame in progress (its start, the count), the last frame sent and
  // what frame reuse compares the next one with, and the video line.
  void serialize(StateArchive& a) override;

  // Duration of one frame at the current settings and clock.
  Time frame_period() const;
  // Width and height of the frame the settings describe.
  int frame_width() const;
  int frame_height() const;

  Wire video;
  std::function<void(const LcdFrame&)> on_frame;

  // Frame reuse (see above); off converts every frame afresh.
  void set_frame_reuse(bool on) {
    reuse_ = on;
    have_previous_ = false;
  }
  bool frame_reuse() const { return reuse_; }

 private:
  std::uint32_t on_read(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void update();
  void start_frame(Time at);
  void end_frame(Time late);
  bool mode_shown();
  void render(LcdFrame& f);
  void gather(std::uint32_t start, std::uint32_t pagewidth, std::uint32_t offsize, bool bswp,
              std::size_t bytes);
  std::uint64_t line_cycles() const;

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  Event frame_event_;
  Time frame_start_ = 0;
  std::uint64_t frames_ = 0;
  LcdFrame frame_;
  // The frame's bytes in display order (two pixels each), this frame's and the previous one's.
  std::vector<std::uint8_t> bytes_, previous_bytes_;
  struct Shape {
    int width = 0, height = 0;
    std::uint8_t invert = 0;
    bool shown = false;
    std::uint32_t mode = 2;
    std::uint32_t luts[3] = {};  // REDLUT, GREENLUT, BLUELUT, where the mode uses them
    bool operator==(const Shape&) const = default;
  } previous_shape_;
  void convert(std::uint32_t mode, const Shape& shape, std::size_t pixels, std::uint8_t* out) const;
  bool have_previous_ = false;
  bool reuse_ = true;
};

}  // namespace s3cev40
