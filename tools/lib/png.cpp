/*
 * Writes 8-bit grey or RGB PNGs with libpng's simplified API and reads PNGs back as 8-bit grey
 * with its lower-level one. Screen levels become grey bytes, pass the size check in write_grey_png
 * and reach the file through write_png; reading runs the other way, with read_grey_png decoding
 * and read_levels_png mapping the result to levels. Failures on either path leave as PngError, and
 * RAII objects release the handles.
 */
#include "tools/lib/png.hpp"

#include <png.h>

#include <cstdio>
#include <memory>
#include <string>

#include "board/base/output_file.hpp"

namespace media {
namespace {

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// libpng reports errors through longjmp by default; this handler throws
// instead, which is safe because our frames hold only RAII objects that
// libpng does not know about and the png structs are freed by the guards.
[[noreturn]] void on_error(png_structp, png_const_charp msg) { throw PngError(msg); }
void on_warning(png_structp, png_const_charp) {}

}  // namespace

void write_png(const std::string& path, int width, int height, int channels, const uint8_t* pixels) {
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3))
    throw PngError("write_png: " + std::to_string(width) + "x" + std::to_string(height) + " pixels of " +
                   std::to_string(channels) + " channels");
  // Nothing takes the place of path until commit() below, so the failure branches must be reached
  // before it.
  s3cev40::OutputFile out(path);
  std::FILE* f = out.stream();
  if (!f) throw PngError("cannot write " + out.error());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  const bool written = png_image_write_to_stdio(&image, f, 0, pixels, width * channels, nullptr);
  const std::string why = written ? "" : image.message;
  png_image_free(&image);
  if (!why.empty()) {
    out.fail(why);
    throw PngError("cannot write " + out.error());
  }
  if (!out.commit()) throw PngError("cannot write " + out.error());
}

// write_png gets a bare pointer and cannot tell how many bytes lie behind it, so the pixel count
// is checked here.
void write_grey_png(const std::string& path, const GreyImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != size_t(image.width) * size_t(image.height))
    throw PngError("write_grey_png: image size does not match its pixels");
  write_png(path, image.width, image.height, 1, image.pixels.data());
}

GreyImage read_grey_png(const std::string& path) {
  // Declared before the guard, so it is closed after the read struct that uses its stream is
  // destroyed.
  File file;
  file.f = std::fopen(path.c_str(), "rb");
  if (!file.f) throw PngError("cannot open " + path);
  unsigned char sig[8];
  if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8) != 0)
    throw PngError(path + ": not a PNG file");

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Holds references, so it frees whatever was created, including a png whose info struct could
  // not be allocated.
  struct Guard {
    png_structp& p;
    png_infop& i;
    ~Guard() { png_destroy_read_struct(&p, &i, nullptr); }
  } guard{png, info};
  if (!info) throw PngError("libpng: out of memory");

  png_init_io(png, file.f);
  // The signature check has already consumed these 8 bytes from the stream.
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, 1 << 14, 1 << 14);
  png_read_info(png, info);

  // Normalise to 8-bit grey + alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  // This is still the file's own type, as the transforms count only from png_read_update_info.
  png_byte type = png_get_color_type(png, info);
  if (type & PNG_COLOR_MASK_COLOR || type == PNG_COLOR_TYPE_PALETTE)
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  // png_set_expand turns a tRNS chunk into alpha, so opaque alpha is added only when the file has
  // neither.
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  GreyImage image;
  image.width = int(png_get_image_width(png, info));
  image.height = int(png_get_image_height(png, info));
  // The buffer below holds two bytes a pixel; longer rows would make libpng write past its end.
  if (png_get_rowbytes(png, info) != size_t(image.width) * 2)
    throw PngError(path + ": unexpected PNG layout");
  std::vector<uint8_t> ga(size_t(image.width) * image.height * 2);
  std::vector<png_bytep> rows(image.height);
  for (int y = 0; y < image.height; y++) rows[y] = ga.data() + size_t(y) * image.width * 2;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);

  image.pixels.resize(size_t(image.width) * image.height);
  for (size_t i = 0; i < image.pixels.size(); i++) {
    unsigned g = ga[2 * i], a = ga[2 * i + 1];
    // Blends over white, with 127 added to round to nearest: black at alpha 128 gives (0 + 32385 +
    // 127) / 255 = 127.
    image.pixels[i] = uint8_t((g * a + 255 * (255 - a) + 127) / 255);
  }
  return image;
}

void write_levels_png(const std::string& path, int width, int height, const std::vector<uint8_t>& levels) {
  GreyImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(levels.size());
  for (size_t i = 0; i < levels.size(); i++) image.pixels[i] = level_to_grey(levels[i]);
  write_grey_png(path, image);
}

std::vector<uint8_t> read_levels_png(const std::string& path, int& width, int& height) {
  GreyImage image = read_grey_png(path);
  width = image.width;
  height = image.height;
  std::vector<uint8_t> levels(image.pixels.size());
  // Picks the nearest level: grey 200 gives 15 - 208 / 17 = 3, whose exact grey is 204.
  for (size_t i = 0; i < levels.size(); i++) levels[i] = grey_to_level(image.pixels[i]);
  return levels;
}

}  // namespace media
