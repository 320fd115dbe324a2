// The board's front panel in a window (SDL2): the LCD in its grey levels
// under its touch panel, the two LEDs, the seven-segment digit, a 4x4 keypad
// and the two push-buttons to click, plus the codec's sound on the host's
// sound device.
//
//   --window / --headless   a window, or none (default: a window when SDL finds
//                           a display; else one line says so and the run goes on)
//   --scale N               the LCD at N times its size (default 2)
//   --no-sound              no sound device (sound plays only in paced runs)
//   --window-screenshot TIME:FILE
//                           what the window shows of the board at virtual time
//                           TIME, read back from the renderer, as an RGB PNG
//
// Keypad: the mouse button held on a key holds it; keys 0-9 and A-F of the
// keyboard (and of the numeric pad) hold the key of that label. The keys are
// labelled in matrix order, row 0 = 0 1 2 3 ... row 3 = C D E F.
// Push-buttons: the mouse button held on one holds it, as do F1 (button 1,
// EINT6) and F2 (button 2, EINT7); each is drawn pressed while held.
// Touch panel: the mouse button pressed on the LCD puts the pen down there,
// dragged it moves the pen (kept on the screen's edge outside the LCD),
// released it lifts it.
//
// Seven-segment latch: a segment is lit while its bit is 0 (0xFF is dark, as
// the latch resets). The bits are wired a=7 b=6 c=5 dp=4 d=3 e=2 g=1 f=0, so
// the pattern the fatal-error path blinks, 0x70, lights a d e f g: an "E".
//
// A window makes the run interactive: virtual time is paced to the wall clock
// unless --speed fast is given. The window is redrawn at most 60 times a
// second of wall time, and only when what it shows changed. Closing it ends
// the run (status 0).
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/feature.hpp"
#include "app/gui_layout.hpp"
#include "app/gui_quiet.hpp"
#include "app/gui_sound.hpp"
#include "board/devices/buttons.hpp"
#include "board/devices/keypad.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/leds.hpp"
#include "board/devices/segments.hpp"
#include "board/devices/touch_panel.hpp"
#include "tools/lib/png.hpp"

namespace s3cev40::app {
namespace {

namespace L = gui_layout;
using WallClock = std::chrono::steady_clock;

// What the window shows of the board.
struct Shown {
  std::vector<std::uint8_t> levels;
  std::uint8_t leds = 0;
  std::uint8_t segments = 0xFF;
  std::uint16_t keys = 0;    // bit k: key k held
  std::uint8_t buttons = 0;  // bit i - 1: push-button i held
  bool operator==(const Shown&) const = default;

  static Shown of(Board& b) {
    Shown s;
    s.levels = b.lcd_panel().levels();
    s.leds = b.leds().lit.get();
    s.segments = b.segments().value.get();
    for (int k = 0; k < Keypad::kKeys; ++k)
      if (b.keypad().pressed(k)) s.keys |= std::uint16_t(1u << k);
    for (int i = 1; i <= Buttons::kButtons; ++i)
      if (b.buttons().pressed(i)) s.buttons |= std::uint8_t(1u << (i - 1));
    return s;
  }
};

// 5x7 glyphs of the key labels 0..F, one byte a row, bit 4 the leftmost dot.
constexpr std::uint8_t kGlyphs[16][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
};

struct Colour {
  std::uint8_t r, g, b;
};
constexpr Colour kBackground{0x2A, 0x30, 0x38}, kBezel{0x10, 0x10, 0x10};
constexpr Colour kLedOn{0xFF, 0x30, 0x20}, kLedOff{0x4A, 0x14, 0x10}, kLedRim{0x08, 0x08, 0x08};
constexpr Colour kDigitBack{0x14, 0x10, 0x10}, kSegOn{0xFF, 0x28, 0x18}, kSegOff{0x3A, 0x16, 0x14};
constexpr Colour kKeyFace{0xE0, 0xE0, 0xDC}, kKeyDown{0x90, 0x90, 0x8C}, kKeyEdge{0x60, 0x60, 0x60};
constexpr Colour kKeyLabel{0x10, 0x10, 0x10};

// A key of the host's keyboard: the keypad key of that label, or -1.
int key_of(SDL_Keycode k) {
  if (k >= SDLK_0 && k <= SDLK_9) return k - SDLK_0;
  if (k >= SDLK_a && k <= SDLK_f) return 10 + (k - SDLK_a);
  if (k == SDLK_KP_0) return 0;
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return 1 + (k - SDLK_KP_1);
  return -1;
}

// A key of the host's keyboard: the push-button it holds, or 0.
int button_of(SDL_Keycode k) { return k == SDLK_F1 ? 1 : k == SDLK_F2 ? 2 : 0; }

class Gui : public Feature {
 public:
  int order() const override { return 60; }

  void add_options(CLI::App& run) override {
    run_ = &run;
    auto* w = run.add_flag("--window", window_, "show the board in a window (an error without a display)");
    auto* h = run.add_flag("--headless", headless_, "no window: the console only");
    w->excludes(h);
    run.add_option("--scale", scale_, "the window shows the LCD at N times its size (default 2)")
        ->check(CLI::Range(1, 8));
    run.add_flag("--no-sound", no_sound_, "do not play the codec's output on the sound device");
    run.add_option("--window-screenshot", shot_specs_,
                   "write what the window shows at virtual time TIME to FILE as RGB PNG "
                   "(TIME:FILE; needs a display; repeatable)");
  }

  void validate(RunSettings& s) override {
    for (const std::string& spec : shot_specs_) {
      const TimedFile t = parse_timed_file("--window-screenshot", spec);  // the file checked too
      shots_.push_back(std::make_unique<Shot>(t.at, t.file));
    }
    if (headless_ && !shots_.empty())
      throw CLI::ValidationError("--window-screenshot", "needs the window, and --headless was given");
    if (headless_ || s.replay) return;  // a replay has no window
    const bool required = window_ || !shots_.empty();
    const std::string why = init_video();
    if (!why.empty()) {
      if (required) throw CLI::ValidationError("--window", "no display: " + why);
      std::cerr << "s3cev40: no display (" << why << "): running headless\n";
      return;
    }
    video_ = true;
    const CLI::Option* speed = run_->get_option_no_throw("--speed");
    const bool fast = speed && speed->count() > 0 && speed->as<std::string>() == "fast";
    if (!fast) s.realtime = true;
  }

  void setup(Board& b, RunSettings& s) override {
    if (video_) open_window(s);
    if (!no_sound_ && s.realtime) {
      const std::string why = sound_.open(b);
      if (!why.empty()) std::cerr << "s3cev40: no sound device (" << why << "): running without sound\n";
    }
    for (auto& shot : shots_) {
      Shot* p = shot.get();
      p->event = std::make_unique<Event>("window screenshot " + p->path, [this, p, &b](Time) {
        p->shown = Shown::of(b);
        p->taken = true;
      });
      b.scheduler().schedule(*p->event, std::max(p->at, b.now()));
    }
  }

  void on_slice(Board& b) override {
    if (sound_.is_open()) sound_.advance(b);
    if (!renderer_) return;
    for (auto& shot : shots_)
      if (shot->taken && !shot->done) capture(*shot);
    const auto now = WallClock::now();
    if (now - last_events_ >= std::chrono::milliseconds(4)) {
      last_events_ = now;
      handle_events(b);
    }
    if (now - last_frame_ >= std::chrono::microseconds(16600)) {
      Shown s = Shown::of(b);
      if (redraw_ || s != shown_) {
        shown_ = std::move(s);
        draw(shown_);
        SDL_RenderPresent(renderer_);
        redraw_ = false;
        last_frame_ = now;
      }
    }
  }

  bool wants_exit(Board&, int& code) override {
    if (failed_) {
      code = kExitUsage;
      return true;
    }
    if (closed_) {
      code = kExitDone;
      end_reason() = "the window was closed";
      return true;
    }
    return false;
  }

  // A window shows the board.
  bool shown() const { return renderer_ != nullptr; }

  void finish(Board& b) override {
    const std::string lost = sound_.close();
    if (!lost.empty()) std::cerr << "s3cev40: " << lost << '\n';
    for (auto& shot : shots_) {
      if (shot->event && shot->event->pending()) b.scheduler().cancel(*shot->event);
      if (!shot->done)
        std::cerr << "s3cev40: the run ended at " << format_time(b.now()) << ", before the window screenshot "
                  << shot->path << " due at " << format_time(shot->at) << ": not written\n";
    }
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_handle_) SDL_DestroyWindow(window_handle_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_handle_ = nullptr;
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
  }

 private:
  struct Shot {
    Shot(Time t, std::string p) : at(t), path(std::move(p)) {}
    Time at;
    std::string path;
    std::unique_ptr<Event> event;
    Shown shown;
    bool taken = false;  // the board's state at `at` is in `shown`
    bool done = false;
  };

  // SDL's video on a display; the reason when there is none. SDL falls back
  // to drivers that show nothing (offscreen, dummy): they count as no display
  // unless SDL_VIDEODRIVER asks for them.
  static std::string init_video() {
    const char* forced = std::getenv("SDL_VIDEODRIVER");
    if (!forced && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays the run loop's
    int status;
    {
      QuietStderr quiet;  // the display libraries' own complaints
      status = SDL_InitSubSystem(SDL_INIT_VIDEO);
    }
    if (status != 0) return SDL_GetError();
    const std::string driver = SDL_GetCurrentVideoDriver();
    if (!forced && (driver == "offscreen" || driver == "dummy")) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return "no display server answers";
    }
    return {};
  }

  void open_window(const RunSettings& s) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    const std::string title = "s3cev40: " + s.image.substr(s.image.find_last_of('/') + 1);
    window_handle_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      L::kWidth * scale_, L::kHeight * scale_, SDL_WINDOW_SHOWN);
    if (window_handle_) {
      renderer_ = SDL_CreateRenderer(window_handle_, -1, SDL_RENDERER_ACCELERATED);
      if (!renderer_) renderer_ = SDL_CreateRenderer(window_handle_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_)
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   LcdPanel::kWidth, LcdPanel::kHeight);
    if (!texture_) {
      const std::string why = SDL_GetError();
      if (window_ || !shots_.empty()) throw std::runtime_error("cannot open the window: " + why);
      std::cerr << "s3cev40: cannot open the window (" << why << "): running headless\n";
      if (renderer_) SDL_DestroyRenderer(renderer_);
      if (window_handle_) SDL_DestroyWindow(window_handle_);
      renderer_ = nullptr;
      window_handle_ = nullptr;
    }
  }

  void handle_events(Board& b) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT: closed_ = true; break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            closed_ = true;
          else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            release_all(b);
          else
            redraw_ = true;  // exposed, shown, moved...
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT && mouse_key_ < 0 && !mouse_button_ && !touching_) {
            const int x = e.button.x / scale_, y = e.button.y / scale_;
            mouse_key_ = L::key_at(x, y);
            mouse_button_ = L::button_at(x, y);
            if (mouse_key_ >= 0) hold(b, mouse_key_, kMouse, true);
            if (mouse_button_) hold_button(b, mouse_button_, kMouse, true);
            if (L::kLcd.contains(x, y)) {
              touching_ = true;
              b.input(Input::touch(x - L::kLcd.x, y - L::kLcd.y));
            }
          }
          break;
        case SDL_MOUSEMOTION:
          if (touching_) {
            const auto [x, y] = on_lcd(e.motion.x, e.motion.y);
            if (x != b.touch_panel().x() || y != b.touch_panel().y()) b.input(Input::touch_move(x, y));
          }
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.button != SDL_BUTTON_LEFT) break;
          if (mouse_key_ >= 0) {
            hold(b, mouse_key_, kMouse, false);
            mouse_key_ = -1;
          }
          if (mouse_button_) {
            hold_button(b, mouse_button_, kMouse, false);
            mouse_button_ = 0;
          }
          if (touching_) {
            touching_ = false;
            b.input(Input::touch_release());
          }
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          if (e.key.repeat) break;
          if (const int button = button_of(e.key.keysym.sym)) {
            hold_button(b, button, kKeyboard, e.type == SDL_KEYDOWN);
            break;
          }
          const int k = key_of(e.key.keysym.sym);
          if (k < 0) break;
          const unsigned source =
              e.key.keysym.sym >= SDLK_KP_1 && e.key.keysym.sym <= SDLK_KP_0 ? kNumpad : kKeyboard;
          hold(b, k, source, e.type == SDL_KEYDOWN);
          break;
        }
        default: break;
      }
    }
  }

  // A key is held while any of the mouse, the keyboard or the numeric pad holds it.
  static constexpr unsigned kMouse = 1, kKeyboard = 2, kNumpad = 4;
  void hold(Board& b, int k, unsigned source, bool down) {
    const unsigned before = holders_[k];
    holders_[k] = down ? before | source : before & ~source;
    if (!before && holders_[k])
      b.input(Input::key(k, true));
    else if (before && !holders_[k])
      b.input(Input::key(k, false));
  }
  void hold_button(Board& b, int i, unsigned source, bool down) {
    unsigned& holders = button_holders_[i - 1];
    const unsigned before = holders;
    holders = down ? before | source : before & ~source;
    if (!before && holders)
      b.input(Input::button(i, true));
    else if (before && !holders)
      b.input(Input::button(i, false));
  }
  // A point of the window as a pixel of the LCD, kept on the screen.
  std::pair<int, int> on_lcd(int wx, int wy) const {
    const int x = std::clamp(wx / scale_ - L::kLcd.x, 0, TouchPanel::kWidth - 1);
    const int y = std::clamp(wy / scale_ - L::kLcd.y, 0, TouchPanel::kHeight - 1);
    return {x, y};
  }
  void release_all(Board& b) {
    for (int k = 0; k < Keypad::kKeys; ++k)
      if (holders_[k]) {
        holders_[k] = 0;
        b.input(Input::key(k, false));
      }
    for (int i = 1; i <= Buttons::kButtons; ++i)
      if (button_holders_[i - 1]) {
        button_holders_[i - 1] = 0;
        b.input(Input::button(i, false));
      }
    if (touching_) b.input(Input::touch_release());
    touching_ = false;
    mouse_key_ = -1;
    mouse_button_ = 0;
  }

  SDL_Rect px(const L::Box& r) const { return {r.x * scale_, r.y * scale_, r.w * scale_, r.h * scale_}; }
  void fill(const L::Box& r, Colour c) {
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, 0xFF);
    const SDL_Rect p = px(r);
    SDL_RenderFillRect(renderer_, &p);
  }

  void draw(const Shown& s) {
    fill({0, 0, L::kWidth, L::kHeight}, kBackground);
    fill(L::kBezelBox, kBezel);
    draw_lcd(s.levels);
    for (int i = 0; i < 2; ++i) {
      const L::Box r = L::led(i);
      fill({r.x - 1, r.y - 1, r.w + 2, r.h + 2}, kLedRim);
      fill(r, s.leds & (1u << i) ? kLedOn : kLedOff);
    }
    fill(L::kDigitBox, kDigitBack);
    for (const L::Segment& seg : L::kSegments)
      fill(L::segment_box(seg), s.segments & (1u << seg.bit) ? kSegOff : kSegOn);
    for (int k = 0; k < Keypad::kKeys; ++k) draw_key(k, s.keys & (1u << k));
    for (int i = 1; i <= Buttons::kButtons; ++i) draw_button(i, s.buttons & (1u << (i - 1)));
  }

  void draw_lcd(const std::vector<std::uint8_t>& levels) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      std::uint32_t palette[16];
      for (int i = 0; i < 16; ++i) {
        const std::uint32_t g = L::grey(static_cast<std::uint8_t>(i));
        palette[i] = 0xFF000000u | g << 16 | g << 8 | g;
      }
      for (int y = 0; y < LcdPanel::kHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
        const std::uint8_t* src = levels.data() + std::size_t(y) * LcdPanel::kWidth;
        for (int x = 0; x < LcdPanel::kWidth; ++x) row[x] = palette[src[x] & 0xF];
      }
      SDL_UnlockTexture(texture_);
    }
    const SDL_Rect dst = px(L::kLcd);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  }

  void draw_key(int k, bool down) { draw_cap(L::key(k), kGlyphs[k], down); }
  void draw_button(int i, bool down) { draw_cap(L::button(i), kGlyphs[i], down); }

  // A key's or button's cap: its edge, its face (darker while held) and its label.
  void draw_cap(const L::Box& r, const std::uint8_t (&glyph)[7], bool down) {
    fill(r, kKeyEdge);
    fill({r.x + 1, r.y + 1, r.w - 2, r.h - 2}, down ? kKeyDown : kKeyFace);
    // The label: 5x7 dots of 2x2 units, centred.
    constexpr int kDot = 2;
    const int gx = r.x + (r.w - 5 * kDot) / 2, gy = r.y + (r.h - 7 * kDot) / 2;
    SDL_SetRenderDrawColor(renderer_, kKeyLabel.r, kKeyLabel.g, kKeyLabel.b, 0xFF);
    SDL_Rect dots[35];
    int n = 0;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (glyph[row] & (0x10 >> col)) dots[n++] = px({gx + col * kDot, gy + row * kDot, kDot, kDot});
    SDL_RenderFillRects(renderer_, dots, n);
  }

  // Draws the board as it was at the shot's time and reads the picture back.
  void capture(Shot& shot) {
    shot.done = true;
    draw(shot.shown);
    const int w = L::kWidth * scale_, h = L::kHeight * scale_;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    try {
      if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) != 0)
        throw std::runtime_error(std::string("cannot read the window back: ") + SDL_GetError());
      media::write_png(shot.path, w, h, 3, rgb.data());
    } catch (const std::exception& e) {
      std::cerr << "s3cev40: window screenshot: " << e.what() << '\n';
      failed_ = true;
    }
    redraw_ = true;  // the live picture again at the next frame
  }

  CLI::App* run_ = nullptr;
  bool window_ = false, headless_ = false, no_sound_ = false;
  int scale_ = 2;
  std::vector<std::string> shot_specs_;
  std::vector<std::unique_ptr<Shot>> shots_;

  bool video_ = false;
  SDL_Window* window_handle_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Shown shown_;
  bool redraw_ = true;
  bool closed_ = false, failed_ = false;
  WallClock::time_point last_events_{}, last_frame_{};
  std::array<unsigned, Keypad::kKeys> holders_{};
  std::array<unsigned, Buttons::kButtons> button_holders_{};
  int mouse_key_ = -1;
  int mouse_button_ = 0;   // the push-button the mouse holds, or 0
  bool touching_ = false;  // the mouse holds the pen down on the LCD

  SoundOut sound_;
};

Gui g_gui;
Registration g_gui_reg(g_gui, "window");

}  // namespace

bool window_shown() { return g_gui.shown(); }
}  // namespace s3cev40::app
