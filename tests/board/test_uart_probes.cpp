// Probe programs of the UARTs (tests/probes/uart_*.S): the trigger levels,
// the time-out, overrun, break, loop-back and DMA requests, and UART1 as a
// second console. How to write a probe: tests/probes/probe.inc.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/uart.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

using probe::hex;
using probe::kDone;

// The base class supplies the board, the results by name, the table check and the collected
// warnings; the two helpers bind the shared probe functions to this fixture's board. gtest builds
// a new fixture for each TEST_F, so no UART state carries over between tests.
class UartProbe : public probe::ProbeTest {
 protected:
  void load(const std::string& name) { probe::load(board, name); }
  bool run_to_done(Time timeout = 200 * kMillisecond) { return probe::run_to_done(board, timeout); }
};

TEST_F(UartProbe, LoopBackTriggerLevelsErrorsBreakAndDma) {
  load("uart_loopback");
  std::string line1;
  // Collects what UART1 puts on the line, not what it receives. Hooked up before the core runs, so
  // that the probe's first byte is not missed.
  board.uart1().on_tx = [&](std::uint8_t c) { line1.push_back(static_cast<char>(c)); };
  // Fatal, since the results below mean something only once the probe has finished.
  ASSERT_TRUE(run_to_done()) << "the core stands at " << hex(board.cpu().pc());
  EXPECT_EQ(result("unexpected"), 0u) << "LR " << hex(result("unexpected_lr"));
  // Each row is a result's name, the value it must have and the reason. Words are little-endian,
  // so "LOOP" reads 0x504F4F4C with L (0x4C) in the lowest byte. The transmit count starts at bit
  // 4 of the status, so 4, 8 and 12 bytes left read 0x40, 0x80 and 0xC0. Of the pending bits, 6 is
  // URXD1, 14 UERR01, 16 BDMA1 and 17 BDMA0.
  expect({
      {"rx_trigger_0", 4, "receive trigger 00: URXD1 at the 4th byte"},
      {"rx_trigger_1", 8, "receive trigger 01: at the 8th"},
      {"rx_trigger_2", 12, "receive trigger 10: at the 12th"},
      {"rx_trigger_3", 16, "receive trigger 11: at the 16th (full)"},
      {"tx_full_0", 0x200, "16 bytes in the transmit FIFO: the full bit, the count 0"},
      {"tx_trigger_0", 0x00, "transmit trigger 00: UTXD1 when the FIFO is empty"},
      {"tx_trigger_1", 0x40, "transmit trigger 01: when 4 are left"},
      {"tx_trigger_2", 0x80, "transmit trigger 10: when 8 are left"},
      {"tx_trigger_3", 0xC0, "transmit trigger 11: when 12 are left"},
      {"again_0", 0, "a pulse, cleared, does not pend again"},
      {"again_1", 1u << 6, "a level still standing pends again once cleared"},
      {"below_0", 0, "pulse: nothing below the trigger"},
      {"below_1", 0, "the level drops below the trigger"},
      {"nofifo_rx", 1u << 6, "FIFOs off: the receive interrupt at the first byte"},
      {"rx_full_1", 0x100, "16 bytes received: the full bit, the count 0"},
      {"overrun_1", 1, "a 17th byte: UERSTAT's overrun bit"},
      {"overrun_read_again_1", 0, "UERSTAT clears when read"},
      {"overrun_pending_1", 1u << 14, "UCON bit 6: UERR01 pends"},
      {"overrun_kept_1", 16, "the 16 bytes before are kept"},
      {"overrun_last_1", 'P', "the byte that arrived to the full FIFO is lost"},
      {"overrun_0", 1, "overrun without the error interrupt"},
      {"overrun_pending_0", 0, "without UCON bit 6 UERR01 does not pend"},
      {"overrun_kept_0", 16, "16 kept"},
      {"overrun_last_0", 'P', "the 17th lost"},
      {"break_sending", 0x10, "send break: UCON bit 4 reads 1 while the break goes out"},
      {"break_ucon_after", 0x65, "then it clears by itself, the rest of UCON kept"},
      {"break_uerstat", 8, "the receiver sees the break: UERSTAT bit 3"},
      {"break_ufstat", 0, "a break stores no byte"},
      {"break_pending", 1u << 14, "a break raises the error interrupt"},
      {"loopback_word", 0x504F4F4C, "\"LOOP\" received in order"},
      {"dma_rx_left_at_idle", 2, "BDMA1 took the 4 of the trigger level; 2 wait for the time-out"},
      {"dma_rx_pending", 1u << 16, "the time-out's request moves the rest: BDMA1's terminal count"},
      {"dma_rx_first", 0x33323130, "\"0123\" in memory"},
      {"dma_rx_last", 0x3534, "then \"45\""},
      {"dma_rx_left", 0, "nothing left in the FIFO"},
      {"dma_tx_pending", 1u << 17, "BDMA0 reached its terminal count feeding UTXH0"},
  });
  // An exact match, so a byte lost or sent twice on the DMA path fails, and so does a UART1 byte
  // that strays onto this console.
  EXPECT_EQ(board.console(), "uart0 dma!\r\n") << "BDMA0's string, through UART0's FIFO";
  // npos is also the answer for an empty string, so this check alone would pass if nothing had
  // been sent; the size check after it (4 * 17 = 68 bytes) rules that out.
  EXPECT_EQ(line1.find_first_not_of('-'), std::string::npos)
      << "in loop-back nothing reaches the line; only the transmit cases' bytes did: " << line1;
  EXPECT_EQ(line1.size(), 4u * 17) << "the transmit cases' 17 bytes each";
  for (const std::string& w : warnings) ADD_FAILURE() << "reported: " << w;
}

// UART1 from the host: the times of URXD1's requests after the host's bytes
// start to arrive (exact, in character times), and what the probe then finds.
// While the probe waits, the test moves time event by event (the core does
// not run), so that every event runs when it is due.
TEST_F(UartProbe, HostInputTriggerTimeOutOverrunAndBreak) {
  using Rate = Uart::HostRate;
  // The test itself sees rises and level_at_end on the URXD1 wire while the core stands; the
  // fields from ufstat on are what the probe reads afterwards. A time-out falls 3 character times
  // after the last byte: 2 bytes give 2 + 3 = 5, 5 bytes below trigger 8 give 5 + 3 = 8. At the
  // line's rate 20 bytes meet a 16-byte FIFO, so 4 are lost and the last one kept is the 16th,
  // 'p'.
  struct Case {
    const char* what;
    Rate rate;
    std::uint32_t ufcon, ucon;
    std::string input;       // "\x80" alone: a break instead
    std::vector<int> rises;  // URXD1 rising, in character times from the first byte's start
    bool level_at_end;
    std::uint32_t ufstat, uerstat, pending, got, last;
  } cases[] = {
      {"trigger 4 reached", Rate::kWait, 0x01, 0x81, "abcd", {4}, false, 4, 0, 1u << 6, 4, 'd'},
      {"time-out: 2 bytes, then 3 character times",
       Rate::kWait,
       0x01,
       0x81,
       "ab",
       {5},
       false,
       2,
       0,
       1u << 6,
       2,
       'b'},
      {"time-out below trigger 8", Rate::kWait, 0x11, 0x81, "abcde", {8}, false, 5, 0, 1u << 6, 5, 'e'},
      {"past the trigger: no time-out request of its own",
       Rate::kWait,
       0x01,
       0x81,
       "abcdef",
       {4},
       false,
       6,
       0,
       1u << 6,
       6,
       'f'},
      {"no time-out without UCON bit 7", Rate::kWait, 0x01, 0x01, "ab", {}, false, 2, 0, 0, 2, 'b'},
      {"trigger 16: the FIFO full",
       Rate::kWait,
       0x31,
       0x01,
       std::string(16, 'x'),
       {16},
       false,
       0x100,
       0,
       1u << 6,
       16,
       'x'},
      {"FIFOs off: the first byte", Rate::kWait, 0x00, 0x01, "abc", {1}, false, 1, 0, 1u << 6, 1, 'a'},
      {"a level request holds", Rate::kWait, 0x01, 0x181, "ab", {5}, true, 2, 0, 1u << 6, 2, 'b'},
      {"waiting host bytes: no overrun",
       Rate::kWait,
       0x01,
       0x41,
       "abcdefghijklmnopqrst",
       {4},
       false,
       0x100,
       0,
       1u << 6,
       16,
       'p'},
      {"at the line's rate: 4 bytes lost",
       Rate::kLine,
       0x01,
       0x41,
       "abcdefghijklmnopqrst",
       {4},
       false,
       0x100,
       1,
       (1u << 6) | (1u << 14),
       16,
       'p'},
      {"line rate, FIFOs off: the holding register overruns",
       Rate::kLine,
       0x00,
       0x41,
       "abc",
       {1},
       false,
       1,
       1,
       (1u << 6) | (1u << 14),
       1,
       'a'},
      {"a break from the host", Rate::kWait, 0x01, 0x41, "\x80", {}, false, 0, 8, 1u << 14, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each case, so that pending bits, FIFO contents and the host rate start
    // afresh.
    Board b;
    b.load_elf(std::string(S3CEV40_PROBES_DIR) + "/uart_host.elf");
    b.boot_to_entry();
    // The settings go in after the load, which symbol() needs, and before the probe runs on from
    // its entry and takes them up.
    b.write32(b.symbol("cfg_ufcon"), c.ufcon);
    b.write32(b.symbol("cfg_ucon"), c.ucon);
    // The clock below may start only when the probe has set up the UART, because char_time()
    // follows from the rate and format then in force.
    ASSERT_TRUE(b.run_until([&] { return b.read32(b.symbol("ready")) == 1; }, 10 * kMillisecond));
    Uart& u = b.uart1();
    u.set_host_rate(c.rate);
    std::vector<Time> rises;
    Wire& urxd1 = b.intc().source(irq::kUrxd1);
    // Notes the board time of rising edges only. It stays connected while the probe reads the FIFO
    // later on, so an extra request in that phase also ends up in rises and fails the comparison.
    urxd1.connect([&](bool level) {
      if (level) rises.push_back(b.now());
    });
    // Both are taken before the input is handed over, so that t0 is the start of the first byte.
    const Time t0 = b.now(), ct = u.char_time();
    if (c.input == "\x80")
      u.send_break();
    else
      u.type(c.input);
    // 30 character times outlast the longest input, 20 bytes, plus the 3 of a time-out. The probe
    // cannot empty the FIFO meanwhile, which keeps the request times exact.
    b.scheduler().run_to(t0 + 30 * ct);  // the core standing
    // Sampled before "go": once the probe reads the FIFO, a level request may drop and the
    // difference from a pulse would be lost.
    const bool level = urxd1.level();
    b.write32(b.symbol("go"), 1);
    ASSERT_TRUE(b.run_until([&] { return b.read32(b.symbol("done")) == kDone; }, 10 * kMillisecond));

    std::vector<Time> want;
    for (int n : c.rises) want.push_back(t0 + n * ct);
    // Compares the number of requests as well as their times, so a second request after the
    // trigger fails even if the first came when due.
    EXPECT_EQ(rises, want);
    EXPECT_EQ(level, c.level_at_end);
    const auto res = [&](const char* name) { return b.read32(b.symbol(std::string("res_") + name)); };
    EXPECT_EQ(hex(res("ufstat")), hex(c.ufstat));
    EXPECT_EQ(res("uerstat"), c.uerstat);
    EXPECT_EQ(res("uerstat_again"), 0u) << "UERSTAT clears when read";
    EXPECT_EQ(hex(res("pending")), hex(c.pending));
    EXPECT_EQ(res("got"), c.got);
    EXPECT_EQ(res("last"), c.last);
  }
}

TEST_F(UartProbe, UartOneEchoesWhatTheHostTypes) {
  load("uart_echo");
  std::string out;
  board.uart1().on_tx = [&](std::uint8_t c) { out.push_back(static_cast<char>(c)); };
  // Unlike the test above, run_for lets the core run, since here the firmware must do the echoing.
  // This first stretch gets the greeting out before anything is typed.
  board.run_for(10 * kMillisecond);
  EXPECT_EQ(out, "uart1 echo\r\n");
  board.uart1().type("hello, uart1");
  board.run_for(10 * kMillisecond);
  EXPECT_EQ(out, "uart1 echo\r\nhello, uart1");
  EXPECT_EQ(board.console(), "") << "nothing of UART1 on UART0's console";
  // Board::type feeds UART0, so the text collected from UART1 must stay as it was.
  board.type("x");
  board.run_for(kMillisecond);
  EXPECT_EQ(out, "uart1 echo\r\nhello, uart1") << "UART0's input is not UART1's";
}

// What the UARTs do not model is said once, by name, when the firmware turns it on.
TEST(UartReports, ModemLinesInfraredAndTheOtherUartsChannel) {
  // No firmware is loaded; the test writes the registers itself. UART1's registers lie 0x4000
  // above UART0's, so the same offset, such as 0x0C for the modem control, serves both.
  struct Case {
    std::uint32_t addr, value;
    const char* said;  // nullptr: nothing
  } cases[] = {
      {0x01D0000C, 0x00, nullptr},                   // UMCON0 0: no flow control
      {0x01D0000C, 0x10, "uart0: the modem lines"},  // auto flow control
      {0x01D0400C, 0x01, "uart1: the modem lines"},  // nRTS
      {0x01D00000, 0x43, "uart0: infrared mode"},
      {0x01D00004, 0x03, "uart0: a request to BDMA1"},  // receive by BDMA1: UART1's only
      {0x01D04004, 0x08, "uart1: a request to BDMA0"},  // transmit by BDMA0: UART0's only
      {0x01D00004, 0x08, nullptr},                      // UART0 by BDMA0: modelled
  };
  for (const Case& c : cases) {
    Board b;
    std::vector<std::string> warnings;
    b.diagnostics().sink = [&](const std::string& w) { warnings.push_back(w); };
    // The same write twice: the second must not add another warning, which the size check of 1
    // below relies on.
    b.write32(c.addr, c.value);
    b.write32(c.addr, c.value);
    if (!c.said) {
      // front() is safe to name here although the list may be empty, as gtest evaluates the
      // message only when the check fails.
      EXPECT_TRUE(warnings.empty()) << hex(c.addr) << ": " << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << hex(c.addr) << " " << hex(c.value) << ": said once";
    EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
  }
}

}  // namespace
}  // namespace s3cev40
