// Fixture of the system and console tests: the real image on a fresh board,
// booted to its entry, with a few tiny ARM routines placed in scratch SDRAM
// (between the image and the media) for what the firmware itself offers no
// function for: waiting until the transmitter is empty, running foreground
// code that an exception interrupts.
//
// Only called functions run: between calls the core stands at main's entry and
// the tests never run it, so main's own start-up does not mix into the traces.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/soc/uart.hpp"
#include "common/coverage_report.hpp"

namespace s3cev40::testing {

// Registers and board addresses the tests look at.
namespace reg {
inline constexpr std::uint32_t WTCON = 0x01D30000, INTMSK = 0x01E0000C, LOCKTIME = 0x01D8000C,
                               PLLCON = 0x01D80000, CLKSLOW = 0x01D80008, CLKCON = 0x01D80004,
                               SBUSCON = 0x01C40000, SYSCFG = 0x01C00000, I_PMST = 0x01E00014,
                               I_PSLV = 0x01E00010, INTMOD = 0x01E00008, EXTINTPND = 0x01D20054,
                               I_ISPC = 0x01E00024, INTCON = 0x01E00000;
inline constexpr std::uint32_t PCONA = 0x01D20000, PDATA = 0x01D20004, PCONB = 0x01D20008, PDATB = 0x01D2000C,
                               PCONC = 0x01D20010, PDATC = 0x01D20014, PUPC = 0x01D20018, PCOND = 0x01D2001C,
                               PDATD = 0x01D20020, PUPD = 0x01D20024, PCONE = 0x01D20028, PDATE = 0x01D2002C,
                               PUPE = 0x01D20030, PCONF = 0x01D20034, PDATF = 0x01D20038, PUPF = 0x01D2003C,
                               PCONG = 0x01D20040, PDATG = 0x01D20044, PUPG = 0x01D20048, SPUCR = 0x01D2004C,
                               EXTINT = 0x01D20050;
inline constexpr std::uint32_t ULCON0 = 0x01D00000, UCON0 = 0x01D00004, UFCON0 = 0x01D00008,
                               UMCON0 = 0x01D0000C, UTRSTAT0 = 0x01D00010, UFSTAT0 = 0x01D00018,
                               UTXH0 = 0x01D00020, UBRDIV0 = 0x01D00028;
inline constexpr std::uint32_t SEGS = 0x02140000;
inline constexpr std::uint32_t kIoFirst = 0x01C00000, kIoLast = 0x0BFFFFFF;
}  // namespace reg

inline constexpr std::uint32_t kSlots = 0x0C7FFF00;
inline constexpr std::uint32_t kScratch = 0x0C200000;  // free SDRAM below the media
inline constexpr std::uint32_t kRamSize = 8u << 20;

// ARM code, one routine per row.
namespace arm {
// wait_bits(addr, mask): returns once the word at addr has a bit of mask set.
inline const std::vector<std::uint32_t> kWaitBits = {
    0xE5902000,  // w: ldr r2, [r0]
    0xE1120001,  //    tst r2, r1
    0x0AFFFFFC,  //    beq w
    0xE12FFF1E,  //    bx  lr
};
// cpsr_after(fn): calls fn and returns the CPSR it leaves.
inline const std::vector<std::uint32_t> kCpsrAfter = {
    0xE1A0400E,  // mov r4, lr
    0xE1A0E00F,  // mov lr, pc
    0xE12FFF10,  // bx  r0
    0xE10F0000,  // mrs r0, cpsr
    0xE12FFF14,  // bx  r4
};
// count_with_irq(counter): SVC mode, IRQ on, FIQ off; increments *counter for ever.
inline const std::vector<std::uint32_t> kCountWithIrq = {
    0xE321F053,  //    msr cpsr_c, #0x53
    0xE5901000,  // l: ldr r1, [r0]
    0xE2811001,  //    add r1, r1, #1
    0xE5801000,  //    str r1, [r0]
    0xEAFFFFFB,  //    b   l
};
// swi_then_mark(marker): SWI 0, then *marker = 1 if it ever comes back.
inline const std::vector<std::uint32_t> kSwiThenMark = {
    0xEF000000,  // swi 0
    0xE3A01001,  // mov r1, #1
    0xE5801000,  // str r1, [r0]
    0xEAFFFFFE,  // b   .
};
// undef_then_mark(marker): an ARMv5 CLZ (undefined on the ARM7TDMI), then *marker = 1.
inline const std::vector<std::uint32_t> kUndefThenMark = {
    0xE16F1F11,  // clz r1, r1
    0xE3A01001,  // mov r1, #1
    0xE5801000,  // str r1, [r0]
    0xEAFFFFFE,  // b   .
};
}  // namespace arm

// Every LF of `s` as CR LF, as the console sends it.
inline std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class SystemTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWaitBitsAt = kScratch;
  static constexpr std::uint32_t kCpsrAfterAt = kScratch + 0x40;
  static constexpr std::uint32_t kCodeAt = kScratch + 0x80;    // a test's own routine
  static constexpr std::uint32_t kDataAt = kScratch + 0x1000;  // buffers, strings, counters

  void SetUp() override { boot(true); }
  void TearDown() override { coverage_.collect(board.get()); }

  // Fresh board at main's entry; with `init`, sys_init has run and its
  // banner has left the line and been forgotten.
  void boot(bool init) {
    coverage_.collect(board.get());
    board = std::make_unique<Board>();
    board->load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
    SuiteCoverage::start(*board);
    board->boot_to_entry();
    place(kWaitBitsAt, arm::kWaitBits);
    place(kCpsrAfterAt, arm::kCpsrAfter);
    if (init) {
      board->call("sys_init");
      drain();
      board->clear_console();
    }
  }

  void place(std::uint32_t addr, const std::vector<std::uint32_t>& words) {
    board->write_memory(addr, words.data(), words.size() * 4);
  }
  std::uint32_t sym(const std::string& name) const { return board->symbol(name); }
  std::uint32_t call(const std::string& fn, const std::vector<std::uint32_t>& args = {}) {
    return board->call(fn, args, 5 * kSecond);
  }
  // Waits, in firmware, until the transmitter has sent everything.
  void drain() { board->call(kWaitBitsAt, {reg::UTRSTAT0, 4}, 5 * kSecond); }

  std::unique_ptr<Board> board;
  SuiteCoverage coverage_;
};

}  // namespace s3cev40::testing
