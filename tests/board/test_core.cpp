// The board's core blocks at register level: event queue, interrupt
// controller, UART pacing, watchdog, loader errors, exceptions of the core.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/uart.hpp"
#include "board/soc/watchdog.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t INTCON = 0x01E00000, INTPND = 0x01E00004, INTMSK = 0x01E0000C, I_ISPR = 0x01E00020,
                        I_ISPC = 0x01E00024, INTMOD = 0x01E00008;

TEST(Scheduler, FiresInTimeOrderAndTiesInTheOrderTheEventsWereMade) {
  Scheduler s;
  std::vector<std::string> fired;
  Event a("a", [&](Time) { fired.push_back("a"); });
  Event b("b", [&](Time) { fired.push_back("b"); });
  Event c("c", [&](Time) { fired.push_back("c"); });
  s.schedule(c, 30);
  s.schedule(b, 10);  // scheduled before a, made after it: a comes first
  s.schedule(a, 10);
  EXPECT_EQ(s.next_due(), 10u);
  s.advance_to(30);
  s.run_due();
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s.next_due(), kNever);
}

TEST(Scheduler, RescheduleAndCancel) {
  Scheduler s;
  int runs = 0;
  Event e("e", [&](Time late) {
    ++runs;
    EXPECT_EQ(late, 5u);
  });
  s.schedule(e, 100);
  s.schedule(e, 20);  // moves it
  s.advance_to(25);
  s.run_due();
  EXPECT_EQ(runs, 1);
  s.schedule(e, 50);
  s.cancel(e);
  s.advance_to(60);
  s.run_due();
  EXPECT_EQ(runs, 1);
}

TEST(Time, ParsesDurations) {
  struct Case {
    const char* text;
    std::optional<Time> want;
  } cases[] = {{"1.5s", 1500 * kMillisecond},
               {"250ms", 250 * kMillisecond},
               {"20us", 20 * kMicrosecond},
               {"3", 3 * kSecond},
               {"2min", 120 * kSecond},
               {"", std::nullopt},
               {"-1s", std::nullopt},
               {"5d", std::nullopt},
               {"abc", std::nullopt},
               // as people write them
               {"1m", 60 * kSecond},
               {"90s", 90 * kSecond},
               {"10us", 10 * kMicrosecond},
               {"1.5m", 90 * kSecond},
               {"2h", 7200 * kSecond},
               {"1M", std::nullopt},
               {"1mn", std::nullopt},
               {"1 s", std::nullopt},
               // zero is zero; less than a picosecond, or beyond the count, is no duration
               {"0", Time{0}},
               {"0ms", Time{0}},
               {"1e-12s", Time{1}},
               {"1e-400s", std::nullopt},
               {"1e-13s", std::nullopt},
               {"0.0001ns", std::nullopt},
               {"1e7s", Time{10000000} * kSecond},
               {"1e8s", std::nullopt},
               {"1e999s", std::nullopt},
               {"inf", std::nullopt},
               {"nan", std::nullopt},
               {"-0", std::nullopt},
               {"+1s", std::nullopt},
               {" 1s", std::nullopt},
               {"0x10", std::nullopt},
               {"s", std::nullopt},
               {"1s ", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_duration(c.text), c.want) << c.text;
}

class IntcTest : public ::testing::Test {
 protected:
  Board b;
  void pend(int n) { b.intc().source(n).pulse(); }
};

// Parked with IRQs masked while one is requested, the core waits as its
// idle loop would: time passes, the run returns.
TEST_F(IntcTest, AParkedCoreWithTheRequestMaskedLetsTimePass) {
  b.power_on();
  b.write32(INTCON, 0x1);
  b.write32(INTMSK, 0x03FFFFFF & ~(1u << 13));
  pend(13);
  ASSERT_TRUE(b.cpu().irq.level());
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "IRQs enabled" : "IRQs masked");
    b.park(enabled);
    const Time t0 = b.now();
    b.run_for(10 * kMillisecond);
    EXPECT_GE(b.now() - t0, 10 * kMillisecond);
    EXPECT_LT(b.now() - t0, 10 * kMillisecond + 100 * kMicrosecond)
        << "to the run's end, within an instruction";
    EXPECT_EQ(b.cpu().pc() == Board::kPark, !enabled) << "an IRQ the core takes leaves the park";
  }
}

TEST_F(IntcTest, PendingMaskingAndClearing) {
  pend(13);  // timer 0
  EXPECT_EQ(b.read32(INTPND), 1u << 13) << "pending even while masked";
  EXPECT_FALSE(b.cpu().irq.level());
  b.write32(INTCON, 0x1);  // vectored, IRQ enabled
  b.write32(INTMSK, 0x07FFFFFF & ~(1u << 13));
  EXPECT_FALSE(b.cpu().irq.level()) << "the global bit still masks everything";
  b.write32(INTMSK, 0x03FFFFFF & ~(1u << 13));
  EXPECT_TRUE(b.cpu().irq.level());
  b.write32(INTCON, 0x3);  // IRQ disabled at the controller
  EXPECT_FALSE(b.cpu().irq.level());
  b.write32(INTCON, 0x1);
  b.write32(I_ISPC, 1u << 13);
  EXPECT_EQ(b.read32(INTPND), 0u);
  EXPECT_FALSE(b.cpu().irq.level());
}

TEST_F(IntcTest, FiqModeRoutesToFiq) {
  b.write32(INTCON, 0x0);
  b.write32(INTMOD, 1u << 7);
  b.write32(INTMSK, 0);
  pend(7);
  EXPECT_TRUE(b.cpu().fiq.level());
  EXPECT_FALSE(b.cpu().irq.level());
}

TEST_F(IntcTest, VectoredDispatchGoesToTheSourcesVector) {
  struct Case {
    int source;
    std::uint32_t vector;
  } cases[] = {{25, 0x20}, {24, 0x24}, {20, 0x34}, {17, 0x48}, {13, 0x60}, {10, 0x6C}, {7, 0x80}, {0, 0xC0}};
  b.write32(INTCON, 0x1);
  b.write32(INTMSK, 0);
  for (const Case& c : cases) {
    pend(c.source);
    EXPECT_EQ(b.intc().acknowledge_irq(), c.vector) << "source " << c.source;
    EXPECT_EQ(b.read32(I_ISPR), 1u << c.source);
    b.write32(I_ISPC, 1u << c.source);
    EXPECT_EQ(b.read32(I_ISPR), 0u);
  }
  b.write32(INTCON, 0x5);  // non-vectored
  pend(13);
  EXPECT_EQ(b.intc().acknowledge_irq(), 0x18u);
}

TEST_F(IntcTest, HighestSourceWinsArbitration) {
  b.write32(INTCON, 0x1);
  b.write32(INTMSK, 0);
  pend(13);
  pend(24);
  pend(20);
  EXPECT_EQ(b.intc().acknowledge_irq(), 0x24u);  // EINT1
}

// The UART at register level: 100 characters take 100 character times.
TEST(UartModel, PacesCharactersAtTheProgrammedRate) {
  struct Case {
    std::uint32_t pllcon;  // 0: stay at the crystal's 8 MHz
    std::uint32_t ubrdiv;
    std::uint64_t mclk;
  } cases[] = {{0x38021, 33, 64000000}, {0, 3, 8000000}, {0x38021, 1, 64000000}};
  for (const Case& c : cases) {
    Board b;
    if (c.pllcon) {
      b.write32(0x01D80000, c.pllcon);
      b.scheduler().run_to(b.now() + b.clock().lock_time());  // MCLK stops while the PLL locks
    }
    ASSERT_EQ(b.clock().mclk.get(), c.mclk);
    b.write32(0x01D00008, 0x1);  // UFCON: FIFOs on
    b.write32(0x01D00000, 0x3);  // ULCON: 8N1
    b.write32(0x01D00028, c.ubrdiv);
    b.write32(0x01D00004, 0x5);
    std::vector<Time> out;
    b.uart0().on_tx = [&](std::uint8_t) { out.push_back(b.now()); };
    Scheduler& s = b.scheduler();
    const Time start = b.now();
    int written = 0;
    while (out.size() < 100) {
      while (written < 100 && !(b.read32(0x01D00018) & (1u << 9))) {
        b.write32(0x01D00020, 'a' + written % 26);
        ++written;
      }
      s.advance_to(s.next_due());
      s.run_due();
    }
    const Time char_time = cycles_to_time(10ull * 16 * (c.ubrdiv + 1), c.mclk);
    EXPECT_EQ(out.back() - start, 100 * char_time) << "UBRDIV " << c.ubrdiv;
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i] - out[i - 1], char_time);
  }
}

TEST(UartModel, FullReceiveFifoReadsCountZeroWithFullFlag) {
  Board b;
  b.write32(0x01D00008, 0x1);
  b.write32(0x01D00000, 0x3);
  b.write32(0x01D00028, 3);
  b.type(std::string(20, 'x'));
  b.scheduler().advance_to(b.now() + 100 * kMillisecond);
  for (int i = 0; i < 40; ++i) {
    b.scheduler().run_due();
    b.scheduler().advance_to(b.now() + kMillisecond);
  }
  EXPECT_EQ(b.read32(0x01D00018) & 0x10F, 0x100u);
  EXPECT_EQ(b.uart0().host_queue(), 4u) << "the rest waits on the host side";
  EXPECT_EQ(b.read32(0x01D00024), static_cast<std::uint32_t>('x'));
  EXPECT_EQ(b.read32(0x01D00018) & 0x10F, 15u);
}

TEST(WatchdogModel, OnAtResetAndResetsTheBoard) {
  Board b;
  b.load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
  b.boot_to_entry();
  EXPECT_EQ(b.read32(0x01D30000), 0x8021u);
  // Keep the firmware from disabling it: spin in a loop of our own in SRAM.
  const std::uint32_t spin = 0xEAFFFFFE;  // b .
  b.write_memory(0x10000000, &spin, 4);
  b.cpu().set_reg(Reg::PC, 0x10000000);
  // 0x8000 ticks of 129 x 16 cycles at 8 MHz.
  const Time period = cycles_to_time(0x8000ull * 129 * 16, 8000000);
  b.run_for(period - kMillisecond);
  EXPECT_EQ(b.resets(), 0);
  b.run_for(2 * kMillisecond);
  EXPECT_EQ(b.resets(), 1);
  // After the reset the firmware boots again and turns the watchdog off.
  b.run_until([&] { return b.console().find("Tarn Firmware") != std::string::npos; }, kSecond);
  EXPECT_EQ(b.read32(0x01D30000) & 0x21, 0u);
}

TEST(WatchdogModel, CountReadsFromTime) {
  Board b;
  b.write32(0x01D30000, 0);              // stop
  b.write32(0x01D30008, 1000);           // WTCNT
  b.write32(0x01D30000, 0x0020 | 0x00);  // run, prescaler 1, /16, no reset
  b.scheduler().advance_to(b.now() + cycles_to_time(16 * 100, 8000000));
  EXPECT_EQ(b.read32(0x01D30008), 900u);
}

std::string temp_file(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Loader, RejectsWhatIsNotAnArmExecutable) {
  std::string elf_header(52, '\0');
  elf_header.replace(0, 4,
                     "\x7f"
                     "ELF");
  elf_header[4] = 1;
  elf_header[5] = 1;
  std::string x86 = elf_header;
  x86[16] = 2;
  x86[18] = 3;  // EM_386
  std::string arm_rel = elf_header;
  arm_rel[16] = 1;  // ET_REL
  arm_rel[18] = 40;
  std::string arm_no_segments = elf_header;
  arm_no_segments[16] = 2;
  arm_no_segments[18] = 40;
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"/nonexistent/image.elf", "cannot open"},
      {temp_file("text.elf", "hello, this is not an image"), "not an ELF file"},
      {temp_file("x86.elf", x86), "not an ARM executable"},
      {temp_file("rel.elf", arm_rel), "not an executable"},
      {temp_file("empty.elf", arm_no_segments), "no loadable segment"},
      {temp_file("short.elf", elf_header.substr(0, 20)), "not an ELF file"},
  };
  for (const Case& c : cases) {
    Board b;
    try {
      b.load_elf(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
}

TEST(Loader, RejectsASegmentOutsideTheBoardsMemory) {
  // Our own image with its segment moved into the register space.
  std::ifstream in(S3CEV40_FIRMWARE_DIR "/proyecto.elf", std::ios::binary);
  std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t phoff;
  std::uint16_t phnum;
  std::memcpy(&phoff, elf.data() + 28, 4);
  std::memcpy(&phnum, elf.data() + 44, 2);
  const std::uint32_t bad = 0x01C00000;
  for (unsigned i = 0; i < phnum; ++i) {  // every segment's virtual and physical address
    std::memcpy(elf.data() + phoff + 32 * i + 8, &bad, 4);
    std::memcpy(elf.data() + phoff + 32 * i + 12, &bad, 4);
  }
  const std::string path = temp_file("moved.elf", elf);
  Board b;
  try {
    b.load_elf(path);
    ADD_FAILURE() << "loaded";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("outside the board's SDRAM"), std::string::npos) << e.what();
  }
}

TEST(Loader, TheImageHasNoStartUpConstructors) {
  Board b;
  b.load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
  EXPECT_EQ(b.image().entry, b.symbol("main"));
  EXPECT_EQ(b.symbol("main"), 0x0C100000u) << ".text starts with main";
  for (const char* s : {"__init_array_start", "__ctors_start__", "_GLOBAL__sub_I"})
    EXPECT_FALSE(b.image().symbol(s).has_value()) << s;
  for (const auto& [name, sym] : b.image().symbols)
    EXPECT_EQ(name.rfind("_GLOBAL__sub_I", 0), std::string::npos) << name;
}

// Exceptions as the core takes them: the architecture's entry, through the boot ROM's slots.
class CoreExceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    b.load_elf(S3CEV40_FIRMWARE_DIR "/proyecto.elf");
    b.boot_to_entry();
  }
  // Runs `code` at 0x10000000 in SVC mode with slot `slot` pointing at a `b .`
  // in SRAM; returns the state there.
  void run_code(const std::vector<std::uint32_t>& code, std::uint32_t slot) {
    b.write_memory(0x10000000, code.data(), code.size() * 4);
    const std::uint32_t spin = 0xEAFFFFFE;
    b.write_memory(0x10000100, &spin, 4);
    b.write32(0x0C7FFF00 + slot, 0x10000100);
    b.cpu().set_reg(Reg::PC, 0x10000000);
    b.run_for(kMillisecond);
  }
  Board b;
};

TEST_F(CoreExceptions, ArmV5InstructionIsUndefined) {
  // mov r0, #7 ; clz r1, r0 (ARMv5) ; b .
  run_code({0xE3A00007, 0xE16F1F10, 0xEAFFFFFE}, 0x04);
  EXPECT_EQ(b.cpu().pc(), 0x10000100u);
  EXPECT_EQ(b.cpu().cpsr() & 0x1F, mode::UND);
  EXPECT_EQ(b.cpu().reg(Reg::LR), 0x10000008u) << "LR is the instruction after the undefined one";
  EXPECT_EQ(b.cpu().reg(Reg::SPSR) & 0x1F, mode::SVC);
  EXPECT_EQ(b.cpu().reg(Reg::R0), 7u) << "registers as at entry";
}

TEST_F(CoreExceptions, SoftwareInterruptEntersSvcWithLinkToNextInstruction) {
  // msr cpsr_c, #0x10 (user mode) ; mov r0, #5 ; swi 0x42 ; b .
  run_code({0xE321F010, 0xE3A00005, 0xEF000042, 0xEAFFFFFE}, 0x08);
  EXPECT_EQ(b.cpu().pc(), 0x10000100u);
  EXPECT_EQ(b.cpu().cpsr() & 0x1F, mode::SVC);
  EXPECT_TRUE(b.cpu().cpsr() & mode::kI);
  EXPECT_EQ(b.cpu().reg(Reg::LR), 0x1000000Cu);
  EXPECT_EQ(b.cpu().reg(Reg::SPSR) & 0x1F, mode::USR);
  EXPECT_EQ(b.cpu().reg(Reg::R0), 5u);
}

TEST_F(CoreExceptions, AccessWhereNothingIsMappedIsReportedOnceAndReadsZero) {
  // As on the chip, the bus raises no abort: the read returns 0, the write is lost.
  // ldr r0, =0x30000000 ; mov r1, #1 ; ldr r1, [r0] ; str r1, [r0] ; ldr r1, [r0] ; b .
  b.diagnostics().sink = [](const std::string&) {};
  run_code({0xE59F0014, 0xE3A01001, 0xE5901000, 0xE5801000, 0xE5901000, 0xEAFFFFFE, 0, 0x30000000}, 0x10);
  EXPECT_EQ(b.cpu().pc(), 0x10000014u);
  EXPECT_EQ(b.cpu().cpsr() & 0x1F, mode::SVC);
  EXPECT_EQ(b.cpu().reg(Reg::R1), 0u);
  int reads = 0, writes = 0;
  for (const std::string& w : b.diagnostics().warnings()) {
    if (w.find("read of 0x30000000") != std::string::npos) ++reads;
    if (w.find("to 0x30000000") != std::string::npos) ++writes;
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(writes, 1);
}

TEST_F(CoreExceptions, MemoryMappedReadOnlyOrUnmappedSendsAccessesToTheBus) {
  // A 64 KB stretch of SDRAM, where nothing answers on the bus.
  // ldr r0, =0x0C400100 ; mov r1, #0x55 ; mov r3, #20
  // loop: str r1, [r0] ; ldr r2, [r0] ; subs r3, r3, #1 ; bne loop ; b .
  constexpr std::uint32_t kBase = 0x0C400000, kSize = 0x10000, kWord = kBase + 0x100;
  const std::vector<std::uint32_t> code = {0xE59F0018, 0xE3A01055, 0xE3A03014, 0xE5801000, 0xE5902000,
                                           0xE2533001, 0x1AFFFFFB, 0xEAFFFFFE, kWord};
  std::uint8_t* const rom = b.memory().core_span(kBase, kSize);
  b.write32(kWord, 0x12345678);
  const std::uint32_t before = b.read32(kWord);
  const struct Case {
    const char* what;
    std::uint8_t* host;
    bool read_only;
    unsigned translate_after;
    std::uint32_t r2, memory_after;
    std::uint64_t bus_accesses;  // of the 20 rounds (nothing answers there on the bus)
  } cases[] = {
      {"read-only, interpreted", rom, true, 0, before, before, 20},
      {"read-only, translated", rom, true, 1, before, before, 20},
      {"unmapped: reads from the bus too", nullptr, false, 1, 0, before, 40},
      {"writable again", rom, false, 1, 0x55, 0x55, 0},
  };
  b.diagnostics().sink = [](const std::string&) {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t accesses = b.bus().unmapped_accesses();
    b.cpu().map_memory(kBase, kSize, c.host, c.read_only);
    b.cpu().set_translation(c.translate_after);
    run_code(code, 0x04);
    EXPECT_EQ(b.cpu().pc(), 0x1000001Cu);
    EXPECT_EQ(b.cpu().reg(Reg::R2), c.r2);
    EXPECT_EQ(b.read32(kWord), c.memory_after);
    EXPECT_EQ(b.bus().unmapped_accesses() - accesses, c.bus_accesses);
  }
}

TEST_F(CoreExceptions, IrqEntersThroughTheSourcesSlotInVectoredMode) {
  b.write32(INTCON, 0x1);
  b.write32(INTMSK, 0x03FFFFFF & ~(1u << 13));
  // msr cpsr_c, #0x13 (SVC, IRQ on) ; mov r2, #9 ; b .
  b.intc().source(irq::kTimer0).pulse();
  run_code({0xE321F013, 0xE3A02009, 0xEAFFFFFE}, 0x20 + 4 * 13);
  EXPECT_EQ(b.cpu().pc(), 0x10000100u);
  EXPECT_EQ(b.cpu().cpsr() & 0x1F, mode::IRQ);
  EXPECT_EQ(b.read32(I_ISPR), 1u << 13);
  EXPECT_EQ(b.cpu().reg(Reg::SPSR) & 0x1F, mode::SVC);
}

TEST_F(CoreExceptions, AnInterruptIsTakenBetweenTheInstructionThatAllowsItAndTheNext) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> code;  // at 0x10000000; the request is allowed by the first
    std::uint32_t lr;                 // LR_irq: the next instruction + 4
  } cases[] = {
      // msr cpsr_c, #0x13 (IRQ on) ; mov r2, #9 ; b .
      {"MSR clears I", {0xE321F013, 0xE3A02009, 0xEAFFFFFE}, 0x10000008},
      // str r1, [r0] (INTMSK: the source unmasked) ; mov r2, #9 ; b .
      {"a register write unmasks", {0xE5801000, 0xE3A02009, 0xEAFFFFFE}, 0x10000008},
  };
  for (const Case& c : cases) {
    b.boot_to_entry();
    b.write32(INTCON, 0x1);
    const bool by_msr = c.code[0] == 0xE321F013;
    // The source pends; the core's I bit (MSR) or the controller's mask (write) holds it.
    b.write32(INTMSK, by_msr ? 0x03FFFFFF & ~(1u << 13) : 0x07FFFFFF);
    b.intc().source(irq::kTimer0).pulse();
    b.cpu().set_reg(Reg::R0, INTMSK);
    b.cpu().set_reg(Reg::R1, 0x03FFFFFF & ~(1u << 13));
    b.cpu().set_reg(Reg::R2, 0);
    b.cpu().set_reg(Reg::CPSR, mode::SVC | mode::kF | (by_msr ? mode::kI : 0));
    run_code(c.code, 0x20 + 4 * 13);
    EXPECT_EQ(b.cpu().cpsr() & 0x1F, mode::IRQ) << c.what;
    EXPECT_EQ(b.cpu().reg(Reg::LR), c.lr) << c.what;
    EXPECT_EQ(b.cpu().reg(Reg::R2), 0u) << c.what << ": the next instruction did not run";
  }
}

TEST_F(CoreExceptions, CodeWrittenByTheCoreOrFromOutsideRunsAsWritten) {
  // ldr r1, [pc, #16] (the word at 0x10000018) ; str r1, [pc, #4] (over the
  // instruction at 0x10000010) ; mov r0, #1 ; mov r0, #1 ; mov r0, #1 (replaced) ; b . ;
  // .word: mov r0, #2
  const std::vector<std::uint32_t> code = {0xE59F1010, 0xE58F1004, 0xE3A00001, 0xE3A00001,
                                           0xE3A00001, 0xEAFFFFFE, 0xE3A00002};
  run_code(code, 0x04);
  EXPECT_EQ(b.cpu().reg(Reg::R0), 2u) << "the store reached an instruction of the same block";
  // Run once more with the original code, then change it from outside between runs.
  run_code(code, 0x04);
  const std::uint32_t mov3 = 0xE3A00003, nop = 0xE1A00000;  // mov r0, #3 ; mov r0, r0
  b.write_memory(0x10000004, &nop, 4);                      // the store goes
  b.write_memory(0x10000010, &mov3, 4);
  b.cpu().set_reg(Reg::PC, 0x10000000);
  b.run_for(kMillisecond);
  EXPECT_EQ(b.cpu().reg(Reg::R0), 3u) << "code written by the test API";

  // A store over the next instruction, which the ARM7TDMI has fetched
  // already: the board runs the new one and says that the chip would not.
  // ldr r1, [pc, #8] ; str r1, [pc, #-4] ; mov r0, #1 (replaced) ; b . ; .word mov r0, #2
  b.diagnostics().sink = [](const std::string&) {};
  run_code({0xE59F1008, 0xE50F1004, 0xE3A00001, 0xEAFFFFFE, 0xE3A00002}, 0x04);
  EXPECT_EQ(b.cpu().reg(Reg::R0), 2u);
  int said = 0;
  for (const std::string& w : b.diagnostics().warnings())
    if (w.find("already fetched") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
}

TEST_F(CoreExceptions, TheSramUsedWhileItHoldsTheCacheIsReported) {
  b.diagnostics().sink = [](const std::string&) {};
  auto reports = [&] {
    int n = 0;
    for (const std::string& w : b.diagnostics().warnings())
      if (w.find("holds the cache's lines") != std::string::npos) ++n;
    return n;
  };
  run_code({0xE3A00001, 0xEAFFFFFE}, 0x04);  // mov r0, #1 ; b .
  EXPECT_EQ(reports(), 0) << "cache off: the SRAM is memory";
  b.write32(0x01C00000, 0x2);  // SYSCFG: the 4 KB cache, half the SRAM stays
  run_code({0xE3A00001, 0xEAFFFFFE}, 0x04);
  EXPECT_EQ(reports(), 0);
  b.write32(0x01C00000, 0x6);  // the 8 KB cache: all of it holds lines
  run_code({0xE3A00001, 0xEAFFFFFE}, 0x04);
  EXPECT_EQ(reports(), 1);
}

TEST_F(CoreExceptions, AModeTheArm7tdmiLacksIsTakenAsWrittenWithTheUserRegisters) {
  b.diagnostics().sink = [](const std::string&) {};
  b.cpu().set_reg(Reg::CPSR, mode::SYS | mode::kI | mode::kF);
  b.cpu().set_reg(Reg::SP, 0x0C001234);
  b.cpu().set_reg(Reg::CPSR, mode::SVC | mode::kI | mode::kF);
  // msr cpsr_c, #0xD8 (mode 0x18) ; mov r0, sp ; mrs r1, cpsr ; msr cpsr_c, #0xD3 ; b .
  run_code({0xE321F0D8, 0xE1A0000D, 0xE10F1000, 0xE321F0D3, 0xEAFFFFFE}, 0x04);
  EXPECT_EQ(b.cpu().reg(Reg::R1) & 0x1F, 0x18u);
  EXPECT_EQ(b.cpu().reg(Reg::R0), 0x0C001234u) << "the User registers";
  EXPECT_EQ(b.cpu().cpsr() & 0x1F, mode::SVC) << "and back";
  int reports = 0;
  for (const std::string& w : b.diagnostics().warnings())
    if (w.find("does not have") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 1);
  // From outside (a debugger, the test API) such a mode is refused, nothing changed.
  for (std::uint32_t bad : {0xD6000000u, 0x00000018u, 0x00000000u}) {
    EXPECT_FALSE(b.cpu().set_reg(Reg::CPSR, bad)) << std::hex << bad;
    EXPECT_EQ(b.cpu().cpsr() & 0x1F, mode::SVC);
  }
}

}  // namespace
}  // namespace s3cev40
