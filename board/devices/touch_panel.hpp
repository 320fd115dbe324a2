// The S3CEV40's touch panel: a 4-wire resistive panel over the 320x240 LCD.
//
// Two resistive plates, X (its electrodes at the left and right edges) and
// Y (top and bottom), meet where the pen presses. Four port E pins switch
// the plates through transistors, and two ADC channels read them:
// - X measurement: the X plate driven from AGND (left) to AVDD (right), the
//   Y plate picks up the voltage at the pen and carries it to the X channel;
// - Y measurement: the Y plate driven from AGND (top) to AVDD (bottom), read
//   on the X plate by the Y channel;
// - pen-down detection: the Y plate grounded and the X plate pulled up to
//   the pen-down pin (an EINT pin), which the pen pulls low while it touches.
// Any other pattern of the four pins, or a pin not an output, leaves the
// plates floating. A channel whose plate measures nothing (the other mode,
// the pen up) reads 0 (the input's filter to ground).
// The wiring is this model's reading of the board (the pins, their levels,
// the channels and the pen-down line): every part of it is in kWiring
// below, so that it can be corrected in one place. The plates' settling
// after a switch and the contact resistance are not modelled: a plate has
// its voltage as soon as the pins switch it.
// Calibration: a touch at pixel (x, y) gives the codes x_code(x) = 64 +
// 896 * x / 320 and y_code(y) = 96 + 832 * y / 240 (rounded down; the
// panel's active area a little inside the ADC's range, as on a real panel):
// (0, 0) gives 64 and 96, the centre (160, 120) 512 and 512, (319, 239) 957
// and 924. The plate's voltage is put in the middle of its code's interval.
// From outside: press/move/release now, hold for a duration, or scheduled
// at a virtual time (events in the board's queue); every touch from the
// window, scripts and the command line goes through these.
#pragma once
#include <array>
#include <cstdint>
#include <map>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/soc/gpio.hpp"

namespace s3cev40 {

class TouchPanel : public Part {
 public:
  static constexpr int kWidth = 320, kHeight = 240;
  enum class Drive : std::uint8_t { kFloating, kMeasureX, kMeasureY, kDetect };

  // How the board wires the panel: the one place to correct it.
  struct Wiring {
    Port port;        // the port whose pins switch the plates
    int first_pin;    // pins first_pin .. first_pin + 3, in the patterns below
    struct Pattern {  // levels of the four pins (bit 0 = first_pin) and what they do
      std::uint8_t levels;
      Drive drive;
    };
    std::array<Pattern, 3> patterns;
    int x_channel, y_channel;  // ADC inputs that read the X and the Y position
    Port pen_port;             // the pen-down line: an EINT pin
    int pen_pin;
    struct Axis {  // code = at_zero + span * pixel / pixels
      int at_zero, span, pixels;
    };
    Axis x, y;
  };
  static constexpr Wiring kWiring{
      .port = PE,
      .first_pin = 4,
      // PE7..PE4 (PDATE bits 7:4): 0110 X, 1001 Y, 1011 pen-down detection.
      .patterns = {{{0x6, Drive::kMeasureX}, {0x9, Drive::kMeasureY}, {0xB, Drive::kDetect}}},
      .x_channel = 1,
      .y_channel = 0,
      .pen_port = PG,
      .pen_pin = 2,  // EINT2
      .x = {64, 896, kWidth},
      .y = {96, 832, kHeight},
  };
  static constexpr std::uint16_t x_code(int x) {
    return static_cast<std::uint16_t>(kWiring.x.at_zero + kWiring.x.span * x / kWiring.x.pixels);
  }
  static constexpr std::uint16_t y_code(int y) {
    return static_cast<std::uint16_t>(kWiring.y.at_zero + kWiring.y.span * y / kWiring.y.pixels);
  }

  // `pins`: the port of kWiring.port; `x_in`, `y_in`: the ADC inputs of the
  // X and Y channels; `pen`: the pen-down pin's input line.
  TouchPanel(Context& ctx, Signal<PortPins>& pins, Signal<std::uint16_t>& x_in, Signal<std::uint16_t>& y_in,
             Wire& pen);
  TouchPanel(const TouchPanel&) = delete;
  TouchPanel& operator=(const TouchPanel&) = delete;
  const std::string& name() const override;
  // The pen up and every scheduled action forgotten.
  void reset() override;
  // The pen (down or not, where) and the actions scheduled.
  void serialize(StateArchive& a) override;

  // ---- from outside (x 0..319, y 0..239 in LCD pixels; std::out_of_range otherwise)
  // The pen down at (x, y); down already, it moves there.
  void press(int x, int y);
  // The pen to (x, y), down or not.
  void move(int x, int y);
  void release();
  // Press now, release after `duration`.
  void hold(int x, int y, Time duration);
  // Press at virtual time `at` (at least now), release `duration` later.
  void schedule(int x, int y, Time at, Time duration);
  void schedule_press(int x, int y, Time at);
  void schedule_move(int x, int y, Time at);
  void schedule_release(Time at);

  // ---- observation
  bool touched() const { return touched_; }
  int x() const { return x_; }
  int y() const { return y_; }
  // What the port's pins do to the plates now.
  Drive drive() const;

 private:
  enum Kind : std::int32_t { kPress, kMove, kRelease };
  static void check(int x, int y);
  Scheduler& sched() { return ctx_.sched; }
  Time now() const { return ctx_.sched.now(); }
  void apply(Kind kind, int x, int y);
  void add(Time at, Kind kind, int x, int y);
  void run_script();
  // The plates' voltages and the pen-down line, after any change.
  void update();

  Context& ctx_;
  Signal<PortPins>& pins_;
  Signal<std::uint16_t>& x_in_;
  Signal<std::uint16_t>& y_in_;
  Wire& pen_;
  bool touched_ = false;
  int x_ = 0, y_ = 0;
  // Scheduled actions: time -> (kind, x, y), ties in scheduling order.
  std::multimap<Time, std::array<std::int32_t, 3>> script_;
  Event script_event_;
};

}  // namespace s3cev40
