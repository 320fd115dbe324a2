// The boot flash at bus level: its command sequences, the ID and CFI
// modes, program and erase with their times and status bits, and what the
// board does with the core's stores to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/devices/boot_flash.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kA = 0xAAAA, kB = 0x5554;  // word addresses 0x5555 and 0x2AAA

struct Rig {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  std::uint8_t* cells = mem.add("flash", 0, BootFlash::kSize);
  BootFlash flash{ctx, cells};
  std::vector<std::string> warnings;
  Rig() {
    diag.sink = [this](const std::string& w) { warnings.push_back(w); };
    std::memset(cells, 0xFF, BootFlash::kSize);
    const std::uint16_t words[] = {0x1234, 0x5678};
    std::memcpy(cells + 0x100000, words, 4);
  }
  void w(std::uint32_t addr, std::uint16_t v) { flash.write(addr, v, 2); }
  std::uint16_t r(std::uint32_t addr) { return static_cast<std::uint16_t>(flash.read(addr, 2)); }
  void unlock() {
    w(kA, 0xAA);
    w(kB, 0x55);
  }
  void command(std::uint8_t c) {
    unlock();
    w(kA, c);
  }
  void erase(std::uint32_t addr, std::uint8_t c) {
    command(0x80);
    unlock();
    w(addr, c);
  }
  void advance(Time d) { sched.run_to(sched.now() + d); }
};

TEST(BootFlash, IdAndCfiModesAndTheirExits) {
  Rig rig;
  const struct {
    const char* what;
    std::uint8_t command;
    std::uint32_t addr;
    std::uint16_t reads;
  } cases[] = {
      {"manufacturer", 0x90, 0x0, 0x00BF},
      {"device", 0x90, 0x2, 0x2782},
      {"A0 alone selects in ID mode", 0x90, 0x100002, 0x2782},
      {"Q", 0x98, 0x20, 0x0051},
      {"R", 0x98, 0x22, 0x0052},
      {"Y", 0x98, 0x24, 0x0059},
      {"typical word program 2^4 us", 0x98, 0x3E, 0x0004},
      {"device size 2^21 bytes", 0x98, 0x4E, 0x0015},
      {"two erase regions", 0x98, 0x58, 0x0002},
      {"32 blocks", 0x98, 0x62, 0x001F},
      {"past the table", 0x98, 0x80, 0x0000},
  };
  for (const auto& c : cases) {
    rig.command(c.command);
    EXPECT_EQ(rig.r(c.addr), c.reads) << c.what;
    rig.w(0x1234, 0xF0);  // the one-cycle exit
    EXPECT_EQ(rig.r(0x100000), 0x1234) << c.what << ": the array again";
  }
  rig.command(0x90);
  rig.command(0xF0);  // the three-cycle exit
  EXPECT_EQ(rig.r(0x100002), 0x5678);
  rig.command(0x90);
  EXPECT_EQ(rig.flash.read(0x0, 4), 0x278200BFu) << "a word read is two cycles, the lower half first";
  rig.command(0xF0);
}

TEST(BootFlash, ProgramTakesItsTimeWithDataPollingAndTheToggleBit) {
  Rig rig;
  rig.command(0xA0);
  rig.w(0x100004, 0x0055);
  EXPECT_EQ(rig.flash.mode(), BootFlash::Mode::kBusy);
  const std::uint16_t s1 = rig.r(0x100004), s2 = rig.r(0x100004), s3 = rig.r(0x0);
  EXPECT_EQ(s1 & 0x80, 0x80) << "DQ7: the complement of bit 7 of 0x55";
  EXPECT_NE(s1 & 0x40, s2 & 0x40) << "DQ6 toggles at every read";
  EXPECT_EQ(s1 & 0x40, s3 & 0x40) << "at any address";
  rig.w(0x100004, 0x0000);  // ignored while busy
  rig.advance(BootFlash::kProgramTime - kNanosecond);
  EXPECT_EQ(rig.flash.mode(), BootFlash::Mode::kBusy) << "not before 14 us";
  rig.advance(kNanosecond);
  EXPECT_EQ(rig.r(0x100004), 0x0055) << "the word, DQ7 true";
  EXPECT_EQ(rig.r(0x100004), 0x0055) << "no more toggling";
  EXPECT_TRUE(rig.warnings.empty());

  // Programming only clears bits.
  rig.command(0xA0);
  rig.w(0x100000, 0xFF0F);
  rig.advance(BootFlash::kProgramTime);
  EXPECT_EQ(rig.r(0x100000), 0x1204);
  ASSERT_EQ(rig.warnings.size(), 1u);
  EXPECT_NE(rig.warnings[0].find("not erased"), std::string::npos);
}

TEST(BootFlash, EraseSectorBlockAndChip) {
  const struct {
    const char* what;
    std::uint32_t addr;
    std::uint8_t command;
    Time time;
    std::uint32_t first, last;  // the bytes erased
  } cases[] = {
      {"sector", 0x100802, 0x30, BootFlash::kSectorEraseTime, 0x100000, 0x100FFF},
      {"block", 0x10F000, 0x50, BootFlash::kBlockEraseTime, 0x100000, 0x10FFFF},
      {"chip", kA, 0x10, BootFlash::kChipEraseTime, 0x0, BootFlash::kSize - 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    std::memset(rig.cells, 0x00, BootFlash::kSize);
    rig.erase(c.addr, c.command);
    EXPECT_EQ(rig.r(c.first) & 0xC0, 0x00) << c.what << ": DQ7 0 while erasing, DQ6 first 0";
    EXPECT_EQ(rig.r(c.first) & 0xC0, 0x40) << c.what << ": DQ6 toggles";
    rig.advance(c.time - kNanosecond);
    EXPECT_EQ(rig.flash.mode(), BootFlash::Mode::kBusy) << c.what;
    rig.advance(kNanosecond);
    EXPECT_EQ(rig.r(c.first), 0xFFFF) << c.what;
    EXPECT_EQ(rig.flash.read(c.last & ~1u, 2) >> 8, 0xFFu) << c.what;
    if (c.first > 0) {
      EXPECT_EQ(rig.r(c.first - 2), 0x0000) << c.what << ": the word before kept";
    }
    if (c.last + 1 < BootFlash::kSize) {
      EXPECT_EQ(rig.r(c.last + 1), 0x0000) << c.what << ": the word after kept";
    }
  }
}

TEST(BootFlash, ACycleOutOfSequenceStartsAgain) {
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> cycles;
  } cases[] = {
      {"wrong second address", {{kA, 0xAA}, {kA, 0x55}, {kA, 0xA0}, {0x100000, 0x0000}}},
      {"wrong second data", {{kA, 0xAA}, {kB, 0x54}, {kA, 0xA0}, {0x100000, 0x0000}}},
      {"wrong third address", {{kA, 0xAA}, {kB, 0x55}, {kB, 0xA0}, {0x100000, 0x0000}}},
      {"erase without its second unlock", {{kA, 0xAA}, {kB, 0x55}, {kA, 0x80}, {0x100000, 0x30}}},
      {"command address bits above A14 are ignored", {{0x10AAAA, 0xAA}, {0x15554, 0x55}, {kA, 0x90}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    for (const auto& [a, v] : c.cycles) rig.w(a, v);
    const bool id = c.cycles.size() == 3;
    EXPECT_EQ(rig.flash.mode(), id ? BootFlash::Mode::kId : BootFlash::Mode::kArray) << c.what;
    if (!id) {
      EXPECT_EQ(rig.r(0x100000), 0x1234) << c.what;
    }
  }
}

// On the board: with commands on, the core's stores reach the flash and its
// cells do not change as RAM would; with them off (the default, the boot ROM
// stand-in in the flash) a store there changes the cells and is said once.
TEST(BootFlash, TheCoresStoresOnTheBoard) {
  EXPECT_TRUE(Board().flash_commands()) << "the flash takes commands unless told otherwise";
  for (const bool commands : {false, true}) {
    Board b;
    b.diagnostics().sink = [](const std::string&) {};
    b.set_flash_commands(commands);
    // A few instructions in SDRAM: strh r1, [r0] for the three ID cycles, then a read.
    const std::uint32_t code[] = {
        0xE3A00CAA,        0xE38000AA,  // mov r0, #0xAA00; orr r0, r0, #0xAA  (0xAAAA)
        0xE3A01000 | 0xAA,              // mov r1, #0xAA
        0xE1C010B0,                     // strh r1, [r0]
        0xE3A02C55,        0xE3822054,  // mov r2, #0x5500; orr r2, r2, #0x54  (0x5554)
        0xE3A01055,                     // mov r1, #0x55
        0xE1C210B0,                     // strh r1, [r2]
        0xE3A01090,                     // mov r1, #0x90
        0xE1C010B0,                     // strh r1, [r0]
        0xE3A03000,                     // mov r3, #0
        0xE1D340B2,                     // ldrh r4, [r3, #2]
        0xEAFFFFFE,                     // b .
    };
    b.write_memory(0x0C000000, code, sizeof code);
    std::uint16_t boot_rom_cell;
    b.read_memory(0x2, &boot_rom_cell, 2);
    b.cpu().set_reg(Reg::PC, 0x0C000000);
    b.run_for(kMillisecond);
    EXPECT_EQ(b.cpu().reg(Reg::R4), commands ? 0x2782u : boot_rom_cell)
        << "commands " << commands << ": the device ID, or the boot ROM's cells";
    std::uint16_t cell;
    b.read_memory(0xAAAA, &cell, 2);
    EXPECT_EQ(cell == 0x90, !commands) << "commands " << commands;
    const auto& said = b.diagnostics().warnings();
    bool as_ram = false;
    for (const auto& w : said) as_ram |= w.find("as in RAM") != std::string::npos;
    EXPECT_EQ(as_ram, !commands);
  }
}

}  // namespace
}  // namespace s3cev40
