// s3cev40-bench: how fast the virtual board runs, as ratios that hold on a
// noisy machine (scripts/bench.sh runs it; see README, Speed).
//
//   cpu      a compute loop (bench/image/cpu_loop.c) through the board and
//            through the bare engine with no hook, in the same run: the
//            board's share of the bare engine's instructions per host second
//   startup  the jukebox from power-on to its first menu, the date dialogue
//            answered as each prompt appears: host seconds
//   idle     the jukebox's idle menu (continuous redraw, the clock line once
//            a second): virtual seconds per host second
//   song     key 2 at the menu to the menu's return (10.24 s of music):
//            virtual seconds per host second
//   slideshow key 4 at the menu to the menu's return (four covers, a
//            second's counted delay after each): virtual seconds per host
//            second
//   draw     the firmware's LCD driver called by symbol on a parked board
//            (lcd_clear, lcd_draw_box, lcd_puts, lcd_puts_x2 filling the
//            frame buffer pixel by pixel, read-modify-write): the firmware's
//            instructions per host second and virtual seconds per host second
//   crash-report  the idle menu and a song with the crash report's history
//            of recent blocks kept (`run --crash-report`): host seconds with
//            it against without, and the host's resident memory
//   reverse  the idle menu and songs played one after the other (a key
//            each time the menu is back), 60 virtual s each, with the history
//            the GDB stub keeps for reverse execution (noted after every
//            slice) and without: host seconds and the ratio; then, at 60 s,
//            host milliseconds of one step back and of a seek to 30 s
//            before, and the history's memory and snapshots
//   state    the jukebox's state at its menu (after the date dialogue): the
//            file's size, host milliseconds to save it (capture and
//            compress) and to load it (decompress, check and restore) into
//            a fresh board; and in memory, uncompressed (for snapshots kept
//            as a run goes): capture and restore
//   gap      the jukebox at its menu called at 0x10002000, above the
//            internal SRAM, where nothing is mapped up to the end of the
//            address space: host seconds until its zeros have run and the
//            PC wraps to 0 (its interrupts taken meanwhile)
//   memory   the host's resident memory after 1 virtual minute of the idle
//            menu and after --hours of it (default 4), and the growth; only
//            when named (it takes minutes), one run
//   memory-songs  the same with songs played one after the other (a key
//            each time the menu is back)
//
// Each figure is the best of --repeat runs. The board runs as the s3cev40
// command drives it headless: in slices of 5 ms of virtual time. With
// --measure coverage, coverage-counts or profile, every board records source
// coverage (lines reached, or counted) or a profile from the image's loading
// on (the cost of --coverage, --coverage-counts and --profile).
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/debug/coverage.hpp"
#include "board/debug/history.hpp"
#include "board/debug/profile.hpp"
#include "board/debug/run_history.hpp"
#include "board/devices/keypad.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/lcdc.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Options {
  int repeat = 3;
  double hours = 4;  // of the idle menu, for memory
  std::vector<std::string> only;
  bool poll_skip = true, pass_skip = true, frame_reuse = true;
  std::string measure;  // "coverage", "coverage-counts", "profile" or empty
  // Every benchmark but memory runs when none is named.
  bool wants(const std::string& name) const {
    if (only.empty()) return name != "memory" && name != "memory-songs";
    for (const auto& o : only)
      if (o == name) return true;
    return false;
  }
};

void configure(Board& b, const Options& o) {
  b.poll_skip().set_enabled(o.poll_skip);
  b.pass_skip().set_enabled(o.pass_skip);
  b.lcdc().set_frame_reuse(o.frame_reuse);
}

// Once the image is loaded: what --measure records.
void measure(Board& b, const Options& o) {
  if (o.measure == "coverage") b.coverage();
  if (o.measure == "coverage-counts") b.coverage(true);
  if (o.measure == "profile") b.profile();
}

// ---------------------------------------------------------------- cpu

constexpr std::uint32_t kStackTop = 0x0C7FF800, kReturn = 0x108, kWatchdogPage = 0x01D30000;

struct CpuRun {
  double host = 0;
  std::uint64_t instructions = 0;
  std::uint32_t result = 0;
};

CpuRun cpu_on_board(const Options& o) {
  Board b;
  configure(b, o);
  b.load_elf(S3CEV40_BENCH_IMAGE);
  measure(b, o);
  b.boot_to_entry();
  const std::uint64_t i0 = b.cpu().instructions();
  const auto t0 = Clock::now();
  b.run_for(3600 * kSecond);  // returns when the image's entry returns
  CpuRun r;
  r.host = seconds_since(t0);
  r.instructions = b.cpu().instructions() - i0;
  r.result = b.cpu().reg(Reg::R0);
  if (!b.halted()) throw std::runtime_error("cpu: the image did not return on the board");
  return r;
}

CpuRun cpu_bare() {
  const ElfImage img = read_elf(S3CEV40_BENCH_IMAGE);
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) throw std::runtime_error("uc_open");
  std::unique_ptr<uc_engine, decltype(&uc_close)> guard(uc, &uc_close);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  // Memory only; the image's one register write (the watchdog's) lands in a page of its own.
  std::vector<std::uint8_t> rom(4096, 0), regs(4096, 0), sdram(Board::kSdramSize, 0);
  uc_mem_map_ptr(uc, 0, rom.size(), UC_PROT_ALL, rom.data());
  uc_mem_map_ptr(uc, kWatchdogPage, regs.size(), UC_PROT_ALL, regs.data());
  uc_mem_map_ptr(uc, Board::kSdramBase, sdram.size(), UC_PROT_ALL, sdram.data());
  for (const ElfSegment& s : img.segments)
    std::memcpy(sdram.data() + (s.addr - Board::kSdramBase), s.data.data(), s.data.size());
  std::uint32_t sp = kStackTop, lr = kReturn, cpsr = mode::SVC | mode::kI | mode::kF;
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
  const auto t0 = Clock::now();
  const uc_err e = uc_emu_start(uc, img.entry, kReturn, 0, 0);
  CpuRun r;
  r.host = seconds_since(t0);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("cpu: bare engine: ") + uc_strerror(e));
  uc_reg_read(uc, UC_ARM_REG_R0, &r.result);
  return r;
}

void bench_cpu(const Options& o) {
  double best_board = 1e9, best_bare = 1e9;
  std::uint64_t insns = 0;
  for (int i = 0; i < o.repeat; ++i) {
    const CpuRun b = cpu_on_board(o);
    const CpuRun u = cpu_bare();
    if (b.result != u.result)
      throw std::runtime_error("cpu: the board and the bare engine computed different results");
    insns = b.instructions;
    best_board = std::min(best_board, b.host);
    best_bare = std::min(best_bare, u.host);
  }
  const double board_rate = insns / best_board / 1e6, bare_rate = insns / best_bare / 1e6;
  std::printf("cpu      %6.1f M instructions/s on the board, %6.1f M/s bare: share %.2f\n", board_rate,
              bare_rate, board_rate / bare_rate);
}

// ---------------------------------------------------------------- jukebox

struct Media {
  const char* file;
  std::uint32_t addr;
};
constexpr Media kMedia[] = {
    {"splash.bmp", 0x0C210000},     {"marlow.bmp", 0x0C220000}, {"daybreak.bmp", 0x0C230000},
    {"varo.bmp", 0x0C240000},       {"summit.bmp", 0x0C250000}, {"daybreak.raw", 0x0C400000},
    {"nightshade.raw", 0x0C500000}, {"varo.raw", 0x0C600000},   {"summit.raw", 0x0C700000}};

constexpr Time kSlice = 5 * kMillisecond;
constexpr std::uint32_t kEint1 = 1u << 24;

// Runs in slices until `done` holds after one; false if `timeout` passed first.
bool run_sliced(Board& b, const std::function<bool()>& done, Time timeout) {
  const Time end = b.now() + timeout;
  while (b.now() < end) {
    if (!b.run_for(std::min(kSlice, end - b.now()))) return false;
    if (done()) return true;
  }
  return false;
}

std::unique_ptr<Board> jukebox(const Options& o) {
  BoardOptions options;
  options.rtc_start = RtcDateTime{2024, 6, 15, 12, 0, 0};
  auto b = std::make_unique<Board>(options);
  configure(*b, o);
  b->load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
  measure(*b, o);
  for (const Media& m : kMedia) b->load_file(std::string(S3CEV40_MEDIA_DIR "/") + m.file, m.addr);
  b->power_on();
  return b;
}

// Power-on to the menu: each answer typed at its prompt, then the keypad opened.
void to_menu(Board& b) {
  static const char* const prompts[] = {
      "  - Dia: ", "  - Mes: ", "  - A\xF1o (2 digitos): ", "  - Hora: ", "  - Minuto: ", "  - Segundo: "};
  static const char* const answers[] = {"15", "6", "24", "12", "0", "0"};
  std::size_t seen = 0;
  for (int i = 0; i < 6; ++i) {
    auto found = [&] { return b.console().find(prompts[i], seen) != std::string::npos; };
    if (!run_sliced(b, found, 20 * kSecond)) throw std::runtime_error("jukebox: no prompt");
    seen = b.console().find(prompts[i], seen) + 1;
    b.type(std::string(answers[i]) + "\r");
  }
  if (!run_sliced(
          b, [&] { return !(b.intc().mask() & kEint1); }, 20 * kSecond))
    throw std::runtime_error("jukebox: the keypad never opened");
  b.run_for(20 * kMillisecond);  // the first pass draws the menu
}

std::uint16_t global(Board& b) {
  std::uint16_t g = 0;
  b.read_memory(b.symbol("global"), &g, 2);
  return g;
}

void bench_startup(const Options& o) {
  double best = 1e9;
  Time virt = 0;
  for (int i = 0; i < o.repeat; ++i) {
    auto b = jukebox(o);
    const auto t0 = Clock::now();
    to_menu(*b);
    best = std::min(best, seconds_since(t0));
    virt = b->now();
  }
  std::printf("startup  %6.3f host s for %.2f virtual s (power-on to the menu)\n", best,
              static_cast<double>(virt) / kSecond);
}

void bench_idle(const Options& o) {
  constexpr Time kIdle = 30 * kSecond;
  double best = 1e9;
  std::uint64_t passes = 0;
  for (int i = 0; i < o.repeat; ++i) {
    auto b = jukebox(o);
    to_menu(*b);
    const std::uint64_t p0 = b->pass_skip().passes();
    const auto t0 = Clock::now();
    run_sliced(
        *b, [] { return false; }, kIdle);
    best = std::min(best, seconds_since(t0));
    passes = b->pass_skip().passes() - p0;
  }
  std::printf(
      "idle     %6.1f virtual s per host s (%.0f s of the idle menu in %.3f host s; %llu passes found)\n",
      static_cast<double>(kIdle) / kSecond / best, static_cast<double>(kIdle) / kSecond, best,
      static_cast<unsigned long long>(passes));
}

// Key `key` at the menu to the menu's return (within `longest`): a song or the slideshow.
void bench_key_to_menu(const Options& o, const char* name, int key, Time longest) {
  double best = 1e9;
  Time virt = 0;
  for (int i = 0; i < o.repeat; ++i) {
    auto b = jukebox(o);
    to_menu(*b);
    const Time start = b->now();
    const auto t0 = Clock::now();
    b->keypad().hold(key, 100 * kMillisecond);
    if (!run_sliced(
            *b, [&] { return global(*b) == key; }, kSecond))
      throw std::runtime_error(std::string(name) + ": key " + std::to_string(key) + " did nothing");
    if (!run_sliced(
            *b, [&] { return global(*b) == 10; }, longest))
      throw std::runtime_error(std::string(name) + ": the menu never returned");
    best = std::min(best, seconds_since(t0));
    virt = b->now() - start;
  }
  std::printf("%-9s %5.1f virtual s per host s (key %d to the menu: %.2f virtual s in %.3f host s)\n", name,
              static_cast<double>(virt) / kSecond / best, key, static_cast<double>(virt) / kSecond, best);
}

void bench_song(const Options& o) { bench_key_to_menu(o, "song", 2, 20 * kSecond); }

double rss_mb();

void bench_gap(const Options& o) {
  constexpr std::uint32_t kGap = 0x10002000;
  double best = 1e9;
  Time virt = 0;
  for (int i = 0; i < o.repeat; ++i) {
    auto b = jukebox(o);
    to_menu(*b);
    b->diagnostics().sink = [](const std::string&) {};  // the gap's report
    const int resets = b->resets();
    b->cpu().add_breakpoint(0);
    const Time start = b->now();
    const auto t0 = Clock::now();
    b->start_call(kGap, {});
    while (b->cpu().pc() != 0 && b->now() - start < 100 * kSecond) b->run_for(kSlice);
    if (b->cpu().pc() != 0 || b->resets() != resets)
      throw std::runtime_error("gap: the PC never wrapped to 0");
    best = std::min(best, seconds_since(t0));
    virt = b->now() - start;
  }
  std::printf("gap      %6.3f host s for %.2f virtual s (a call above the SRAM to the wrap at 0)\n", best,
              static_cast<double>(virt) / kSecond);
}

// The idle menu for 10 s then key 2 to the menu's return, with and without
// the crash report's history.
void bench_crash_report(const Options& o) {
  double best[2] = {1e9, 1e9};
  for (int i = 0; i < o.repeat; ++i) {
    for (int with = 0; with < 2; ++with) {
      auto b = jukebox(o);
      to_menu(*b);
      std::unique_ptr<ExecutionHistory> history;
      if (with) history = std::make_unique<ExecutionHistory>(*b);
      const auto t0 = Clock::now();
      run_sliced(
          *b, [] { return false; }, 10 * kSecond);
      b->keypad().hold(2, 100 * kMillisecond);
      if (!run_sliced(
              *b, [&] { return global(*b) == 2; }, kSecond) ||
          !run_sliced(
              *b, [&] { return global(*b) == 10; }, 20 * kSecond))
        throw std::runtime_error("crash-report: the song did not play to the menu");
      best[with] = std::min(best[with], seconds_since(t0));
    }
  }
  std::printf(
      "crash-report %.3f host s with the history, %.3f without: %.1f times slower; %.1f MB resident\n",
      best[1], best[0], best[1] / best[0], rss_mb());
}
void bench_slideshow(const Options& o) { bench_key_to_menu(o, "slideshow", 4, 60 * kSecond); }

// ---------------------------------------------------------------- reverse

struct ReverseRun {
  double forward = 0, step_back = 0, seek = 0;  // host seconds
  std::size_t bytes = 0, snapshots = 0;
};

// 60 virtual s from the menu (of the idle menu, or of songs), as `s3cev40 run
// --gdb` goes with a debugger attached: slices ending on multiples of 5 ms,
// the history (if kept) noted after each. With it, then one step back and a
// seek to 30 s before.
ReverseRun reverse_run(const Options& o, bool songs, bool with) {
  constexpr Time kSpan = 60 * kSecond;
  auto b = jukebox(o);
  to_menu(*b);
  std::unique_ptr<RunHistory> history;
  if (with) {
    RunHistory::Options ho;  // as the GDB stub keeps it
    ho.host_share = RunHistory::kDebuggerHostShare;
    history = std::make_unique<RunHistory>(*b, ho);
  }
  const Time end = b->now() + kSpan;
  int next_key = 0, slices = 0;
  ReverseRun r;
  auto t0 = Clock::now();
  while (b->now() < end) {
    // A song key each 200 ms that the menu is shown (the hold lasts 100 ms).
    if (songs && slices++ % 40 == 0 && global(*b) == 10) {
      b->keypad().hold(next_key, 100 * kMillisecond);
      next_key = (next_key + 1) % 4;
    }
    if (!b->run_for(std::min(end, (b->now() / kSlice + 1) * kSlice) - b->now()))
      throw std::runtime_error("reverse: the jukebox stopped");
    if (history) history->note();
  }
  r.forward = seconds_since(t0);
  if (!history) return r;
  r.bytes = history->bytes();
  r.snapshots = history->snapshots();
  const Time at = b->now();
  t0 = Clock::now();
  if (!history->step_back()) throw std::runtime_error("reverse: no step back");
  r.step_back = seconds_since(t0);
  if (b->now() >= at) throw std::runtime_error("reverse: the step back did not go back");
  t0 = Clock::now();
  history->seek(at - 30 * kSecond);
  r.seek = seconds_since(t0);
  if (b->now() < at - 30 * kSecond || b->now() >= at)
    throw std::runtime_error("reverse: the seek did not land 30 s back");
  return r;
}

void bench_reverse(const Options& o) {
  for (int songs = 0; songs < 2; ++songs) {
    ReverseRun best[2];
    best[0].forward = best[1].forward = 1e9;
    best[1].step_back = best[1].seek = 1e9;
    for (int i = 0; i < o.repeat; ++i) {
      for (int with = 0; with < 2; ++with) {
        const ReverseRun r = reverse_run(o, songs != 0, with != 0);
        best[with].forward = std::min(best[with].forward, r.forward);
        best[with].step_back = std::min(best[with].step_back, r.step_back);
        best[with].seek = std::min(best[with].seek, r.seek);
        best[with].bytes = r.bytes;
        best[with].snapshots = r.snapshots;
      }
    }
    std::printf(
        "reverse  %-9s 60 virtual s in %.3f host s with the history, %.3f without: %.2f times; "
        "step back %.1f ms, seek 30 s back %.1f ms; %.1f MB in %zu snapshots\n",
        songs ? "songs:" : "idle:", best[1].forward, best[0].forward, best[1].forward / best[0].forward,
        1000 * best[1].step_back, 1000 * best[1].seek, static_cast<double>(best[1].bytes) / (1 << 20),
        best[1].snapshots);
  }
}

// ---------------------------------------------------------------- state

void bench_state(const Options& o) {
  auto b = jukebox(o);
  to_menu(*b);
  auto fresh = jukebox(o);
  double save = 1e9, load = 1e9, capture = 1e9, restore = 1e9;
  std::size_t file = 0, held = 0;
  // Each figure the best of 5 x --repeat: a few milliseconds each.
  for (int i = 0; i < 5 * o.repeat; ++i) {
    auto t0 = Clock::now();
    const std::vector<std::uint8_t> bytes = b->capture_state().encode();
    save = std::min(save, seconds_since(t0));
    file = bytes.size();
    t0 = Clock::now();
    fresh->restore_state(BoardState::decode(bytes));
    load = std::min(load, seconds_since(t0));
    t0 = Clock::now();
    const BoardState s = b->capture_state();
    capture = std::min(capture, seconds_since(t0));
    held = s.size();
    t0 = Clock::now();
    fresh->restore_state(s);
    restore = std::min(restore, seconds_since(t0));
  }
  if (fresh->now() != b->now()) throw std::runtime_error("state: the fresh board is not where the state was");
  std::printf(
      "state    %.2f MB file at the menu (%.1f MB in memory): save %.1f ms, load %.1f ms; "
      "in memory: capture %.1f ms, restore %.1f ms\n",
      static_cast<double>(file) / (1 << 20), static_cast<double>(held) / (1 << 20), 1000 * save, 1000 * load,
      1000 * capture, 1000 * restore);
}

// ---------------------------------------------------------------- draw

// The drawing board holds no media: the splash picture's place is free for
// the strings drawn.
constexpr std::uint32_t kText = 0x0C210000;
constexpr int kDrawRounds = 40;

struct DrawRun {
  double host = 0;
  std::uint64_t instructions = 0;
  Time virt = 0;
};

// One round fills the screen four times over: cleared, a box 120 pixels
// thick (every pixel), 15 lines of 40 cells and 7 lines of 20 double cells,
// the colour and the characters changing with the round so that no store
// writes what is already there from one round to the next.
DrawRun draw_run(const Options& o) {
  Board b;
  configure(b, o);
  b.load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
  measure(b, o);
  b.boot_to_entry();
  b.park();
  b.call("sys_init");
  b.run_until([&] { return b.uart0().transmitter_idle(); }, kSecond);
  b.call("lcd_init");
  const std::uint32_t clear = b.symbol("lcd_clear"), box = b.symbol("lcd_draw_box"),
                      puts = b.symbol("lcd_puts"), puts_x2 = b.symbol("lcd_puts_x2");
  auto text = [&](int n, int first) {
    char line[41];
    for (int c = 0; c < n; ++c) line[c] = static_cast<char>(' ' + (first + c) % 95);
    line[n] = 0;
    b.write_memory(kText, line, n + 1);
  };
  const std::uint64_t i0 = b.cpu().instructions();
  const Time v0 = b.now();
  const auto t0 = Clock::now();
  for (int r = 0; r < kDrawRounds; ++r) {
    const std::uint32_t colour = 1 + r % 15;
    b.call(clear);
    b.call(box, {0, 0, 319, 239, colour, 120});
    for (int row = 0; row < 15; ++row) {
      text(40, r * 7 + row);
      b.call(puts, {0, static_cast<std::uint32_t>(row * 16), colour, kText});
    }
    for (int row = 0; row < 7; ++row) {
      text(20, r * 5 + row);
      b.call(puts_x2, {0, static_cast<std::uint32_t>(row * 32), colour ^ 0xF, kText});
    }
  }
  DrawRun d;
  d.host = seconds_since(t0);
  d.instructions = b.cpu().instructions() - i0;
  d.virt = b.now() - v0;
  return d;
}

void bench_draw(const Options& o) {
  DrawRun best;
  best.host = 1e9;
  for (int i = 0; i < o.repeat; ++i) {
    const DrawRun d = draw_run(o);
    if (d.host < best.host) best = d;
  }
  std::printf(
      "draw     %6.1f M instructions/s, %5.2f virtual s per host s (%d screens of the LCD "
      "driver: %.1f M instructions, %.3f virtual s in %.3f host s)\n",
      best.instructions / best.host / 1e6, static_cast<double>(best.virt) / kSecond / best.host, kDrawRounds,
      best.instructions / 1e6, static_cast<double>(best.virt) / kSecond, best.host);
}

// ---------------------------------------------------------------- memory

// Resident memory of this process in MB (/proc/self/statm: pages).
double rss_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) throw std::runtime_error("memory: no /proc/self/statm");
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) throw std::runtime_error("memory: /proc/self/statm unreadable");
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Host memory over virtual hours: of the idle menu, or (`songs`) of songs
// played one after the other, a key pressed each time the menu is back.
void bench_memory(const Options& o, bool songs) {
  auto b = jukebox(o);
  to_menu(*b);
  const char* what = songs ? "songs" : "the idle menu";
  int next_key = 0;
  auto play = [&](Time span) {
    if (!songs) {
      run_sliced(
          *b, [] { return false; }, span);
      return;
    }
    const Time end = b->now() + span;
    while (b->now() < end) {
      if (global(*b) == 10) {
        b->keypad().hold(next_key, 100 * kMillisecond);
        next_key = (next_key + 1) % 4;
      }
      run_sliced(
          *b, [] { return false; }, std::min<Time>(200 * kMillisecond, end - b->now()));
    }
  };
  const Time start = b->now();
  const auto t0 = Clock::now();
  play(60 * kSecond);
  const double first = rss_mb();
  std::printf("memory   %8.1f MB resident after 1 virtual min of %s\n", first, what);
  std::fflush(stdout);
  // The rest in whole hours (the last one shorter), each reported as it ends.
  const Time total = static_cast<Time>(o.hours * 3600.0 * kSecond);
  for (int h = 1; b->now() - start < total; ++h) {
    const Time until = std::min(total, static_cast<Time>(h) * 3600 * kSecond);
    play(until - (b->now() - start));
    std::printf("memory   %8.1f MB resident after %.2f virtual h (%.0f host s)\n", rss_mb(),
                static_cast<double>(b->now() - start) / (3600.0 * kSecond), seconds_since(t0));
    std::fflush(stdout);
  }
  const double last = rss_mb();
  std::printf(
      "memory   %8.1f MB after 1 virtual min, %.1f MB after %g virtual h of %s: %+.1f MB "
      "(%.0f host s)\n",
      first, last, o.hours, what, last - first, seconds_since(t0));
}

int usage() {
  std::fprintf(stderr,
               "usage: s3cev40-bench [--repeat N] [--plain] [--off WHAT] [--hours H] [--measure WHAT]\n"
               "                     "
               "[cpu|startup|idle|song|slideshow|draw|crash-report|reverse|state|gap|\n"
               "                     memory|memory-songs]...\n"
               "  --repeat N  best of N runs of each (default 3)\n"
               "  --plain     every speed-up of the board off\n"
               "  --off WHAT  one speed-up off: poll-skip, pass-skip or frame-reuse (repeatable)\n"
               "  --hours H   virtual hours for memory and memory-songs (default 4)\n"
               "  --measure WHAT  every board records coverage, coverage-counts or profile\n"
               "  with none named: all but the two memory ones\n");
  return 2;
}

}  // namespace
}  // namespace s3cev40::bench

int main(int argc, char** argv) {
  using namespace s3cev40::bench;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      o.repeat = std::atoi(argv[++i]);
      if (o.repeat < 1) return usage();
    } else if (a == "--hours" && i + 1 < argc) {
      o.hours = std::atof(argv[++i]);
      if (!(o.hours > 0)) return usage();
    } else if (a == "--measure" && i + 1 < argc) {
      o.measure = argv[++i];
      if (o.measure != "coverage" && o.measure != "coverage-counts" && o.measure != "profile") return usage();
    } else if (a == "--plain") {
      o.poll_skip = o.pass_skip = o.frame_reuse = false;
    } else if (a == "--off" && i + 1 < argc) {
      const std::string what = argv[++i];
      if (what == "poll-skip")
        o.poll_skip = false;
      else if (what == "pass-skip")
        o.pass_skip = false;
      else if (what == "frame-reuse")
        o.frame_reuse = false;
      else
        return usage();
    } else if (a == "cpu" || a == "startup" || a == "idle" || a == "song" || a == "slideshow" ||
               a == "draw" || a == "crash-report" || a == "reverse" || a == "state" || a == "gap" ||
               a == "memory" || a == "memory-songs") {
      o.only.push_back(a);
    } else {
      return usage();
    }
  }
  try {
    if (o.wants("cpu")) bench_cpu(o);
    if (o.wants("startup")) bench_startup(o);
    if (o.wants("idle")) bench_idle(o);
    if (o.wants("song")) bench_song(o);
    if (o.wants("slideshow")) bench_slideshow(o);
    if (o.wants("draw")) bench_draw(o);
    if (o.wants("crash-report")) bench_crash_report(o);
    if (o.wants("reverse")) bench_reverse(o);
    if (o.wants("state")) bench_state(o);
    if (o.wants("gap")) bench_gap(o);
    if (o.wants("memory")) bench_memory(o, false);
    if (o.wants("memory-songs")) bench_memory(o, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "s3cev40-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
