/*
 * Screens, words, hashes and applies what reaches the board from outside. Board::input asks
 * Input::check first, then lets input_hook see the input, and hands it to apply_input, which turns
 * the generic fields (unit, a, b, c, bytes) into a call on the UART, keypad, buttons, clock, bus,
 * core or touch panel. What those fields mean depends on the kind, so check, describe and
 * apply_input each switch over it and have to agree. The two hash functions give a file and the
 * same bytes in memory one identity, and stop_at arms a hook for a given time.
 */
#include "board/input.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "board/base/state.hpp"
#include "board/board.hpp"
#include "board/cpu/cpu.hpp"
#include "board/devices/buttons.hpp"
#include "board/devices/eeprom_24c.hpp"
#include "board/devices/keypad.hpp"
#include "board/devices/touch_panel.hpp"
#include "board/soc/bus.hpp"
#include "board/soc/rtc.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40 {

namespace {

// Files are hashed a megabyte at a time, each chunk's hash seeding the next.
constexpr std::size_t kChunk = 1u << 20;
// Times in inputs: below what a duration can say (about 213 days), with room to add two.
constexpr std::uint64_t kMaxTime = std::uint64_t{1} << 62;

// `digits` is a minimum width, filled with zeros: hex(0x1F, 8) gives "0x0000001F". Sixteen digits,
// the prefix and the terminator take 19 bytes, so a full 64-bit value fits the buffer.
std::string hex(std::uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// Up to 24 bytes as C would write them.
std::string excerpt(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < 24; ++i) {
    // Through unsigned char, since a plain char may be signed: 0xE9 would then be negative and
    // print as more than two hex digits.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  // The dots stand outside the closing quote and appear from 25 bytes on; a string of exactly 24
  // is shown whole.
  return out + (s.size() > 24 ? "\"..." : "\"");
}

// Indexed by Input::File, so the order must follow that enum: a new role needs its text here and
// kLastFile moved along with it.
const char* const kFileRoles[] = {"a file placed in memory", "the flash's contents", "a saved state",
                                  "an audio input"};

}  // namespace

// The date travels as text, the form in which check() and apply_input parse it again. Defined here
// because the header merely forward-declares RtcDateTime.
Input Input::rtc(const RtcDateTime& t) { return make(Kind::kRtc, 0, 0, 0, 0, t.to_string()); }

// Must stay in step with file_hash: same chunk size, same starting seed 0, length hashed last.
// 2,500,000 bytes go in as chunks of 1,048,576, 1,048,576 and 402,848, then the size. With no
// bytes at all the loop is skipped and the size 0 alone is hashed.
std::uint64_t bytes_hash(const void* data, std::size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint64_t h = 0;
  for (std::size_t at = 0; at < len; at += kChunk) h = state_hash(p + at, std::min(kChunk, len - at), h);
  // Widened to 64 bits so that the same eight bytes are hashed here as in file_hash, whatever the
  // width of size_t.
  const std::uint64_t size = len;
  return state_hash(&size, sizeof size, h);
}

std::uint64_t file_hash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The result depends on the path alone, so a missing file hashes alike each time; seed 1 sets it
  // apart from contents, which start from 0.
  if (!in) {
    const std::string why = "unreadable " + path;
    return state_hash(why.data(), why.size(), 1);
  }
  std::vector<std::uint8_t> chunk(kChunk);
  std::uint64_t h = 0, size = 0;
  for (;;) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(kChunk));
    // The last read usually comes up short and sets the stream's fail bit, but gcount still tells
    // how many bytes arrived, and these must be hashed too. A file that is an exact multiple of
    // kChunk ends one turn later, with a count of 0.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    h = state_hash(chunk.data(), n, h);
    size += n;
    if (n < kChunk) break;
  }
  return state_hash(&size, sizeof size, h);
}

// Tests fields against fixed limits without looking at a board's state, so an input that passes
// can still be turned down by apply_input. The first reason found is returned.
std::string Input::check() const {
  const auto time_ok = [](std::uint64_t t) { return t < kMaxTime; };
  switch (kind) {
    case Kind::kType:
      if (unit >= kUarts) return "typed into UART" + std::to_string(unit) + ", which the board lacks";
      if (bytes.empty()) return "typed nothing";
      return {};
    case Kind::kKey:
    case Kind::kKeyHold:
    case Kind::kKeySchedule:
    case Kind::kButton:
    case Kind::kButtonHold:
    case Kind::kButtonSchedule: {
      const bool keys = kind == Kind::kKey || kind == Kind::kKeyHold || kind == Kind::kKeySchedule;
      // Keys count from 0, buttons from 1. A negative number given to Input::key or Input::button
      // has become a huge unsigned one and is caught here as well.
      if (keys ? unit >= unsigned(Keypad::kKeys) : unit < 1 || unit > unsigned(Buttons::kButtons))
        return keys ? "a keypad key " + std::to_string(unit) + " (keys are 0 to 15)"
                    : "a push-button " + std::to_string(unit) + " (buttons are 1 and 2)";
      // For a plain press or release `a` is a flag; for the hold and schedule kinds it is a time,
      // tested below.
      if ((kind == Kind::kKey || kind == Kind::kButton) && a > 1)
        return "a contact that is neither down nor up";
      if (!time_ok(a) || !time_ok(b)) return "a time beyond any run's";
      return {};
    }
    case Kind::kKeyBounce:
    case Kind::kButtonBounce:
      if (unit > 1) return "a bounce neither on nor off";
      // The shift binds tighter than the comparison: up to 65,536 pairs pass. The seed `c` may be
      // anything.
      if (a > 1u << 16 || !time_ok(b)) return "a bounce beyond the contacts'";
      return {};
    case Kind::kRtc: {
      std::string why;
      // The length is tested first, so the parser is not run on an overlong string.
      if (bytes.size() > 64 || !RtcDateTime::parse(bytes, &why)) return "a date the clock cannot take";
      return {};
    }
    case Kind::kMemory:
      // `a` is bounded before the sum, which therefore cannot wrap. The end is exclusive: one byte
      // at 0xFFFFFFFF reaches exactly 0x100000000 and passes, two bytes do not.
      if (bytes.empty() || a > 0xFFFFFFFFull || a + bytes.size() > 0x100000000ull)
        return "a write beyond the address space";
      return {};
    case Kind::kRegister:
      if (unit > static_cast<std::uint32_t>(Reg::SPSR) || a > 0xFFFFFFFFull) return "no such core register";
      return {};
    case Kind::kReset: return {};
    case Kind::kFile:
      if (unit > kLastFile || a > 0xFFFFFFFFull || bytes.size() > kMaxName)
        return "a file the board cannot take";
      return {};
    case Kind::kTouch:
    case Kind::kTouchHold:
    case Kind::kTouchSchedule:
      // pixel() keeps 16 bits of each coordinate, so x = -1 arrives as 65535 and is refused. A
      // release carries pixel 0 and passes.
      if (touch_x() >= TouchPanel::kWidth || touch_y() >= TouchPanel::kHeight)
        return "a touch outside the 320x240 panel";
      if (kind == Kind::kTouch && a > 2) return "a touch that is neither down, moved nor lifted";
      if (!time_ok(a) || !time_ok(b)) return "a time beyond any run's";
      return {};
    case Kind::kEeprom:
      // The sizes of the 24C parts the board takes (BoardOptions::eeprom_size).
      if (bytes.size() != 256 && bytes.size() != 512 && bytes.size() != 1024 && bytes.size() != 2048)
        return "EEPROM contents of " + std::to_string(bytes.size()) + " bytes";
      return {};
    case Kind::kHostRate:
    case Kind::kHostLine: {
      if (unit >= kUarts) return "a UART " + std::to_string(unit) + " (UARTs are 0 and 1)";
      if (kind == Kind::kHostRate)
        return a > 1 ? "a host rate neither waiting nor the line's" : std::string();
      LineFormat f;
      f.data_bits = static_cast<std::uint8_t>(b);
      f.parity = static_cast<std::uint8_t>(c & 0xFF);
      f.stop_bits = static_cast<std::uint8_t>(c >> 8);
      // The casts above drop high bits, so the raw fields are tested as well: b = 264 would become
      // 8 data bits, but fails b > 8. The format has to be valid even when `a` is 0, although
      // apply_input then ignores it.
      if (a > 100000000 || b > 8 || c > 0x2FF || !f.valid()) return "a line setting no terminal has";
      return {};
    }
  }
  // Reached when `kind` holds a number outside the enum. A new kind without a case above ends here
  // too and is refused.
  return "an input of kind " + std::to_string(static_cast<int>(kind)) + ", which this board does not know";
}

// Works on inputs check() would refuse: the key and parity codes are masked and the file role is
// compared before they index a table.
std::string Input::describe() const {
  const auto key = [this] { return std::string(1, "0123456789ABCDEF"[unit & 15]); };
  switch (kind) {
    case Kind::kType:
      return std::to_string(bytes.size()) + " byte" + (bytes.size() == 1 ? "" : "s") + " typed on UART" +
             std::to_string(unit) + " (" + excerpt(bytes) + ")";
    case Kind::kKey: return "key " + key() + (a ? " pressed" : " let go");
    case Kind::kKeyHold: return "key " + key() + " pressed for " + format_time(a);
    case Kind::kKeySchedule: return "key " + key() + " due at " + format_time(a) + " for " + format_time(b);
    case Kind::kButton: return "push-button " + std::to_string(unit) + (a ? " pressed" : " let go");
    case Kind::kButtonHold: return "push-button " + std::to_string(unit) + " pressed for " + format_time(a);
    case Kind::kButtonSchedule:
      return "push-button " + std::to_string(unit) + " due at " + format_time(a) + " for " + format_time(b);
    case Kind::kKeyBounce:
    case Kind::kButtonBounce:
      return std::string(kind == Kind::kKeyBounce ? "the keys'" : "the buttons'") + " bounce " +
             (unit ? "on, seed " + std::to_string(c) : std::string("off"));
    case Kind::kRtc: return "the real-time clock set to " + bytes;
    case Kind::kMemory:
      return std::to_string(bytes.size()) + " bytes written at " + hex(a, 8) + " by a debugger";
    case Kind::kRegister:
      return "core register " + std::to_string(unit) + " set to " + hex(a, 8) + " by a debugger";
    case Kind::kReset: return "a reset by a debugger";
    case Kind::kFile:
      return std::string(unit <= kLastFile ? kFileRoles[unit] : "a file") + " (" + bytes + ", hash " +
             hex(b, 16) + (unit == kLoad ? ", at " + hex(a, 8) : std::string()) + ")";
    case Kind::kTouch:
      return a == 0 ? std::string("the touch panel let go")
                    : std::string(a == 1 ? "the touch panel touched at (" : "the touch moved to (") +
                          std::to_string(touch_x()) + "," + std::to_string(touch_y()) + ")";
    case Kind::kTouchHold:
      return "the touch panel touched at (" + std::to_string(touch_x()) + "," + std::to_string(touch_y()) +
             ") for " + format_time(a);
    case Kind::kTouchSchedule:
      return "a touch at (" + std::to_string(touch_x()) + "," + std::to_string(touch_y()) + ") due at " +
             format_time(a) + " for " + format_time(b);
    case Kind::kEeprom: return "the serial EEPROM's contents (" + std::to_string(bytes.size()) + " bytes)";
    case Kind::kHostRate:
      return "UART" + std::to_string(unit) + "'s host bytes " +
             (a ? "at the line's rate" : "waiting for room");
    case Kind::kHostLine: {
      if (a == 0) return "UART" + std::to_string(unit) + "'s host line following the UART";
      // Indexed by the low three bits of `c`, with '?' for codes that have no letter. With a =
      // 115200, b = 8 and c = 0x105 the line reads "115200 baud 8E1".
      static const char kParity[] = "N???OEMS";
      return "UART" + std::to_string(unit) + "'s host line at " + std::to_string(a) + " baud " +
             std::to_string(b) + kParity[c & 7] + std::to_string(c >> 8);
    }
  }
  return "an unknown input";
}

bool Board::input(const Input& in) {
  // What a recording could not hold is no input: refused before anyone sees it.
  if (!in.check().empty()) return false;
  // A hook that answers false has kept the input from being applied, yet the caller still gets
  // true. The hook runs before the input takes effect, so it also sees inputs that apply_input
  // then turns down.
  if (input_hook && !input_hook(in)) return true;
  return apply_input(in);
}

// Relies on check() having passed and does not repeat its ranges: any unit but 0 means UART1 here,
// for instance. False means the input was not taken.
bool Board::apply_input(const Input& in) {
  using K = Input::Kind;
  const int unit = static_cast<int>(in.unit);
  switch (in.kind) {
    case K::kType: (in.unit == 0 ? uart0_ : uart1_)->type(in.bytes); return true;
    case K::kKey:
      if (in.a)
        keypad_->press(unit);
      else
        keypad_->release(unit);
      return true;
    case K::kKeyHold: keypad_->hold(unit, in.a); return true;
    case K::kKeySchedule: keypad_->schedule(unit, in.a, in.b); return true;
    case K::kButton:
      if (in.a)
        buttons_->press(unit);
      else
        buttons_->release(unit);
      return true;
    case K::kButtonHold: buttons_->hold(unit, in.a); return true;
    case K::kButtonSchedule: buttons_->schedule(unit, in.a, in.b); return true;
    case K::kKeyBounce:
    case K::kButtonBounce: {
      // Both kinds fill the keypad's Bounce type, which the buttons accept too. Narrowing `a`
      // loses nothing, as check() caps it at 65,536.
      Keypad::Bounce b;
      b.enabled = in.unit != 0;
      b.max_pairs = static_cast<unsigned>(in.a);
      b.duration = in.b;
      b.seed = in.c;
      if (in.kind == K::kKeyBounce)
        keypad_->set_bounce(b);
      else
        buttons_->set_bounce(b);
      return true;
    }
    case K::kRtc:
      if (auto t = RtcDateTime::parse(in.bytes)) {
        rtc_->set_datetime(*t);
        return true;
      }
      return false;
    case K::kMemory: {
      // Memory directly, registers through the bus: words where aligned.
      const std::string& bytes = in.bytes;
      const auto addr = static_cast<std::uint32_t>(in.a);
      // The region is looked up afresh at each step, so one write may run from memory into
      // registers or across regions. `addr + done` stays within 32 bits because check() bounds the
      // end.
      for (std::size_t done = 0; done < bytes.size();) {
        const std::uint32_t a = addr + static_cast<std::uint32_t>(done);
        if (const MemoryMap::Region* r = mem_.region_of(a)) {
          // Clipped to what is left of the region: with base 0x1000 and size 0x100, 16 bytes
          // written at 0x10F8 give n = 8 and the rest goes to the next turn.
          const std::size_t n = std::min<std::size_t>(bytes.size() - done, r->size - (a - r->base));
          write_memory(a, bytes.data() + done, n);  // also drops translated code there
          done += n;
        } else if (a % 4 == 0 && bytes.size() - done >= 4) {
          // Put together from the highest byte down, so the first byte lands in the low bits
          // whatever the host's byte order: 78 56 34 12 becomes 0x12345678.
          std::uint32_t w = 0;
          for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<std::uint8_t>(bytes[done + i]);
          bus_.write(a, w, 4);
          done += 4;
        } else {
          // Single bytes until the address is aligned, and again for a tail under four: six bytes
          // from an address ending in 2 go as two bytes, then one word.
          bus_.write(a, static_cast<std::uint8_t>(bytes[done]), 1);
          ++done;
        }
      }
      return true;
    }
    case K::kRegister: return cpu_->set_reg(static_cast<Reg>(in.unit), static_cast<std::uint32_t>(in.a));
    case K::kReset: reset(); return true;
    case K::kFile: return true;  // placed by its loader, which tells of it
    case K::kTouch:
      if (in.a == 0)
        touch_->release();
      else if (in.a == 1)
        touch_->press(in.touch_x(), in.touch_y());
      else
        touch_->move(in.touch_x(), in.touch_y());
      return true;
    case K::kTouchHold: touch_->hold(in.touch_x(), in.touch_y(), in.a); return true;
    case K::kTouchSchedule: touch_->schedule(in.touch_x(), in.touch_y(), in.a, in.b); return true;
    case K::kEeprom:
      // check() accepts four sizes, but the contents must fill this board's part exactly, so a
      // recording from a board with another size fails here.
      if (in.bytes.size() != eeprom_->size()) return false;  // another part than this board's
      eeprom_->set_contents(
          std::span(reinterpret_cast<const std::uint8_t*>(in.bytes.data()), in.bytes.size()));
      return true;
    case K::kHostRate:
      (in.unit == 0 ? uart0_ : uart1_)->set_host_rate(in.a ? Uart::HostRate::kLine : Uart::HostRate::kWait);
      return true;
    case K::kHostLine: {
      Uart::HostLine l;
      l.baud = static_cast<std::uint32_t>(in.a);
      // At rate 0 the line follows the UART, and the format keeps its defaults.
      if (l.baud) {
        l.format.data_bits = static_cast<std::uint8_t>(in.b);
        l.format.parity = static_cast<std::uint8_t>(in.c & 0xFF);
        l.format.stop_bits = static_cast<std::uint8_t>(in.c >> 8);
      }
      (in.unit == 0 ? uart0_ : uart1_)->set_host_line(l);
      return true;
    }
  }
  return false;
}

// Holds one stop at a time: a new call replaces the last, and an empty hook cancels it by setting
// the time to kNever. The hook has to be tested before it is moved from.
void Board::stop_at(Time at, std::function<void()> hook) {
  stop_at_ = hook ? at : kNever;
  stop_hook_ = std::move(hook);
}

}  // namespace s3cev40
