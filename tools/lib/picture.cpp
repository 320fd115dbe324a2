#include "tools/lib/picture.hpp"

#include "tools/lib/output_file.hpp"

#include <fcntl.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace media {
namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

// One output sample of a 1-D resampling: source taps and their weights.
struct Tap {
  int index;
  float weight;
};

// Weights mapping `dst` samples onto `src` samples (scale = dst/src).
std::vector<std::vector<Tap>> resample_weights(int src, int dst) {
  std::vector<std::vector<Tap>> out(dst);
  const double step = double(src) / dst;  // source samples per output sample
  for (int i = 0; i < dst; i++) {
    auto& taps = out[i];
    if (step >= 1.0) {
      // Area average: the output pixel covers [a, b) of the source.
      double a = i * step, b = (i + 1) * step;
      for (int s = int(std::floor(a)); s < int(std::ceil(b)) && s < src; s++) {
        double w = std::min(b, double(s + 1)) - std::max(a, double(s));
        if (w > 1e-9) taps.push_back({s, float(w / step)});
      }
    } else {
      // Bilinear between the two nearest source centres.
      double c = (i + 0.5) * step - 0.5;
      int s0 = int(std::floor(c));
      double f = c - s0;
      int lo = std::clamp(s0, 0, src - 1), hi = std::clamp(s0 + 1, 0, src - 1);
      taps.push_back({lo, float(1.0 - f)});
      taps.push_back({hi, float(f)});
    }
  }
  return out;
}

// The whole file, at most kMaxPictureFileBytes; `why` says what failed.
std::vector<uint8_t> read_picture_file(const std::string& path, std::string& why) {
  std::vector<uint8_t> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    why = std::strerror(EISDIR);
    return out;
  }
  uint8_t buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::strerror(errno);
      break;
    }
    if (got == 0) break;
    if (out.size() + size_t(got) > kMaxPictureFileBytes) {
      why = "larger than " + std::to_string(kMaxPictureFileBytes >> 20) + " MB";
      break;
    }
    out.insert(out.end(), buf, buf + got);
  }
  ::close(fd);
  return out;
}

enum class Format { Unknown, Png, Jpeg, Bmp };

// The format by the file's first bytes, whatever its name says.
Format format_of(const std::vector<uint8_t>& f) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (f.size() >= 8 && std::equal(png, png + 8, f.begin())) return Format::Png;
  if (f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF) return Format::Jpeg;
  if (f.size() >= 2 && f[0] == 'B' && f[1] == 'M') return Format::Bmp;
  return Format::Unknown;
}

// Walks a JPEG's segments and checks each Huffman table definition as the
// decoder will read it: class and slot in range, at most 256 codes. Empty
// when they all are, else what is wrong. Entropy-coded data between
// segments is skipped; the decoder reports any other damage itself.
std::string check_jpeg_tables(const std::vector<uint8_t>& f) {
  const size_t n = f.size();
  auto byte = [&](size_t at) -> unsigned { return at < n ? f[at] : 0; };  // 0 past the end
  size_t i = 2;                                                           // after SOI
  while (i < n) {
    if (f[i] != 0xFF) {  // scan data or padding
      i++;
      continue;
    }
    while (i < n && f[i] == 0xFF) i++;
    if (i >= n) break;
    const unsigned marker = f[i++];
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
      continue;                 // a stuffed byte, or a marker without a length
    if (marker == 0xD9) break;  // EOI
    const size_t length = byte(i) << 8 | byte(i + 1);
    if (marker == 0xC4) {
      // As the decoder reads it: tables until the length is used up,
      // reading on past a length too short for what it announces.
      long left = long(length) - 2;
      size_t at = i + 2;
      while (left > 0) {
        const unsigned q = byte(at++);
        if ((q >> 4) > 1 || (q & 15) > 3)
          return "a Huffman table of class " + std::to_string(q >> 4) + ", slot " + std::to_string(q & 15);
        unsigned codes = 0;
        for (int k = 0; k < 16; k++) codes += byte(at++);
        if (codes > 256) return "a Huffman table of " + std::to_string(codes) + " codes (at most 256)";
        at += codes;
        left -= 17 + long(codes);
      }
      if (left != 0) break;  // the decoder stops here
      i = at;
      continue;
    }
    if (length < 2) break;
    i += length;
  }
  return {};
}

}  // namespace

GreyImage load_grey_picture(const std::string& path) {
  const std::string what = "cannot read picture " + path + ": ";
  std::string why;
  const std::vector<uint8_t> file = read_picture_file(path, why);
  if (!why.empty()) throw PictureError(what + why);
  const Format format = format_of(file);
  if (format == Format::Unknown) throw PictureError(what + "not a PNG, JPEG or BMP file");
  if (format == Format::Jpeg && !(why = check_jpeg_tables(file)).empty())
    throw PictureError(what + "corrupt JPEG: " + why);

  // The size from the header, before any pixel is decoded.
  const auto* bytes = reinterpret_cast<const stbi_uc*>(file.data());
  const int length = int(file.size());
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(bytes, length, &w, &h, &n) || w <= 0 || h <= 0) {
    const char* reason = stbi_failure_reason();
    throw PictureError(what + (reason ? reason : "unknown error"));
  }
  if (w > kMaxPictureSide || h > kMaxPictureSide || size_t(w) * size_t(h) > kMaxPicturePixels)
    throw PictureError(what + std::to_string(w) + "x" + std::to_string(h) + " pixels is too large (at most " +
                       std::to_string(kMaxPictureSide) + " a side and " + std::to_string(kMaxPicturePixels) +
                       " pixels)");

  std::unique_ptr<stbi_uc, void (*)(void*)> data(stbi_load_from_memory(bytes, length, &w, &h, &n, 4),
                                                 stbi_image_free);
  if (!data) {
    const char* reason = stbi_failure_reason();
    throw PictureError(what + (reason ? reason : "unknown error"));
  }
  GreyImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(size_t(w) * h);
  const stbi_uc* p = data.get();
  for (size_t i = 0; i < image.pixels.size(); i++, p += 4) {
    double y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    double a = p[3] / 255.0;
    image.pixels[i] = uint8_t(std::lround(y * a + 255.0 * (1.0 - a)));
  }
  return image;
}

std::vector<float> fit_to_screen(const GreyImage& image) {
  if (image.width <= 0 || image.height <= 0) throw PictureError("empty picture");
  // Largest size that fits, at least one pixel each way.
  double scale = std::min(double(kScreenWidth) / image.width, double(kScreenHeight) / image.height);
  int w = std::clamp(int(std::lround(image.width * scale)), 1, kScreenWidth);
  int h = std::clamp(int(std::lround(image.height * scale)), 1, kScreenHeight);
  int x0 = (kScreenWidth - w) / 2, y0 = (kScreenHeight - h) / 2;

  auto wx = resample_weights(image.width, w);
  auto wy = resample_weights(image.height, h);

  // Horizontal pass, then vertical.
  std::vector<float> rows(size_t(w) * image.height);
  for (int y = 0; y < image.height; y++) {
    const uint8_t* src = image.pixels.data() + size_t(y) * image.width;
    for (int x = 0; x < w; x++) {
      float acc = 0;
      for (const Tap& t : wx[x]) acc += t.weight * src[t.index];
      rows[size_t(y) * w + x] = acc;
    }
  }
  std::vector<float> screen(size_t(kScreenWidth) * kScreenHeight, 255.0f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float acc = 0;
      for (const Tap& t : wy[y]) acc += t.weight * rows[size_t(t.index) * w + x];
      screen[size_t(y0 + y) * kScreenWidth + x0 + x] = std::clamp(acc, 0.0f, 255.0f);
    }
  return screen;
}

Indices dither16(const std::vector<float>& screen) {
  const int W = kScreenWidth, H = kScreenHeight;
  if (screen.size() != size_t(W) * H) throw PictureError("dither16: not a 320x240 picture");
  std::vector<float> work(screen);
  Indices out(size_t(W) * H);
  for (int y = 0; y < H; y++) {
    bool ltr = (y % 2) == 0;
    int dir = ltr ? 1 : -1;
    for (int i = 0; i < W; i++) {
      int x = ltr ? i : W - 1 - i;
      float v = std::clamp(work[size_t(y) * W + x], 0.0f, 255.0f);
      int q = std::clamp(int(std::lround(v / 17.0f)), 0, 15);
      out[size_t(y) * W + x] = uint8_t(q);
      float err = v - q * 17.0f;
      auto spread = [&](int dx, int dy, float k) {
        int nx = x + dx * dir, ny = y + dy;
        if (nx >= 0 && nx < W && ny < H) work[size_t(ny) * W + nx] += err * k;
      };
      spread(1, 0, 7.0f / 16);
      spread(-1, 1, 3.0f / 16);
      spread(0, 1, 5.0f / 16);
      spread(1, 1, 1.0f / 16);
    }
  }
  return out;
}

std::vector<uint8_t> encode_bmp4(const Indices& indices) {
  if (indices.size() != size_t(kScreenWidth) * kScreenHeight)
    throw PictureError("encode_bmp4: not a 320x240 picture");
  std::vector<uint8_t> f(kBmpFileSize, 0);
  uint8_t* p = f.data();
  // File header.
  p[0] = 'B';
  p[1] = 'M';
  put32(p + 2, kBmpFileSize);
  put32(p + 10, kBmpHeaderSize);
  // Info header.
  put32(p + 14, 40);
  put32(p + 18, kScreenWidth);
  put32(p + 22, kScreenHeight);  // positive: rows bottom-up
  put16(p + 26, 1);              // planes
  put16(p + 28, 4);              // bits per pixel
  put32(p + 30, 0);              // no compression
  put32(p + 34, kBmpPixelBytes);
  put32(p + 38, 2835);  // 72 dpi
  put32(p + 42, 2835);
  put32(p + 46, 16);  // colours used
  put32(p + 50, 16);  // colours important
  // Palette: black to white in even steps, as blue, green, red, 0.
  for (int i = 0; i < 16; i++) {
    uint8_t g = uint8_t(17 * i);
    p[54 + 4 * i] = g;
    p[55 + 4 * i] = g;
    p[56 + 4 * i] = g;
  }
  // Pixels: the bottom row first, left pixel in the high nibble.
  uint8_t* px = p + kBmpHeaderSize;
  for (int row = 0; row < kScreenHeight; row++) {
    const uint8_t* src = indices.data() + size_t(kScreenHeight - 1 - row) * kScreenWidth;
    for (int x = 0; x < kScreenWidth; x += 2) *px++ = uint8_t(((src[x] & 0xF) << 4) | (src[x + 1] & 0xF));
  }
  return f;
}

Indices decode_bmp4(const std::vector<uint8_t>& f) {
  if (f.size() < kBmpFileSize || f[0] != 'B' || f[1] != 'M') throw PictureError("not a bitmap file");
  const uint8_t* p = f.data();
  uint32_t offset = get32(p + 10);
  if (get32(p + 14) != 40 || int32_t(get32(p + 18)) != kScreenWidth ||
      int32_t(get32(p + 22)) != kScreenHeight || get16(p + 28) != 4 || get32(p + 30) != 0 || offset < 54 ||
      f.size() < offset + kBmpPixelBytes)
    throw PictureError("not a 320x240 4-bit uncompressed bottom-up bitmap");
  Indices out(size_t(kScreenWidth) * kScreenHeight);
  const uint8_t* px = p + offset;
  for (int row = 0; row < kScreenHeight; row++) {
    uint8_t* dst = out.data() + size_t(kScreenHeight - 1 - row) * kScreenWidth;
    for (int x = 0; x < kScreenWidth; x += 2, px++) {
      dst[x] = *px >> 4;
      dst[x + 1] = *px & 0xF;
    }
  }
  return out;
}

void convert_picture(const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> bmp = encode_bmp4(dither16(fit_to_screen(load_grey_picture(in_path))));

  if (std::string why = write_output_file(out_path, bmp); !why.empty()) throw PictureError(why);
}

}  // namespace media
