// The picture converter: the bitmap it writes, scaling and centring,
// dithering, foreign readers, and files it cannot read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/lib/picture.hpp"
#include "tools/lib/png.hpp"

namespace media {
namespace {

namespace fs = std::filesystem;

class Picture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("s3cev40-picture-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static GreyImage flat(int w, int h, uint8_t grey) {
    GreyImage g;
    g.width = w;
    g.height = h;
    g.pixels.assign(size_t(w) * h, grey);
    return g;
  }
  static std::vector<uint8_t> slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  Indices convert(const GreyImage& in) {
    write_grey_png(path("in.png"), in);
    convert_picture(path("in.png"), path("out.bmp"));
    return decode_bmp4(slurp(path("out.bmp")));
  }

  fs::path dir_;
};

uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

TEST_F(Picture, BitmapHasTheLayoutTheFirmwareReads) {
  Indices idx(320 * 240, 15);
  idx[239 * 320 + 0] = 0xA;  // bottom-left pixel: first byte, high nibble
  idx[239 * 320 + 1] = 0xB;
  idx[239 * 320 + 319] = 0x3;  // bottom-right: byte 159, low nibble
  idx[0] = 0x1;                // top-left: first byte of the last stored row
  const std::vector<uint8_t> f = encode_bmp4(idx);

  ASSERT_EQ(f.size(), 38518u);
  const struct {
    size_t at;
    uint32_t value;
    const char* what;
  } fields[] = {
      {2, 38518, "file size"},  {10, 118, "pixel offset"},       {14, 40, "info header size"},
      {18, 320, "width"},       {22, 240, "height (bottom-up)"}, {34, 38400, "image size"},
      {46, 16, "colours used"},
  };
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  for (const auto& c : fields) EXPECT_EQ(le32(f, c.at), c.value) << c.what;
  EXPECT_EQ(f[26] | f[27] << 8, 1) << "planes";
  EXPECT_EQ(f[28] | f[29] << 8, 4) << "bits per pixel";
  EXPECT_EQ(le32(f, 30), 0u) << "no compression";
  for (int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[54 + 4 * i], 17 * i);
    EXPECT_EQ(f[55 + 4 * i], 17 * i);
    EXPECT_EQ(f[56 + 4 * i], 17 * i);
    EXPECT_EQ(f[57 + 4 * i], 0);
  }
  EXPECT_EQ(f[118], 0xAB);
  EXPECT_EQ(f[118 + 159], 0xF3);
  EXPECT_EQ(f[118 + 239 * 160], 0x1F);
  EXPECT_EQ(decode_bmp4(f), idx);
}

TEST_F(Picture, FlatGreysOnTheSixteenStepsConvertExactly) {
  for (int k : {0, 1, 7, 8, 14, 15}) {
    SCOPED_TRACE(k);
    const Indices idx = convert(flat(320, 240, uint8_t(17 * k)));
    EXPECT_EQ(idx, Indices(320 * 240, uint8_t(k)));
  }
}

TEST_F(Picture, GreysBetweenTheStepsAreDitheredToTheRightAverage) {
  for (int grey : {8, 128, 200, 250}) {
    SCOPED_TRACE(grey);
    const Indices idx = convert(flat(320, 240, uint8_t(grey)));
    double sum = 0;
    int lo = grey / 17, hi = lo + 1;
    for (uint8_t v : idx) {
      sum += v;
      ASSERT_TRUE(v == lo || v == hi) << "only the two nearest levels, got " << int(v);
    }
    EXPECT_NEAR(sum / idx.size() * 17, grey, 0.2);
  }
}

// A black picture of the given size on a white screen: where it lands.
TEST_F(Picture, ScaledToFitAndCentred) {
  const struct {
    int w, h;
    int x0, y0, x1, y1;  // black area, inclusive
  } cases[] = {
      {320, 240, 0, 0, 319, 239},    // already the screen's size
      {640, 240, 0, 60, 319, 179},   // wide: shrunk to 320x120
      {100, 100, 40, 0, 279, 239},   // small: enlarged to 240x240
      {120, 480, 130, 0, 189, 239},  // tall: shrunk to 60x240
      {1, 1, 40, 0, 279, 239},       // one pixel: a centred square
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Indices idx = convert(flat(c.w, c.h, 0));
    int wrong = 0;
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) {
        const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        if (idx[y * 320 + x] != (inside ? 0 : 15) && wrong++ < 3)
          ADD_FAILURE() << "(" << x << "," << y << ") = " << int(idx[y * 320 + x]);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(Picture, ShrinkingAveragesAreas) {
  // 640x480 columns alternating black and white: a 2:1 shrink gives mid grey
  // everywhere, which dithering keeps at 127.5 on average.
  GreyImage g = flat(640, 480, 0);
  for (int y = 0; y < 480; y++)
    for (int x = 1; x < 640; x += 2) g.pixels[y * 640 + x] = 255;
  const Indices idx = convert(g);
  double sum = 0;
  for (uint8_t v : idx) sum += v;
  EXPECT_NEAR(sum / idx.size() * 17, 127.5, 0.3);
  for (uint8_t v : idx) ASSERT_TRUE(v == 7 || v == 8);
}

int run(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string imagemagick() {
  for (const char* p : {"/usr/bin/convert", "/usr/bin/convert-im6.q16"})
    if (fs::exists(p)) return p;
  return "";
}

// The written file opens in ImageMagick as the same picture, and a JPEG and
// a BMP from it are read as input.
TEST_F(Picture, ImageMagickReadsTheBitmapAndWritesInputsWeRead) {
  const std::string im = imagemagick();
  if (im.empty()) GTEST_SKIP() << "ImageMagick is not installed (scripts/setup.sh installs it)";

  GreyImage g = flat(320, 240, 0);  // a ramp: 20 columns per level
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) g.pixels[y * 320 + x] = uint8_t(17 * (x / 20));
  const Indices idx = convert(g);

  ASSERT_EQ(run(im + " " + path("out.bmp") + " -colorspace Gray -depth 8 gray:" + path("out.gray")), 0);
  const std::vector<uint8_t> grey = slurp(path("out.gray"));
  ASSERT_EQ(grey.size(), 320u * 240);
  for (size_t i = 0; i < grey.size(); i++)
    ASSERT_EQ(grey[i], 17 * idx[i]) << "pixel " << i % 320 << "," << i / 320;

  for (const char* ext : {"jpg", "bmp"}) {
    SCOPED_TRACE(ext);
    const std::string in = path(std::string("ramp.") + ext);
    // Uncompressed 24-bit: stb_image does not read RLE bitmaps.
    ASSERT_EQ(run(im + " " + path("in.png") + " -type TrueColor -compress None -quality 100 " + in), 0);
    convert_picture(in, path("again.bmp"));
    const Indices again = decode_bmp4(slurp(path("again.bmp")));
    int far = 0;
    for (size_t i = 0; i < again.size(); i++) far += std::abs(again[i] - idx[i]) > 1;
    EXPECT_EQ(far, 0);
  }
}

TEST_F(Picture, FilesItCannotReadFailWithAMessageAndWriteNothing) {
  std::ofstream(path("garbage.png")) << "this is not a picture";
  {
    std::ofstream f(path("truncated.png"), std::ios::binary);
    write_grey_png(path("whole.png"), flat(64, 64, 100));
    const auto bytes = slurp(path("whole.png"));
    f.write(reinterpret_cast<const char*>(bytes.data()), 40);
  }
  std::ofstream(path("empty.bmp"));
  const struct {
    std::string in, out;
  } cases[] = {
      {path("missing.png"), path("a.bmp")},           {path("garbage.png"), path("b.bmp")},
      {path("truncated.png"), path("c.bmp")},         {path("empty.bmp"), path("d.bmp")},
      {path("whole.png"), path("no/such/dir/e.bmp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    EXPECT_THROW(convert_picture(c.in, c.out), PictureError);
    EXPECT_FALSE(fs::exists(c.out));
    EXPECT_FALSE(fs::exists(c.out + ".tmp"));

    const std::string err = path("err.txt");
    const int rc = run(std::string(S3CEV40_BINARY_DIR "/s3cev40-image ") + c.in + " " + c.out + " 2>" + err);
    EXPECT_EQ(rc, 2);  // bad input
    const auto msg = slurp(err);
    EXPECT_NE(std::string(msg.begin(), msg.end()).find("s3cev40-image: cannot"), std::string::npos);
    EXPECT_FALSE(fs::exists(c.out));
  }
  EXPECT_EQ(run(std::string(S3CEV40_BINARY_DIR "/s3cev40-image ") + path("whole.png") + " 2>/dev/null"), 2)
      << "missing argument";
}

void put_be32(std::string& s, uint32_t v) {
  for (int k = 24; k >= 0; k -= 8) s += char(v >> k);
}

// One PNG chunk: length, type, data and its CRC.
std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : body)
    for (int k = 0; k < 8; k++, c >>= 1) crc = (crc >> 1) ^ (((crc ^ c) & 1) ? 0xEDB88320 : 0);
  std::string f;
  put_be32(f, uint32_t(data.size()));
  f += body;
  put_be32(f, ~crc);
  return f;
}

// A PNG of the given size that stops after its header: enough for the size
// check, which must refuse it before any pixel is decoded.
std::string png_header(uint32_t w, uint32_t h) {
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr);
}

// A PNG may split its image data over several chunks, some of them empty;
// one that starts with an empty chunk is read as the same picture.
TEST_F(Picture, ImageDataStartingWithAnEmptyChunkIsRead) {
  GreyImage in = flat(12, 9, 0);
  for (size_t i = 0; i < in.pixels.size(); i++) in.pixels[i] = uint8_t(i * 7);
  write_grey_png(path("plain.png"), in);
  const auto plain = slurp(path("plain.png"));
  std::string bytes(plain.begin(), plain.end());
  const size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  bytes.insert(idat - 4, png_chunk("IDAT", ""));
  std::ofstream(path("split.png"), std::ios::binary) << bytes;

  const GreyImage out = load_grey_picture(path("split.png"));
  EXPECT_EQ(out.width, in.width);
  EXPECT_EQ(out.height, in.height);
  EXPECT_EQ(out.pixels, in.pixels);
}

// Other formats are refused by their content, whatever the name says, and
// a picture's size is checked from its header before it is decoded.
TEST_F(Picture, OnlyPngJpegAndBmpAreReadAndTheSizeIsCheckedFirst) {
  std::string pgm16 = "P5\n4 4\n65535\n";
  pgm16 += std::string(32, '\x7f');
  const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n" + std::string(16, '\x80');
  // A Huffman table announcing 16 x 32 = 512 codes.
  std::string jpeg = "\xFF\xD8\xFF\xC4";
  jpeg += std::string("\x02\x13\x00", 3) + std::string(16, '\x20') + std::string(512, '\x01');
  jpeg += "\xFF\xD9";
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"grey16.pgm", pgm16, "not a PNG, JPEG or BMP file"},
      {"grey16.png", pgm16, "not a PNG, JPEG or BMP file"},
      {"scene.hdr", hdr, "not a PNG, JPEG or BMP file"},
      {"scene.jpg", hdr, "not a PNG, JPEG or BMP file"},
      {"anim.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", "not a PNG, JPEG or BMP file"},
      {"layers.psd", "8BPS\x00\x01" + std::string(20, '\0'), "not a PNG, JPEG or BMP file"},
      {"huffman.jpg", jpeg, "corrupt JPEG: a Huffman table of 512 codes"},
      {"wide.png", png_header(16385, 1), "16385x1 pixels is too large"},
      {"tall.png", png_header(1, 100000), "1x100000 pixels is too large"},
      {"many.png", png_header(10000, 10000), "10000x10000 pixels is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path(c.name), out = path("out.bmp");
    std::ofstream(in, std::ios::binary) << c.bytes;
    try {
      (void)load_grey_picture(in);
      ADD_FAILURE() << "read";
    } catch (const PictureError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot read picture " + in + ": " + c.says), std::string::npos)
          << e.what();
    }
    const std::string err = dir_.string() + ".err";
    EXPECT_EQ(run(std::string(S3CEV40_BINARY_DIR "/s3cev40-image ") + in + " " + out + " 2>" + err),
              2);  // bad input
    const auto msg = slurp(err);
    fs::remove(err);
    EXPECT_NE(std::string(msg.begin(), msg.end()).find(c.says), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    fs::remove(in);
    EXPECT_TRUE(fs::is_empty(dir_)) << "nothing written beside the output";
  }
  // The largest side is read.
  const GreyImage line = flat(kMaxPictureSide, 1, 0);
  write_grey_png(path("line.png"), line);
  EXPECT_EQ(load_grey_picture(path("line.png")).width, kMaxPictureSide);
}

TEST_F(Picture, ScreenshotPngRoundTripsTheLevels) {
  std::vector<uint8_t> levels(320 * 240);
  for (size_t i = 0; i < levels.size(); i++) levels[i] = uint8_t((i * 7 + i / 320) & 0xF);
  write_levels_png(path("shot.png"), 320, 240, levels);
  int w = 0, h = 0;
  EXPECT_EQ(read_levels_png(path("shot.png"), w, h), levels);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_THROW(read_levels_png(path("missing.png"), w, h), PngError);
  std::ofstream(path("bad.png")) << "\x89PNG\r\n\x1a\n garbage";
  EXPECT_THROW(read_levels_png(path("bad.png"), w, h), PngError);
}

}  // namespace
}  // namespace media
