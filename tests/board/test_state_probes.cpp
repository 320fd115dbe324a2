// Saved states of what the jukebox does not use: probe programs (tests/probes/)
// that drive the DMA channels, the SIO's DMA run, the boot flash's commands, the
// IIC bus and its EEPROM, the power modes, the push-buttons' bounce, the
// interrupt arbiters' rotation, the PLL's lock time, the UARTs' loop-back,
// DMA requests, time-out and host input at the line's rate, the touch
// panel read through the ADC and code running through a gap of the map are
// saved half-way
// through, loaded into a fresh board and run on to their end: the two boards
// end in the same state, byte for byte, at the same time.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/board.hpp"
#include "board/devices/buttons.hpp"
#include "board/devices/touch_panel.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/uart.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

struct ProbeRun {
  const char* name;
  const char* probe;
  bool flash_commands;
  // After the probe is booted to its entry: its configuration, the inputs.
  std::function<void(Board&)> setup;
  // From wherever the board stands to the probe's end (the same calls on either board).
  std::function<void(Board&)> go_on;
};

void set(Board& b, const char* symbol, std::uint32_t v) { b.write32(b.symbol(symbol), v); }

void to_done(Board& b, Time timeout = 3 * kSecond) {
  ASSERT_TRUE(probe::run_to_done(b, timeout)) << "the probe did not finish";
}

const ProbeRun kRuns[] = {
    {"DmaTransfers", "dma", false, [](Board&) {}, [](Board& b) { to_done(b); }},
    {"FlashCommands", "flash_commands", true, [](Board&) {}, [](Board& b) { to_done(b); }},
    {"IicEeprom", "iic_eeprom", false, [](Board&) {}, [](Board& b) { to_done(b); }},
    {"StopWokenByAButton", "power", false,
     [](Board& b) {
       set(b, "cfg_clkcon", 0x7FF9);
       set(b, "cfg_wake", 3);
       b.buttons().schedule(1, 100 * kMillisecond, 50 * kMillisecond);
     },
     [](Board& b) { to_done(b); }},
    {"SlowIdle", "power", false, [](Board& b) { set(b, "cfg_clkcon", 0x46); }, [](Board& b) { to_done(b); }},
    {"ButtonsBouncing", "buttons", false,
     [](Board& b) {
       set(b, "cfg_extint", 0x66000000);  // both edges
       set(b, "cfg_pcong", 0xF000);
       set(b, "cfg_cap", 1000);
       for (int i = 0; i < 3; ++i) {
         b.buttons().schedule(1, b.now() + (10 + 30 * i) * kMillisecond, 15 * kMillisecond);
         b.buttons().schedule(2, b.now() + (20 + 30 * i) * kMillisecond, 15 * kMillisecond);
       }
     },
     [](Board& b) {
       if (b.now() < 150 * kMillisecond) b.run_for(150 * kMillisecond - b.now());
       set(b, "cfg_stop", 1);
       to_done(b);
     }},
    {"RotatingArbiters", "intc_priority", false,
     [](Board& b) {
       set(b, "cfg_sources", 1u << irq::kEint0 | 1u << irq::kEint4567);
       set(b, "cfg_level", 1u << irq::kEint0 | 1u << irq::kEint4567);
       set(b, "cfg_pslv", 0x1B1B1B1B);
       set(b, "cfg_pmst", 0x0F1B);
       set(b, "cfg_intcon", 0x5);
       set(b, "cfg_count", 6);
     },
     [](Board& b) { to_done(b); }},
    {"PllLockTime", "clocks", false,
     [](Board& b) {
       set(b, "cfg_locktime", 0x100);
       set(b, "cfg_pllcon", 0x20060);
       set(b, "cfg_clkslow", 0x9);
       set(b, "cfg_prescaler", 3);
     },
     [](Board& b) { to_done(b); }},
    {"SioDmaRun", "sio", false,
     [](Board& b) {
       // 64 bytes out of SDRAM by BDMA0 (transmit/receive, mode 10), ITVCNT 100.
       const std::uint32_t cfg = b.symbol("cfg_run");
       const std::uint32_t words[] = {0x22, 100, 0x1C300000, 0x71D14004, 0xC4D00000 | 64, 5};
       b.write_memory(cfg, words, sizeof words);
     },
     [](Board& b) { to_done(b); }},
    {"UartLoopBackAndDma", "uart_loopback", false, [](Board&) {}, [](Board& b) { to_done(b); }},
    {"UartHostInputAtTheLineRate", "uart_host", false,
     [](Board& b) {
       set(b, "cfg_ufcon", 0x01);  // trigger 4
       set(b, "cfg_ucon", 0x1C1);  // level, time-out, error interrupt
       b.uart1().set_host_rate(Uart::HostRate::kLine);
       b.uart1().type("abcdefghij");
       b.uart1().send_break();
       b.uart1().type("klmnopqrstuvwxyz");
     },
     [](Board& b) {
       // The bytes arrive for about 4.3 ms (160 us each): half-way they still do.
       if (b.now() < 6 * kMillisecond) b.run_for(6 * kMillisecond - b.now());
       set(b, "go", 1);
       to_done(b);
     }},
    {"UartHostLineMismatched", "uart_host", false,
     [](Board& b) {
       set(b, "cfg_ufcon", 0x31);
       set(b, "cfg_ucon", 0x41);
       b.diagnostics().sink = [](const std::string&) {};
       Uart::HostLine l;
       l.baud = 115200;  // the UART at 62500: garbage and frame errors, characters in mid-sample
       b.uart1().set_host_line(l);
       b.uart1().type("abcdefghij");
     },
     [](Board& b) {
       if (b.now() < 3 * kMillisecond) b.run_for(3 * kMillisecond - b.now());
       set(b, "go", 1);
       to_done(b);
     }},
    {"TouchPanelThroughTheAdc", "touch", false,
     [](Board& b) {
       set(b, "cfg_reads", 20);
       b.touch_panel().schedule_press(50, 60, b.now() + 3 * kMillisecond);
       b.touch_panel().schedule_move(250, 180, b.now() + 9 * kMillisecond);
       b.touch_panel().schedule_release(b.now() + 15 * kMillisecond);
     },
     [](Board& b) { to_done(b); }},
    {"RunningThroughAGap", "fetch_unmapped", false,
     [](Board& b) {
       to_done(b);
       b.start_call(0x10002000, {});  // zeros from the end of the internal SRAM on
     },
     [](Board& b) {
       if (b.now() < 40 * kMillisecond) b.run_for(40 * kMillisecond - b.now());
     }},
};

void PrintTo(const ProbeRun& r, std::ostream* os) { *os << r.name; }

std::string first_difference(const BoardState& a, const BoardState& b) {
  for (std::size_t i = 0; i < a.sections.size() && i < b.sections.size(); ++i)
    if (a.sections[i].bytes != b.sections[i].bytes) return a.sections[i].name;
  return a.sections.size() == b.sections.size() ? "" : "(the count of sections)";
}

class StateOfProbes : public ::testing::TestWithParam<ProbeRun> {
 protected:
  void start(Board& b) {
    const ProbeRun& r = GetParam();
    b.diagnostics().sink = [](const std::string&) {};
    b.load_elf(probe::elf(r.probe));
    if (r.flash_commands) b.set_flash_commands(true);
    b.boot_to_entry();
    r.setup(b);
  }
};

TEST_P(StateOfProbes, SavedHalfWayTheyEndTheSame) {
  const ProbeRun& r = GetParam();
  // How long the probe runs.
  Board whole;
  start(whole);
  const Time begin = whole.now();
  r.go_on(whole);
  ASSERT_FALSE(HasFatalFailure());
  const Time half = (whole.now() - begin) / 2;

  // Stopped half-way, saved or not.
  Board plain;
  start(plain);
  plain.run_for(half);
  r.go_on(plain);
  ASSERT_FALSE(HasFatalFailure());
  Board first;
  start(first);
  first.run_for(half);
  const BoardState saved = first.capture_state();
  r.go_on(first);
  ASSERT_FALSE(HasFatalFailure());

  Board second;
  second.diagnostics().sink = [](const std::string&) {};
  second.load_elf(probe::elf(r.probe));
  second.restore_state(BoardState::decode(saved.encode()));
  r.go_on(second);
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(first_difference(first.capture_state(), plain.capture_state()), "")
      << "the save changed something";
  EXPECT_EQ(second.now(), first.now());
  EXPECT_EQ(second.cpu().instructions(), first.cpu().instructions());
  EXPECT_EQ(first_difference(first.capture_state(), second.capture_state()), "");
}

INSTANTIATE_TEST_SUITE_P(Probes, StateOfProbes, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<ProbeRun>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace s3cev40
