// `--rtc`: where the board's battery-backed real-time clock stands at power-on.
// By default the host's local time in an interactive run, and a fixed date in
// any other run, so that scripted runs repeat byte for byte.
#include <string>

#include "app/feature.hpp"
#include "board/soc/rtc.hpp"

namespace s3cev40::app {
namespace {

class RtcStart : public Feature {
 public:
  int order() const override { return 20; }  // after the console decides interactivity
  void add_options(CLI::App& run) override {
    run.add_option("--rtc", text_,
                   "date and time of the real-time clock at power-on, \"YYYY-MM-DD HH:MM:SS\" "
                   "or \"now\" (default: the host's local time when interactive, else " +
                       kRtcDefaultStart.to_string() + ")");
  }
  void validate(RunSettings& s) override {
    from_state_ = s.from_state;
    if (from_state_ && !text_.empty())
      throw CLI::ValidationError(
          "--rtc", "sets the clock at power-on: a run from --load-state keeps its state's clock");
    if (text_.empty()) {
      start_ = s.interactive ? RtcDateTime::host_local() : kRtcDefaultStart;
    } else if (text_ == "now") {
      start_ = RtcDateTime::host_local();
    } else {
      std::string why;
      auto t = RtcDateTime::parse(text_, &why);
      if (!t) throw CLI::ValidationError("--rtc", why);
      start_ = *t;
    }
  }
  void setup(Board& b, RunSettings&) override {
    if (!from_state_) b.input(Input::rtc(start_));
  }

 private:
  std::string text_;
  RtcDateTime start_ = kRtcDefaultStart;
  bool from_state_ = false;
};

RtcStart g_rtc_start;
Registration g_rtc_start_reg(g_rtc_start, "rtc-start");

}  // namespace
}  // namespace s3cev40::app
