// PNG files: screenshots (grey or RGB) written, grey pictures read back by
// tests and tools. libpng underneath; errors come back as exceptions with a
// message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace media {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row-major, 0 black .. 255 white
};

struct PngError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `pixels` (rows of `width` pixels, 1 byte each for grey, 3 for RGB)
// as an 8-bit PNG: made beside `path` and put in place once complete, so on
// any error `path` is as it was. Throws PngError naming the path when it
// cannot be written.
void write_png(const std::string& path, int width, int height, int channels, const uint8_t* pixels);

// Writes an 8-bit greyscale PNG (write_png). Throws PngError when the file cannot be written.
void write_grey_png(const std::string& path, const GreyImage& image);

// Reads any PNG (palette, grey, RGB, with or without alpha, any depth) as
// 8-bit grey: colour is reduced by luminance, alpha composited over white.
// Throws PngError on a missing or malformed file.
GreyImage read_grey_png(const std::string& path);

// Screen grey levels (0 white .. 15 black) to and from 8-bit grey (255 .. 0).
inline uint8_t level_to_grey(uint8_t level) { return uint8_t(255 - 17 * (level & 0xF)); }
inline uint8_t grey_to_level(uint8_t grey) { return uint8_t(15 - (grey + 8) / 17); }

// A screen of grey levels as a PNG (what screenshots write), and back.
void write_levels_png(const std::string& path, int width, int height, const std::vector<uint8_t>& levels);
std::vector<uint8_t> read_levels_png(const std::string& path, int& width, int& height);

}  // namespace media
