// The song converter: known audio files in, raw 15625 Hz stereo songs out, of
// the requested length; a stereo sine keeps each channel's frequency; a
// file that cannot be read gives a clear error and leaves nothing.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/lib/song.hpp"

namespace s3cev40 {
namespace {

const double kPi = std::acos(-1.0);

// The shared prefix keeps these files apart in the common temp directory; tests that pick the same
// name overwrite each other's file.
std::string temp(const std::string& name) { return ::testing::TempDir() + "song_" + name; }

// Writes `frames` frames of `channels` channels at `rate`, sample(i, c) each.
template <class F>
void write_wav(const std::string& path, int rate, int channels, int frames, F sample,
               int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed ASSERT leaves only this helper, so the calling test still goes on to convert a file
  // that is not there.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> data;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) data.push_back(static_cast<float>(sample(i, c)));
  // Counted in frames, not samples: `data` holds frames * channels interleaved floats.
  ASSERT_EQ(sf_writef_float(f, data.data(), frames), frames);
  // Closing completes the file on disk, which must happen before the converter opens it.
  sf_close(f);
}

std::vector<std::int16_t> read_song(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes a sample, left and right alternating; an odd last byte would be dropped, so tests
  // check the size as well.
  std::vector<std::int16_t> s(bytes.size() / 2);
  // Low byte first, whatever the host's order. Each char goes through uint8_t because a negative
  // one would sign-extend and spoil the other half: F0 D8 gives 0xD8F0, which is -10000.
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  return s;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Frequency of channel `c` over frames [from, to): rising zero crossings per second.
double frequency(const std::vector<std::int16_t>& s, int c, std::size_t from, std::size_t to) {
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t k = from + 1; k < to; ++k) {
    // Only the step from below zero to zero or above counts, so a sample of exactly zero is not
    // counted twice.
    if (s[2 * (k - 1) + c] < 0 && s[2 * k + c] >= 0) {
      if (!crossings) first = k;
      last = k;
      ++crossings;
    }
  }
  // n crossings enclose n - 1 periods. Crossings at frames 10, 26 and 41 give 2 * 15625 / 31,
  // about 1008 Hz; a long window shrinks this whole-frame error. Fewer than two crossings enclose
  // no period, and the early 0 avoids dividing by zero.
  return crossings < 2 ? 0 : (crossings - 1) * 15625.0 / static_cast<double>(last - first);
}

TEST(Song, A15625HzStereoFileIsCopiedAndPaddedWithSilence) {
  const std::string in = temp("native.wav"), out = temp("native.raw");
  // The 1000 added for the second channel makes swapped channels show. Values run from -10000 to
  // 9999, and the division brings them into libsndfile's float range of -1 to 1.
  write_wav(in, 15625, 2, 1000, [](int i, int c) { return ((i * 37 + c * 1000) % 20000 - 10000) / 32768.0; });
  media::convert_song(in, out);
  const std::vector<std::int16_t> s = read_song(out);
  // The default length: 160000 frames of 4 bytes, 10.24 s at 15625 Hz.
  ASSERT_EQ(s.size() * 2, 640000u);
  for (int i = 0; i < 1000; ++i)
    for (int c = 0; c < 2; ++c) ASSERT_EQ(s[2 * i + c], (i * 37 + c * 1000) % 20000 - 10000) << "frame " << i;
  for (std::size_t k = 2000; k < s.size(); ++k) ASSERT_EQ(s[k], 0) << "sample " << k;
}

TEST(Song, OtherRatesAreResampledToTheSameDuration) {
  struct Case {
    int rate, channels;
    double seconds;
    std::size_t bytes;
    const char* fit;  // what the converter says of it
  };
  // The length in seconds is bytes / 4 / 15625, so 100000 bytes hold 1.6 s. The rows cover input
  // shorter than, longer than and exactly as long as the song.
  const Case cases[] = {
      {44100, 1, 1.0, 640000,
       "10.240 s of song from 1.000 s of audio: padded with 9.240 s of silence"},  // mono
      {48000, 2, 0.5, 640000, "10.240 s of song from 0.500 s of audio: padded with 9.740 s of silence"},
      {8000, 2, 1.0, 640000, "10.240 s of song from 1.000 s of audio: padded with 9.240 s of silence"},
      {22050, 2, 3.0, 100000, "1.600 s of song from 3.000 s of audio: the last 1.400 s cut"},
      {15625, 2, 1.6, 100000, "1.600 s of song from 1.600 s of audio: nothing cut or padded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const std::string in = temp("rate.wav"), out = temp("rate.raw");
    const int frames = static_cast<int>(c.rate * c.seconds);
    // The channel is ignored, so stereo inputs also carry equal channels and the left-equals-right
    // check below holds for every row.
    write_wav(in, c.rate, c.channels, frames,
              [&](int i, int) { return 0.5 * std::sin(2 * kPi * 440.0 * i / c.rate); });
    EXPECT_EQ(media::convert_song(in, out, c.bytes), c.fit);
    const std::vector<std::int16_t> s = read_song(out);
    ASSERT_EQ(s.size() * 2, c.bytes);
    // Where the sound ends: the last frame that is not silent.
    std::size_t last = 0;
    // The sine peaks near 16384, so a threshold of 100 passes over faint resampling residue and
    // still finds the end closely.
    for (std::size_t k = 0; k < s.size() / 2; ++k)
      if (std::abs(s[2 * k]) > 100) last = k;
    // The sound ends at whichever comes first, the input's end or the song's: 3 s would be 46875
    // frames, but 100000 bytes hold 25000. The 30 frames of tolerance are under 2 ms.
    const double expected = std::min(c.seconds * 15625, c.bytes / 4.0);
    EXPECT_NEAR(static_cast<double>(last), expected, 30.0);
    // Mono reaches both channels.
    for (std::size_t k = 0; k < 2000; ++k) ASSERT_EQ(s[2 * k], s[2 * k + 1]);
  }
}

TEST(Song, AStereoSineKeepsEachChannelsFrequency) {
  const std::string in = temp("sine.wav"), out = temp("sine.raw");
  // One second in float samples, with a different pitch in each channel so that mixing or swapping
  // them would show.
  write_wav(
      in, 48000, 2, 48000,
      [](int i, int c) { return 0.5 * std::sin(2 * kPi * (c ? 1500.0 : 1000.0) * i / 48000.0); },
      SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  media::convert_song(in, out);
  const std::vector<std::int16_t> s = read_song(out);
  // The second of sound becomes about 15625 frames; the window stays clear of both ends, where
  // resampling may distort the sine.
  EXPECT_NEAR(frequency(s, 0, 1000, 14000), 1000.0, 1.0);
  EXPECT_NEAR(frequency(s, 1, 1000, 14000), 1500.0, 1.0);
  std::int16_t peak = 0;
  // Sample indices here, not frames: 2000 to 28000 is the same window as above, over both
  // channels.
  for (std::size_t k = 2000; k < 28000; ++k) peak = std::max<std::int16_t>(peak, s[k]);
  EXPECT_NEAR(peak, 16384, 300) << "the level is kept";
}

TEST(Song, UnreadableInputOrBadLengthIsAClearErrorAndWritesNothing) {
  const std::string text = temp("not_audio.wav"), out = temp("never.raw");
  std::ofstream(text) << "this is not a sound file\n";
  // A file left by an earlier run would make the checks for absence fail.
  std::remove(out.c_str());
  for (const std::string& in : {text, temp("missing.wav")}) {
    SCOPED_TRACE(in);
    try {
      media::convert_song(in, out);
      // Reached only if nothing was thrown. It records the failure without throwing, so the checks
      // below still run.
      ADD_FAILURE() << "no error";
    } catch (const media::SongError& e) {
      EXPECT_NE(std::string(e.what()).find(in), std::string::npos) << e.what();
    }
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".tmp"));
  }
  const std::string good = temp("good.wav");
  write_wav(good, 15625, 2, 10, [](int, int) { return 0.1; });
  // No length at all, a length that is not a whole number of 4-byte frames, and one frame beyond
  // the limit.
  for (std::size_t bytes : {std::size_t{0}, std::size_t{6}, media::kSongMaxBytes + 4}) {
    EXPECT_THROW(media::convert_song(good, out, bytes), media::SongError);
    EXPECT_FALSE(exists(out));
  }

  // The command: a message naming the file and a failing status.
  const std::string tool = S3CEV40_BINARY_DIR "/s3cev40-song";
  const std::string err = temp("stderr.txt");
  struct Run {
    std::string args;
    bool ok;
  };
  // The run that succeeds comes last because the size check after the loop reads its output. The
  // others fail on the input, on a length that splits a frame, on an option without its value and
  // on a missing output path.
  for (const Run& r : {Run{text + " " + out, false}, Run{good + " " + out + " --bytes 10", false},
                       Run{good + " " + out + " --bytes", false}, Run{good, false},
                       Run{good + " " + out + " --bytes 400", true}}) {
    SCOPED_TRACE(r.args);
    std::remove(out.c_str());
    // The shell truncates the error file on each run, so the message read below belongs to this
    // run alone.
    const int status = std::system((tool + " " + r.args + " 2>" + err).c_str());
    // Death by a signal must not pass for an orderly refusal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) == 0, r.ok);
    EXPECT_EQ(exists(out), r.ok);
    std::ifstream e(err);
    const std::string message((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    EXPECT_EQ(message.empty(), r.ok) << message;
  }
  // 400 bytes are 200 samples of 16 bits.
  EXPECT_EQ(read_song(out).size(), 200u);
}

// A file is read for its header, never its name: garbage named as one of
// libsndfile's headerless formats is refused, a real AU file is read
// whatever it is called.
TEST(Song, OnlyFormatsKnownByTheirHeaderAreRead) {
  const std::string tool = S3CEV40_BINARY_DIR "/s3cev40-song";
  const std::string out = temp("header.raw"), err = temp("header.err");
  const std::string real = temp("real.au");
  write_wav(
      real, 15625, 2, 100, [](int i, int c) { return (i + c) / 1000.0; }, SF_FORMAT_AU | SF_FORMAT_PCM_16);
  struct Case {
    std::string name;
    bool audio;  // a real AU file, else garbage
    bool read;
  };
  // The same extensions appear with garbage and with real audio, so the outcome has to follow the
  // content.
  for (const Case& c : {Case{"garbage.au", false, false}, Case{"garbage.snd", false, false},
                        Case{"garbage.vox", false, false}, Case{"garbage.gsm", false, false},
                        Case{"garbage.raw", false, false}, Case{"sound.au", true, true},
                        Case{"sound.snd", true, true}, Case{"sound.gsm", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string in = temp(c.name);
    if (c.audio) {
      std::ifstream src(real, std::ios::binary);
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the copy before it is loaded.
      std::ofstream(in, std::ios::binary) << src.rdbuf();
    } else {
      std::ofstream(in) << "garbage with no header, some text to read as samples\n";
    }
    std::remove(out.c_str());
    if (c.read) {
      EXPECT_EQ(media::load_stereo_audio(in).frames(), 100u);
    } else {
      EXPECT_THROW(media::load_stereo_audio(in), media::SongError);
    }
    const int status = std::system((tool + " " + in + " " + out + " 2>" + err).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // The exact status is compared, so a failure of another kind does not count as a refusal.
    EXPECT_EQ(WEXITSTATUS(status), c.read ? 0 : 2);  // 2: bad input
    EXPECT_EQ(exists(out), c.read);
    std::ifstream e(err);
    const std::string message((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    if (!c.read) {
      EXPECT_NE(message.find("s3cev40-song: cannot read audio file " + in), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace s3cev40
