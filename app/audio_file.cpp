// `s3cev40 run --audio FILE.wav`: every frame the codec's DAC plays, written
// as a 16-bit stereo WAV file at the DAC's frame rate of 15625 Hz.
//
// The file starts with the first frame played and keeps virtual time from
// there: each frame goes to the sample its time falls on, and while the DAC
// plays nothing (paused, powered off, between songs) the file holds silence,
// so a pause of one second in the board is one second in the file.
//
// `--audio-in FILE`: the codec's line input (what its ADC records) plays
// FILE from the start of the run; any format libsndfile reads.
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "board/devices/uda1341ts.hpp"

namespace s3cev40::app {
namespace {

class AudioFile : public Feature {
 public:
  static constexpr int kRate = 15625;

  int order() const override { return 60; }
  void add_options(CLI::App& run) override {
    run.add_option("--audio", path_, "write the codec's output to FILE (a WAV file)");
    run.add_option("--audio-in", in_path_,
                   "the codec's input plays FILE (WAV, FLAC...) from the start, for recording")
        ->check(CLI::ExistingFile);
  }
  void setup(Board& b, RunSettings&) override {
    if (!in_path_.empty()) {
      try {
        b.codec().set_input_file(in_path_);
      } catch (const std::exception& e) {
        throw CLI::ValidationError("--audio-in", e.what());
      }
    }
    if (path_.empty()) return;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (!file_)
      throw CLI::ValidationError("--audio", "cannot write " + path_ + ": " + sf_strerror(nullptr));
    b.codec().add_output_listener([this](const AudioFrame& f) { frame(f); });
  }
  void on_slice(Board& b) override {
    if (file_) flush();
  }
  void finish(Board& b) override {
    if (!file_) return;
    b.codec().captured();  // brings the last frames in
    flush();
    sf_close(file_);
    file_ = nullptr;
  }

 private:
  void frame(const AudioFrame& f) {
    if (!started_) {
      origin_ = f.time;
      started_ = true;
    }
    // The sample this frame's time falls on (to the nearest).
    const auto index = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(f.time - origin_) * kRate + kSecond / 2) / kSecond);
    if (index < written_ + pending_.size() / 2) return;  // faster than the file's rate
    while (written_ + pending_.size() / 2 < index) {
      pending_.push_back(0);
      pending_.push_back(0);
    }
    pending_.push_back(f.left);
    pending_.push_back(f.right);
    if (pending_.size() >= 2 * 4096) flush();
  }
  void flush() {
    if (pending_.empty()) return;
    const auto frames = static_cast<sf_count_t>(pending_.size() / 2);
    if (sf_writef_short(file_, pending_.data(), frames) != frames && !failed_) {
      std::fprintf(stderr, "s3cev40: --audio %s: %s\n", path_.c_str(), sf_strerror(file_));
      failed_ = true;
    }
    written_ += static_cast<std::uint64_t>(frames);
    pending_.clear();
  }

  std::string path_, in_path_;
  SNDFILE* file_ = nullptr;
  bool started_ = false, failed_ = false;
  Time origin_ = 0;
  std::uint64_t written_ = 0;
  std::vector<std::int16_t> pending_;
};

AudioFile g_audio_file;
Registration g_audio_file_reg(g_audio_file);

}  // namespace
}  // namespace s3cev40::app
