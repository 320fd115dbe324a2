// Pictures for the board's 320x240, 16-grey-level screen.
//
// The firmware shows 4-bit Windows bitmaps: a 118-byte header (file header,
// info header, 16-entry palette from black at index 0 to white at index 15
// in even steps), then 240 rows of 160 bytes stored bottom-up, two pixels a
// byte with the left one in the high nibble. This module turns a PNG, JPEG
// or BMP picture (read with stb_image) into that format: converted to grey,
// scaled to fit and centred on a white screen, dithered to 16 levels.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/lib/png.hpp"

namespace media {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr size_t kBmpHeaderSize = 118;
constexpr size_t kBmpPixelBytes = kScreenWidth * kScreenHeight / 2;  // 38400
constexpr size_t kBmpFileSize = kBmpHeaderSize + kBmpPixelBytes;     // 38518

// The largest picture read: its file, each side, all its pixels. Sizes are
// checked from the header before anything is decoded.
constexpr size_t kMaxPictureFileBytes = size_t(256) << 20;
constexpr int kMaxPictureSide = 1 << 14;
constexpr size_t kMaxPicturePixels = size_t(1) << 26;

struct PictureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A 320x240 picture as palette indices, row-major from the top-left:
// 0 black .. 15 white (the bitmap's own convention, not the screen's).
using Indices = std::vector<uint8_t>;

// Loads a picture file as 8-bit grey (luminance; transparency over white).
// The format is told by the content (a .png that holds a GIF is refused).
// Throws PictureError with the reason when the file cannot be read, is not
// a PNG, JPEG or BMP, or is larger than the limits above.
GreyImage load_grey_picture(const std::string& path);

// Scales to fit inside 320x240 keeping the aspect ratio (area average when
// shrinking, bilinear when enlarging), centred on white. Result: 320x240
// grey values 0..255 as floats.
std::vector<float> fit_to_screen(const GreyImage& image);

// Floyd-Steinberg error diffusion (serpentine) to the 16 even grey steps.
Indices dither16(const std::vector<float>& screen);

// The bitmap file for the firmware, and back. decode_bmp4 accepts only the
// exact layout encode_bmp4 writes (throws PictureError otherwise).
std::vector<uint8_t> encode_bmp4(const Indices& indices);
Indices decode_bmp4(const std::vector<uint8_t>& file);

// The whole conversion, in -> out. The output is written to a fresh
// temporary file beside it and renamed into place (write_output_file), so
// on any error the target is as it was and nothing else is left.
void convert_picture(const std::string& in_path, const std::string& out_path);

}  // namespace media
