// `--media DIR`: places the jukebox's pictures and songs in SDRAM before the
// run, at the addresses the firmware reads them from. DIR holds nine files:
//
//   splash.bmp      0x0C210000  start-up picture
//   marlow.bmp      0x0C220000  cover of song 2
//   daybreak.bmp    0x0C230000  cover of song 1
//   varo.bmp        0x0C240000  cover of song 3
//   summit.bmp      0x0C250000  cover of song 4
//   daybreak.raw    0x0C400000  song 1, "daybreak"
//   nightshade.raw  0x0C500000  song 2, "nightshade"
//   varo.raw        0x0C600000  song 3, "all my days"
//   summit.raw      0x0C700000  song 4, "climb the hill"
//
// Pictures are 320x240 4-bit bitmaps of exactly 38518 bytes (118-byte
// header); songs are exactly 640000 bytes of 16-bit stereo at 15625 Hz. The
// build writes a default set to build/media (s3cev40-media); s3cev40-image
// and s3cev40-song turn a user's own files into these formats. A missing
// file or one of the wrong size is refused before the run starts.
#include <filesystem>
#include <string>
#include <system_error>

#include "app/feature.hpp"
#include "tools/lib/picture.hpp"
#include "tools/lib/song.hpp"

namespace s3cev40::app {
namespace {

struct MediaFile {
  const char* name;
  std::uint32_t addr;
  bool picture;
};

constexpr MediaFile kCatalogue[] = {
    {"splash.bmp", 0x0C210000, true},      {"marlow.bmp", 0x0C220000, true},
    {"daybreak.bmp", 0x0C230000, true},    {"varo.bmp", 0x0C240000, true},
    {"summit.bmp", 0x0C250000, true},      {"daybreak.raw", 0x0C400000, false},
    {"nightshade.raw", 0x0C500000, false}, {"varo.raw", 0x0C600000, false},
    {"summit.raw", 0x0C700000, false},
};

std::size_t expected_size(const MediaFile& f) { return f.picture ? media::kBmpFileSize : media::kSongBytes; }

class Media : public Feature {
 public:
  // Before --load, so that a --load may overwrite part of the media.
  int order() const override { return -1; }

  void add_options(CLI::App& run) override {
    run.add_option("--media", dir_,
                   "place the jukebox's pictures and songs from DIR in SDRAM (splash.bmp, "
                   "daybreak.bmp, marlow.bmp, varo.bmp, summit.bmp, daybreak.raw, nightshade.raw, "
                   "varo.raw, summit.raw; the build's default set is build/media)");
  }

  void validate(RunSettings&) override {
    if (dir_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir_, ec)) throw CLI::ValidationError("--media", dir_ + " is not a directory");
    std::string problems;
    for (const MediaFile& f : kCatalogue) {
      const fs::path path = fs::path(dir_) / f.name;
      std::string problem;
      if (!fs::is_regular_file(path, ec)) {
        problem = std::string(f.name) + " is missing";
      } else if (const auto size = fs::file_size(path, ec); ec || size != expected_size(f)) {
        problem = std::string(f.name) + " is " + (ec ? "unreadable" : std::to_string(size) + " bytes") +
                  ", expected " + std::to_string(expected_size(f)) +
                  (f.picture ? " (a 320x240 16-grey bitmap; convert a picture with s3cev40-image)"
                             : " (a song of 16-bit stereo at 15625 Hz; convert audio with s3cev40-song)");
      }
      if (!problem.empty()) problems += (problems.empty() ? "" : "; ") + problem;
    }
    if (!problems.empty()) throw CLI::ValidationError("--media", "in " + dir_ + ": " + problems);
  }

  void setup(Board& b, RunSettings&) override {
    if (dir_.empty()) return;
    for (const MediaFile& f : kCatalogue)
      b.load_file((std::filesystem::path(dir_) / f.name).string(), f.addr, expected_size(f));
  }

 private:
  std::string dir_;
};

Media g_media;
Registration g_media_reg(g_media, "media");

}  // namespace
}  // namespace s3cev40::app
