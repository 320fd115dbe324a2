// The DAC's frames go through a SoundStream to an SDL audio device opened at
// the DAC's own rate (SDL converts to the device's rate when it differs).
// The interface hands the codec its frames in batches (up to some 8 ms late
// at 15625 Hz), so the stream is laid out a fixed lag behind the board's time:
// by then every frame before it has arrived.
#include "app/gui_sound.hpp"

#include <algorithm>

#include "app/gui_quiet.hpp"
#include "board/devices/uda1341ts.hpp"

namespace s3cev40::app {

namespace {
constexpr Time kLag = 50 * kMillisecond;
constexpr std::size_t kPrefill = SoundOut::kRate / 10;  // 100 ms queued before playing
constexpr std::size_t kCapacity = SoundOut::kRate;      // 1 s at most
}  // namespace

std::string SoundOut::open(Board& b) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays the run loop's
  QuietStderr quiet;                              // the sound libraries' own complaints while SDL probes them
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return SDL_GetError();
  subsystem_ = true;
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(kRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = &SoundOut::callback;
  want.userdata = this;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    const std::string why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    return why;
  }
  stream_ =
      std::make_unique<SoundStream>(kRate, std::max<std::size_t>(kPrefill, 2u * have.samples), kCapacity);
  stream_->start(b.now());
  SoundStream* s = stream_.get();
  b.codec().add_output_listener([s](const AudioFrame& f) { s->dac_frame(f.time, {f.left, f.right}); });
  SDL_PauseAudioDevice(device_, 0);
  return {};
}

void SoundOut::advance(Board& b) {
  if (stream_ && b.now() > kLag) stream_->advance_to(b.now() - kLag);
}

std::string SoundOut::close() {
  std::string report;
  if (device_) {
    SDL_CloseAudioDevice(device_);  // the callback has returned for good
    device_ = 0;
    const std::uint64_t under = stream_->underruns(), dropped = stream_->dropped();
    if (under)
      report = "sound: " + std::to_string(under) + (under == 1 ? " underrun" : " underruns") +
               " (the board fell behind the wall clock)";
    if (dropped)
      report += (report.empty() ? "sound: " : "; ") + std::to_string(dropped) +
                " frames dropped (the board ran ahead of the sound device)";
  }
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_ = false;
  return report;
}

void SoundOut::callback(void* self, Uint8* out, int bytes) {
  auto* me = static_cast<SoundOut*>(self);
  static_assert(sizeof(SoundStream::Frame) == 4);
  me->stream_->pull(reinterpret_cast<SoundStream::Frame*>(out), static_cast<std::size_t>(bytes) / 4);
}

}  // namespace s3cev40::app
