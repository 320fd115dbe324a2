// The board's 320x240 STN panel with 16 grey levels.
//
// In: the LCD controller's frames and its `video` line, and port D's pin
// configuration (the panel is wired to PD0-PD7, which carry VD0-VD3, VCLK,
// VLINE, VM and VFRAME only in their LCD function, PCOND field value 2).
// The panel shows the latest frame while the controller sends video and the
// pins carry it; otherwise it is blank. Blank reads as all white (level 0).
// Out: the picture as grey levels (0 white .. 15 black), for the front ends
// and the tests, and a notification on every change of the picture (a frame
// like the one before changes nothing).
// Caveat: a frame of another size than 320x240 shows its top-left part
// (reported once); the panel's response time and contrast are not modelled.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "board/base/device.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/lcdc.hpp"

namespace s3cev40 {

class LcdPanel : public Part {
 public:
  static constexpr int kWidth = 320, kHeight = 240;

  explicit LcdPanel(Context& ctx);
  LcdPanel(const LcdPanel&) = delete;
  LcdPanel& operator=(const LcdPanel&) = delete;

  // Inputs, wired by the board.
  void receive(const LcdFrame& frame);
  void set_video(bool on);
  void set_pins(const PortPins& port_d);
  const std::string& name() const override;
  // Blank again, no frame seen (the inputs' states are kept).
  void reset() override;
  // The picture, the inputs as last seen, the count of frames; a load tells
  // the listeners.
  void serialize(StateArchive& a) override;

  // kWidth x kHeight levels, row-major from the top-left.
  const std::vector<std::uint8_t>& levels() const { return levels_; }
  std::uint8_t level(int x, int y) const { return levels_[std::size_t(y) * kWidth + x]; }
  // True while a frame is on the glass.
  bool showing() const { return showing_; }
  // Frames shown since reset, and the virtual time the latest one ended.
  std::uint64_t frames() const { return frames_; }
  Time frame_time() const { return frame_time_; }

  // Called after every change of the picture (a different frame shown, or blanked).
  void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  bool driven() const { return video_ && pins_ok_; }
  void blank();
  void notify();

  Context& ctx_;
  std::vector<std::uint8_t> levels_;
  bool showing_ = false;
  bool video_ = false;
  bool pins_ok_ = false;
  // The glass shows the controller's latest frame (a frame marked unchanged needs no copy).
  bool in_step_ = false;
  std::uint64_t frames_ = 0;
  Time frame_time_ = 0;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace s3cev40
