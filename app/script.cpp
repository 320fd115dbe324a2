// Scenario scripts: `s3cev40 run IMAGE.elf --script FILE` plays a scenario
// written as a small text file and checks what the firmware does, in
// virtual time. The run ends when the script does: exit status 0 when every
// step held, 1 with "FILE:LINE: message" on the first that did not (2 for a
// script that cannot be read). The format is described in docs/scripts.md.
//
// --script may be given several times: the scripts run one after the other
// on the same run, each from where the one before ended (a script that
// fails ends there, and the next one starts). --junit FILE writes the
// results as a JUnit XML report, a suite per script and a test case per
// step, timed in virtual seconds.
//
// Steps run in order. Waits and expectations are checked by events in the
// board's own queue (times exact, polls every millisecond of virtual time),
// so a script gives the same result on every run.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/feature.hpp"
#include "board/base/bounded_read.hpp"
#include "board/base/output_file.hpp"
#include "board/devices/buttons.hpp"
#include "board/devices/keypad.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/leds.hpp"
#include "board/devices/segments.hpp"
#include "board/devices/touch_panel.hpp"
#include "tools/lib/png.hpp"

namespace s3cev40::app {
namespace {

// Parses small text scenarios and plays them against the board in virtual time. Before the run,
// validate reads each script and parse_line turns its lines into Steps, so a malformed line is
// refused before anything starts. During the run, resume executes steps until one has to wait,
// schedules an event and returns to the board; that event calls resume again. Its place between
// calls is held in suite_, index_, started_, trigger_done_, deadline_ and seen_. After the last
// script it sets done_ and interrupts the board; wants_exit then gives the status, and ending
// prints the counts and writes the JUnit report.
constexpr Time kPoll = kMillisecond;
// Holds until a "timeout" line changes it, and again from the start of the next script.
constexpr Time kDefaultTimeout = 10 * kSecond;
// For "press", "button" and "touch" when no "for" follows.
constexpr Time kDefaultPress = 100 * kMillisecond;
// A script is read whole before the run: these bound what it may take.
constexpr std::size_t kMaxScriptBytes = 1 << 20;
// Counted without the newline, and checked before the line is split into words.
constexpr std::size_t kMaxLineBytes = 4096;

// Carries only the reason. The parser does not know the script's path, so validate catches this
// and puts FILE:LINE in front.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- steps

// What a step waits for first.
namespace wait {
struct At {  // an absolute virtual time
  Time when;
};
struct After {  // a time after the step before
  Time delay;
};
struct On {  // a text on the console
  std::string text;
};
}  // namespace wait
using Trigger = std::variant<std::monostate, wait::At, wait::After, wait::On>;

// Then what it does.
namespace action {
struct Nothing {};  // the wait alone
// Ends its own script only: the next script still runs, and the steps below it are reported as
// skipped, not as failed.
struct End {};
struct Type {
  std::string text;
};
// A keypad key or a push-button: pressed for a time, held, or released.
struct Contact {
  enum class Device { Keypad, Button } device;
  enum class Kind { Press, Hold, Release } kind;
  int which;      // the key (0-15) or the button (1, 2)
  Time duration;  // Press: how long
};
// The touch panel: the pen down at an LCD pixel for a time, or until
// released (down already, it moves there), or up.
struct Touch {
  // Hold and Release carry a duration of 0, and Release also an x and y of 0; act does not read
  // those.
  enum class Kind { Press, Hold, Release } kind;
  int x, y;
  Time duration;  // Press: how long
};
// The rectangle is in LCD pixels and lies within the panel, which parse_line makes sure of, so act
// can index the screen without checks.
struct Screenshot {
  std::string path;
  int x, y, width, height;
};
struct Expect {
  std::string text;
};
struct ExpectScreen {
  std::string file;  // as written in the script
  // x and y come from the script (0,0 when left out); width and height are those of the picture
  // itself.
  int x, y, width, height;
  // One level per pixel, row by row, read while parsing, so that the run itself does not depend on
  // the picture's file.
  std::vector<std::uint8_t> levels;  // the picture
  std::string actual;                // where the screen goes when it differs
};
struct ExpectLed {
  bool left, lit;
};
// The raw byte in the latch, not the digit the segments show.
struct ExpectSegments {
  unsigned value;
};
}  // namespace action
using Action = std::variant<action::Nothing, action::End, action::Type, action::Contact, action::Touch,
                            action::Screenshot, action::Expect, action::ExpectScreen, action::ExpectLed,
                            action::ExpectSegments>;

// What parse_line makes of one line: at most one trigger, then one action. The engine changes
// nothing in it; how the step went is kept apart, in Suite::Result.
struct Step {
  int line = 0;
  std::string source;  // the line as written, for --script-trace
  Trigger trigger;
  Action action;
  // Optional only while the line is parsed: parse_line fills in the script's default before it
  // stores the step, and the engine dereferences it unchecked. The same length serves the
  // trigger's wait and then, counted afresh, the expectation's.
  std::optional<Time> within;  // time-out of the wait of this step
};

// Gathers the call operators of several lambdas into one overload set for std::visit. As act gives
// it one lambda for each alternative of Action, a new alternative without a lambda does not
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, which have no names to write.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Words of a line: quoted strings (with escapes) and bare words; '#' starts a comment.
struct Word {
  std::string text;
  // Keeps a text from being taken for a keyword: "end" in quotes is a text, end without them is a
  // step.
  bool quoted;
};

// A UTF-8 character up to U+00FF becomes the one ISO 8859-1 byte the firmware sends.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Lead bytes C2 and C3 are the ones that encode U+0080 to U+00FF. For example C3 A9 gives (3
    // << 6) | 0x29 = 0xE9. Other bytes, those of longer characters included, are copied one by
    // one.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[i + 1] & 0x3F)));
      // The continuation byte has been used up with its lead byte.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Throws ScriptError for an unclosed quote or a bad escape; a blank line or one with only a
// comment gives no words, which parse_line takes as nothing to do.
std::vector<Word> split(const std::string& line) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // A carriage return counts as a blank, so scripts with CRLF line ends read the same.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      // The opening quote is skipped here and the closing one inside the loop, so i stands after
      // the text when the loop ends. Within the quotes '#' and blanks are ordinary characters.
      std::string s;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          s.push_back(d);
          continue;
        }
        // The escaped character is read next, so there must be one.
        if (i >= line.size()) throw ScriptError("a backslash ends the line");
        const char e = line[i++];
        switch (e) {
          case 'r': s.push_back('\r'); break;
          case 'n': s.push_back('\n'); break;
          case 't': s.push_back('\t'); break;
          case '\\': s.push_back('\\'); break;
          case '"': s.push_back('"'); break;
          case 'x': {
            auto hex = [](char h) {
              return std::isxdigit(static_cast<unsigned char>(h)) ? std::stoi(std::string(1, h), nullptr, 16)
                                                                  : -1;
            };
            // Both digits are checked before either is read: with i at the last character, i + 2
            // passes the line's size and the step is refused. For "\x1B" the value is 1 * 16 + 11
            // = 27.
            if (i + 2 > line.size() || hex(line[i]) < 0 || hex(line[i + 1]) < 0)
              throw ScriptError("\\x needs two hexadecimal digits");
            s.push_back(static_cast<char>(hex(line[i]) * 16 + hex(line[i + 1])));
            i += 2;
            break;
          }
          default: throw ScriptError(std::string("unknown escape \\") + e + " (\\r \\n \\t \\\\ \\\" \\xHH)");
        }
      }
      if (!closed) throw ScriptError("a quoted text is not closed");
      // The conversion is made here, once, so the texts to type and to look for are already in the
      // firmware's one-byte characters. An empty text "" is still a word.
      words.push_back({latin1(s), true});
    } else {
      // A bare word runs to the next blank or '#', so a '#' cuts it even without a blank before
      // it. It has at least one character, as c is neither, and so the outer loop moves on.
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '#') ++j;
      words.push_back({line.substr(i, j - i), false});
      i = j;
    }
  }
  return words;
}

// Takes a line's words from left to right. Each reading method consumes one word or throws
// ScriptError naming what it wanted; peek and accept leave the word in place when it is not the
// keyword asked for, which is how parse_line tries one step name after another.
class Parser {
 public:
  // Keeps a reference to the words, so they must outlive the parser; parse_line holds both in the
  // same scope.
  Parser(const std::vector<Word>& w, const std::filesystem::path& dir) : w_(w), dir_(dir) {}

  bool done() const { return i_ >= w_.size(); }
  bool peek(const char* keyword) const { return i_ < w_.size() && !w_[i_].quoted && w_[i_].text == keyword; }
  bool accept(const char* keyword) {
    if (!peek(keyword)) return false;
    ++i_;
    return true;
  }
  // For bare words alone, so a file name read this way cannot contain blanks or '#'.
  std::string word(const char* what) {
    if (done()) throw ScriptError(std::string("missing ") + what);
    if (w_[i_].quoted) throw ScriptError(std::string("expected ") + what + ", found a quoted text");
    return w_[i_++].text;
  }
  std::string text(const char* what) {
    if (done() || !w_[i_].quoted) throw ScriptError(std::string("expected ") + what + " in double quotes");
    return w_[i_++].text;
  }
  Time duration(const char* what) {
    const std::string s = word(what);
    const auto d = parse_duration(s);
    if (!d) throw ScriptError("not a duration: '" + s + "' (e.g. 2s, 250ms, 50us)");
    return *d;
  }
  long number(const char* what, long lo, long hi) {
    // Base 0 makes std::stol take the base from the prefix: "0x1F" is 31, and "010" is octal, 8.
    const std::string s = word(what);
    std::size_t used = 0;
    long v = 0;
    try {
      v = std::stol(s, &used, 0);
    } catch (const std::exception&) {
      // A bare word is not empty, so a used count of 0 differs from its size and the test below
      // refuses what std::stol could not read. The same test refuses trailing characters: "12ab"
      // uses 2 of 4.
      used = 0;
    }
    if (used != s.size() || v < lo || v > hi)
      throw ScriptError("not " + std::string(what) + " from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ": '" + s + "'");
    return v;
  }
  int key() {
    const std::string s = word("a key (0-9, A-F)");
    // One character is a hexadecimal digit in either case, two are decimal, so "A", "a" and "10"
    // all name key 10.
    if (s.size() == 1 && std::isxdigit(static_cast<unsigned char>(s[0]))) return std::stoi(s, nullptr, 16);
    if (s == "10" || s == "11" || s == "12" || s == "13" || s == "14" || s == "15") return std::stoi(s);
    throw ScriptError("no key '" + s + "' (keys are 0-9 and A-F, or 10-15)");
  }
  int button() {
    const std::string s = word("a push-button (1 or 2)");
    if (s == "1" || s == "2") return s[0] - '0';
    throw ScriptError("no push-button '" + s + "' (buttons are 1 and 2)");
  }
  // A relative name is looked up from the script's own directory, not from the current one, so a
  // script and its pictures can be moved together.
  std::filesystem::path input_file(const std::string& name) const {
    const std::filesystem::path p(name);
    return p.is_absolute() ? p : dir_ / p;
  }
  void within(Step& s) {
    if (accept("within")) s.within = duration("a time-out after 'within'");
  }
  // Called after a complete step, so that leftover words are an error instead of being ignored.
  void end() {
    if (!done()) throw ScriptError("unexpected '" + w_[i_].text + "'");
  }

 private:
  const std::vector<Word>& w_;
  std::size_t i_ = 0;
  std::filesystem::path dir_;
};

// Parses one line into `steps` (nothing for blank lines and comments);
// `timeout` is the script's default time-out, changed by "timeout".
void parse_line(const std::string& line, int number, const std::filesystem::path& dir,
                const std::filesystem::path& out_dir, std::vector<Step>& steps, Time& timeout) {
  const std::vector<Word> words = split(line);
  if (words.empty()) return;
  Parser p(words, dir);
  Step s;
  s.line = number;
  s.source = line;
  // Makes no step. It changes the caller's default, so it acts on the lines below it and leaves
  // the steps already stored as they are.
  if (p.accept("timeout")) {
    timeout = p.duration("a duration after 'timeout'");
    p.end();
    return;
  }
  // The trigger comes first and is optional; what follows on the same line is read as the action.
  if (p.accept("at")) {
    s.trigger = wait::At{p.duration("a time after 'at'")};
  } else if (p.accept("after")) {
    s.trigger = wait::After{p.duration("a duration after 'after'")};
  } else if (p.accept("on")) {
    std::string text = p.text("the console text to wait for");
    // An empty text would be found at once anywhere, so the wait would mean nothing.
    if (text.empty()) throw ScriptError("'on' needs a text that is not empty");
    s.trigger = wait::On{std::move(text)};
    p.within(s);
  }
  using Contact = action::Contact;
  // Must be called after the key, button or position has been read, since "for" comes behind it.
  const auto press_time = [&p] {
    return p.accept("for") ? p.duration("a duration after 'for'") : kDefaultPress;
  };
  // A trigger alone is a whole step, a plain wait such as "after 2s". No trigger and no action is
  // refused.
  if (p.done()) {
    if (std::holds_alternative<std::monostate>(s.trigger)) throw ScriptError("nothing to do");
  } else if (p.accept("type")) {
    s.action = action::Type{p.text("the text to type")};
  } else if (p.accept("press")) {
    const int key = p.key();
    s.action = Contact{Contact::Device::Keypad, Contact::Kind::Press, key, press_time()};
  } else if (p.accept("hold")) {
    s.action = Contact{Contact::Device::Keypad, Contact::Kind::Hold, p.key(), 0};
  } else if (p.accept("release")) {
    s.action = Contact{Contact::Device::Keypad, Contact::Kind::Release, p.key(), 0};
  } else if (p.accept("button")) {
    const int button = p.button();
    if (p.accept("hold"))
      s.action = Contact{Contact::Device::Button, Contact::Kind::Hold, button, 0};
    else if (p.accept("release"))
      s.action = Contact{Contact::Device::Button, Contact::Kind::Release, button, 0};
    else
      s.action = Contact{Contact::Device::Button, Contact::Kind::Press, button, press_time()};
  } else if (p.accept("touch")) {
    const int x = static_cast<int>(p.number("an x (LCD pixels)", 0, TouchPanel::kWidth - 1));
    const int y = static_cast<int>(p.number("a y (LCD pixels)", 0, TouchPanel::kHeight - 1));
    if (p.accept("hold"))
      s.action = action::Touch{action::Touch::Kind::Hold, x, y, 0};
    else
      s.action = action::Touch{action::Touch::Kind::Press, x, y, press_time()};
  } else if (p.accept("touch-release")) {
    s.action = action::Touch{action::Touch::Kind::Release, 0, 0, 0};
  } else if (p.accept("screenshot")) {
    // Starts as the whole panel; a rectangle, when given, needs all four numbers.
    action::Screenshot a{p.word("a file name after 'screenshot'"), 0, 0, LcdPanel::kWidth, LcdPanel::kHeight};
    // An absolute name is left alone, and so is a relative one when there is no --script-output.
    if (!out_dir.empty() && std::filesystem::path(a.path).is_relative()) a.path = (out_dir / a.path).string();
    if (!p.done()) {
      a.x = static_cast<int>(p.number("an x", 0, LcdPanel::kWidth - 1));
      a.y = static_cast<int>(p.number("a y", 0, LcdPanel::kHeight - 1));
      // The upper limits depend on the corner just read, which keeps the rectangle on the panel:
      // on 320 pixels, x = 300 allows a width of 1 to 20.
      a.width = static_cast<int>(p.number("a width", 1, LcdPanel::kWidth - a.x));
      a.height = static_cast<int>(p.number("a height", 1, LcdPanel::kHeight - a.y));
    }
    s.action = std::move(a);
  } else if (p.accept("expect")) {
    std::string text = p.text("the console text expected");
    if (text.empty()) throw ScriptError("'expect' needs a text that is not empty");
    s.action = action::Expect{std::move(text)};
    p.within(s);
  } else if (p.accept("expect-screen")) {
    action::ExpectScreen a{p.word("a PNG file after 'expect-screen'"), 0, 0, 0, 0, {}, {}};
    // The position is optional and so is the time-out, so a "within" right after the file name
    // must not be read as an x.
    if (!p.done() && !p.peek("within")) {
      a.x = static_cast<int>(p.number("an x", 0, LcdPanel::kWidth - 1));
      a.y = static_cast<int>(p.number("a y", 0, LcdPanel::kHeight - 1));
    }
    // The screen that differs goes beside the expected picture, or into the
    // script's output directory.
    const std::filesystem::path expected = p.input_file(a.file);
    // For menu.png this gives menu.actual.png, so the expected picture itself is not overwritten.
    const std::string shown = expected.stem().string() + ".actual.png";
    a.actual = (out_dir.empty() ? expected.parent_path() / shown : out_dir / shown).string();
    try {
      // Sets a.width and a.height as well, which the check below needs.
      a.levels = media::read_levels_png(expected.string(), a.width, a.height);
    } catch (const std::exception& e) {
      throw ScriptError(std::string("cannot read the picture: ") + e.what());
    }
    // The corner alone was checked above. A picture 40 wide at x = 290 would end at 330, and
    // comparing it would read beyond its row of the screen.
    if (a.width <= 0 || a.height <= 0 || a.x + a.width > LcdPanel::kWidth ||
        a.y + a.height > LcdPanel::kHeight)
      throw ScriptError(a.file + " (" + std::to_string(a.width) + "x" + std::to_string(a.height) + " at " +
                        std::to_string(a.x) + "," + std::to_string(a.y) +
                        ") does not fit the 320x240 screen");
    s.action = std::move(a);
    p.within(s);
  } else if (p.accept("expect-led")) {
    const std::string which = p.word("left or right");
    if (which != "left" && which != "right")
      throw ScriptError("expected left or right, found '" + which + "'");
    const std::string state = p.word("on or off");
    if (state != "on" && state != "off") throw ScriptError("expected on or off, found '" + state + "'");
    s.action = action::ExpectLed{which == "left", state == "on"};
    p.within(s);
  } else if (p.accept("expect-segments")) {
    s.action = action::ExpectSegments{static_cast<unsigned>(p.number("a latch value", 0, 255))};
    p.within(s);
  } else if (p.accept("end")) {
    s.action = action::End{};
  } else {
    throw ScriptError("unknown step '" + words[0].text + "'");
  }
  p.end();
  // Done last, so that a "within" on the line wins over the default. Each stored step has a
  // time-out, which run_suite relies on.
  if (!s.within) s.within = timeout;
  steps.push_back(std::move(s));
}

// ---------------------------------------------------------------- engine

std::string visible(const std::string& bytes, std::size_t max = 60) {
  // Keeps the end of a long text, as the newest output says most about why a wait failed. The
  // limit counts bytes before escaping, so the result can be longer than max.
  std::string s = bytes.size() > max ? "..." + bytes.substr(bytes.size() - max) : bytes;
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else if (u < 0x20 || u >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", u);
      out += b;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Markup characters and control characters XML cannot hold; nullptr for the rest.
const char* xml_escape(unsigned char u, char* buf, std::size_t size) {
  switch (u) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default:
      if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F) {
        std::snprintf(buf, size, "\\x%02x", u);
        return buf;
      }
      return nullptr;
  }
}

// Bytes sent by the firmware (ISO 8859-1) as XML character data in UTF-8.
std::string xml_latin1(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (const char* e = xml_escape(u, buf, sizeof buf)) {
      out += e;
    } else if (u >= 0x80 && u < 0xA0) {  // C1 controls
      // These are legal but invisible in a report, so they are spelled out like the other control
      // characters.
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else if (u >= 0xA0) {
      // The two-byte UTF-8 form, the reverse of latin1: 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29
      // = A9.
      out.push_back(static_cast<char>(0xC0 | u >> 6));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Text of a script or of the host (UTF-8) as XML character data; a byte that
// is no part of a UTF-8 character is written as \xHH.
std::string xml_utf8(const std::string& text) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    // The character's length in bytes as its first byte tells it. 0 marks a byte that cannot begin
    // one: a stray continuation byte, C0, C1, or F5 and above.
    const std::size_t len = u < 0x80                 ? 1
                            : u >= 0xC2 && u <= 0xDF ? 2
                            : u >= 0xE0 && u <= 0xEF ? 3
                            : u >= 0xF0 && u <= 0xF4 ? 4
                                                     : 0;
    // The length is tested before the continuation bytes are read, so a character cut off at the
    // end of the text is not read past it.
    bool whole = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; whole && k < len; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
      // Moves on by one byte only, so a good character right after a bad byte is still recognised.
      ++i;
    } else if (len == 1) {
      const char* e = xml_escape(u, buf, sizeof buf);
      if (e)
        out += e;
      else
        out.push_back(text[i]);
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

// A step's line as written, without its comment and the blanks around it.
std::string step_text(const std::string& source) {
  bool quoted = false;
  std::size_t end = source.size();
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Skips the character after a backslash, so that \" does not count as the end of the quoted
    // text.
    if (quoted && source[i] == '\\') {
      ++i;
    } else if (source[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && source[i] == '#') {
      end = i;
      break;
    }
  }
  const std::size_t first = source.find_first_not_of(" \t\r");
  // Nothing but blanks, or blanks before a comment. Past this test there is a character to keep
  // before `end`, so the search below finds one.
  if (first == std::string::npos || first >= end) return {};
  // Searches back from just before the comment: "  press 5  # menu" gives "press 5".
  const std::size_t last = source.find_last_not_of(" \t\r", end - 1);
  return source.substr(first, last - first + 1);
}

// Seconds with six decimals, the form the report's time attributes take: 1500 ms gives "1.500000".
std::string seconds(Time t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f", static_cast<double>(t) / kSecond);
  return b;
}

// One script given with --script: its steps and how each went.
struct Suite {
  // As given on the command line; messages and the report quote it unchanged.
  std::string path;
  std::vector<Step> steps;
  struct Result {
    enum class State { NotRun, Passed, Failed } state = State::NotRun;
    // Virtual times: start is when the step became the current one, so the time it spent waiting
    // counts as its own.
    Time start = 0, end = 0;
    std::string message;  // FILE:LINE: why, for a failed step
  };
  // One for each step, at the same index; validate sizes it once the script is parsed.
  std::vector<Result> results;
  // Not exclusive: a script that failed is also finished. `finished` says that end and console_to
  // have been set.
  bool started = false, finished = false, failed = false;
  bool cut = false;  // the run ended while a step waited
  Time start = 0, end = 0;
  // Positions in the board's whole console text, from which the report cuts this script's share.
  std::size_t console_from = 0, console_to = 0;  // what the firmware sent meanwhile
};

// Holds the parsed suites and plays them. The place in the run lives in members, not on a stack,
// because each wait returns to the board.
class Script : public Feature {
 public:
  // After every other feature has set up (media loaded, the console placed).
  int order() const override { return 95; }

  void add_options(CLI::App& run) override {
    run.add_option(
        "--script", paths_,
        "play the scenario in FILE and check it (see docs/scripts.md); repeatable: one after the other");
    run.add_flag("--script-trace", trace_, "print each step of the scenario as it runs");
    run.add_option("--script-output", out_dir_,
                   "the script's screenshots (relative names) and the screens that differ from an "
                   "expected picture go into DIR (default: screenshots here, a differing screen beside "
                   "its expected picture)");
    run.add_option("--junit", junit_path_,
                   "write the scenarios' results to FILE as a JUnit XML report (a suite per script, a test "
                   "case per step)");
  }

  void validate(RunSettings&) override {
    // Options that only make sense with a script are refused without one, before any script is
    // read.
    if (!out_dir_.empty() && paths_.empty()) throw CLI::ValidationError("--script-output", "needs --script");
    if (!junit_path_.empty() && paths_.empty()) throw CLI::ValidationError("--junit", "needs a --script");
    if (paths_.empty()) return;
    if (!out_dir_.empty()) {
      std::error_code ec;
      if (!std::filesystem::is_directory(out_dir_, ec))
        throw CLI::ValidationError("--script-output", out_dir_.string() + ": not a directory");
      // check_output is given a file's path, so a name inside the directory is used to try the
      // directory.
      check_output("--script-output", (out_dir_ / "x").string());
    }
    if (!junit_path_.empty()) check_output("--junit", junit_path_);
    for (const std::string& path : paths_) {
      Suite suite;
      suite.path = path;
      const std::string text = read_script(path);
      const std::filesystem::path dir = std::filesystem::path(path).parent_path();
      // Set anew for each script, so one script's "timeout" does not reach the next.
      Time timeout = kDefaultTimeout;
      int number = 0;
      // Cuts the text at its newlines. The last line needs none, and a newline at the very end
      // does not start one more line; blank lines still count, so the numbers agree with an
      // editor's.
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ++number;
        try {
          if (end - at > kMaxLineBytes)
            throw ScriptError("a line of more than " + std::to_string(kMaxLineBytes) + " bytes");
          // Gets the line without its newline, and adds at most one step to the suite.
          parse_line(text.substr(at, end - at), number, dir, out_dir_, suite.steps, timeout);
        } catch (const ScriptError& e) {
          throw CLI::ValidationError("--script", path + ":" + std::to_string(number) + ": " + e.what());
        }
        at = end + 1;
      }
      // Where its screenshots go, before anything runs.
      for (const Step& st : suite.steps) {
        const auto* shot = std::get_if<action::Screenshot>(&st.action);
        if (!shot) continue;
        try {
          check_output("screenshot", shot->path);
        } catch (const CLI::ValidationError& e) {
          throw CLI::ValidationError("--script", path + ":" + std::to_string(st.line) + ": " + e.what());
        }
      }
      // The engine writes results at the step's index without a check, so the sizes must agree
      // before the run.
      suite.results.resize(suite.steps.size());
      suites_.push_back(std::move(suite));
    }
  }

  // The whole script, at most kMaxScriptBytes of it (a device or a pipe is read
  // no further than that); CLI::ValidationError when it cannot be read or is larger.
  static std::string read_script(const std::string& path) {
    // Only builds the error; the caller throws it.
    const auto refuse = [&path](const std::string& why) {
      return CLI::ValidationError("--script", path + ": " + why);
    };
    BoundedFile f;
    try {
      // A size limit here, not after reading, keeps an endless input from filling the memory.
      f = read_bounded(path, kMaxScriptBytes);
    } catch (const FileReadError& e) {
      const std::string why = e.what();
      throw refuse(why == "is a directory" ? "cannot read it: a directory"
                                           : "cannot read it: " + why.substr(why.find(": ") + 2));
    }
    if (f.too_large) throw refuse("larger than " + std::to_string(kMaxScriptBytes) + " bytes");
    return std::string(f.bytes.begin(), f.bytes.end());
  }

  void setup(Board& b, RunSettings&) override {
    if (suites_.empty()) return;
    // From here on b() may be used; before it, board_ is null.
    board_ = &b;
    if (!junit_path_.empty()) {
      // Made (or refused) before the run, put in place when it ends.
      try {
        junit_ = std::make_unique<OutputFile>(junit_path_);
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("--junit: ") + e.what());
      }
    }
    // Both events lead to resume. timer_ is for a wait whose end is known, "at" and "after"; poll_
    // looks again and again for a text or a state. Only one of them is in use at a time, as a
    // script waits for one thing at once.
    timer_ = std::make_unique<Event>("script step", [this](Time) { resume(); });
    poll_ = std::make_unique<Event>("script poll", [this](Time) { resume(); });
    // Set only after everything above has succeeded; wants_exit and ending do nothing while it is
    // false.
    active_ = true;
    // The first steps may run here, before the board does, up to the first that waits. The events
    // must exist by now, since that step schedules one of them.
    resume();
  }

  bool wants_exit(Board&, int& code) override {
    // The scripts may be over and the run not yet stopped; until done_ is set this feature has no
    // say in the ending.
    if (!active_ || !done_) return false;
    code = failed_ ? kExitScenario : kExitDone;
    std::size_t failed = 0;
    for (const Suite& su : suites_) failed += su.failed;
    if (suites_.size() == 1)
      end_reason() = failed ? "a step of " + suites_[0].path + " failed" : suites_[0].path + " done";
    else
      end_reason() =
          failed ? std::to_string(failed) + " of " + std::to_string(suites_.size()) + " scripts failed"
                 : std::to_string(suites_.size()) + " scripts done";
    return true;
  }

  void ending(Board& b, int& code) override {
    if (!active_) return;
    // done_ is not set, so something else ended the run while scripts were left.
    if (!done_ && suite_ < suites_.size()) {
      Suite& su = suites_[suite_];
      // The step that was under way is charged with it and the suite closed at the current time,
      // so the report has an end time and a console range for it. Steps and scripts after it stay
      // NotRun.
      if (su.started && index_ < su.steps.size()) {
        const Step& s = su.steps[index_];
        std::ostringstream why;
        why << su.path << ":" << s.line << ": the run ended at " << format_time(b.now())
            << " before this step was done";
        std::fflush(stdout);
        std::cerr << why.str() << '\n';
        Suite::Result& r = su.results[index_];
        r.state = Suite::Result::State::Failed;
        r.end = b.now();
        r.message = why.str();
        su.failed = su.cut = true;
        finish_suite(su);
      }
      // Also when no step could be blamed: a scenario that was not played to its end does not
      // count as held.
      failed_ = true;
    }
    // A status that already reports some other failure is kept.
    if (failed_ && code == 0) code = kExitScenario;
    // The last lines: for each script, how many steps held, how many did not.
    std::fflush(stdout);
    for (const Suite& su : suites_) {
      std::size_t passed = 0, failed = 0;
      for (const auto& r : su.results) {
        // Adds 1 when the state matches, a bool counting as 0 or 1.
        passed += r.state == Suite::Result::State::Passed;
        failed += r.state == Suite::Result::State::Failed;
      }
      const std::size_t not_run = su.steps.size() - passed - failed;
      std::cerr << su.path << ": " << passed << " passed, " << failed << " failed"
                << (not_run ? ", " + std::to_string(not_run) + " not run" : std::string()) << '\n';
    }
    if (junit_) {
      // Built after the interrupted step has been recorded above, so that the report includes it.
      const std::string report = junit();
      std::string why;
      if (std::FILE* f = junit_->stream()) std::fwrite(report.data(), 1, report.size(), f);
      if (!junit_->commit()) why = junit_->error();
      junit_.reset();
      if (!why.empty()) {
        std::fflush(stdout);
        std::cerr << "\ns3cev40: --junit: cannot write " << why << '\n';
        // Replaces even a scenario's failure: without its report the run cannot be judged by
        // whoever reads the file.
        code = kExitUsage;
      }
    }
  }

  void finish(Board& b) override {
    // The events call back into this object, so none may be left in the board's queue once the
    // feature is done.
    if (timer_ && timer_->pending()) b.scheduler().cancel(*timer_);
    if (poll_ && poll_->pending()) b.scheduler().cancel(*poll_);
    junit_.reset();  // not written when the run could not start
  }

 private:
  Board& b() { return *board_; }

  // The step fails: its message is printed, its suite ends there (the
  // steps after it are not run) and the next script goes on.
  void fail(Suite& su, const Step& s, const std::string& message) {
    const std::string text = su.path + ":" + std::to_string(s.line) + ": " + message;
    std::fflush(stdout);
    std::cerr << text << '\n';
    // Uses index_, so it must be called while the failing step is still the current one.
    Suite::Result& r = su.results[index_];
    r.state = Suite::Result::State::Failed;
    r.end = b().now();
    r.message = text;
    su.failed = true;
    failed_ = true;
  }

  // Called for a suite that ran out, failed or was cut short alike; the report takes its duration
  // and console share from what is set here.
  void finish_suite(Suite& su) {
    su.finished = true;
    su.end = b().now();
    su.console_to = b().console().size();
  }

  // Runs steps until one has to wait or every script is over.
  void resume() {
    while (!done_) {
      if (suite_ >= suites_.size()) {
        // Set before the interrupt, as wants_exit answers only when it sees done_.
        done_ = true;
        b().interrupt();
        return;
      }
      Suite& su = suites_[suite_];
      if (!su.started) {
        su.started = true;
        su.start = b().now();
        // Marks where this script's console output begins for the report. seen_ is not reset, so
        // the search for texts goes on from the last match of the script before.
        su.console_from = b().console().size();
        index_ = 0;
        started_ = false;
      }
      // An event has been scheduled by now, and it will come back here.
      if (!run_suite(su)) return;  // waiting
      finish_suite(su);
      // Moves on whether the suite held or failed. The next one starts in the same call, at the
      // same virtual time.
      ++suite_;
    }
  }

  // Runs the suite's steps; false while a step waits, true once the suite is over.
  bool run_suite(Suite& su) {
    while (index_ < su.steps.size()) {
      Step& s = su.steps[index_];
      // Runs once for each step; when an event brings resume back to a waiting step, its start and
      // deadline must not move.
      if (!started_) {
        started_ = true;
        su.results[index_].start = b().now();
        trigger_done_ = std::holds_alternative<std::monostate>(s.trigger);
        // The deadline for an "on" text, or for the action of a step without a trigger.
        deadline_ = b().now() + *s.within;
        const auto* at_time = std::get_if<wait::At>(&s.trigger);
        const auto* after = std::get_if<wait::After>(&s.trigger);
        if (at_time || after) {
          // "at" is absolute, also in a second or third script; a time already past counts as now,
          // so "at 5s" reached at 6 s runs at 6 s. "after" counts from the moment the step before
          // was done.
          const Time at = at_time ? std::max(at_time->when, b().now()) : b().now() + after->delay;
          if (at > b().now()) {
            b().scheduler().schedule(*timer_, at);
            return false;
          }
          trigger_done_ = true;
        }
      }
      if (!trigger_done_) {
        if (const auto* on = std::get_if<wait::On>(&s.trigger)) {
          // The text is looked for before the deadline is tested, so one that is there exactly at
          // the deadline still counts.
          if (!console_has(on->text)) {
            if (b().now() >= deadline_) {
              fail(su, s,
                   "\"" + visible(on->text) + "\" did not appear on the console within " +
                       format_time(*s.within) + " (it ends: \"" + visible(unseen()) + "\")");
              return true;
            }
            wait();
            return false;
          }
        }
        trigger_done_ = true;  // At and After: the timer has fired
        // The action gets the full time-out from here: "at 5s expect ..." within 2 s may take
        // until 7 s.
        deadline_ = b().now() + *s.within;
      }
      if (!act(su, s)) {
        // act returns false both for a failure and for an expectation not met yet; only su.failed
        // tells them apart.
        if (su.failed) return true;
        wait();
        return false;
      }
      if (trace_)
        std::cerr << su.path << ":" << s.line << ": done at " << format_time(b().now()) << ": " << s.source
                  << '\n';
      su.results[index_].state = Suite::Result::State::Passed;
      su.results[index_].end = b().now();
      ++index_;
      // Makes the next pass set up the following step.
      started_ = false;
      // The steps below keep the state NotRun, and the report gives "after the end" as the reason.
      if (std::holds_alternative<action::End>(s.action)) break;
    }
    return true;
  }

  // Cut short at the deadline, so the last look falls exactly on it: with 0.4 ms left the next
  // poll comes after 0.4 ms, not after a whole millisecond. Callers have already failed the step
  // if the deadline has passed, so the time lies ahead.
  void wait() { b().scheduler().schedule(*poll_, std::min(b().now() + kPoll, deadline_)); }

  // The console shows `text` after what earlier steps matched; the match is consumed.
  bool console_has(const std::string& text) {
    // The search starts at the last match, not at the step's start, so output sent before this
    // step still counts. After "ok" is matched in "boot ok ready", seen_ is 7: "ready" can be
    // found next, "boot" no more.
    const std::size_t at = b().console().find(text, seen_);
    if (at == std::string::npos) return false;
    seen_ = at + text.size();
    return true;
  }
  // The console text no step has matched yet, for messages. The start is held to the text's size
  // because substr throws beyond it.
  std::string unseen() { return b().console().substr(std::min(seen_, b().console().size())); }

  // Does the step's action; false while an expectation waits (or failed).
  bool act(Suite& su, const Step& s) {
    // The expectations below test their condition first and `late` second, so a state reached
    // exactly at the deadline passes. Steps that give an input do not look at it.
    const bool late = b().now() >= deadline_;
    return std::visit(Overloaded{
                          [](const action::Nothing&) { return true; },
                          [](const action::End&) { return true; },
                          [&](const action::Type& a) {
                            b().type(a.text);
                            return true;
                          },
                          [&](const action::Contact& a) {
                            const bool keypad = a.device == action::Contact::Device::Keypad;
                            switch (a.kind) {
                              // The step is done once the input is handed over; it does not wait
                              // for the release. A step that should come after it needs an "after"
                              // at least as long as the press.
                              case action::Contact::Kind::Press:
                                b().input(keypad ? Input::key_hold(a.which, a.duration)
                                                 : Input::button_hold(a.which, a.duration));
                                break;
                              case action::Contact::Kind::Hold:
                              case action::Contact::Kind::Release: {
                                const bool down = a.kind == action::Contact::Kind::Hold;
                                b().input(keypad ? Input::key(a.which, down) : Input::button(a.which, down));
                                break;
                              }
                            }
                            return true;
                          },
                          [&](const action::Touch& a) {
                            switch (a.kind) {
                              case action::Touch::Kind::Press:
                                b().input(Input::touch_hold(a.x, a.y, a.duration));
                                break;
                              case action::Touch::Kind::Hold: b().input(Input::touch(a.x, a.y)); break;
                              case action::Touch::Kind::Release: b().input(Input::touch_release()); break;
                            }
                            return true;
                          },
                          [&](const action::Screenshot& a) {
                            try {
                              const auto& screen = b().lcd_panel().levels();
                              std::vector<std::uint8_t> part;
                              part.reserve(std::size_t(a.width) * a.height);
                              // Copies the rectangle row by row. The screen is one array of kWidth
                              // levels per row, so on 320 pixels (10, 2) is at 2 * 320 + 10 = 650.
                              for (int y = a.y; y < a.y + a.height; ++y)
                                for (int x = a.x; x < a.x + a.width; ++x)
                                  part.push_back(screen[std::size_t(y) * LcdPanel::kWidth + x]);
                              media::write_levels_png(a.path, a.width, a.height, part);
                            } catch (const std::exception& e) {
                              // A picture that cannot be written fails the step at once; waiting
                              // for the deadline would not help.
                              fail(su, s, std::string("screenshot: ") + e.what());
                              return false;
                            }
                            return true;
                          },
                          [&](const action::Expect& a) {
                            if (console_has(a.text)) return true;
                            if (late)
                              fail(su, s,
                                   "expected \"" + visible(a.text) + "\" on the console within " +
                                       format_time(*s.within) + "; it shows: \"" + visible(unseen()) + "\"");
                            return false;
                          },
                          [&](const action::ExpectScreen& a) {
                            const std::string diff = screen_difference(a);
                            if (diff.empty()) return true;
                            // The screen may differ at many polls before it matches, so the
                            // picture of it is written only when the step gives up.
                            if (late) {
                              std::string where = "the screen is in " + a.actual;
                              try {
                                // The whole screen, even when the expected picture covers a part
                                // of it.
                                media::write_levels_png(a.actual, LcdPanel::kWidth, LcdPanel::kHeight,
                                                        b().lcd_panel().levels());
                              } catch (const std::exception& e) {
                                where = std::string("the screen could not be written: ") + e.what();
                              }
                              fail(su, s,
                                   "the screen is not " + a.file + " after " + format_time(*s.within) + ": " +
                                       diff + " (" + where + ")");
                            }
                            return false;
                          },
                          [&](const action::ExpectLed& a) {
                            const bool lit = a.left ? b().leds().left() : b().leds().right();
                            if (lit == a.lit) return true;
                            if (late)
                              fail(su, s,
                                   std::string("expected the ") + (a.left ? "left" : "right") + " LED " +
                                       (a.lit ? "on" : "off") + " within " + format_time(*s.within) +
                                       "; it is " + (lit ? "on" : "off"));
                            return false;
                          },
                          [&](const action::ExpectSegments& a) {
                            // Sampled at each poll: a value that comes and goes between two polls
                            // is not seen.
                            const unsigned v = b().segments().value.get();
                            if (v == a.value) return true;
                            if (late) {
                              char msg[128];
                              std::snprintf(
                                  msg, sizeof msg,
                                  "expected the seven-segment latch at 0x%02X within %s; it holds 0x%02X",
                                  a.value, format_time(*s.within).c_str(), v);
                              fail(su, s, msg);
                            }
                            return false;
                          },
                      },
                      s.action);
  }

  // Empty if the screen shows the step's picture at its place, else what differs.
  std::string screen_difference(const action::ExpectScreen& s) {
    const auto& screen = b().lcd_panel().levels();
    std::size_t count = 0;
    int fx = -1, fy = -1, got = 0, want = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const std::uint8_t e = s.levels[std::size_t(y) * s.width + x];
        // The picture's own coordinates are moved to its place on the screen: its pixel (3, 4)
        // placed at 100,50 is compared with (103, 54), index 54 * 320 + 103 = 17383.
        const std::uint8_t a = screen[std::size_t(y + s.y) * LcdPanel::kWidth + (x + s.x)];
        if (a == e) continue;
        // True for the first difference only, while the count goes up for each one. Rows are
        // scanned from the top, so the pixel named is the topmost, and in its row the leftmost.
        if (!count++) {
          fx = x + s.x;
          fy = y + s.y;
          got = a;
          want = e;
        }
      }
    if (!count) return {};
    return std::to_string(count) + " pixels differ, the first at (" + std::to_string(fx) + "," +
           std::to_string(fy) + "): level " + std::to_string(got) + " instead of " + std::to_string(want);
  }

  // The JUnit XML report: a <testsuite> per script, a <testcase> per step
  // (its line and source as the name, its virtual time in seconds), with a
  // <failure> naming FILE:LINE, or <skipped/> for steps never run; the
  // console output of the script's time as its <system-out>.
  std::string junit() const {
    using State = Suite::Result::State;
    std::size_t tests = 0, failures = 0, skipped = 0;
    Time total = 0;
    for (const Suite& su : suites_) {
      tests += su.steps.size();
      for (const auto& r : su.results) {
        failures += r.state == State::Failed;
        skipped += r.state == State::NotRun;
      }
      // A script that never began has no start or end and adds no time.
      if (su.started) total += su.end - su.start;
    }
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites name=\"s3cev40\" tests=\"" << tests << "\" failures=\"" << failures
      << "\" errors=\"0\" skipped=\"" << skipped << "\" time=\"" << seconds(total) << "\">\n";
    for (const Suite& su : suites_) {
      std::size_t f = 0, k = 0;
      for (const auto& r : su.results) {
        f += r.state == State::Failed;
        k += r.state == State::NotRun;
      }
      // The file's name without directory and extension, scripts/menu.txt giving "menu"; the steps
      // carry it as their class name.
      const std::string name = xml_utf8(std::filesystem::path(su.path).stem().string());
      x << "  <testsuite name=\"" << name << "\" file=\"" << xml_utf8(su.path) << "\" tests=\""
        << su.steps.size() << "\" failures=\"" << f << "\" errors=\"0\" skipped=\"" << k << "\" time=\""
        << seconds(su.started ? su.end - su.start : 0) << "\">\n";
      for (std::size_t i = 0; i < su.steps.size(); ++i) {
        const Step& s = su.steps[i];
        const Suite::Result& r = su.results[i];
        // The line number in front keeps two steps with the same text apart.
        x << "    <testcase name=\"" << s.line << ": " << xml_utf8(step_text(s.source)) << "\" classname=\""
          << name << "\" file=\"" << xml_utf8(su.path) << "\" line=\"" << s.line << "\" time=\""
          << seconds(r.state == State::NotRun ? 0 : r.end - r.start) << "\"";
        if (r.state == State::Passed) {
          x << "/>\n";
        } else if (r.state == State::Failed) {
          x << ">\n      <failure message=\"" << xml_utf8(r.message) << "\" type=\"failure\">"
            << xml_utf8(r.message) << "</failure>\n    </testcase>\n";
        } else {
          x << ">\n      <skipped message=\"not run: "
            << (su.cut || !su.started ? "the run ended first"
                : su.failed           ? "an earlier step failed"
                                      : "after the end")
            << "\"/>\n    </testcase>\n";
        }
      }
      if (su.started) {
        const std::string& console = b_const().console();
        // console_to has a meaning only once finish_suite has set it; otherwise the share runs to
        // the end of the text so far.
        const std::size_t to = su.finished ? su.console_to : console.size();
        // The console holds the firmware's one-byte characters, so it goes through xml_latin1,
        // whereas names and messages go through xml_utf8.
        x << "    <system-out>" << xml_latin1(console.substr(su.console_from, to - su.console_from))
          << "</system-out>\n";
      }
      x << "  </testsuite>\n";
    }
    x << "</testsuites>\n";
    return x.str();
  }
  const Board& b_const() const { return *board_; }

  std::vector<std::string> paths_;
  std::string junit_path_;
  std::filesystem::path out_dir_;
  bool trace_ = false;
  // Filled by validate and not resized afterwards; the engine holds references into it while it
  // runs.
  std::vector<Suite> suites_;
  std::unique_ptr<OutputFile> junit_;
  Board* board_ = nullptr;
  std::unique_ptr<Event> timer_, poll_;
  bool active_ = false, done_ = false, failed_ = false;
  // The script being played and the step within it. index_ goes back to 0 when a script starts.
  std::size_t suite_ = 0, index_ = 0;
  // started_: the current step has its start time and deadline. trigger_done_: its trigger is
  // over, so a return to a waiting expectation does not look for the "on" text again.
  bool started_ = false, trigger_done_ = false;
  Time deadline_ = 0;
  // The console position just after the last match, shared by "on" and "expect" and carried on
  // from script to script.
  std::size_t seen_ = 0;
};

Script g_script;
// Objects at namespace scope in one source file are made in the order written, so g_script has to
// stand before the registration that refers to it.
Registration g_script_reg(g_script, "script");

}  // namespace
}  // namespace s3cev40::app
