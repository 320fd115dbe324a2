// The front end of `s3cev40 run`: the window (under a private Xvfb server),
// its fallbacks when there is no display or no sound device, and the stream
// that carries the codec's output to the sound device.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_layout.hpp"
#include "app/sound_stream.hpp"
#include "board/board.hpp"

// Last: its macros (None, Bool, Status...) would clash with the board's names.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace L = s3cev40::app::gui_layout;
using s3cev40::kMillisecond;
using s3cev40::kSecond;
using s3cev40::Time;
using s3cev40::app::SoundStream;
using Clock = std::chrono::steady_clock;

constexpr int kScale = 2;  // the default
constexpr int kWinW = L::kWidth * kScale, kWinH = L::kHeight * kScale;
// The date dialogue's six answers: 1/2/13 10:30:00.
const char* const kAnswers = "1\\n2\\n13\\n10\\n30\\n0\\n";

// ---------------------------------------------------------------- helpers

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("s3cev40-gui-test-" + std::to_string(getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment of this process with `set` added or replaced and the
// variables named in `unset` removed.
std::vector<std::string> environment(const std::vector<std::string>& set,
                                     const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var(*e);
    const std::string name = var.substr(0, var.find('='));
    bool drop = false;
    for (const auto& u : unset) drop |= name == u;
    for (const auto& s : set) drop |= name == s.substr(0, s.find('='));
    if (!drop) env.push_back(var);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// `s3cev40 run` of the firmware (or of `image`) as a child process, its output in files.
class Child {
 public:
  Child(const fs::path& dir, std::vector<std::string> args, const std::vector<std::string>& env,
        const std::string& image = S3CEV40_FIRMWARE_DIR "/proyecto.elf")
      : out_(dir / ("out" + std::to_string(++count_))), err_(dir / ("err" + std::to_string(count_))) {
    args.insert(args.begin(), {S3CEV40_BINARY_DIR "/s3cev40", "run", image});
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    env_ = env;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && !status_; }
  // The exit status, waiting at most `timeout` of wall time (killed after it: -1).
  int wait(std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto end = Clock::now() + timeout;
    while (running()) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      else if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
      } else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_.value_or(-1);
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  static inline int count_ = 0;
  fs::path out_, err_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
  int grey() const { return (r + g + b) / 3; }
};

struct Picture {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  Rgb at(int x, int y) const { return px[std::size_t(y) * w + x]; }
};

std::optional<Picture> read_png(const fs::path& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
  img.format = PNG_FORMAT_RGB;
  Picture p;
  p.w = int(img.width);
  p.h = int(img.height);
  p.px.resize(std::size_t(p.w) * p.h);
  if (!png_image_finish_read(&img, nullptr, p.px.data(), 0, nullptr)) return std::nullopt;
  return p;
}

// Pixel (x, y) in layout units of `box`, at the window's scale.
Rgb unit_px(const Picture& p, const L::Box& box, int dx, int dy) {
  return p.at((box.x + dx) * kScale, (box.y + dy) * kScale);
}

// The dark dots of a key's label, as a string of 0s and 1s over its face.
std::string label_of(const Picture& p, int k) {
  const L::Box b = L::key(k);
  std::string dots;
  for (int y = 2; y < b.h - 2; ++y)
    for (int x = 2; x < b.w - 2; ++x) dots += unit_px(p, b, x, y).grey() < 64 ? '1' : '0';
  return dots;
}
int face_grey(const Picture& p, int k) { return unit_px(p, L::key(k), 2, 2).grey(); }
int button_grey(const Picture& p, int i) { return unit_px(p, L::button(i), 2, 2).grey(); }

// ---------------------------------------------------------------- X server

// libX11 and libXtst, loaded at run time: the tests link neither.
struct Xlib {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  template <class F>
  F* fn(void* lib, const char* name) {
    return lib ? reinterpret_cast<F*>(dlsym(lib, name)) : nullptr;
  }
  decltype(&XOpenDisplay) open = fn<decltype(XOpenDisplay)>(x11, "XOpenDisplay");
  decltype(&XCloseDisplay) close = fn<decltype(XCloseDisplay)>(x11, "XCloseDisplay");
  decltype(&XSync) sync = fn<decltype(XSync)>(x11, "XSync");
  decltype(&XGetImage) get_image = fn<decltype(XGetImage)>(x11, "XGetImage");
  decltype(&XQueryTree) query_tree = fn<decltype(XQueryTree)>(x11, "XQueryTree");
  decltype(&XFree) free = fn<decltype(XFree)>(x11, "XFree");
  decltype(&XInternAtom) intern = fn<decltype(XInternAtom)>(x11, "XInternAtom");
  decltype(&XSendEvent) send = fn<decltype(XSendEvent)>(x11, "XSendEvent");
  decltype(&XStringToKeysym) keysym = fn<decltype(XStringToKeysym)>(x11, "XStringToKeysym");
  decltype(&XKeysymToKeycode) keycode = fn<decltype(XKeysymToKeycode)>(x11, "XKeysymToKeycode");
  using FakeKey = int(Display*, unsigned, int, unsigned long);
  using FakeButton = int(Display*, unsigned, int, unsigned long);
  using FakeMotion = int(Display*, int, int, int, unsigned long);
  FakeKey* fake_key = fn<FakeKey>(xtst, "XTestFakeKeyEvent");
  FakeButton* fake_button = fn<FakeButton>(xtst, "XTestFakeButtonEvent");
  FakeMotion* fake_motion = fn<FakeMotion>(xtst, "XTestFakeMotionEvent");

  bool usable() const { return open && close && sync && get_image && query_tree && free && intern && send; }
  bool can_fake() const { return fake_key && fake_button && fake_motion && keysym && keycode; }
};

// A private Xvfb whose screen is exactly the window's size, so that the
// centred window covers it.
class Xserver {
 public:
  // Empty when it runs; else why not.
  std::string start(Xlib& x) {
    if (!x.usable()) return "libX11 cannot be loaded";
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const std::string screen = std::to_string(kWinW) + "x" + std::to_string(kWinH) + "x24";
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const int r = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (r != 0) {
      close(fds[0]);
      pid_ = -1;
      return "Xvfb is not installed";
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return "Xvfb did not start";
    display_ = ":" + number;
    dpy_ = x.open(display_.c_str());
    if (!dpy_) return "cannot connect to Xvfb on " + display_;
    x_ = &x;
    return {};
  }
  ~Xserver() {
    if (dpy_) x_->close(dpy_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }
  Display* dpy() const { return dpy_; }

  // The whole screen as it is now.
  Picture grab() const {
    Picture p;
    XImage* img = x_->get_image(dpy_, DefaultRootWindow(dpy_), 0, 0, kWinW, kWinH, AllPlanes, ZPixmap);
    if (!img) return p;
    p.w = kWinW;
    p.h = kWinH;
    for (int y = 0; y < kWinH; ++y)
      for (int x = 0; x < kWinW; ++x) {
        std::uint32_t v;
        std::memcpy(&v, img->data + y * img->bytes_per_line + x * 4, 4);
        p.px.push_back({std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
      }
    img->f.destroy_image(img);
    return p;
  }

  // Asks every top-level window to close, as a window manager's close button does.
  void close_windows() const {
    const Atom protocols = x_->intern(dpy_, "WM_PROTOCOLS", False);
    const Atom del = x_->intern(dpy_, "WM_DELETE_WINDOW", False);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!x_->query_tree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(del);
      e.xclient.data.l[1] = CurrentTime;
      x_->send(dpy_, children[i], False, NoEventMask, &e);
    }
    if (children) x_->free(children);
    x_->sync(dpy_, False);
  }

 private:
  Xlib* x_ = nullptr;
  pid_t pid_ = -1;
  std::string display_;
  Display* dpy_ = nullptr;
};

// Polls `ok` on the screen for up to `timeout` of wall time.
bool screen_until(const Xserver& x, const std::function<bool(const Picture&)>& ok,
                  std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    const Picture p = x.grab();
    if (!p.px.empty() && ok(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xlib_ = new Xlib;
    server_ = new Xserver;
    why_ = server_->start(*xlib_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete xlib_;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << "no X server for the window: " << why_;
  }
  std::vector<std::string> env() const {
    return environment({"DISPLAY=" + server_->display(), "SDL_AUDIODRIVER=dummy"},
                       {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"});
  }

  static inline Xlib* xlib_ = nullptr;
  static inline Xserver* server_ = nullptr;
  static inline std::string why_;
  Scratch scratch;
};

// A run with the window says nothing on standard error but its last line: the
// virtual and host time and why it ended.
const std::regex kSummaryOnly(
    "s3cev40: [0-9.]+s of virtual time in [0-9.]+s of host time; [^\n]* \\(status 0\\)\n");

// The jukebox's menu, 10 s into a run with the date typed: what the window
// read back shows, against the panel's own screenshot at the same moment.
TEST_F(Window, ShowsTheLcdAtTwiceItsSizeTheIndicatorsAndTheKeypad) {
  const fs::path win = scratch.dir / "window.png", lcd = scratch.dir / "lcd.png";
  Child b(scratch.dir,
          {"--window", "--speed", "fast", "--for", "10500ms", "--type", kAnswers, "--window-screenshot",
           "10s:" + win.string(), "--screenshot", "10s:" + lcd.string()},
          env());
  ASSERT_EQ(b.wait(), 0) << b.err();
  EXPECT_TRUE(std::regex_match(b.err(), kSummaryOnly)) << b.err();
  const auto w = read_png(win), l = read_png(lcd);
  ASSERT_TRUE(w && l);
  ASSERT_EQ(w->w, kWinW);
  ASSERT_EQ(w->h, kWinH);

  // The LCD: every pixel twice in each direction, the panel's greys exactly.
  int mismatches = 0, dark = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const Rgb want = l->at(x, y);
      dark += want.grey() < 128;
      for (int d = 0; d < 4; ++d)
        mismatches += w->at((L::kLcd.x + x) * kScale + d % 2, (L::kLcd.y + y) * kScale + d / 2) != want;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(dark, 1000) << "the menu should be on the screen";
  // A dark bezel around it.
  EXPECT_LT(unit_px(*w, L::kBezelBox, 1, 1).grey(), 32);

  // Both LEDs and every segment dark: no fatal error.
  for (int i = 0; i < 2; ++i) EXPECT_LT(unit_px(*w, L::led(i), L::led(i).w / 2, L::led(i).h / 2).r, 0x80);

  // Sixteen keys, each a light face with its own dark label.
  std::set<std::string> labels;
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    EXPECT_GT(face_grey(*w, k), 192);
    const std::string dots = label_of(*w, k);
    EXPECT_NE(dots.find('1'), std::string::npos);
    labels.insert(dots);
  }
  EXPECT_EQ(labels.size(), 16u);
}

// The fatal-error report on the indicators: an SWI where main calls
// keypad_init, after sys_init has installed the default handlers. Both LEDs
// and an "E" blink together; between, everything is dark.
TEST_F(Window, ShowsTheFatalErrorBlinkAsAnE) {
  s3cev40::Board image;
  image.load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
  const fs::path swi = scratch.dir / "swi.bin";
  std::ofstream(swi, std::ios::binary).write("\x00\x00\x00\xEF", 4);  // swi 0
  char load[64];
  std::snprintf(load, sizeof load, "@0x%08X", image.symbol("keypad_init"));
  std::vector<std::string> args{"--window", "--speed", "fast",   "--keep-going",
                                "--for",    "400ms",   "--load", swi.string() + load};
  for (int i = 0; i < 20; ++i)
    args.insert(args.end(), {"--window-screenshot", std::to_string(100 + 10 * i) +
                                                        "ms:" + (scratch.dir / std::to_string(i)).string()});
  Child b(scratch.dir, args, env());
  ASSERT_EQ(b.wait(), 0) << b.err();
  ASSERT_NE(b.out().find("ejecutando isr_SWI_dummy"), std::string::npos);

  std::set<std::string> states;
  for (int i = 0; i < 20; ++i) {
    const auto p = read_png(scratch.dir / std::to_string(i));
    ASSERT_TRUE(p);
    const auto lit = [&](const L::Box& r) { return unit_px(*p, r, r.w / 2, r.h / 2).r > 0xC0; };
    std::string state = "segments ";
    for (const L::Segment& seg : L::kSegments)
      if (lit(L::segment_box(seg))) state += seg.name;
    state += std::string(", LEDs ") + (lit(L::led(0)) ? "on" : "off") + "/" + (lit(L::led(1)) ? "on" : "off");
    states.insert(state);
  }
  EXPECT_EQ(states, (std::set<std::string>{"segments adefg, LEDs on/on", "segments , LEDs off/off"}));
}

// The window on the X server: it shows what the read-back shows, the mouse and
// the keyboard hold keys while held, and closing the window ends the run.
TEST_F(Window, TakesMouseAndKeyboardAndClosesCleanly) {
  if (!xlib_->can_fake()) GTEST_SKIP() << "libXtst cannot be loaded to send input";
  const fs::path win = scratch.dir / "window.png";
  Child b(scratch.dir,
          {"--window", "--no-sound", "--for", "120s", "--window-screenshot", "100ms:" + win.string()}, env());
  Display* d = server_->dpy();
  const auto key_down = [](int k) { return [k](const Picture& p) { return face_grey(p, k) < 192; }; };
  const auto key_up = [](int k) { return [k](const Picture& p) { return face_grey(p, k) > 192; }; };

  // The keypad on the screen as the renderer drew it.
  ASSERT_TRUE(screen_until(*server_,
                           [&](const Picture& p) {
                             const auto r = read_png(win);
                             if (!r || r->w != kWinW) return false;
                             for (int k = 0; k < 16; ++k)
                               if (label_of(p, k) != label_of(*r, k) || face_grey(p, k) != face_grey(*r, k))
                                 return false;
                             return true;
                           }))
      << "the window did not appear: " << b.err();

  // The mouse button held on key 5 holds it.
  const L::Box k5 = L::key(5);
  xlib_->fake_motion(d, 0, (k5.x + k5.w / 2) * kScale, (k5.y + k5.h / 2) * kScale, 0);
  xlib_->fake_button(d, 1, True, 0);
  xlib_->sync(d, False);
  EXPECT_TRUE(screen_until(*server_, key_down(5)));
  xlib_->fake_button(d, 1, False, 0);
  xlib_->sync(d, False);
  EXPECT_TRUE(screen_until(*server_, key_up(5)));

  // Keys of the keyboard: "a" holds key A (row 2, column 2), "3" key 3.
  for (const auto& [name, k] : std::vector<std::pair<const char*, int>>{{"a", 10}, {"3", 3}}) {
    SCOPED_TRACE(name);
    const unsigned code = xlib_->keycode(d, xlib_->keysym(name));
    xlib_->fake_key(d, code, True, 0);
    xlib_->sync(d, False);
    EXPECT_TRUE(screen_until(*server_, key_down(k)));
    xlib_->fake_key(d, code, False, 0);
    xlib_->sync(d, False);
    EXPECT_TRUE(screen_until(*server_, key_up(k)));
  }

  server_->close_windows();
  EXPECT_EQ(b.wait(std::chrono::seconds(20)), 0) << b.err();
  EXPECT_TRUE(std::regex_match(b.err(), kSummaryOnly)) << b.err();
}

// The push-buttons and the touch panel in the window, against a probe that
// writes "1" or "2" for each press of a push-button and "T xxx yyy" / "U"
// for the pen down (the ADC's codes in hex) and up: a click on button 1 and
// F2 press them, drawn pressed while held; a click on the LCD touches it.
TEST_F(Window, PushButtonsAndTheTouchPanelTakeTheMouse) {
  if (!xlib_->can_fake()) GTEST_SKIP() << "libXtst cannot be loaded to send input";
  Child b(scratch.dir, {"--window", "--no-sound", "--button-bounce", "off", "--for", "120s"}, env(),
          S3CEV40_PROBES_DIR "/input_echo.elf");
  Display* d = server_->dpy();
  const auto button_down = [](int i) { return [i](const Picture& p) { return button_grey(p, i) < 192; }; };
  const auto button_up = [](int i) { return [i](const Picture& p) { return button_grey(p, i) > 192; }; };
  const auto console_until = [&](const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && b.out().find(text) == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return b.out().find(text) != std::string::npos;
  };
  ASSERT_TRUE(screen_until(*server_, button_up(1))) << "the window did not appear: " << b.err();
  EXPECT_TRUE(button_up(2)(server_->grab()));

  const auto click = [&](int x, int y, const std::function<bool(const Picture&)>& while_held) {
    xlib_->fake_motion(d, 0, x * kScale, y * kScale, 0);
    xlib_->fake_button(d, 1, True, 0);
    xlib_->sync(d, False);
    if (while_held) {
      EXPECT_TRUE(screen_until(*server_, while_held));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    xlib_->fake_button(d, 1, False, 0);
    xlib_->sync(d, False);
  };
  const L::Box b1 = L::button(1);
  click(b1.x + b1.w / 2, b1.y + b1.h / 2, button_down(1));
  EXPECT_TRUE(screen_until(*server_, button_up(1)));
  EXPECT_TRUE(console_until("1"));

  const unsigned f2 = xlib_->keycode(d, xlib_->keysym("F2"));
  xlib_->fake_key(d, f2, True, 0);
  xlib_->sync(d, False);
  EXPECT_TRUE(screen_until(*server_, button_down(2)));
  xlib_->fake_key(d, f2, False, 0);
  xlib_->sync(d, False);
  EXPECT_TRUE(screen_until(*server_, button_up(2)));
  EXPECT_TRUE(console_until("12"));

  // LCD pixel (160, 120): the codes 0x200 and 0x200.
  click(L::kLcd.x + 160, L::kLcd.y + 120, nullptr);
  EXPECT_TRUE(console_until("T 200 200\r\nU\r\n")) << b.out();

  server_->close_windows();
  EXPECT_EQ(b.wait(std::chrono::seconds(20)), 0) << b.err();
}

// ---------------------------------------------------------------- fallbacks

struct FallbackCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;  // added to an environment without a display
  int status;                    // -1: any failure
  const char* says;              // on stderr, "" for nothing at all, nullptr: not checked
  const char* never = nullptr;   // not on stderr
};

TEST(Fallbacks, NoDisplayOrNoSoundDeviceOrBadOptions) {
  const FallbackCase cases[] = {
      {"no display: one line, then headless", {"--for", "100ms"}, {}, 0, "s3cev40: no display ("},
      {"--headless says nothing", {"--headless", "--for", "100ms"}, {}, 0, ""},
      {"--window insists on a display", {"--window", "--for", "100ms"}, {}, 2, "no display"},
      {"a window screenshot insists on a display",
       {"--window-screenshot", "10ms:x.png", "--for", "100ms"},
       {},
       2,
       "no display"},
      {"a window screenshot needs the window",
       {"--headless", "--window-screenshot", "10ms:x.png"},
       {},
       2,
       "needs the window"},
      {"a window screenshot needs a time",
       {"--headless", "--window-screenshot", "soon:x.png"},
       {},
       2,
       "not a time"},
      {"--window and --headless exclude each other", {"--window", "--headless"}, {}, -1, "excludes"},
      {"--scale from 1 to 8", {"--headless", "--scale", "9"}, {}, -1, "--scale"},
      {"no sound device: one line, then without sound",
       {"--headless", "--speed", "realtime", "--for", "100ms"},
       {"SDL_AUDIODRIVER=nosuchdriver"},
       0,
       "s3cev40: no sound device ("},
      {"--no-sound opens none",
       {"--headless", "--speed", "realtime", "--no-sound", "--for", "100ms"},
       {"SDL_AUDIODRIVER=nosuchdriver"},
       0,
       ""},
      // (an underrun is possible on a loaded host: only the device is checked)
      {"a sound device is used",
       {"--headless", "--speed", "realtime", "--for", "300ms"},
       {"SDL_AUDIODRIVER=dummy"},
       0,
       nullptr,
       "no sound device"},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child b(scratch.dir, c.args,
            environment(c.env, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER"}));
    const int status = b.wait();
    if (c.status < 0) {
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, c.status);
    }
    const std::string err = b.err();
    if (c.never) {
      EXPECT_EQ(err.find(c.never), std::string::npos) << err;
    }
    if (!c.says) {
      // not checked
    } else if (*c.says == 0) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      if (status == 0) {
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      }
    }
    if (status == 0) {
      EXPECT_NE(b.out().find("S3CEV40"), std::string::npos) << "the console went on";
    }
  }
}

// ---------------------------------------------------------------- sound stream

constexpr unsigned kRate = 15625;
constexpr Time kFrame = kSecond / kRate;  // 64 us

SoundStream::Frame f(int i) { return {std::int16_t(i), std::int16_t(-i)}; }

std::vector<SoundStream::Frame> pull(SoundStream& s, std::size_t n) {
  std::vector<SoundStream::Frame> out(n, {7, 7});
  s.pull(out.data(), n);
  return out;
}

// DAC frames laid on the grid: each once, silence where the DAC did not play.
TEST(SoundStream, LaysTheDacFramesOnVirtualTimeWithSilenceAround) {
  struct Case {
    const char* name;
    Time phase;               // of the DAC's frames against the grid
    Time period;              // the DAC's frame period
    int frames;               // played, from slot 160 on
    std::vector<int> expect;  // slots 160.. (0 silence, i frame i)
  };
  const Case cases[] = {
      {"in step with the grid", 0, kFrame, 3, {1, 2, 3, 0, 0}},
      {"between grid slots", kFrame / 2, kFrame, 3, {0, 1, 2, 3, 0}},
      {"at half the grid's rate: each frame twice", 0, 2 * kFrame, 2, {1, 1, 2, 2, 0}},
      {"at a rate the grid does not divide", kFrame / 4, kFrame * 3 / 2, 3, {0, 1, 2, 2, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundStream s(kRate, 1, 4096);
    s.start(0);
    for (int i = 0; i < c.frames; ++i) s.dac_frame(160 * kFrame + c.phase + i * c.period, f(i + 1));
    s.advance_to(20 * kMillisecond);
    EXPECT_EQ(s.queued(), 313u);  // slots 0..312, slot 0 at time 0
    EXPECT_EQ(s.dropped(), 0u);
    const auto out = pull(s, s.queued());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::size_t j = i - 160;
      const int want = i >= 160 && j < c.expect.size() ? c.expect[j] : 0;
      ASSERT_EQ(out[i], f(want)) << "slot " << i;
    }
  }
}

TEST(SoundStream, FramesOfALaterSliceWaitForIt) {
  SoundStream s(kRate, 1, 4096);
  s.start(0);
  s.dac_frame(10 * kFrame, f(1));
  s.advance_to(5 * kFrame);  // slots 0..4
  EXPECT_EQ(s.queued(), 5u);
  s.advance_to(12 * kFrame);  // slots 5..11: slot 10 has the frame
  const auto out = pull(s, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], f(i == 10 ? 1 : 0)) << i;
}

TEST(SoundStream, DeviceWaitsForThePrefillCountsUnderrunsAndDropsWhenFull) {
  SoundStream s(kRate, 100, 1000);
  s.start(0);
  s.advance_to(50 * kFrame);  // 50 queued, below the prefill
  EXPECT_EQ(pull(s, 10), std::vector<SoundStream::Frame>(10, f(0)));
  EXPECT_EQ(s.queued(), 50u) << "nothing taken while filling up";
  EXPECT_EQ(s.underruns(), 0u);

  for (int i = 50; i < 160; ++i) s.dac_frame(i * kFrame, f(i));
  s.advance_to(110 * kFrame);  // 110 queued: playing
  auto out = pull(s, 40);      // slots 0..39: silence
  EXPECT_EQ(out, std::vector<SoundStream::Frame>(40, f(0)));
  out = pull(s, 30);  // slots 40..69
  EXPECT_EQ(out[9], f(0));
  EXPECT_EQ(out[10], f(50));
  EXPECT_EQ(out[29], f(69));
  EXPECT_EQ(s.underruns(), 0u);

  out = pull(s, 50);  // 40 left: they, then silence
  EXPECT_EQ(out[39], f(109));
  EXPECT_EQ(out[40], f(0));
  EXPECT_EQ(s.underruns(), 1u);
  EXPECT_EQ(s.queued(), 0u);

  s.advance_to(2000 * kFrame);  // 1890 slots into a ring of 1023
  EXPECT_EQ(s.queued(), 1023u);
  EXPECT_EQ(s.dropped(), 1890u - 1023u);
}

// The device's clock against the board's: with a prefill of 400, pulls of 100
// take frames as they are while 300..500 are queued, else a few more or fewer.
TEST(SoundStream, DriftBetweenTheClocksIsTakenUpEvenly) {
  struct Case {
    const char* name;
    int queued;  // before the pull
    int taken;
  };
  const Case cases[] = {
      {"at the target", 400, 100},
      {"at the top of the band", 500, 100},
      {"above the band", 516, 102},
      {"far above: 3% at most", 1000, 103},
      {"at the bottom of the band", 300, 100},
      {"below the band", 284, 98},
      {"far below: 3% at most", 150, 97},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundStream s(kRate, 400, 2000);
    s.start(0);
    for (int i = 0; i < 2000; ++i) s.dac_frame(i * kFrame, f(i + 1));
    s.advance_to(400 * kFrame);
    pull(s, 1);  // playing from now on; pulls of fewer than 32 are never adjusted
    int slots = 400;
    if (c.queued > 399) s.advance_to((slots = c.queued + 1) * kFrame);
    while (int(s.queued()) > c.queued) pull(s, std::min(31, int(s.queued()) - c.queued));
    ASSERT_EQ(s.queued(), std::size_t(c.queued));
    const int played = slots - c.queued;
    const auto out = pull(s, 100);
    EXPECT_EQ(c.queued - int(s.queued()), c.taken);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], f(played + 1 + i * c.taken / 100)) << i;
    EXPECT_EQ(s.underruns(), 0u);
  }
}

}  // namespace
