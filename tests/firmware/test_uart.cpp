// The UART0 console on the real image: what each output function puts on the
// line, and what the input functions echo and return for lines typed on the
// terminal, including a full receive FIFO and lines longer than the buffer.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/system_fixture.hpp"

namespace s3cev40::testing {
namespace {

// Runs the firmware's console functions against a simulated terminal: text is typed on the board,
// the function is called, and the bytes on the line are compared with the expected ones. Strings
// pass through a 256-byte buffer in board memory, followed by a guard area whose fill pattern
// reveals writes past the end. Two tables hold the output and input cases, and a separate test
// holds the firmware back until the receive FIFO is full. The guard has to be filled before the
// call it is meant to watch.
class UartTest : public SystemTest {
 protected:
  static constexpr std::uint32_t kBuf = kDataAt;       // a caller's 256-byte line buffer
  static constexpr std::uint32_t kGuard = kBuf + 256;  // what follows it
  static constexpr std::size_t kGuardSize = 256;
  // Not zero and not a character of the typed lines, so a terminator or a stored character that
  // lands in the guard changes it.
  static constexpr std::uint8_t kGuardByte = 0xA5;

  void fill_guard() {
    const std::vector<std::uint8_t> g(kGuardSize, kGuardByte);
    board->write_memory(kGuard, g.data(), g.size());
  }
  bool guard_intact() {
    std::vector<std::uint8_t> g(kGuardSize);
    board->read_memory(kGuard, g.data(), g.size());
    for (std::uint8_t b : g)
      if (b != kGuardByte) return false;
    return true;
  }
  // The extra byte copies the terminating zero. Text of more than 255 characters would run into
  // the guard area.
  std::uint32_t put_string(const std::string& s) {
    board->write_memory(kBuf, s.c_str(), s.size() + 1);
    return kBuf;
  }
};

// ---------------------------------------------------------------- output

struct OutputCase {
  const char* fn;
  std::uint32_t arg;  // the argument, or unused when `text` is given
  const char* text;   // string argument, placed in memory
  std::string sent;   // bytes on the line
};

TEST_F(UartTest, OutputFunctionsPutExactlyTheseBytesOnTheLine) {
  // The line feed gains a carriage return even after one already sent, so "a\r\nb" goes out with
  // two. 0x80000000 is the integer whose negation does not fit in 32 bits, and hexadecimal output
  // has no leading zeros.
  static const std::vector<OutputCase> kCases = {
      {"uart0_putchar", 'A', nullptr, "A"},
      {"uart0_putchar", '\n', nullptr, "\r\n"},
      {"uart0_putchar", '\r', nullptr, "\r"},
      {"uart0_putchar", 0xF1, nullptr, "\xF1"},  // ISO 8859-1 sent unchanged
      {"uart0_puts", 0, "\n", "\r\n"},
      {"uart0_puts", 0, "\r", "\r"},
      {"uart0_puts", 0, "", ""},
      {"uart0_puts", 0, "uno\ndos\n", "uno\r\ndos\r\n"},
      {"uart0_puts", 0, "a\r\nb", "a\r\r\nb"},
      {"uart0_putint", 0, nullptr, "0"},
      {"uart0_putint", 7, nullptr, "7"},
      {"uart0_putint", static_cast<std::uint32_t>(-42), nullptr, "-42"},
      {"uart0_putint", 1234567890, nullptr, "1234567890"},
      {"uart0_putint", 2147483647, nullptr, "2147483647"},
      {"uart0_putint", 0x80000000, nullptr, "-2147483648"},
      {"uart0_puthex", 0, nullptr, "0"},
      {"uart0_puthex", 255, nullptr, "ff"},
      {"uart0_puthex", 0x0C100000, nullptr, "c100000"},
      {"uart0_puthex", 0xABCDEF, nullptr, "abcdef"},
      {"uart0_puthex", 0xFFFFFFFF, nullptr, "ffffffff"},
  };
  for (const OutputCase& c : kCases) {
    SCOPED_TRACE(std::string(c.fn) + "(" +
                 (c.text ? "\"" + std::string(c.text) + "\"" : std::to_string(c.arg)) + ")");
    // Without this, the output of earlier cases would still be in the console text that is
    // compared whole below.
    board->clear_console();
    call(c.fn, {c.text ? put_string(c.text) : c.arg});
    drain();
    EXPECT_EQ(board->console(), c.sent);
  }
}

// ---------------------------------------------------------------- input

struct InputCase {
  const char* name;
  const char* fn;  // uart0_getint, uart0_gethex or uart0_gets
  std::string typed;
  std::string echo;
  std::uint32_t result;  // getint / gethex
  std::string line;      // gets: what the buffer holds
};

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  while (n--) out += s;
  return out;
}

// uart0_getint's value for a line of `n` ones (32-bit wrap-around).
std::uint32_t ones_value(std::size_t n) {
  // Unsigned arithmetic wraps modulo 2^32, as the expected result must. For n = 3, v goes 1, 11,
  // 111.
  std::uint32_t v = 0;
  while (n--) v = v * 10 + 1;
  return v;
}

// These strings must stay above the table that uses them: objects in one source file are
// initialised in the order of their definitions.
const std::string k300 = repeat("0123456789", 30), k1000 = repeat("abcdefghij", 100);
const std::string k1000Ones(1000, '1');

// Characters are converted without a check: 'a' is 97 - 48 = 49, so "12a" gives 12 * 10 + 49 =
// 169, and 'x' is 72, so "0x10" gives (72 * 16 + 1) * 16 = 18448. A backspace is echoed as "\b \b"
// even on an empty line. The literals with \x7f are split because a following b would be read as
// another hex digit of the escape.
const std::vector<InputCase> kInputCases = {
    // uart0_getint
    {"digits", "uart0_getint", "12\r", "12\r", 12, ""},
    {"empty line", "uart0_getint", "\r", "\r", 0, ""},
    {"minus alone", "uart0_getint", "-\r", "-\r", 0, ""},
    {"negative", "uart0_getint", "-42\r", "-42\r", static_cast<std::uint32_t>(-42), ""},
    {"letter counts as 49", "uart0_getint", "12a\r", "12a\r", 169, ""},
    {"space counts as -16", "uart0_getint", " 5\r", " 5\r", static_cast<std::uint32_t>(-155), ""},
    {"plus counts as -5", "uart0_getint", "+5\r", "+5\r", static_cast<std::uint32_t>(-45), ""},
    {"wraps", "uart0_getint", "2147483648\r", "2147483648\r", 0x80000000, ""},
    {"backspace edits", "uart0_getint", "12\b3\r", "12\b \b3\r", 13, ""},
    {"backspace first", "uart0_getint", "\b7\r", "\b \b7\r", 7, ""},
    {"long line converts its first 255", "uart0_getint", k1000Ones + "\r", k1000Ones + "\r", ones_value(255),
     ""},
    // uart0_gethex
    {"lower case", "uart0_gethex", "ff\r", "ff\r", 255, ""},
    {"upper case", "uart0_gethex", "FF\r", "FF\r", 255, ""},
    {"mixed", "uart0_gethex", "1A\r", "1A\r", 26, ""},
    {"x counts as 72", "uart0_gethex", "0x10\r", "0x10\r", 18448, ""},
    {"nine digits wrap", "uart0_gethex", "100000000\r", "100000000\r", 0, ""},
    {"hex empty line", "uart0_gethex", "\r", "\r", 0, ""},
    {"eight digits", "uart0_gethex", "deadBEEF\r", "deadBEEF\r", 0xDEADBEEF, ""},
    // uart0_gets
    {"DEL is stored", "uart0_gets",
     "a\x7f"
     "b\r",
     "a\x7f"
     "b\r",
     0,
     "a\x7f"
     "b"},
    {"LF stored, echoed CR LF", "uart0_gets", "x\ny\r", "x\r\ny\r", 0, "x\ny"},
    {"ISO 8859-1 byte", "uart0_gets", "a\xF1o\r", "a\xF1o\r", 0, "a\xF1o"},
    {"two backspaces", "uart0_gets", "abc\b\bd\r", "abc\b \b\b \bd\r", 0, "ad"},
    {"more backspaces than characters", "uart0_gets", "a\b\b\bz\r", "a\b \b\b \b\b \bz\r", 0, "z"},
    {"300 characters keep 255", "uart0_gets", k300 + "\r", k300 + "\r", 0, k300.substr(0, 255)},
    {"backspace past the limit removes the last stored", "uart0_gets", k300 + "\b\r", k300 + "\b \b\r", 0,
     k300.substr(0, 254)},
    {"1000 characters", "uart0_gets", k1000 + "\r", k1000 + "\r", 0, k1000.substr(0, 255)},
};

TEST_F(UartTest, InputFunctionsEchoAndConvertTypedLines) {
  for (const InputCase& c : kInputCases) {
    SCOPED_TRACE(std::string(c.fn) + ": " + c.name);
    board->clear_console();
    // Refilled for each case, so a changed byte points to the case being run.
    fill_guard();
    board->type(c.typed);
    const bool gets = std::strcmp(c.fn, "uart0_gets") == 0;
    const std::uint32_t r = call(c.fn, {kBuf});
    drain();
    EXPECT_EQ(board->console(), c.echo);
    if (gets) {
      // The limit of 1024 is larger than the buffer, so a line stored beyond 255 characters would
      // show up as too long instead of being cut to fit.
      EXPECT_EQ(board->read_string(kBuf, 1024), c.line);
      EXPECT_TRUE(guard_intact()) << "bytes after the 256-byte buffer changed";
    } else {
      // Compared as signed numbers, so that a failure prints -42 and not 4294967254.
      EXPECT_EQ(static_cast<std::int32_t>(r), static_cast<std::int32_t>(c.result));
    }
    // Characters left over would be read by the next case as the start of its line.
    EXPECT_EQ(board->uart0().host_queue(), 0u) << "typed characters left unread";
  }
}

TEST_F(UartTest, FullReceiveFifoIsReadNotWaitedOn) {
  // Offset 0x800 lies beyond the line buffer and its guard, which end at 0x200, so the gets below
  // does not overwrite the flag.
  const std::uint32_t flag = kDataAt + 0x800;
  board->write32(flag, 0);
  // Sixteen characters arrive while the firmware does not read: the FIFO is full.
  board->start_call(kWaitBitsAt, {flag, 1});
  // Seventeen characters are typed: sixteen fill the FIFO and the carriage return has to wait
  // until there is room.
  board->type("0123456789abcdef\r");
  board->run_for(5 * kMillisecond);
  // The mask keeps the four count bits and bit 8. Sixteen does not fit in four bits, so the count
  // reads 0 as if the FIFO were empty; code that looked at the count alone would wait for data
  // already there.
  EXPECT_EQ(board->read32(reg::UFSTAT0) & 0x10F, 0x100u);  // count 0, full flag set
  board->write32(flag, 1);
  // The waiting call has to finish before the next one can be made, so a time-out ends the test
  // here.
  ASSERT_TRUE(board->run_until([&] { return !board->call_active(); }, kSecond));

  // Takes the first character, which leaves fifteen and the carriage return for the gets that
  // follows.
  EXPECT_EQ(call("uart0_getchar"), static_cast<std::uint32_t>('0'));
  call("uart0_gets", {kBuf});
  EXPECT_EQ(board->read_string(kBuf), "123456789abcdef");
  drain();
  EXPECT_EQ(board->console(), "0123456789abcdef\r");
}

}  // namespace
}  // namespace s3cev40::testing
