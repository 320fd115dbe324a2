// `s3cev40 song IN OUT [--bytes N]`: the song converter (as s3cev40-song).
#include <iostream>

#include "app/feature.hpp"
#include "tools/lib/song.hpp"

namespace s3cev40::app {
namespace {

// Parsing writes the arguments into the members that add() binds by reference, and run() reads
// them afterwards, so the object has to outlive the parse.
class SongCommand : public Command {
 public:
  CLI::App* add(CLI::App& cli) override {
    CLI::App* sub = cli.add_subcommand(
        "song", "convert an audio file into a jukebox song: raw 16-bit stereo at 15625 Hz");
    sub->add_option("in", in_, "an audio file libsndfile knows by its header (WAV, FLAC, Ogg, AIFF, AU...)")
        ->required();
    sub->add_option("out", out_, "the song file to write")->required();
    sub->add_option("--bytes", bytes_, "length of the song, cut or padded with silence")
        ->check(CLI::Range(std::size_t{4}, media::kSongMaxBytes))
        ->check([](const std::string& v) {
          // Range is checked first, so text that is no number is refused before stoull could throw
          // on it; 4098 leaves 2 and is refused, 4100 passes.
          return std::stoull(v) % media::kSongFrameBytes ? std::string("not a multiple of 4") : std::string();
        });
    return sub;
  }
  int run() override {
    try {
      const std::string fit = media::convert_song(in_, out_, bytes_);
      std::cout << "s3cev40 song: " << out_ << ": " << fit << '\n';
    } catch (const std::exception& e) {
      std::cerr << "s3cev40 song: " << e.what() << '\n';
      return kExitUsage;
    }
    return kExitDone;
  }

 private:
  std::string in_, out_;
  // Keeps this default when --bytes is not given.
  std::size_t bytes_ = media::kSongBytes;
};

// Defined before its registration, which takes a reference to it during static initialisation.
SongCommand g_song;
CommandRegistration g_song_reg(g_song);

}  // namespace
}  // namespace s3cev40::app
