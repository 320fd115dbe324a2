// `s3cev40 run --audio FILE.wav`: every frame the codec's DAC plays, written
// as a 16-bit stereo WAV file at the DAC's frame rate of 15625 Hz.
//
// The file starts with the first frame played and keeps virtual time from
// there: each frame goes to the sample its time falls on, and while the DAC
// plays nothing (paused, powered off, between songs) the file holds silence,
// so a pause of one second in the board is one second in the file.
//
// The file is written beside the target and put in place when the run ends
// (see OutputFile); its header is brought up to date after every second of
// sound, so that the temporary of a run killed on the way plays up to there.
// A failed write ends the run with status 2.
//
// `--audio-in FILE`: the codec's line input (what its ADC records) plays
// FILE from the start of the run; any format libsndfile reads.
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "board/base/output_file.hpp"
#include "board/devices/uda1341ts.hpp"

namespace s3cev40::app {
namespace {

class AudioFile : public Feature {
 public:
  static constexpr int kRate = 15625;

  int order() const override { return 60; }
  void add_options(CLI::App& run) override {
    option_ = run.add_option("--audio", path_, "write the codec's output to FILE (a WAV file)");
    run.add_option("--audio-in", in_path_,
                   "the codec's input plays FILE (WAV, FLAC...) from the start, for recording")
        ->check(CLI::ExistingFile);
  }
  void validate(RunSettings&) override {
    if (option_->count() > 0) check_output("--audio", path_);
  }
  void setup(Board& b, RunSettings&) override {
    if (!in_path_.empty()) {
      try {
        b.codec().set_input_file(in_path_);
        b.input(Input::file(Input::kAudioIn, 0, file_hash(in_path_),
                            std::filesystem::path(in_path_).filename().string()));
      } catch (const std::exception& e) {
        throw CLI::ValidationError("--audio-in", e.what());
      }
    }
    if (path_.empty()) return;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    try {
      out_ = std::make_unique<OutputFile>(path_);
    } catch (const std::exception& e) {
      throw CLI::ValidationError("--audio", e.what());
    }
    file_ = sf_open_fd(out_->fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file_) throw CLI::ValidationError("--audio", "cannot write " + path_ + ": " + sf_strerror(nullptr));
    b.codec().add_output_listener([this](const AudioFrame& f) {
      if (file_) frame(f);
    });
  }
  void on_slice(Board& b) override {
    if (file_) flush();
  }
  bool wants_exit(Board&, int& code) override {
    if (!failed_) return false;
    code = kExitUsage;
    return true;
  }
  // The run is over: complete the file and put it in place.
  void ending(Board& b, int& code) override {
    if (!file_) return;
    b.codec().captured();  // brings the last frames in
    flush();
    if (sf_close(file_) != 0) fail(path_ + ": " + sf_strerror(nullptr));
    file_ = nullptr;
    if (!failed_ && !out_->commit()) fail(out_->error());
    if (failed_) code = kExitUsage;
  }
  // Also after a failed setup: a file not completed is given up.
  void finish(Board&) override {
    if (file_) sf_close(file_);
    file_ = nullptr;
    out_.reset();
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
    if (sf_writef_short(file_, pending_.data(), frames) != frames) fail(path_ + ": " + sf_strerror(file_));
    written_ += static_cast<std::uint64_t>(frames);
    pending_.clear();
    // The header says how much there is, a second of sound at a time.
    if (written_ - header_at_ >= kRate) {
      header_at_ = written_;
      sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      if (sf_error(file_) != SF_ERR_NO_ERROR) fail(path_ + ": " + sf_strerror(file_));
    }
  }
  // `what` is "PATH: why".
  void fail(const std::string& what) {
    if (failed_) return;
    failed_ = true;
    std::fflush(stdout);
    std::fprintf(stderr, "\ns3cev40: --audio: cannot write %s\n", what.c_str());
  }

  std::string path_, in_path_;
  CLI::Option* option_ = nullptr;
  std::unique_ptr<OutputFile> out_;
  SNDFILE* file_ = nullptr;
  bool started_ = false, failed_ = false;
  Time origin_ = 0;
  std::uint64_t written_ = 0, header_at_ = 0;
  std::vector<std::int16_t> pending_;
};

AudioFile g_audio_file;
Registration g_audio_file_reg(g_audio_file, "audio-file");

}  // namespace
}  // namespace s3cev40::app
