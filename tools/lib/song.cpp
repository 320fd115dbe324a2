/*
 * Turns an audio file into raw 16-bit stereo song bytes of a requested length. convert_song reads
 * the header to work out how much input it needs, then passes the audio through loading,
 * resampling and encoding before anything is written. In between, the audio travels as interleaved
 * float samples with their rate. Failures are thrown as SongError, and song_fit words the report
 * that convert_song returns.
 */
#include "tools/lib/song.hpp"

#include "tools/lib/output_file.hpp"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace media {
namespace {

// An audio file open for reading: libsndfile's handle on our descriptor.
class AudioFile {
 public:
  // Takes over the descriptor even when file is null, so a failed sf_open_fd still gets it closed.
  AudioFile(int fd, SNDFILE* file) : fd_(fd), file_(file) {}
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;
  ~AudioFile() {
    // The handle goes first, because it works on the descriptor closed after it.
    if (file_) sf_close(file_);
    ::close(fd_);
  }
  SNDFILE* get() const { return file_; }

 private:
  int fd_;
  SNDFILE* file_;
};

// Opens an audio file whose format its header names. libsndfile is given
// the open descriptor, not the name, so a file it does not recognise is not
// taken for headerless audio because of its extension (.au, .snd, .vox,
// .gsm); headerless formats are refused outright.
std::unique_ptr<AudioFile> open_audio(const std::string& path, SF_INFO& info) {
  const std::string what = "cannot read audio file " + path + ": ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SongError(what + std::strerror(errno));
  struct stat st {};
  // Opening a directory read-only succeeds, so it is caught here to give a clear reason.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw SongError(what + std::strerror(EISDIR));
  }
  // libsndfile wants the format field zero when opening for reading, unless the audio is
  // headerless.
  info = SF_INFO{};
  // SF_FALSE leaves the descriptor to AudioFile; otherwise it would be closed twice.
  auto file = std::make_unique<AudioFile>(fd, sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
  if (!file->get()) throw SongError(what + sf_strerror(nullptr));
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
    throw SongError(what + "headerless audio is not read");
  return file;
}

}  // namespace

StereoAudio load_stereo_audio(const std::string& path, size_t max_frames) {
  SF_INFO info{};
  const std::unique_ptr<AudioFile> file = open_audio(path, info);
  if (info.channels < 1 || info.samplerate < 1)
    throw SongError("cannot read audio file " + path + ": no channels or no sample rate");

  StereoAudio out;
  out.rate = info.samplerate;
  const size_t channels = size_t(info.channels);
  std::vector<float> chunk(4096 * channels);
  for (;;) {
    size_t want = 4096;
    // The frames held never exceed max_frames, so the subtraction cannot wrap. A limit of 5000
    // reads 4096, then 904, then stops at want 0.
    if (max_frames) want = std::min(want, max_frames - out.frames());
    if (want == 0) break;
    sf_count_t got = sf_readf_float(file->get(), chunk.data(), sf_count_t(want));
    if (got < 0) throw SongError("cannot read audio file " + path + ": " + sf_strerror(file->get()));
    for (sf_count_t i = 0; i < got; i++) {
      const float* frame = &chunk[size_t(i) * channels];
      out.samples.push_back(frame[0]);
      out.samples.push_back(channels > 1 ? frame[1] : frame[0]);
    }
    if (size_t(got) < want) break;
  }
  // A short read ends the loop both at the end of the audio and on a decoding error; only this
  // check tells them apart.
  if (sf_error(file->get()) != SF_ERR_NO_ERROR)
    throw SongError("cannot read audio file " + path + ": " + sf_strerror(file->get()));
  return out;
}

StereoAudio resample(const StereoAudio& audio, int rate) {
  // The empty case also keeps a zero rate without samples out of the division below.
  if (audio.rate == rate || audio.frames() == 0) return {rate, audio.samples};

  const double ratio = double(rate) / audio.rate;
  StereoAudio out;
  out.rate = rate;
  // Room for the rounded-up length plus 16 spare frames: 1001 frames at ratio 0.5 get 501 + 16.
  // The surplus is trimmed after the conversion.
  out.samples.resize(2 * (size_t(std::ceil(audio.frames() * ratio)) + 16));

  SRC_DATA data{};
  data.data_in = audio.samples.data();
  data.input_frames = long(audio.frames());
  data.data_out = out.samples.data();
  data.output_frames = long(out.samples.size() / 2);
  data.end_of_input = 1;
  data.src_ratio = ratio;
  int err = src_simple(&data, SRC_SINC_BEST_QUALITY, 2);
  if (err) throw SongError(std::string("cannot convert the sample rate: ") + src_strerror(err));
  out.samples.resize(2 * size_t(data.output_frames_gen));
  return out;
}

std::vector<uint8_t> encode_song(const StereoAudio& audio, size_t bytes) {
  if (bytes % kSongFrameBytes)
    throw SongError("song length " + std::to_string(bytes) +
                    " is not a whole number of "
                    "frames (a multiple of 4 bytes)");
  // The zero fill is the padding: bytes past the last sample stay silent.
  std::vector<uint8_t> out(bytes, 0);
  const size_t n = std::min(audio.samples.size(), bytes / 2);
  for (size_t i = 0; i < n; i++) {
    // Full scale 1.0 becomes 32768 and is clipped to 32767, while -1.0 fits exactly. A sample of
    // 0.5 becomes 16384, stored as bytes 00 40.
    long v = std::lrint(double(audio.samples[i]) * 32768.0);
    auto s = uint16_t(int16_t(std::clamp(v, -32768L, 32767L)));
    out[2 * i] = uint8_t(s);
    out[2 * i + 1] = uint8_t(s >> 8);
  }
  return out;
}

std::string convert_song(const std::string& in_path, const std::string& out_path, size_t bytes) {
  if (bytes == 0 || bytes % kSongFrameBytes || bytes > kSongMaxBytes)
    throw SongError("song length " + std::to_string(bytes) +
                    " must be a positive multiple of 4 bytes (whole frames), at most " +
                    std::to_string(kSongMaxBytes));

  // Only the start of a long file is needed: the frames that make `bytes`
  // at the song rate, plus a margin so the resampler's filter sees real
  // signal up to the cut.
  SF_INFO info{};
  // Opened for its header alone and closed again at the end of this statement; load_stereo_audio
  // opens the file anew.
  open_audio(in_path, info);
  size_t max_frames = 0;
  if (info.samplerate > 0) {
    const size_t frames = bytes / kSongFrameBytes;  // whole frames only
    double need = double(frames) * info.samplerate / kSongRate;
    // For 640000 bytes from 44100 Hz audio, 160000 song frames need 451584 input frames, so 455680
    // are read. With no valid rate the limit stays 0, and load_stereo_audio throws.
    max_frames = size_t(std::ceil(need)) + 4096;
  }

  std::vector<uint8_t> song = encode_song(resample(load_stereo_audio(in_path, max_frames), kSongRate), bytes);

  if (std::string why = write_output_file(out_path, song); !why.empty()) throw SongError(why);
  // Uses the header's frame count, not the shortened read, so the report covers the whole input.
  return song_fit(info.samplerate > 0 ? double(info.frames) / info.samplerate : 0, bytes);
}

std::string song_fit(double seconds, size_t bytes) {
  const size_t frames = bytes / kSongFrameBytes;  // whole frames only
  const double song = double(frames) / kSongRate;
  char line[160];
  // Differences up to half a song frame, 32 microseconds, count as an exact fit, which absorbs
  // rounding between sample rates.
  const double half_frame = 0.5 / kSongRate;
  if (seconds > song + half_frame)
    std::snprintf(line, sizeof line, "%.3f s of song from %.3f s of audio: the last %.3f s cut", song,
                  seconds, seconds - song);
  else if (seconds < song - half_frame)
    std::snprintf(line, sizeof line, "%.3f s of song from %.3f s of audio: padded with %.3f s of silence",
                  song, seconds, song - seconds);
  else
    std::snprintf(line, sizeof line, "%.3f s of song from %.3f s of audio: nothing cut or padded", song,
                  seconds);
  return line;
}

}  // namespace media
