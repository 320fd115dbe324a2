// Scripted touches of the touch panel for `s3cev40 run`: --touch X,Y@T[+H]
// puts the pen down at LCD pixel (X, Y) at virtual time T and lifts it after
// H (100 ms unless given).
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "board/devices/touch_panel.hpp"

namespace s3cev40::app {
namespace {

constexpr Time kDefaultHold = 100 * kMillisecond;

struct TouchAction {
  int x, y;
  Time at;
  Time hold;
};

// A whole decimal number from 0 to `below` - 1, or -1.
int coordinate(const std::string& s, int below) {
  if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int v = std::stoi(s);
  return v < below ? v : -1;
}

TouchAction parse_touch(const std::string& spec) {
  const auto at = spec.find('@');
  const auto comma = spec.find(',');
  if (at == std::string::npos || comma == std::string::npos || comma > at)
    throw CLI::ValidationError("--touch", "expected X,Y@TIME or X,Y@TIME+HOLD, got '" + spec + "'");
  TouchAction a{coordinate(spec.substr(0, comma), TouchPanel::kWidth),
                coordinate(spec.substr(comma + 1, at - comma - 1), TouchPanel::kHeight), 0, kDefaultHold};
  if (a.x < 0 || a.y < 0)
    throw CLI::ValidationError("--touch", "no point '" + spec.substr(0, at) + "' in '" + spec +
                                              "' (x from 0 to 319, y from 0 to 239: LCD pixels)");
  const TimeAndHold t = parse_time_and_hold("--touch", spec, at, kDefaultHold);
  a.at = t.at;
  a.hold = t.hold;
  return a;
}

class TouchFeature : public Feature {
 public:
  void add_options(CLI::App& run) override {
    run.add_option("--touch", specs_,
                   "touch the panel at LCD pixel X,Y at virtual time T, held for H (default 100ms): "
                   "X,Y@T[+H], e.g. 160,120@2s or 10,20@2s+300ms; repeatable");
  }
  void validate(RunSettings&) override {
    for (const std::string& s : specs_) actions_.push_back(parse_touch(s));
  }
  void setup(Board& b, RunSettings&) override {
    for (const TouchAction& a : actions_) b.input(Input::touch_schedule(a.x, a.y, a.at, a.hold));
  }

 private:
  std::vector<std::string> specs_;
  std::vector<TouchAction> actions_;
};

TouchFeature g_touch;
Registration g_touch_reg(g_touch, "touch");

}  // namespace
}  // namespace s3cev40::app
