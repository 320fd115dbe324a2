// The default media the build generates (build/media), and `run --media`,
// which places them where the jukebox reads them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tools/lib/picture.hpp"
#include "tools/lib/png.hpp"
#include "tools/lib/song.hpp"

namespace {

namespace fs = std::filesystem;

// Checks the generated media twice over: as files, by their header fields, sizes and signal
// levels, and in use, by starting the simulator on them. read_file, le32 and samples decode the
// bytes by hand for the first part. For the second, board_run builds a headless command line and
// run executes it and collects its output. Tests that need to write do so in a Scratch directory,
// so the build's own media stay as they are.
const fs::path kMedia = S3CEV40_BINARY_DIR "/media";
const char* const kPictures[] = {"splash.bmp", "daybreak.bmp", "marlow.bmp", "varo.bmp", "summit.bmp"};
const char* const kSongs[] = {"daybreak.raw", "nightshade.raw", "varo.raw", "summit.raw"};

// EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A file that
// cannot be opened therefore gives an empty vector, and the tests on the files' contents assert
// the size before they index it.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes 76 96 00 00 (hex) give 0x9676, or 38518. The top byte is made unsigned before its
// shift, since as an int a value of 0x80 or more would run into the sign bit. The caller makes
// sure that four bytes are there.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Low byte first, two bytes a sample, left and right in turn: 18 FC (hex) is 0xFC18, which as a
// signed 16-bit value is -1000.
std::vector<int16_t> samples(const std::vector<uint8_t>& raw) {
  std::vector<int16_t> s(raw.size() / 2);
  for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
  return s;
}

// Exit status and everything the command wrote (stdout and stderr).
struct Result {
  // -1 if the command could not be started or did not exit normally, for instance on a signal.
  int status;
  std::string output;
};

// Standard input is empty, so a command cannot wait for the terminal, and stderr joins stdout in
// one text. The pipe is read to its end before pclose, which waits for the process and returns its
// encoded status.
Result run(const std::string& command) {
  std::FILE* p = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Holds for paths without a single quote of their own.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// extra goes into the shell's command line as it is, so callers quote the paths in it themselves.
std::string board_run(const fs::path& media, const std::string& extra = "") {
  return quoted(S3CEV40_BINARY_DIR "/s3cev40") + " run " + quoted(S3CEV40_FIRMWARE_DIR "/proyecto.elf") +
         " --headless --no-sound --no-stdin" + " --speed fast --media " + quoted(media) + " " + extra;
}

// A scratch directory of this test process, removed at the end.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("s3cev40-media-test-" + std::to_string(getpid()));
  Scratch() { fs::create_directories(dir); }
  // Runs also when an ASSERT leaves the test early, as that is an ordinary return.
  ~Scratch() { fs::remove_all(dir); }
};

TEST(DefaultMedia, PicturesAre320x240SixteenGreyBitmaps) {
  std::vector<media::Indices> seen;
  for (const char* name : kPictures) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> f = read_file(kMedia / name);
    // 118 bytes of header and 320 * 240 / 2 = 38400 of pixels, two to a byte. Must hold before the
    // fields are read, as le32 checks no bounds.
    ASSERT_EQ(f.size(), 38518u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(le32(f, 2), 38518u);  // file size
    // 14 bytes of file header, 40 of info header and 16 palette entries of 4.
    EXPECT_EQ(le32(f, 10), 118u);   // pixels right after the 118-byte header
    EXPECT_EQ(le32(f, 14), 40u);    // info header
    EXPECT_EQ(le32(f, 18), 320u);
    EXPECT_EQ(le32(f, 22), 240u);           // positive: bottom-up
    // Two 16-bit fields read as one number: the planes in the low half, the bits per pixel in the
    // high half.
    EXPECT_EQ(le32(f, 26), 1u | 4u << 16);  // one plane, 4 bits a pixel
    EXPECT_EQ(le32(f, 30), 0u);             // uncompressed
    // Blue, green and red are equal and the fourth byte is 0: entry 10 is 0xAAAAAA.
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(le32(f, 54 + 4 * i), 0x111111u * i) << "palette entry " << i;

    const media::Indices px = media::decode_bmp4(f);
    bool used[16] = {};
    for (uint8_t v : px) used[v] = true;
    for (int level = 0; level < 16; level++) EXPECT_TRUE(used[level]) << "level " << level << " unused";
    for (const auto& other : seen) EXPECT_NE(px, other) << "same picture twice";
    seen.push_back(px);
  }
}

TEST(DefaultMedia, SongsAreDistinctLoudTunesEndingInAFade) {
  constexpr size_t kRate = media::kSongRate;
  std::vector<std::vector<int16_t>> songs;
  for (const char* name : kSongs) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> raw = read_file(kMedia / name);
    // 160000 frames of 4 bytes. The same length for each song lets the comparison below index two
    // of them with one counter.
    ASSERT_EQ(raw.size(), 640000u);
    const std::vector<int16_t> s = samples(raw);

    int peak = 0;
    // Widened to int first, so a sample of -32768 has a magnitude, 32768, and counts as clipped.
    for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 16000) << "too quiet";
    EXPECT_LT(peak, 32767) << "clipped";

    // Sound all the way through: no second before the fade is near silent.
    for (size_t sec = 0; sec < 8; sec++) {
      double sum = 0;
      // Both channels together: a second is 2 * kRate samples. The root of their mean square must
      // pass 1000, about 3% of full scale.
      for (size_t i = 2 * sec * kRate; i < 2 * (sec + 1) * kRate; i++) sum += double(s[i]) * s[i];
      EXPECT_GT(std::sqrt(sum / (2 * kRate)), 1000) << "second " << sec;
    }
    // The fade: the last 50 ms below 1% of full scale, the very end silent.
    for (size_t i = s.size() - 2 * kRate / 20; i < s.size(); i++)
      ASSERT_LT(std::abs(int(s[i])), 328) << "frame " << i / 2 << " of " << s.size() / 2;
    // The last two samples are the left and right of the final frame.
    EXPECT_LE(std::abs(int(s[s.size() - 1])) + std::abs(int(s[s.size() - 2])), 2);

    size_t stereo = 0;
    for (size_t i = 0; i < s.size(); i += 2) stereo += s[i] != s[i + 1];
    // A quarter of the samples is half of the frames: at least 80001 of 160000 must differ between
    // the channels.
    EXPECT_GT(stereo, s.size() / 4) << "left and right hardly differ";

    for (const auto& other : songs) {
      // Normalised correlation: 1 for the same tune at any volume, near 0 for unrelated ones. The
      // absolute value also catches a copy with its sign turned.
      double dot = 0, a = 0, b = 0;
      for (size_t i = 0; i < s.size(); i++) {
        dot += double(s[i]) * other[i];
        a += double(s[i]) * s[i];
        b += double(other[i]) * other[i];
      }
      EXPECT_LT(std::fabs(dot) / std::sqrt(a * b), 0.3) << "too like an earlier song";
    }
    songs.push_back(s);
  }
}

TEST(DefaultMedia, GeneratorRefusesBadArguments) {
  Scratch scratch;
  // A regular file used as a parent directory, so creating anything below it fails whatever the
  // user's permissions.
  const fs::path file = scratch.dir / "a-file";
  std::ofstream(file) << "x";
  const std::string tool = quoted(S3CEV40_BINARY_DIR "/s3cev40-media");
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"", 2, "usage: s3cev40-media DIR"},
      {quoted(file / "media"), 2, "cannot create directory"},
  };
  for (const auto& c : cases) {
    const Result r = run(tool + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
}

// The splash picture lands where the firmware shows it from: a second after
// power-on the screen is the picture (index v shown as level 15 - v).
TEST(MediaOption, PlacesTheSplashWhereTheJukeboxShowsIt) {
  Scratch scratch;
  const fs::path shot = scratch.dir / "splash.png";
  // The run goes on 100 ms past the screenshot, so the picture is taken before the end.
  const Result r = run(board_run(kMedia, "--screenshot 1s:" + quoted(shot) + " --for 1100ms"));
  ASSERT_EQ(r.status, 0) << r.output;
  int w = 0, h = 0;
  const std::vector<uint8_t> screen = media::read_levels_png(shot.string(), w, h);
  // Makes sure that the screen has a level for each pixel compared below.
  ASSERT_EQ(w * h, 320 * 240);
  const media::Indices splash = media::decode_bmp4(read_file(kMedia / "splash.bmp"));
  // Counted, so that a shifted picture gives one failure and not thousands.
  size_t wrong = 0;
  for (size_t i = 0; i < splash.size(); i++) wrong += screen[i] != 15 - splash[i];
  EXPECT_EQ(wrong, 0u);
}

TEST(MediaOption, RefusesAMissingFileOrAWrongSize) {
  Scratch scratch;
  const struct {
    const char* what;
    // Damages the copy of the media in the directory it is given.
    std::function<void(const fs::path&)> spoil;
    std::string says;
  } cases[] = {
      {"song missing", [](const fs::path& d) { fs::remove(d / "summit.raw"); }, "summit.raw is missing"},
      {"picture short", [](const fs::path& d) { fs::resize_file(d / "marlow.bmp", 100); },
       "marlow.bmp is 100 bytes, expected 38518"},
      {"song long", [](const fs::path& d) { fs::resize_file(d / "varo.raw", 640004); },
       "varo.raw is 640004 bytes, expected 640000"},
      {"picture is a directory",
       [](const fs::path& d) {
         fs::remove(d / "splash.bmp");
         fs::create_directory(d / "splash.bmp");
       },
       "splash.bmp is missing"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new numbered directory with a full copy for each case, so that one case's damage is the
    // only thing wrong in it.
    const fs::path dir = scratch.dir / std::to_string(n++);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(kMedia)) fs::copy_file(e.path(), dir / e.path().filename());
    c.spoil(dir);
    const Result r = run(board_run(dir, "--for 10ms"));
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("--media"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << "the run started: " << r.output;
  }
  // Not created by any case, so the directory itself is what fails here, not a file in it.
  const Result r = run(board_run(scratch.dir / "nowhere", "--for 10ms"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("is not a directory"), std::string::npos) << r.output;
}

}  // namespace
