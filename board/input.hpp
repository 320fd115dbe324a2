// An input from outside the board: what a person, a script, a debugger or a
// file gives it, as opposed to what it does by itself. Every one goes through
// Board::input(), which tells the board's input hook (a recorder, a replay)
// and then applies it, so that a run can be recorded at this one boundary
// and replayed bit for bit (app/record.cpp). A new input device adds a kind
// here, its case in Board::apply_input and its check in check(), and its
// front ends call Board::input.
//
// Inputs are of two sorts. Most carry what they do (bytes typed, a key, a
// debugger's write): a replay applies them from its recording. Files
// (kFile: --load, --media, --flash, a loaded state, an audio input) carry
// only their identity, a hash of their bytes: the board has placed them
// when it is told, and a replay is given the same files again and checks
// them.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "board/base/time.hpp"

namespace s3cev40 {

struct RtcDateTime;

struct Input {
  enum class Kind : std::uint8_t {
    kType = 1,        // `bytes` typed into UART `unit` (0 or 1)
    kKey,             // keypad key `unit` pressed (a = 1) or let go (a = 0)
    kKeyHold,         // key `unit` pressed now, let go after `a`
    kKeySchedule,     // key `unit` pressed at virtual time `a`, let go `b` later
    kKeyBounce,       // the keys' bounce: on (`unit` = 1), `a` pairs at most, within `b`, seed `c`
    kButton,          // push-button `unit` (1 or 2) pressed (a = 1) or let go (a = 0)
    kButtonHold,      // button `unit` pressed now, let go after `a`
    kButtonSchedule,  // button `unit` pressed at `a`, let go `b` later
    kButtonBounce,    // the buttons' bounce, as kKeyBounce
    kRtc,             // the real-time clock set to `bytes` ("YYYY-MM-DD HH:MM:SS")
    kMemory,          // `bytes` written at address `a` as a debugger writes (memory or registers)
    kRegister,        // core register `unit` (Reg: r0..r15, CPSR, SPSR) set to `a`
    kReset,           // a reset of the chip (the debugger's `monitor reset`)
    kFile,            // a file placed: `unit` its role (File), at `a`, its hash `b`, `bytes` its name
    // The touch panel, at LCD pixel `unit` (x | y << 16):
    kTouch,          // touched (a = 1), the pen moved there (a = 2), or lifted (a = 0)
    kTouchHold,      // touched now, lifted after `a`
    kTouchSchedule,  // touched at virtual time `a`, lifted `b` later
    // The host's end of UART `unit`'s line:
    kHostRate,  // its bytes wait for room (a = 0) or come at the line's rate (a = 1)
    kHostLine,  // its rate `a` (0: following the UART) and frame format: `b` data bits, `c` parity
                // (ULCON's code) | stop bits << 8
    kEeprom,    // the serial EEPROM's whole contents set to `bytes` (small: carried, not a file's hash)
  };
  static constexpr std::uint8_t kLastKind = static_cast<std::uint8_t>(Kind::kEeprom);
  // What a file is to the board.
  enum File : std::uint32_t { kLoad = 0, kFlash, kState, kAudioIn, kLastFile = kAudioIn };
  static constexpr std::uint32_t kUarts = 2;
  // Bounds of what an input may hold (a recording's reader refuses more).
  static constexpr std::size_t kMaxBytes = 64u << 20;
  static constexpr std::size_t kMaxName = 4096;

  Kind kind = Kind::kType;
  std::uint32_t unit = 0;
  std::uint64_t a = 0, b = 0, c = 0;
  std::string bytes;

  bool operator==(const Input&) const = default;

  static Input make(Kind kind, std::uint32_t unit, std::uint64_t a = 0, std::uint64_t b = 0,
                    std::uint64_t c = 0, std::string bytes = {}) {
    Input in;
    in.kind = kind;
    in.unit = unit;
    in.a = a;
    in.b = b;
    in.c = c;
    in.bytes = std::move(bytes);
    return in;
  }
  static Input type(std::uint32_t uart, std::string bytes) {
    return make(Kind::kType, uart, 0, 0, 0, std::move(bytes));
  }
  static Input key(int key, bool down) { return make(Kind::kKey, std::uint32_t(key), down ? 1 : 0); }
  static Input key_hold(int key, Time d) { return make(Kind::kKeyHold, std::uint32_t(key), d); }
  static Input key_schedule(int key, Time at, Time d) {
    return make(Kind::kKeySchedule, std::uint32_t(key), at, d);
  }
  static Input button(int button, bool down) {
    return make(Kind::kButton, std::uint32_t(button), down ? 1 : 0);
  }
  static Input button_hold(int button, Time d) { return make(Kind::kButtonHold, std::uint32_t(button), d); }
  static Input button_schedule(int button, Time at, Time d) {
    return make(Kind::kButtonSchedule, std::uint32_t(button), at, d);
  }
  // The keypad's and the buttons' bounce (Keypad::Bounce) as inputs.
  template <class Bounce>
  static Input bounce(bool buttons, const Bounce& b) {
    return make(buttons ? Kind::kButtonBounce : Kind::kKeyBounce, b.enabled ? 1 : 0, b.max_pairs, b.duration,
                b.seed);
  }
  static Input touch(int x, int y) { return make(Kind::kTouch, pixel(x, y), 1); }
  static Input touch_move(int x, int y) { return make(Kind::kTouch, pixel(x, y), 2); }
  static Input touch_release() { return make(Kind::kTouch, 0, 0); }
  static Input touch_hold(int x, int y, Time d) { return make(Kind::kTouchHold, pixel(x, y), d); }
  static Input touch_schedule(int x, int y, Time at, Time d) {
    return make(Kind::kTouchSchedule, pixel(x, y), at, d);
  }
  static std::uint32_t pixel(int x, int y) {
    return static_cast<std::uint32_t>(x & 0xFFFF) | static_cast<std::uint32_t>(y & 0xFFFF) << 16;
  }
  int touch_x() const { return static_cast<int>(unit & 0xFFFF); }
  int touch_y() const { return static_cast<int>(unit >> 16); }
  static Input rtc(const RtcDateTime& t);
  static Input memory(std::uint32_t addr, std::string bytes) {
    return make(Kind::kMemory, 0, addr, 0, 0, std::move(bytes));
  }
  static Input reg(std::uint32_t reg, std::uint32_t value) { return make(Kind::kRegister, reg, value); }
  static Input reset() { return make(Kind::kReset, 0); }
  static Input eeprom(std::string bytes) { return make(Kind::kEeprom, 0, 0, 0, 0, std::move(bytes)); }
  static Input host_rate(std::uint32_t uart, bool line_rate) {
    return make(Kind::kHostRate, uart, line_rate);
  }
  static Input host_line(std::uint32_t uart, std::uint32_t baud, unsigned data_bits, unsigned parity,
                         unsigned stop_bits) {
    return make(Kind::kHostLine, uart, baud, data_bits, parity | stop_bits << 8);
  }
  static Input file(File role, std::uint32_t addr, std::uint64_t hash, std::string name) {
    return make(Kind::kFile, role, addr, hash, 0, std::move(name));
  }

  // Empty if the input is one the board can take, else why not (a
  // recording's reader refuses such an input as corrupt).
  std::string check() const;
  // One line for people: "key 2 pressed", "3 bytes typed on UART0 (\"15\\r\")".
  std::string describe() const;
};

// A hash of a file's bytes (an input's identity); a file that cannot be
// read hashes as its name, so that it matches no file's bytes.
std::uint64_t file_hash(const std::string& path);
// A hash of bytes in memory, the same as file_hash of a file holding them.
std::uint64_t bytes_hash(const void* data, std::size_t len);

}  // namespace s3cev40
