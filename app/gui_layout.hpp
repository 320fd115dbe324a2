// Where the window draws what: in units of LCD pixels, multiplied by the
// window's scale on screen. The LCD on the left in a dark bezel; on the right
// the two LEDs, the seven-segment digit and the 4x4 keypad, and below the
// keypad the two push-buttons.
#pragma once
#include <cstdint>

namespace s3cev40::app::gui_layout {

struct Box {
  int x, y, w, h;
  constexpr bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

inline constexpr int kMargin = 8, kBezel = 4;
inline constexpr Box kLcd{kMargin + kBezel, kMargin + kBezel, 320, 240};
inline constexpr Box kBezelBox{kMargin, kMargin, 320 + 2 * kBezel, 240 + 2 * kBezel};
inline constexpr int kSideX = kBezelBox.x + kBezelBox.w + kMargin;
inline constexpr int kKey = 26, kKeyGap = 4, kKeypadSide = 4 * kKey + 3 * kKeyGap;
inline constexpr int kButtonY = kBezelBox.y + kBezelBox.h + kMargin, kButtonH = 20;
inline constexpr int kWidth = kSideX + kKeypadSide + kMargin;
inline constexpr int kHeight = kButtonY + kButtonH + kMargin;

// LED 0 is the left one (PB9), LED 1 the right one (PB10).
constexpr Box led(int i) { return {kSideX + 24 + i * 48, kMargin + 4, 20, 12}; }

// The digit's dark window and, inside it, its segments.
inline constexpr Box kDigitBox{kSideX + (kKeypadSide - 64) / 2, kMargin + 26, 64, 96};
inline constexpr int kSegThick = 7;
inline constexpr Box kDigit{kDigitBox.x + 10, kDigitBox.y + 8, 38, 80};

// The segments, each with its bit in the latch (lit while the bit is 0) and
// its place in kDigit. The bits, a=7 b=6 c=5 dp=4 d=3 e=2 g=1 f=0, are the
// wiring that makes the fatal-error pattern 0x70 an "E" (a d e f g lit).
struct Segment {
  char name;  // 'a'..'g', '.' for the point
  int bit;
  Box box;
};
inline constexpr int kT = kSegThick, kDW = kDigit.w, kDH = kDigit.h;
inline constexpr int kUpperH = kDH / 2 - kT / 2 - kT, kLowerY = kDH / 2 + kT - kT / 2;
inline constexpr Segment kSegments[8] = {
    {'a', 7, {kT, 0, kDW - 2 * kT, kT}},
    {'b', 6, {kDW - kT, kT, kT, kUpperH}},
    {'c', 5, {kDW - kT, kLowerY, kT, kDH - kT - kLowerY}},
    {'d', 3, {kT, kDH - kT, kDW - 2 * kT, kT}},
    {'e', 2, {0, kLowerY, kT, kDH - kT - kLowerY}},
    {'f', 0, {0, kT, kT, kUpperH}},
    {'g', 1, {kT, kDH / 2 - kT / 2, kDW - 2 * kT, kT}},
    {'.', 4, {kDW + 4, kDH - kT, kT, kT}},
};
// A segment's place in the window.
constexpr Box segment_box(const Segment& s) {
  return {kDigit.x + s.box.x, kDigit.y + s.box.y, s.box.w, s.box.h};
}

// Key k (0..15) sits in row k / 4, column k % 4, as on the board.
inline constexpr int kKeypadY = kBezelBox.y + kBezelBox.h - kKeypadSide;
constexpr Box key(int k) {
  return {kSideX + (k % 4) * (kKey + kKeyGap), kKeypadY + (k / 4) * (kKey + kKeyGap), kKey, kKey};
}

// The key under a point, or -1.
constexpr int key_at(int x, int y) {
  for (int k = 0; k < 16; ++k)
    if (key(k).contains(x, y)) return k;
  return -1;
}

// Push-button 1 (EINT6) on the left, 2 (EINT7) on the right, under the keypad.
constexpr Box button(int i) {
  return {kSideX + (i - 1) * (kKeypadSide + kKeyGap) / 2, kButtonY, (kKeypadSide - kKeyGap) / 2, kButtonH};
}

// The push-button under a point, or 0.
constexpr int button_at(int x, int y) {
  for (int i = 1; i <= 2; ++i)
    if (button(i).contains(x, y)) return i;
  return 0;
}

// Grey of LCD level 0 (white) .. 15 (black), as screenshots write it.
constexpr std::uint8_t grey(std::uint8_t level) { return std::uint8_t(255 - 17 * (level & 0xF)); }

}  // namespace s3cev40::app::gui_layout
