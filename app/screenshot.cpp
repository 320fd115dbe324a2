// `--screenshot TIME:FILE`: writes what the LCD panel shows at virtual time
// TIME (from power-on) to FILE as an 8-bit grey PNG (white 255 .. black 0).
// The picture is taken by an event at exactly that time, so it is the same
// on every run. A blank panel (video off) gives a white picture. The file
// is written beside FILE and put in place once complete; a failure ends the
// run with status 2.
#include <algorithm>
#include <iostream>
#include <memory>

#include "app/feature.hpp"
#include "board/devices/lcd_panel.hpp"
#include "tools/lib/png.hpp"

namespace s3cev40::app {
namespace {

class Screenshots : public Feature {
 public:
  void add_options(CLI::App& run) override {
    run.add_option("--screenshot", specs_,
                   "write the screen at virtual time TIME to FILE as PNG (TIME:FILE, e.g. 5s:menu.png; "
                   "repeatable)");
  }

  void validate(RunSettings&) override {
    for (const std::string& spec : specs_) {
      const TimedFile t = parse_timed_file("--screenshot", spec);
      shots_.push_back(std::make_unique<Shot>(t.at, t.file));
    }
  }

  void setup(Board& b, RunSettings&) override {
    for (auto& s : shots_) {
      Shot* shot = s.get();
      shot->event =
          std::make_unique<Event>("screenshot " + shot->path, [this, shot, &b](Time) { take(b, *shot); });
      b.scheduler().schedule(*shot->event, std::max(shot->at, b.now()));
    }
  }

  bool wants_exit(Board&, int& code) override {
    if (failed_) {
      code = 2;
      return true;
    }
    return false;
  }

  void finish(Board& b) override {
    for (auto& s : shots_) {
      if (s->event && s->event->pending()) b.scheduler().cancel(*s->event);
      if (!s->done)
        std::cerr << "s3cev40: the run ended at " << format_time(b.now()) << ", before the screenshot "
                  << s->path << " due at " << format_time(s->at) << ": not written\n";
    }
  }

 private:
  struct Shot {
    Shot(Time t, std::string p) : at(t), path(std::move(p)) {}
    Time at;
    std::string path;
    std::unique_ptr<Event> event;
    bool done = false;
  };

  void take(Board& b, Shot& shot) {
    const LcdPanel& panel = b.lcd_panel();
    try {
      media::write_levels_png(shot.path, LcdPanel::kWidth, LcdPanel::kHeight, panel.levels());
      shot.done = true;
    } catch (const std::exception& e) {
      std::cerr << "s3cev40: screenshot: " << e.what() << '\n';
      shot.done = true;  // reported; not reported again at the end
      failed_ = true;
    }
  }

  std::vector<std::string> specs_;
  std::vector<std::unique_ptr<Shot>> shots_;
  bool failed_ = false;
};

Screenshots g_screenshots;
Registration g_screenshots_reg(g_screenshots, "screenshots");

}  // namespace
}  // namespace s3cev40::app
