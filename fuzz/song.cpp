// The song converter's reader (libsndfile behind it), then resampling and encoding.
#include "tools/lib/song.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TempFile file(data, size, ".wav");
  try {
    // A few thousand frames are enough to reach every reader path quickly.
    const media::StereoAudio audio = media::load_stereo_audio(file.path(), 4096);
    if (audio.samples.size() % 2 != 0) std::abort();
    // Resampled only when the result stays small: a 1 Hz header would make
    // 4096 frames into an hour of song.
    if (audio.rate > 0 && audio.frames() * media::kSongRate / audio.rate <= 65536) {
      const media::StereoAudio song = media::resample(audio, media::kSongRate);
      if (media::encode_song(song, 4096).size() != 4096) std::abort();
    }
  } catch (const media::SongError&) {}
  return 0;
}
