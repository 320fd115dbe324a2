// System start-up on the real image: sys_init's register writes, the handler
// slots, the clock variables, the banner against the image's layout, getmem,
// sleep, and the fatal-error report of unexpected exceptions and interrupts.
#include <cstdio>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/fatal_error.hpp"
#include "board/soc/intc.hpp"
#include "firmware/system_fixture.hpp"

namespace s3cev40::testing {
namespace {

// Both sides of a comparison go through this, so a failed check shows the register address or
// value in the form used in the manuals. The fixed eight digits make the text one to one with the
// number: equal strings mean equal values.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Makes banner text match literally inside a std::regex: each character special to the pattern
// syntax gets a backslash, so "0.01" becomes "0\.01" and its dot no longer matches any character.
// The hyphen is left alone because it has a meaning only inside a bracket class, and the escaped
// text is never put in one.
std::string regex_escape(const std::string& s) {
  static const std::string special = "\\^$.|?*+()[]{}/";
  std::string out;
  for (char c : s) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------- sys_init

struct Write {
  // The access size has no field here: the start-up test demands 4 bytes of every listed write.
  std::uint32_t addr, value;
};

// Every register write of sys_init, port_init and uart0_init, in order.
const std::vector<Write> kStartupWrites = {
    // sys_init
    {reg::WTCON, 0x0},
    {reg::INTMSK, 0xFFFFFFFF},
    {reg::LOCKTIME, 0xFFF},
    {reg::PLLCON, 0x38021},
    {reg::CLKSLOW, 0x8},
    {reg::CLKCON, 0x480},
    {reg::SBUSCON, 0x8000001B},
    {reg::SYSCFG, 0x0},
    {reg::I_PMST, 0x1F1B},
    {reg::I_PSLV, 0x1B1B1B1B},
    {reg::INTMOD, 0x0},
    {reg::EXTINTPND, 0xFFFFFFFF},
    {reg::I_ISPC, 0xFFFFFFFF},
    {reg::INTCON, 0x1},
    // port_init
    {reg::PDATA, 0xFFFFFFFF},
    {reg::PCONA, 0xFE},
    {reg::PDATB, 0xFFFFFFFF},
    {reg::PCONB, 0x14F},
    {reg::PDATC, 0xFFFFFFFF},
    {reg::PCONC, 0x55555555},
    {reg::PUPC, 0xFFFFFFFF},
    {reg::PDATD, 0xFFFFFFFF},
    {reg::PCOND, 0x5555},
    {reg::PUPD, 0xFFFFFFFF},
    {reg::PDATE, 0xFFFFFFFF},
    {reg::PCONE, 0x15555},
    {reg::PUPE, 0xFFFFFFFF},
    {reg::PDATF, 0xFFFFFFFF},
    {reg::PCONF, 0x2555},
    {reg::PUPF, 0xFFFFFFFF},
    {reg::PDATG, 0xFFFFFFFF},
    {reg::PCONG, 0x5555},
    {reg::PUPG, 0xFFFFFFFF},
    {reg::SPUCR, 0x7},
    {reg::EXTINT, 0x22222222},
    // uart0_init, at 64 MHz
    {reg::CLKCON, 0x480 | 0x580},
    {reg::PCONE, (0x15555 & ~0x3Cu) | 0x28},
    {reg::PUPE, 0x1FF | 0x6},  // PUPE has nine bits: it reads back 0x1FF
    {reg::UFCON0, 0x1},
    {reg::UMCON0, 0x0},
    {reg::ULCON0, 0x3},
    {reg::UBRDIV0, 33},
    {reg::UCON0, 0x5},
};

// Recording starts before the call, so the table has to match from the very first I/O write.
// Adding, dropping or swapping a register write in sys_init, port_init or uart0_init shifts the
// comparison and needs the same change in kStartupWrites.
TEST_F(SystemTest, SysInitWritesEveryRegisterInOrderThenOnlySendsTheBanner) {
  boot(false);
  board->set_recording(true);
  call("sys_init");
  const std::vector<Access> writes = board->writes_in(reg::kIoFirst, reg::kIoLast);

  // Stops the test here when there are too few writes, since the loop below indexes writes[i] over
  // the whole table.
  ASSERT_GE(writes.size(), kStartupWrites.size());
  for (std::size_t i = 0; i < kStartupWrites.size(); ++i) {
    // The lookup may give null for an address without a name, hence the "?" in the trace.
    const char* name = board->bus().reg_name(kStartupWrites[i].addr);
    SCOPED_TRACE("write " + std::to_string(i) + " (" + (name ? name : "?") + ")");
    EXPECT_EQ(hex(writes[i].addr), hex(kStartupWrites[i].addr));
    EXPECT_EQ(hex(writes[i].value), hex(kStartupWrites[i].value));
    EXPECT_EQ(writes[i].size, 4);
  }
  // Past the table only the UART0 transmit register may be written. The characters themselves are
  // not compared here but in the banner test.
  for (std::size_t i = kStartupWrites.size(); i < writes.size(); ++i)
    ASSERT_EQ(hex(writes[i].addr), hex(reg::UTXH0)) << "write " << i << " after uart0_init";
}

TEST_F(SystemTest, SysInitLeavesSupervisorModeWithIrqOnAndFiqOff) {
  boot(false);
  const std::uint32_t cpsr = board->call(kCpsrAfterAt, {sym("sys_init")}, 5 * kSecond);
  // 0x53 is 0101 0011 in binary: bit 7 (I) clear, bit 6 (F) set, bit 5 (T) clear and mode bits
  // 0x13. The mask drops the condition flags, which may have any value on return.
  EXPECT_EQ(hex(cpsr & 0xFF), hex(0x53));  // I clear, F set, ARM state, SVC
}

TEST_F(SystemTest, ClockVariableAndBaudDivisorFollowThePll) {
  boot(false);
  EXPECT_EQ(board->read32(sym("mclk")), 8000000u);
  // Called before sys_init, while mclk still says 8 MHz, so that the two divisors show the
  // calculation following the variable and not a constant.
  call("uart0_init");
  // The division truncates: 8000000 / 1843200 is 4.34, which leaves 3 after subtracting 1. At 64
  // MHz it is 34.72, which leaves 33; rounding to the nearest would give 34 and fail below.
  EXPECT_EQ(board->read32(reg::UBRDIV0), 3u);  // 8 MHz / 1843200 - 1

  call("sys_init");
  EXPECT_EQ(board->read32(sym("mclk")), 64000000u);
  EXPECT_EQ(board->read32(reg::UBRDIV0), 33u);  // 64 MHz / 1843200 - 1
}

TEST_F(SystemTest, EverySlotButResetAndReservedHoldsItsDefaultHandler) {
  struct Slot {
    std::uint32_t offset;
    const char* handler;
  };
  // Offsets are bytes from kSlots, one word per handler. 0x00 and 0x14 are missing on purpose and
  // are checked separately with marker values.
  static const std::vector<Slot> kSlotTable = {
      {0x04, "isr_UNDEF_dummy"},  {0x08, "isr_SWI_dummy"},      {0x0C, "isr_PABORT_dummy"},
      {0x10, "isr_DABORT_dummy"}, {0x18, "isr_IRQ_dummy"},      {0x1C, "isr_FIQ_dummy"},
      {0x20, "isr_ADC_dummy"},    {0x24, "isr_RTC_dummy"},      {0x28, "isr_UTXD1_dummy"},
      {0x2C, "isr_UTXD0_dummy"},  {0x30, "isr_SIO_dummy"},      {0x34, "isr_IIC_dummy"},
      {0x38, "isr_URXD1_dummy"},  {0x3C, "isr_URXD0_dummy"},    {0x40, "isr_TIMER5_dummy"},
      {0x44, "isr_TIMER4_dummy"}, {0x48, "isr_TIMER3_dummy"},   {0x4C, "isr_TIMER2_dummy"},
      {0x50, "isr_TIMER1_dummy"}, {0x54, "isr_TIMER0_dummy"},   {0x58, "isr_UERR01_dummy"},
      {0x5C, "isr_WDT_dummy"},    {0x60, "isr_BDMA1_dummy"},    {0x64, "isr_BDMA0_dummy"},
      {0x68, "isr_ZDMA1_dummy"},  {0x6C, "isr_ZDMA0_dummy"},    {0x70, "isr_TICK_dummy"},
      {0x74, "isr_PB_dummy"},     {0x78, "isr_ETHERNET_dummy"}, {0x7C, "isr_TOUCHPAD_dummy"},
      {0x80, "isr_KEYPAD_dummy"}, {0x84, "isr_USB_dummy"},
  };
  boot(false);
  // The markers go in before sys_init runs, so finding them unchanged afterwards shows that it
  // writes neither of these two words.
  board->write32(kSlots + 0x00, 0x5EED0000);  // pISR_RESET
  board->write32(kSlots + 0x14, 0x5EED0014);  // the reserved word
  call("sys_init");

  for (const Slot& s : kSlotTable)
    EXPECT_EQ(hex(board->read32(kSlots + s.offset)), hex(sym(s.handler))) << s.handler;
  EXPECT_EQ(hex(board->read32(kSlots + 0x00)), hex(0x5EED0000));
  EXPECT_EQ(hex(board->read32(kSlots + 0x14)), hex(0x5EED0014));
}

// ---------------------------------------------------------------- banner and layout

TEST_F(SystemTest, ImageLayoutSymbolsDescribeTheLoadedImage) {
  const std::uint32_t code_start = sym("_code_start"), code_end = sym("_code_end");
  const std::uint32_t data_start = sym("_data_start"), data_end = sym("_data_end");
  // For these two the value of the symbol is the size itself, not the address of a variable
  // holding it, so it is used directly as a number.
  const std::uint32_t code_size = sym("_code_size"), data_size = sym("_data_size");

  EXPECT_EQ(hex(code_start), hex(0x0C100000));
  EXPECT_EQ(sym("main"), code_start);  // main first in .text
  EXPECT_EQ(board->image().entry, code_start);
  EXPECT_EQ(sym("_image_start"), code_start);
  EXPECT_EQ(code_end - code_start, code_size);
  EXPECT_EQ(data_start, code_end);
  EXPECT_EQ(sym("_image_end"), data_end);
  EXPECT_EQ(sym("end"), data_end);
  EXPECT_EQ(sym("_total_size"), code_size + data_size);
  EXPECT_EQ(data_end % 4, 0u);  // the heap starts word aligned

  // The data size leaves out the frame buffer and the unwind index, which lie
  // inside the data range.
  const std::uint32_t lcd = sym("lcd_buffer");
  // The size comes from the symbol table entry of the image, so a change of the buffer's
  // dimensions needs no change here.
  const std::uint32_t lcd_size = board->image().symbols.at("lcd_buffer").size;
  const std::uint32_t exidx = sym("__exidx_end") - sym("__exidx_start");
  EXPECT_GE(lcd, data_start);
  EXPECT_LE(lcd + lcd_size, data_end);
  // Data size, frame buffer and unwind index together may fall short of the range by 0 to 15
  // bytes. A sum larger than the range fails here, and would also wrap the unsigned subtraction in
  // the next check to a huge value.
  EXPECT_LE(data_size + lcd_size + exidx, data_end - data_start);
  EXPECT_LT(data_end - data_start - (data_size + lcd_size + exidx), 16u);  // alignment only

  // One segment from main to the end of .bss; the frame buffer is in its file bytes.
  ASSERT_EQ(board->image().segments.size(), 1u);
  const ElfSegment& seg = board->image().segments[0];
  EXPECT_EQ(seg.addr, code_start);
  EXPECT_EQ(seg.addr + seg.mem_size, data_end);
  // The file bytes must reach the end of the frame buffer, so its contents are loaded with the
  // image and do not belong to the zero-filled tail that mem_size adds.
  EXPECT_GE(seg.addr + seg.data.size(), lcd + lcd_size);
}

// Sizes and addresses are taken from the image's symbols, so the expected text follows each build.
// Only the notice, the build date and time and the compiler version are matched by pattern.
TEST_F(SystemTest, BannerMatchesTheImageByteForByte) {
  boot(false);
  call("sys_init");
  drain();

  const std::uint32_t total = sym("_total_size"), code = sym("_code_size");
  const std::uint32_t data = sym("_data_size");
  // Integer division rounds down: 2047 bytes print as 1KB.
  auto kb = [](std::uint32_t n) { return std::to_string(n / 1024); };
  // Unlike hex() above, lower case and without leading zeros or prefix, as the banner prints
  // addresses. The end addresses passed in are reduced by 1 because the symbols point just past
  // the last byte.
  auto hx = [](std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return std::string(buf);
  };

  const std::string head =
      "*******************************************\n"
      "\nTarn Firmware 0.01\n";
  const std::string tail =
      "\n- Plataforma ......... Embest S3CEV40"
      "\n- CPU ................ S3C44B0X (ARM7TDMI)"
      "\n- Memoria ROM ........ 2 MB"
      "\n- Memoria RAM ........ 8 MB"
      "\n- Memoria Cache ...... desactivada"
      "\n- Reloj .............. 64 MHz\n"
      "\nMemoria total usada: " +
      kb(total) + "KB (" + std::to_string(total) + " B, " +
      std::to_string(std::uint64_t{total} * 100 / kRamSize) + "%)" + "\n- Programa ........... " + kb(code) +
      "KB (" + std::to_string(code) + " B)" + "\n    Dir. de inicio ... 0x" + hx(sym("_code_start")) +
      "\n    Dir. de fin ...... 0x" + hx(sym("_code_end") - 1) + "\n- Datos globales ..... " + kb(data) +
      "KB (" + std::to_string(data) + " B)" + "\n    Dir. de inicio ... 0x" + hx(sym("_data_start")) +
      "\n    Dir. de fin ...... 0x" + hx(sym("_data_end") - 1) +
      "\n*******************************************\n";

  // Line ends are converted before escaping, since the console carries "\r\n". The day is padded
  // with a blank to two characters, as in "Jan  5 2024", so its pattern accepts " 5" and "15" but
  // not "05".
  const std::regex banner(
      regex_escape(crlf(head)) + "([ -~]+)" +  // the notice, one line
      regex_escape(crlf("\n\nCompilado: ")) +
      "((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4})"
      " \\(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\)" +
      regex_escape(crlf("\n- Compilador ......... ")) +
      "GCC [0-9]+\\.[0-9]+\\.[0-9]+( [ -~]*)?" +  // name, blank, version
      regex_escape(crlf(tail)));
  const std::string& out = board->console();
  // regex_match must cover the whole output, so extra characters before or after the banner fail
  // too.
  EXPECT_TRUE(std::regex_match(out, banner)) << out;
}

// ---------------------------------------------------------------- getmem, sleep

TEST_F(SystemTest, GetmemHandsOutWordRoundedBlocksFromTheImageEnd) {
  struct Case {
    std::uint32_t nbytes, advance;
  };
  // The advance is nbytes rounded up to a multiple of 4. With E as the image end, the calls return
  // E, E, E+4, E+8, E+16 and E+16, and the closing getmem(0) returns E+20. A request of 0 returns
  // the next free address without moving it.
  static const std::vector<Case> kCases = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {0, 0}, {3, 4}};

  std::uint32_t next = sym("_image_end");
  for (const Case& c : kCases) {
    SCOPED_TRACE("getmem(" + std::to_string(c.nbytes) + ")");
    EXPECT_EQ(hex(call("getmem", {c.nbytes})), hex(next));
    next += c.advance;
  }
  EXPECT_EQ(hex(call("getmem", {0})), hex(next));
}

TEST_F(SystemTest, SleepSetsOnlyTheIdleBitAndStopsTheCore) {
  board->set_recording(true);
  // Started without waiting for a return, because with no interrupt to wake the core sleep does
  // not come back.
  board->start_call(sym("sleep"), {});
  board->run_for(10 * kMillisecond);
  EXPECT_TRUE(board->call_active());  // no interrupt to wake it
  const std::vector<Access> writes = board->writes_in(reg::CLKCON, reg::CLKCON);
  ASSERT_EQ(writes.size(), 1u);
  // The other bits must survive: 0x580 is the clock setting left by uart0_init, and the single
  // write adds bit 2 to it, giving 0x584.
  EXPECT_EQ(hex(writes[0].value), hex(0x580 | 0x4));
}

// ---------------------------------------------------------------- fatal errors

struct FatalCase {
  // Also used as the test name suffix, so it must be letters and digits without blanks.
  const char* name;
  const std::vector<std::uint32_t>* code;  // placed at kCodeAt, r0 = counter
  // Empty when the placed code raises the exception by itself.
  std::function<void(Board&)> trigger;     // after the code has run a while
  const char* message;
  // When false the counter must still be 0 at the report, and so it also shows that nothing after
  // the faulting instruction ran.
  bool code_runs_before;  // the counter moves before the trigger
};

// Without this, GoogleTest would print the parameter as raw bytes.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalErrorTest : public SystemTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalErrorTest, ReportsTheHandlerThenBlinksForEverWithoutResuming) {
  const FatalCase& c = GetParam();
  const std::uint32_t counter = kDataAt;
  board->write32(counter, 0);
  place(kCodeAt, *c.code);
  board->set_recording(true);
  board->start_call(kCodeAt, {counter});
  board->run_for(kMillisecond);
  if (c.trigger) c.trigger(*board);

  ASSERT_TRUE(board->run_until([&] { return app::fatal_message(*board).has_value(); }, kSecond));
  EXPECT_EQ(board->console(), std::string("\r\n\r\n*** ERROR FATAL: ") + c.message);
  // Taken once the report is complete and compared again 600 ms later: a handler that returned to
  // the interrupted code would let the counter move.
  const std::uint32_t count = board->read32(counter);
  if (c.code_runs_before)
    EXPECT_GT(count, 0u);
  else
    EXPECT_EQ(count, 0u);

  board->run_for(600 * kMillisecond);
  EXPECT_EQ(board->console(), std::string("\r\n\r\n*** ERROR FATAL: ") + c.message);
  EXPECT_EQ(board->read32(counter), count) << "the interrupted code resumed";
  EXPECT_TRUE(board->call_active());

  // From PCONB on, only the latch and port B are written, in step.
  std::vector<Access> writes;
  // Skips whatever was written before the LED setup, such as the UART traffic of the message. The
  // PCONB write that sets the flag is collected too and is erased below, so writes[0] is the first
  // write of a blink period.
  bool flashing = false;
  for (const Access& a : board->writes_in(reg::kIoFirst, reg::kIoLast)) {
    if (a.addr == reg::PCONB && a.value == 0x14F) flashing = true;
    if (flashing) writes.push_back(a);
  }
  // Erasing the first element of an empty vector is undefined, so this has to stop the test.
  ASSERT_FALSE(writes.empty()) << "PCONB never set for the LEDs";
  writes.erase(writes.begin());
  // Four writes make one period, so 16 are four periods. It also guarantees that writes[4], used
  // for the timing, exists.
  ASSERT_GE(writes.size(), 16u) << "fewer than four blink periods in 600 ms";

  // PDATB bits 9 and 10 drive the LEDs, which light when low: 0x0 lights both, 0x600 turns both
  // off. The display latch is written before the port in each phase.
  static const Write kPeriod[] = {
      {reg::SEGS, 0x70}, {reg::PDATB, 0x0}, {reg::SEGS, 0xFF}, {reg::PDATB, 0x600}};
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE("blink write " + std::to_string(i));
    ASSERT_EQ(hex(writes[i].addr), hex(kPeriod[i % 4].addr));
    ASSERT_EQ(hex(writes[i].value), hex(kPeriod[i % 4].value));
  }
  // Both phases last the same real busy count: 100000 passes of a loop in
  // memory take milliseconds, not the microseconds of an optimised-away loop.
  const Time lit = writes[2].time - writes[0].time, dark = writes[4].time - writes[2].time;
  EXPECT_GT(lit, 5 * kMillisecond);
  EXPECT_NEAR(static_cast<double>(dark), static_cast<double>(lit), lit / 100.0);
}

void pend_timer0(Board& b) {
  // A clear bit enables a source, so the mask becomes 0xFBFFDFFF and every other source stays off.
  // It is written before the pulse, and the placed code must run with IRQ enabled for the request
  // to reach the core.
  b.write32(reg::INTMSK, ~((1u << 26) | (1u << 13)));  // global and TIMER0 unmasked
  b.intc().source(irq::kTimer0).pulse();
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, FatalErrorTest,
    ::testing::Values(FatalCase{"Swi", &arm::kSwiThenMark, nullptr, "ejecutando isr_SWI_dummy", false},
                      FatalCase{"Armv5Instruction", &arm::kUndefThenMark, nullptr,
                                "ejecutando isr_UNDEF_dummy", false},
                      FatalCase{"UnexpectedTimer0Interrupt", &arm::kCountWithIrq, pend_timer0,
                                "ejecutando isr_TIMER0_dummy", true}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3cev40::testing
