// A picture of the run (a screenshot) as an 8-bit PNG, written beside the
// target and put in place once complete (see OutputFile).
#pragma once
#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "board/base/output_file.hpp"

namespace s3cev40::app {

// `pixels`: rows of `w` pixels, grey (one byte each) or RGB (three).
// std::runtime_error naming the path when it cannot be written.
inline void write_png_file(const std::string& path, int w, int h, bool rgb, const std::uint8_t* pixels) {
  OutputFile out(path);
  std::FILE* f = out.stream();
  if (!f) throw std::runtime_error("cannot write " + out.error());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  const bool written = png_image_write_to_stdio(&image, f, 0, pixels, w * (rgb ? 3 : 1), nullptr);
  const std::string why = written ? "" : image.message;
  png_image_free(&image);
  if (!why.empty()) {
    out.fail(why);
    throw std::runtime_error("cannot write " + out.error());
  }
  if (!out.commit()) throw std::runtime_error("cannot write " + out.error());
}

}  // namespace s3cev40::app
