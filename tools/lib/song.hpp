// Songs for the board's codec: raw interleaved stereo frames of two signed
// 16-bit little-endian samples (left first) at 15625 frames per second, the
// rate the firmware's IIS set-up gives at 64 MHz. The jukebox plays songs
// of 640000 bytes (10.24 s).
//
// This module turns any audio file whose header libsndfile recognises (WAV,
// FLAC, Ogg, AIFF, AU, ...; headerless audio is refused, whatever the file's
// name) into that format: mono is copied to both channels, more than two
// channels keep the first two, the rate is converted with libsamplerate
// (best-quality sinc; a file already at 15625 Hz is copied unchanged), and
// the result is cut, or padded with silence, to the requested length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace media {

constexpr int kSongRate = 15625;            // frames per second
constexpr size_t kSongFrameBytes = 4;       // two 16-bit samples
constexpr size_t kSongBytes = 640000;       // the jukebox's song length
constexpr size_t kSongMaxBytes = 0x800000;  // the board's whole SDRAM

struct SongError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Interleaved stereo float samples (left, right, ...) at `rate` Hz.
struct StereoAudio {
  int rate = 0;
  std::vector<float> samples;
  size_t frames() const { return samples.size() / 2; }
};

// Reads at most `max_frames` frames of an audio file as stereo (0: all).
// Throws SongError with the reason when the file cannot be read.
StereoAudio load_stereo_audio(const std::string& path, size_t max_frames = 0);

// Converts to `rate` Hz (unchanged when already there).
StereoAudio resample(const StereoAudio& audio, int rate);

// Raw song bytes: samples rounded and clipped to 16 bits, cut or padded with
// zero samples to `bytes`, which must be a whole number of frames.
std::vector<uint8_t> encode_song(const StereoAudio& audio, size_t bytes);

// The whole conversion, in -> out, `bytes` long (a positive multiple of 4,
// at most kSongMaxBytes).
// The output is written to a fresh temporary file beside it and renamed
// into place (write_output_file), so on any error the target is as it was
// and nothing else is left. Returns how the audio fits the song's length
// (song_fit).
std::string convert_song(const std::string& in_path, const std::string& out_path, size_t bytes = kSongBytes);

// "10.240 s of song from 12.500 s of audio: the last 2.260 s cut" (or
// "padded with ... of silence", or "nothing cut or padded").
std::string song_fit(double audio_seconds, size_t bytes);

}  // namespace media
