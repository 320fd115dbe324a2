/*
 * Frames, the video line and port D's pin setting all meet in driven(): a frame is accepted only
 * while both inputs allow it, and losing either one blanks the picture. Listeners are called last,
 * so what they read from the panel is already the new state.
 */
#include "board/devices/lcd_panel.hpp"

#include <algorithm>

#include "board/base/state.hpp"

namespace s3cev40 {

LcdPanel::LcdPanel(Context& ctx) : ctx_(ctx), levels_(std::size_t(kWidth) * kHeight, 0) {}

const std::string& LcdPanel::name() const {
  static const std::string kName = "lcd panel";
  return kName;
}

void LcdPanel::serialize(StateArchive& a) {
  a(levels_, showing_, video_, pins_ok_, in_step_, frames_, frame_time_);
  a.require(levels_.size() == std::size_t(kWidth) * kHeight, "picture size");
  if (a.loading()) notify();
}

void LcdPanel::reset() {
  frames_ = 0;
  frame_time_ = 0;
  blank();
}

void LcdPanel::receive(const LcdFrame& f) {
  if (!driven()) return;
  // Blanking wipes the levels and clears `in_step_`, so the next frame is copied even if the
  // controller marks it unchanged.
  if (!f.changed && in_step_) {
    // The same picture as the frame before, which the glass already shows.
    frames_++;
    frame_time_ = f.time;
    return;
  }
  in_step_ = true;
  if (f.width != kWidth || f.height != kHeight) {
    ctx_.diag.warn_once("panel size", "lcd panel: the controller sends " + std::to_string(f.width) + "x" +
                                          std::to_string(f.height) + " frames to a 320x240 panel");
    std::fill(levels_.begin(), levels_.end(), 0);
    // A 640x200 frame gives w = 320 and h = 200: the right half is cut off and rows 200 to 239
    // stay white.
    const int w = std::min(f.width, kWidth), h = std::min(f.height, kHeight);
    for (int y = 0; y < h; y++)
      std::copy_n(f.levels.begin() + std::size_t(y) * f.width, w, levels_.begin() + std::size_t(y) * kWidth);
  } else {
    // A frame marked changed can still match the glass; it counts as a frame but does not wake the
    // listeners.
    if (showing_ && std::equal(f.levels.begin(), f.levels.end(), levels_.begin())) {
      frames_++;
      frame_time_ = f.time;
      return;
    }
    std::copy(f.levels.begin(), f.levels.end(), levels_.begin());
  }
  showing_ = true;
  frames_++;
  frame_time_ = f.time;
  notify();
}

void LcdPanel::set_video(bool on) {
  video_ = on;
  if (!driven()) blank();
}

void LcdPanel::set_pins(const PortPins& port_d) {
  // PD0-PD7 all in function 2 (binary 10 per pin).
  pins_ok_ = (port_d.con & 0xFFFF) == 0xAAAA;
  if (!driven()) blank();
}

void LcdPanel::blank() {
  in_step_ = false;
  // Already blank, so a second input going off notifies nobody.
  if (!showing_) return;
  showing_ = false;
  std::fill(levels_.begin(), levels_.end(), 0);
  notify();
}

void LcdPanel::notify() {
  for (auto& l : listeners_) l();
}

}  // namespace s3cev40
