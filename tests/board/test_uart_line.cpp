// A UART against a host whose line is fixed (Uart::set_host_line): the
// bytes each end samples when the two disagree on the rate or the format,
// the error bits and the error interrupt, and the report. The expected
// bytes come from a small wire model of its own below, not from the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "board/board.hpp"
#include "board/soc/uart.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

using probe::hex;
using probe::kDone;

// A frame format as "8N1".
struct Fmt {
  unsigned data;
  char parity;  // N, E, O
  unsigned stop;
};
Fmt fmt(const char* s) {
  return {static_cast<unsigned>(s[0] - '0'), s[1], static_cast<unsigned>(s[2] - '0')};
}

unsigned parity_of(unsigned data, Fmt f) {
  const unsigned ones = std::popcount(data & ((1u << f.data) - 1)) & 1u;
  return f.parity == 'E' ? ones : 1u - ones;
}

// The line's low stretches, [from, to), as the sender puts `bytes` on it
// back to back from time 0 with a bit time of kSecond / baud.
std::vector<std::pair<Time, Time>> wire(const std::string& bytes, std::uint64_t baud, Fmt f,
                                        bool brk = false) {
  std::vector<std::pair<Time, Time>> lows;
  Time start = 0;
  const unsigned n = 1 + f.data + (f.parity != 'N' ? 1 : 0) + f.stop;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    std::vector<unsigned> bits{0};
    for (unsigned k = 0; k < f.data; ++k) bits.push_back(brk ? 0 : (c >> k) & 1);
    if (f.parity != 'N') bits.push_back(brk ? 0 : parity_of(c, f));
    for (unsigned k = 0; k < f.stop; ++k) bits.push_back(brk ? 0 : 1);
    for (unsigned k = 0; k < n; ++k) {
      if (bits[k]) continue;
      const Time a = start + k * kSecond / baud, b = start + (k + 1) * kSecond / baud;
      if (!lows.empty() && lows.back().second == a)
        lows.back().second = b;
      else
        lows.emplace_back(a, b);
    }
    start += n * kSecond / baud;
  }
  return lows;
}

struct Got {
  unsigned byte;
  std::uint32_t errors;  // UERSTAT's bits: 2 parity, 4 frame, 8 break
};

// A receiver of bit time `bit` ps: a falling edge starts a character, each
// bit is read half a bit time into it, the first stop bit checked.
std::vector<Got> sample(const std::vector<std::pair<Time, Time>>& lows, Time bit, Fmt f) {
  const auto high = [&](Time t) {
    return std::none_of(lows.begin(), lows.end(), [t](auto l) { return t >= l.first && t < l.second; });
  };
  std::vector<Got> out;
  Time from = 0;
  for (;;) {
    const auto it = std::find_if(lows.begin(), lows.end(), [from](auto l) { return l.first >= from; });
    if (it == lows.end()) return out;
    const Time e = it->first;
    if (high(e + bit / 2)) {
      from = e + bit / 2;
      continue;
    }
    const unsigned n = 1 + f.data + (f.parity != 'N' ? 1 : 0) + 1;
    unsigned s = 0;
    for (unsigned k = 0; k < n; ++k) s |= (high(e + k * bit + bit / 2) ? 1u : 0u) << k;
    from = e + (n - 1) * bit + bit / 2;
    Got g{(s >> 1) & ((1u << f.data) - 1), 0};
    if (f.parity != 'N' && ((s >> (1 + f.data)) & 1) != parity_of(g.byte, f)) g.errors |= 2;
    if (!((s >> (n - 1)) & 1)) g.errors |= 4;
    if (s == 0) g = {0, 8};
    out.push_back(g);
  }
}

Uart::HostLine host_line(std::uint32_t baud, Fmt f) {
  Uart::HostLine l;
  l.baud = baud;
  l.format.data_bits = static_cast<std::uint8_t>(f.data);
  l.format.parity = f.parity == 'N' ? 0 : f.parity == 'O' ? 4 : 5;
  l.format.stop_bits = static_cast<std::uint8_t>(f.stop);
  return l;
}

// The probe's UART1 runs at 62500 baud (8 MHz, UBRDIV 7): a bit of 16 us.
constexpr Time kUartBit = 16 * kMicrosecond;

// The host types into uart_host's UART1; what the probe then finds.
TEST(UartLine, HostBytesAsTheUartSamplesThem) {
  struct Case {
    const char* what;
    std::uint32_t baud;
    const char* host;  // the host's format
    std::uint32_t ulcon;
    const char* uart;  // the same, as the UART's
    std::string input;
    std::uint32_t ucon;
    bool whole;  // the bytes arrive as typed
  } cases[] = {
      {"matched: whole", 62500, "8N1", 0x03, "8N1", std::string("Hi!\0\xFFU", 6), 0x41, true},
      {"within 2.4 %: whole", 64000, "8N1", 0x03, "8N1", "Hello", 0x41, true},
      {"host twice as fast", 125000, "8N1", 0x03, "8N1", "AB", 0x41, false},
      {"host half as fast", 31250, "8N1", 0x03, "8N1", "AU", 0x41, false},
      {"host at 57600", 57600, "8N1", 0x03, "8N1", "Hello", 0x41, false},
      {"7E1 UART, 8N1 host: parity errors", 62500, "8N1", 0x2A, "7E1", "abc", 0x41, true},
      {"8N1 UART, 7E1 host: the parity bit read as bit 7", 62500, "7E1", 0x03, "8N1", "abc", 0x41, false},
      {"8O1 UART, 8E1 host: every parity wrong", 62500, "8E1", 0x23, "8O1", "xyz", 0x41, true},
      {"7N1 host: the stop bit read in the next start bit", 62500, "7N1", 0x03, "8N1", "ab", 0x41, false},
      {"a 0 at half the rate: a break", 31250, "8N1", 0x03, "8N1", std::string(1, '\0'), 0x41, false},
      {"errors without UCON bit 6: no error interrupt", 125000, "8N1", 0x03, "8N1", "AB", 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.load_elf(std::string(S3CEV40_PROBES_DIR) + "/uart_host.elf");
    b.boot_to_entry();
    b.write32(b.symbol("cfg_ufcon"), 0x31);
    b.write32(b.symbol("cfg_ucon"), c.ucon);
    b.write32(b.symbol("cfg_ulcon"), c.ulcon);
    ASSERT_TRUE(b.run_until([&] { return b.read32(b.symbol("ready")) == 1; }, 10 * kMillisecond));
    b.diagnostics().sink = [](const std::string&) {};  // the reports: ALineThatCannotWorkIsReportedOnce
    Uart& u = b.uart1();
    u.set_host_line(host_line(c.baud, fmt(c.host)));
    u.type(c.input);
    b.scheduler().run_to(b.now() + 5 * kMillisecond);  // the core standing
    b.write32(b.symbol("go"), 1);
    ASSERT_TRUE(b.run_until([&] { return b.read32(b.symbol("done")) == kDone; }, 10 * kMillisecond));

    const std::vector<Got> want = sample(wire(c.input, c.baud, fmt(c.host)), kUartBit, fmt(c.uart));
    std::string bytes, want_bytes;
    std::uint32_t errors = 0;
    for (const Got& g : want) {
      errors |= g.errors;
      if (g.errors != 8) want_bytes.push_back(static_cast<char>(g.byte));
    }
    const auto res = [&](const char* name) { return b.read32(b.symbol(std::string("res_") + name)); };
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(res("got"), 16); ++i)
      bytes.push_back(static_cast<char>(b.read8(b.symbol("bytes") + i)));
    EXPECT_EQ(::testing::PrintToString(bytes), ::testing::PrintToString(want_bytes));
    if (c.whole) {
      EXPECT_EQ(bytes, c.input) << "the data bits come through";
    } else {
      EXPECT_NE(bytes, c.input) << "garbled";
    }
    EXPECT_EQ(res("got"), want_bytes.size());
    EXPECT_EQ(hex(res("uerstat")), hex(errors));
    EXPECT_EQ(res("uerstat_again"), 0u);
    EXPECT_EQ(res("pending") & (1u << 14), errors && (c.ucon & 0x40) ? 1u << 14 : 0u) << "UERR01";
  }
}

// UART1 sends from its FIFO (written at once, so the characters follow one
// another); what a host at its own rate and format samples.
TEST(UartLine, UartBytesAsTheHostSamplesThem) {
  struct Case {
    const char* what;
    std::uint32_t baud;
    const char* host;
    std::string sent;  // empty: a break (UCON bit 4)
    bool whole;
  } cases[] = {
      {"matched", 62500, "8N1", "uart1\r\n", true},
      {"host twice as fast", 125000, "8N1", "OK", false},
      {"host half as fast", 31250, "8N1", "OK", false},
      {"host at 7E1: bit 7 is the stop bit", 62500, "7E1", "\x81\x02", false},
      {"a break sent, matched: a break", 62500, "8N1", "", false},
      {"a break sent, host half as fast: a 0 with a frame error", 31250, "8N1", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.diagnostics().sink = [](const std::string&) {};
    Uart& u = b.uart1();
    u.set_host_line(host_line(c.baud, fmt(c.host)));
    std::vector<Got> got;
    u.on_tx = [&](std::uint8_t v) { got.push_back({v, 0}); };
    u.on_break = [&] { got.push_back({0, 8}); };
    b.write32(0x01D04000, 3);                         // ULCON1 8N1
    b.write32(0x01D04028, 7);                         // UBRDIV1: 62500 baud at 8 MHz
    b.write32(0x01D04008, 0x07);                      // FIFOs on, reset
    if (c.sent.empty()) b.write32(0x01D04004, 0x10);  // send break
    for (const char ch : c.sent) b.write32(0x01D04020, static_cast<unsigned char>(ch));
    b.scheduler().run_to(b.now() + 5 * kMillisecond);  // the core standing

    const Time host_bit = kSecond / c.baud;
    std::vector<Got> want =
        sample(wire(c.sent.empty() ? std::string(1, '\0') : c.sent, 62500, fmt("8N1"), c.sent.empty()),
               host_bit, fmt(c.host));
    for (Got& g : want)
      if (g.errors != 8) g.errors = 0;  // the host passes on what it samples
    std::string want_s, got_s;
    for (const Got& g : want) want_s += g.errors ? "<break>" : std::string(1, static_cast<char>(g.byte));
    for (const Got& g : got) got_s += g.errors ? "<break>" : std::string(1, static_cast<char>(g.byte));
    EXPECT_EQ(::testing::PrintToString(got_s), ::testing::PrintToString(want_s));
    if (c.whole) {
      EXPECT_EQ(got_s, c.sent);
    } else if (!c.sent.empty()) {
      EXPECT_NE(got_s, c.sent);
    }
  }
}

// Said once per UART, with both ends' settings; nothing when the line works.
TEST(UartLine, ALineThatCannotWorkIsReportedOnce) {
  struct Case {
    const char* what;
    std::uint32_t baud;  // 0: auto
    const char* host;
    bool terminal;
    std::uint32_t ulcon, ubrdiv;
    const char* said;  // nullptr: nothing
  } cases[] = {
      {"matched", 62500, "8N1", true, 3, 7, nullptr},
      {"2.4 % off: within", 64000, "8N1", true, 3, 7, nullptr},
      {"another rate", 115200, "8N1", true, 3, 7,
       "UART1 runs at 62500 baud 8N1, the terminal at 115200 8N1: frame errors and garbage"},
      {"another format", 62500, "7E1", true, 3, 7, "UART1 runs at 62500 baud 8N1, the terminal at 62500 7E1"},
      {"auto, a rate no terminal has", 0, "8N1", true, 3, 7,
       "UART1 runs at 62500 baud 8N1, more than 3 % from every terminal rate"},
      {"auto, 38462 baud: a terminal's 38400", 0, "8N1", true, 3, 12, nullptr},
      {"auto, no terminal attached", 0, "8N1", false, 3, 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    std::vector<std::string> warnings;
    b.diagnostics().sink = [&](const std::string& w) { warnings.push_back(w); };
    Uart& u = b.uart1();
    u.set_host_line(host_line(c.baud, fmt(c.host)));
    u.terminal_attached = c.terminal;
    b.write32(0x01D04000, c.ulcon);
    b.write32(0x01D04028, c.ubrdiv);
    b.write32(0x01D04008, 0x07);
    b.write32(0x01D04020, 'a');
    b.write32(0x01D04020, 'b');
    u.type("xy");
    b.scheduler().run_to(b.now() + 5 * kMillisecond);  // the core standing
    if (!c.said) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
  }
}

}  // namespace
}  // namespace s3cev40
