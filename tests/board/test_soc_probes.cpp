// Probe programs (tests/probes/) of the chip's blocks and the board's
// devices, run on the board: each stores its cases' results in words
// `res_<case>`, or exports functions that the test calls; here the results,
// and what the board's devices show, are compared with what the chip and
// the board give. How to write a probe: tests/probes/probe.inc.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/devices/eeprom_24c.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/touch_panel.hpp"
#include "board/soc/adc.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/lcdc.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

using probe::Case;
using probe::hex;
using probe::kNotStored;

class SocProbe : public probe::ProbeTest {
 protected:
  // Loads and runs the probe to its end (`done` written).
  void run(const std::string& name, Time timeout = 200 * kMillisecond, bool flash_commands = false) {
    board.load_elf(probe::elf(name));
    if (flash_commands) board.set_flash_commands(true);
    board.boot_to_entry();
    ASSERT_TRUE(probe::run_to_done(board, timeout))
        << name << " did not finish; the core stands at " << hex(board.cpu().pc())
        << (board.error().empty() ? "" : ": " + board.error());
    if (board.image().symbol("res_unexpected")) {
      EXPECT_EQ(result("unexpected"), 0u)
          << name << " took an unexpected exception (LR " << hex(result("unexpected_lr")) << ")";
    }
  }
};

// ---------------------------------------------------------------- memory controller
TEST_F(SocProbe, MemoryControllerRegistersAndBankZeroTiming) {
  run("memctl");
  expect({
      {"bwscon_pins", 0x11111112, "ENDIAN reads 0 and DW0 01 (the 16-bit boot flash); bit 3 is reserved"},
      {"bankcon1_bits", 0x7FFF, "BANKCONn of a ROM bank keeps bits 14:0"},
      {"tacc14_minus_tacc6", 512,
       "Tacc 14 against 6 clocks: 8 more a transfer, 2 transfers a word, 64 words, "
       "timer at mclk / 2"},
  });
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// ---------------------------------------------------------------- access sizes
TEST_F(SocProbe, NarrowStoresToWordRegistersLatchTheWholeBus) {
  run("narrow_stores");
  constexpr const char* kLanes = "a byte store drives its byte on all four lanes";
  expect({
      {"strb_lane0", 0xE4E4E4E4, kLanes},
      {"strb_lane3", 0x1B1B1B1B, kLanes},
      {"strh_high", 0x01230123, "a half-word store drives it on both halves"},
      {"ldrb_lane2", 0x22, "a byte load gives the lane its address selects"},
      {"ldrh_high", 0x1122, "a half-word load gives the half its address selects"},
      {"strb_ubrdiv", 0x5A5A, "the register keeps its writable bits of the bus"},
  });
  // Each register and direction once (the half-word store after the byte
  // store is not said again); the repeated byte gave two of I_PSLV's inputs
  // one priority, which the model says too.
  EXPECT_EQ(warnings.size(), 4u);
  EXPECT_TRUE(
      said("byte write to I_PSLV, which takes words only: written whole from the bus, where the core "
           "repeats it on every lane (0xE4E4E4E4) (pc "));
  EXPECT_TRUE(said("I_PSLV giving two inputs of one arbiter the same priority"));
  EXPECT_TRUE(said("byte read of I_PSLV"));
  EXPECT_TRUE(said("byte write to UBRDIV"));
}

// ---------------------------------------------------------------- LCD modes
TEST_F(SocProbe, LcdModesOnThePanel) {
  run("lcd_modes");
  const struct {
    const char* mode;
    std::uint32_t modesel, pagewidth, word;
    std::vector<int> dots;  // the top line's first dots, 0 white .. 15 black
    // (BLUELUT 0xF953: 4 grey levels 3, 5, 9, 15; colour blue 3, 5, 9, 15;
    // REDLUT red n level n; GREENLUT green n level 8 + n)
  } cases[] = {
      {"monochrome: 1 is black", 0, 20, 0xC0000001, {15, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0,
                                                     0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 0}},
      {"4 grey levels through BLUELUT", 1, 40, 0x1BE4C000, {3, 5, 9, 15, 15, 9, 5, 3, 15, 3, 3}},
      {"16 grey levels", 2, 80, 0x0F1E2D3C, {0, 15, 1, 14, 2, 13, 3, 12, 0}},
      {"colour: red, green and blue dots through the tables",
       3,
       54,
       0xE51F0000,
       {7, 9, 5, 0, 15, 15, 0, 8, 3}},
  };
  for (const auto& c : cases) {
    board.call("show", {c.modesel, c.pagewidth, c.word});
    board.run_for(2 * board.lcdc().frame_period());
    ASSERT_TRUE(board.lcd_panel().showing()) << c.mode;
    std::vector<int> got;
    for (std::size_t x = 0; x < c.dots.size(); ++x) got.push_back(board.lcd_panel().level(int(x), 0));
    EXPECT_EQ(got, c.dots) << c.mode;
    // Dot 101 of line 100 is a green dot in colour mode (32101 = 3 * 10700 + 1).
    EXPECT_EQ(board.lcd_panel().level(101, 100), c.modesel == 1   ? 3
                                                 : c.modesel == 3 ? 8
                                                                  : 0)
        << c.mode << ": the card's rest";
  }
  EXPECT_TRUE(said("colour mode on the board's grey panel"));
  EXPECT_FALSE(said("MODESEL"));
}

// ---------------------------------------------------------------- boot flash
TEST_F(SocProbe, BootFlashCommandsFromSdram) {
  run("flash_commands", kSecond, true);
  expect({
      {"id_manufacturer", 0x00BF, "software ID: the manufacturer at word 0"},
      {"id_device", 0x2782, "software ID: the device at word 1"},
      {"id_exit_reads_the_array", 1, "F0 returns to reading the array"},
      {"cfi_qry", 0x595251, "CFI: 'Q' 'R' 'Y' at word addresses 0x10-0x12"},
      {"cfi_size", 0x15, "CFI: 2^21 bytes"},
      {"erase_status_two_reads", 0x4000, "erasing: DQ7 0, DQ6 toggling from 0"},
      {"erase_took_18ms", 1, "a sector erase takes 18 ms"},
      {"erase_sector_end", 0xFFFF, "the sector's last word erased"},
      {"erase_next_sector", 0x0000, "the next sector kept"},
      {"program_dq7", 0x80, "programming: DQ7 the complement of bit 7 of 0x1234"},
      {"program_took_14us", 1, "a word program takes 14 us"},
      {"program_word", 0x1234, "the word programmed"},
      {"program_clears_bits_only", 0x1204, "0xFF0F over 0x1234: only bits to 0 change"},
  });
  EXPECT_TRUE(said("not erased"));
  EXPECT_FALSE(said("as in RAM"));
}

TEST_F(SocProbe, AnImageForTheFlashBootsFromIt) {
  run("flash_boot");
  EXPECT_TRUE(board.flash_image());
  expect({
      {"bwscon", 0x00000002, "BWSCON at reset: 0, DW0 01 from the pins (the 16-bit boot flash)"},
      {"bankcon0", 0x700, "BANKCON0 at reset: Tacc 14 clocks"},
      {"bankcon6", 0x18008, "BANKCON6 at reset: SDRAM"},
      {"refresh", 0xAC0000, "REFRESH at reset"},
      {"id_manufacturer", 0x00BF, "software ID from a routine in the internal SRAM"},
      {"id_device", 0x2782, "software ID"},
      {"vector_after_exit", 1, "the reset vector read from the flash again after F0"},
  });
  EXPECT_EQ(board.cpu().pc(), board.symbol("idle"));
  EXPECT_THROW(board.call("idle"), std::logic_error) << "no boot ROM to return to";
}

// ---------------------------------------------------------------- ZDMA and BDMA1
TEST_F(SocProbe, DmaTransfersStartedBySoftware) {
  run("dma");
  expect({
      {"zdma0_state_started", 0x10, "ZDCON0 state 01: running"},
      {"zdma0_took_80_ticks", 1, "16 units of an SDRAM word's read and write (5 + 5 clocks): 80 ticks"},
      {"zdma0_last_word", 0x100F, "the 16th word copied"},
      {"zdma0_word_after", 0, "nothing past the count"},
      {"zdma0_icnt_after", 0x0CC00040, "EN cleared at terminal count, the rest kept"},
      {"zdma0_pending", 1u << 19, "the ZDMA0 interrupt at terminal count (INTS 11)"},
      {"zdma1_fixed_byte", 0x11, "bytes from the top down into one fixed byte: the first byte last"},
      {"zdma1_csrc_after", 0x2C3001FF,
       "the source stepped down past the buffer (the size and direction bits kept)"},
      {"redlut_after", 0x1003, "two words into REDLUT: the second stays"},
      {"reload_ccnt", 0x00300010, "auto-reload: the count as loaded"},
      {"reload_icnt", 0x00300010, "auto-reload: EN kept"},
      {"paused_moved", 0, "paused: no unit moves"},
      {"paused_state", 0x00, "paused: not running"},
      {"cancelled_moved", 0, "cancelled: no unit moves"},
      {"cancelled_en", 0, "cancelled: EN cleared"},
      {"bdma1_last_words", 0x1003, "BDMA1: 8 half-words, words 0x1000 to 0x1003 copied"},
      {"bdma1_pending", 1u << 16, "the BDMA1 interrupt at terminal count"},
  });
  EXPECT_FALSE(said("zdma:")) << warnings.front();
}

// ---------------------------------------------------------------- IIC and the EEPROM
TEST_F(SocProbe, IicMasterAndTheSerialEeprom) {
  run("iic_eeprom", kSecond);
  expect({
      {"iicstat_held", 0xF0, "master transmit, busy, output on, the address acknowledged"},
      {"iiccon_held", 0xB4, "the pending flag set after the address byte, the bus held"},
      {"intpnd_iic", 1u << 5, "INT_IIC pending (masked) at the end of the byte"},
      {"iicstat_stopped", 0xD0, "after the STOP: not busy"},
      {"polls", 2,
       "SCL 192 us: each unanswered poll 9 + 1 periods (1.92 ms), the third address ends "
       "5.568 ms after the write's STOP, past its 5 ms write cycle"},
      {"byte_read", 0x5A, "random read of the byte written at 0x123"},
      {"other_block", 0xFF, "0x023, in block 0 (P0 clear), still erased"},
      {"page_10", 0xFFFF0605, "a page write from 0x1C: bytes 5 and 6 wrapped to the page's start"},
      {"page_1c", 0x04030201, "bytes 1 to 4 at 0x1C-0x1F"},
      {"page_next", 0xFF, "the next page untouched"},
      {"page_overrun", 0x13122120, "18 bytes from 0x40: the last two over the first two"},
      {"page_overrun_end", 0x1F1E1D1C, "bytes 13 to 16 at the page's end"},
      {"wrap", 0x0011EEFF, "a sequential read from 0x1FE: 0x1FF, then 0x000 after the end of the memory"},
      {"current", 0x22, "a current address read: 0x001, after the last byte read"},
      {"nack_bit", 1, "IICSTAT bit 0 after a byte received without acknowledge"},
      {"absent", 1, "no device answers 0xA4"},
  });
  // From the write's STOP (timer 4 at mclk / 2 started just after it) to the
  // acknowledged address: the bus time of the polls, 2 x 1.92 ms + 1.728 ms
  // (22272 ticks), and the instructions between them (about 15 us a poll).
  const std::uint32_t ticks = result("poll_ticks");
  EXPECT_GE(ticks, 22272u);
  EXPECT_LE(ticks, 22272u + 400u);
  std::vector<std::uint8_t> want(512, 0xFF);
  want[0x000] = 0x11, want[0x001] = 0x22, want[0x123] = 0x5A, want[0x1FF] = 0xEE;
  const std::uint8_t page[] = {0x05, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04};
  for (int i = 0; i < 16; ++i) want[0x10 + i] = page[i];
  for (int i = 0; i < 16; ++i) want[0x40 + i] = static_cast<std::uint8_t>(i < 2 ? 0x20 + i : 0x10 + i);
  EXPECT_EQ(board.eeprom().contents(), want) << "the EEPROM's contents through Board::eeprom()";
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// ---------------------------------------------------------------- ADC
class AdcProbe : public SocProbe {
 protected:
  void SetUp() override {
    run("adc");
    board.intc().source(irq::kAdc).connect([this](bool up) {
      if (up) ends.push_back(board.now());
    });
  }
  // From the trace: the time of the write to ADCCON with ENABLE_START set;
  // after `after`, the last read of ADCCON that gave `bit` as `from` and
  // the first that gave it otherwise.
  Time start_write() {
    Time t = kNever;
    for (const Access& a : board.accesses())
      if (a.write && a.addr == 0x01D40000 && (a.value & 1)) t = a.time;
    return t;
  }
  std::pair<Time, Time> change(std::uint32_t bit, bool from, Time after) {
    Time before = 0;
    for (const Access& a : board.accesses()) {
      if (a.write || a.addr != 0x01D40000 || a.time <= after) continue;
      if (((a.value & bit) != 0) != from) return {before, a.time};
      before = a.time;
    }
    return {before, kNever};
  }
  std::vector<Time> ends;  // the ADC interrupt's pulses
};

// The start is taken one converter clock after ENABLE_START, the result 16
// clocks after that; a converter clock is 2 * (PRESCALER + 1) MCLK cycles.
// The probe polls ADCCON: the change of ENABLE_START and of FLAG falls
// between the last poll that read the old value and the first that read the
// new (timed by the trace to the bus cycle). From prescaler 19 on the polls
// are closer than a converter clock: a clock more or less shows.
TEST_F(AdcProbe, ConversionTimePerPrescaler) {
  const std::uint64_t hz = board.clock().mclk.get();
  ASSERT_EQ(kSecond % hz, 0u) << "the cases below count whole picoseconds per cycle";
  const Time cycle = kSecond / hz;
  const struct {
    std::uint32_t prescaler;
    std::uint64_t start, end;  // MCLK cycles from the write of ENABLE_START
    std::uint32_t starting;    // ADCCON read by the next instruction (the first after reset: FLAG 0)
  } cases[] = {
      {0, 2, 34, 0x0C}, {1, 4, 68, 0x0C}, {4, 10, 170, 0x4D}, {19, 40, 680, 0x4D}, {255, 512, 8704, 0x4D}};
  for (const auto& c : cases) {
    SCOPED_TRACE("prescaler " + std::to_string(c.prescaler));
    const auto level = static_cast<std::uint16_t>(0x1000 + 0x100 * c.prescaler);
    board.adc().input(3).set(level);
    board.set_recording(true);
    board.accesses().clear();
    ends.clear();
    const std::uint32_t code = board.call("convert", {c.prescaler, 3});
    board.set_recording(false);
    EXPECT_EQ(code, level >> 6u);
    EXPECT_EQ(ends.size(), 1u);
    const Time t0 = start_write(), start = t0 + c.start * cycle, end = t0 + c.end * cycle;
    const auto [started_before, started_after] = change(1, true, t0);
    EXPECT_LT(started_before, start);
    EXPECT_GE(started_after, start);
    const auto [ended_before, ended_after] = change(0x40, false, started_after);
    EXPECT_LT(ended_before, end);
    EXPECT_GE(ended_after, end);
    if (c.prescaler >= 19) {
      EXPECT_LT(ended_after - ended_before, 2 * (c.prescaler + 1) * cycle) << "polls closer than a clock";
    }
    EXPECT_EQ(hex(word("starting")), hex(c.starting))
        << "before the start is taken: ENABLE_START 1, FLAG as before";
    EXPECT_EQ(hex(word("started")), hex(0x0C)) << "the start taken: ENABLE_START and FLAG 0";
  }
  EXPECT_FALSE(said("settle")) << warnings.front();
}

TEST_F(AdcProbe, TheChannelSelectedGivesThatChannelsValue) {
  const std::uint16_t levels[Adc::kChannels] = {0x0000, 0x0040, 0x1234, 0x8000,
                                                0x8040, 0xABCD, 0xFFBF, 0xFFFF};
  const std::uint32_t codes[Adc::kChannels] = {0, 1, 0x48, 0x200, 0x201, 0x2AF, 0x3FE, 0x3FF};
  for (int n = 0; n < Adc::kChannels; ++n) board.adc().input(n).set(levels[n]);
  for (int n = 0; n < Adc::kChannels; ++n) {
    EXPECT_EQ(hex(board.call("convert", {4, std::uint32_t(n)})), hex(codes[n])) << "AIN" << n;
  }
  EXPECT_EQ(ends.size(), std::size_t(Adc::kChannels));
  EXPECT_FALSE(said("settle"));
  // Started at once after the channel changed: converted, and said.
  board.adc().input(6).set(0x4000);
  EXPECT_EQ(hex(board.call("convert_now", {6})), hex(0x100));
  EXPECT_TRUE(said("after INPUT_SELECT changed"));
}

// A start written while a conversion runs is dropped: ENABLE_START does not
// stay set (a driver waiting for it to clear would wait for ever), and the
// next start converts.
TEST_F(AdcProbe, AStartDuringAConversionIsDroppedAndTheNextOneConverts) {
  constexpr std::uint32_t ADCCON = 0x01D40000, ADCPSR = 0x01D40004, kStart = 1, kFlag = 0x40;
  board.adc().input(0).set(0x8000);
  board.write32(ADCPSR, 19);  // 40 MCLK cycles a converter clock: started after 40, ended after 680
  board.write32(ADCCON, kStart);
  ASSERT_TRUE(board.run_for(300 * board.cpu().cycle_time()));  // taken, converting
  ASSERT_EQ(board.read32(ADCCON) & (kStart | kFlag), 0u);
  board.write32(ADCCON, kStart);
  EXPECT_EQ(board.read32(ADCCON) & kStart, 0u) << "the start dropped";
  EXPECT_TRUE(said("a start during a conversion"));
  ASSERT_TRUE(board.run_for(kMillisecond));
  ASSERT_EQ(board.read32(ADCCON) & kFlag, kFlag) << "the first conversion ended";
  ends.clear();
  board.write32(ADCCON, kStart);
  ASSERT_TRUE(board.run_for(kMillisecond));
  EXPECT_EQ(ends.size(), 1u) << "the next start converted";
  EXPECT_EQ(board.read32(0x01D40008), 0x200u);
}

TEST_F(AdcProbe, ReadingStartsTheNextConversionInReadStartMode) {
  board.adc().input(5).set(0x4000);
  ASSERT_EQ(board.call("convert", {4, 5}), 0x100u);
  board.adc().input(5).set(0xC000);
  ends.clear();
  board.call("read_start", {5});
  expect({
      {"rs_first", 0x100, "the result before; the read starts a conversion"},
      {"rs_second", 0x300, "that conversion's result; the read starts the next"},
      {"rs_third", 0x300, "READ_START off: the last result"},
      {"rs_after", 0x54, "FLAG kept: the last read started nothing"},
  });
  EXPECT_EQ(ends.size(), 2u);
}

TEST_F(AdcProbe, InterruptAtTheEndOfAConversionAndNoneInSleep) {
  board.adc().input(2).set(0x2A80);
  EXPECT_EQ(board.call("convert_irq", {2}), 1u) << "one ADC interrupt";
  EXPECT_EQ(hex(word("irq_value")), hex(0xAA)) << "the handler reads the result";
  ends.clear();
  EXPECT_EQ(hex(board.call("sleep_start")), hex(0x60)) << "in sleep: no start, FLAG as before";
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(said("a start in sleep mode"));
}

// ---------------------------------------------------------------- touch panel
TEST_F(SocProbe, TouchPanelReadThroughTheAdcAndPenDown) {
  run("touch");
  TouchPanel& ts = board.touch_panel();
  const struct {
    int x, y;
    std::uint32_t x_code, y_code;
  } points[] = {{0, 0, 64, 96}, {160, 120, 512, 512}, {319, 239, 957, 924}, {40, 200, 176, 789}};
  for (const auto& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    ts.press(p.x, p.y);
    EXPECT_EQ(hex(board.call("ts_read")), hex(p.x_code | p.y_code << 16));
    ts.release();
  }
  EXPECT_EQ(board.call("ts_read"), 0u) << "the pen up: both plates read 0";

  const struct {
    const char* name;
    std::uint32_t plates;
    bool touch;
    std::uint32_t interrupts;
  } pen[] = {
      {"in detection, touched: EINT2", 0xB0, true, 1},
      {"in detection, not touched", 0xB0, false, 0},
      {"measuring X, touched: no pen-down", 0x60, true, 0},
      {"plates floating, touched", 0x00, true, 0},
  };
  for (const auto& c : pen) {
    SCOPED_TRACE(c.name);
    if (c.touch) ts.schedule(100, 100, board.now() + kMillisecond, 100 * kMillisecond);
    EXPECT_EQ(board.call("pen_wait", {c.plates}), c.interrupts);
    board.run_for(200 * kMillisecond);  // released
    EXPECT_FALSE(ts.touched());
  }
  EXPECT_FALSE(said("settle")) << warnings.front();
}

}  // namespace
}  // namespace s3cev40
