// The codec's output to the host's sound device, in real time (SDL audio).
#pragma once
#include <SDL.h>

#include <memory>
#include <string>

#include "app/sound_stream.hpp"
#include "board/board.hpp"

namespace s3cev40::app {

class SoundOut {
 public:
  static constexpr unsigned kRate = 15625;  // the DAC's frame rate at 64 MHz

  SoundOut() = default;
  ~SoundOut() { close(); }
  SoundOut(const SoundOut&) = delete;
  SoundOut& operator=(const SoundOut&) = delete;

  // Opens the default device and starts playing the stream (silence at
  // first). Empty on success, else why the device could not be had.
  std::string open(Board& b);
  bool is_open() const { return device_ != 0; }
  // After every slice: the frames of the slice go to the device.
  void advance(Board& b);
  // Stops the device; returns a line for the user when sound was lost, else "".
  std::string close();

 private:
  static void callback(void* self, Uint8* out, int bytes);

  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  std::unique_ptr<SoundStream> stream_;
};

}  // namespace s3cev40::app
