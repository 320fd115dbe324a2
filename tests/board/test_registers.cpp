// The declared register tables: how `Device` answers the bus from a block's
// table (reset values, names, access kinds, writable masks, access sizes and
// lanes, the hooks), on a small block of one register of each kind; then the
// blocks' own tables on the board, against the chip's values.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/board.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/pwm.hpp"

namespace s3cev40 {
namespace {

// One register of each kind; counts its hooks, and drops writes to GATED
// while `closed`.
class Sample : public Device {
 public:
  // The gap from 0x24 to 0x3F is left without registers so that the tests have offsets inside the
  // block that answer as empty. PORT begins after it.
  enum : std::uint32_t {
    CTRL = 0x00,
    MASKED = 0x04,
    STATUS = 0x08,
    CMD = 0x0C,
    PEND = 0x10,
    DATA = 0x14,
    HALF = 0x18,
    GATED = 0x1C,
    FIFO = 0x20,
    PORT = 0x40
  };
  // Fields left out take the defaults of Register, and the tests depend on them: CTRL, with no
  // sizes given, must take words only, and HALF and GATED must reset to 0. PORT's span of 0x40
  // makes it answer from 0x40 to 0x7F.
  static constexpr std::array<Register, 10> kRegs{{
      {.offset = CTRL, .name = "CTRL", .reset = 0x12345678},
      {.offset = MASKED, .name = "MASKED", .reset = 0x50, .mask = 0x0F0F},
      {.offset = STATUS, .name = "STATUS", .reset = 0xA5, .access = Register::kReadOnly},
      {.offset = CMD,
       .name = "CMD",
       .reset = 0x55,
       .access = Register::kWriteOnly,
       .sizes = Register::kAnySize},
      {.offset = PEND,
       .name = "PEND",
       .reset = 0xFF,
       .access = Register::kWriteOneToClear,
       .mask = 0x0F,
       .sizes = Register::kAnySize},
      {.offset = DATA, .name = "DATA", .reset = 0x11223344, .sizes = Register::kAnySize},
      {.offset = HALF, .name = "HALF", .sizes = Register::kHalf | Register::kWord},
      {.offset = GATED, .name = "GATED"},
      {.offset = FIFO,
       .name = "FIFO",
       .reset = 0xAAAA,
       .sizes = Register::kAnySize,
       .flags = Register::kFifo},
      {.offset = PORT,
       .name = "PORT",
       .reset = 0xFF,
       .mask = 0xFF,
       .sizes = Register::kAnySize,
       .span = 0x40},
  }};

  explicit Sample(Context& ctx) : Device(ctx, "sample", kRegs) {}
  // Looks at the stored word through reg() instead of read(), so a check neither counts as a read,
  // nor raises a warning, nor is refused for a write-only register.
  std::uint32_t stored(std::uint32_t offset) const { return reg(offset); }

  // The arguments of one on_write call, in the order of the calls.
  struct Write {
    std::uint32_t offset, old, value;
  };
  std::vector<Write> writes;
  int reads = 0;
  bool closed = false;

 protected:
  // Counts the call and then leaves the answer to the base class, so the values read are those of
  // a block without hooks.
  std::uint32_t on_read(const Register& r) override {
    ++reads;
    return Device::on_read(r);
  }
  // Returning false drops the write before anything is stored. Only GATED is ever refused, and
  // only while `closed` is set, so the other registers are not affected by the flag.
  bool before_write(const Register& r) override { return !(closed && r.offset == GATED); }
  // Records `value` as the hook receives it, which is before the writable mask is applied. For
  // MASKED it can therefore differ from what stored() gives afterwards.
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override {
    writes.push_back({r.offset, old, value});
  }
};

// Member order matters: ctx refers to the three members above it, and dev is built from ctx. The
// sink captures `this`, so a Rig must stay where it was constructed.
struct Rig {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  Sample dev{ctx};
  std::vector<std::string> warnings;
  Rig() {
    // A fixed program counter, so that a test can look for the exact text "pc 0x0C001234" in a
    // warning.
    diag.current_pc = [] { return 0x0C001234u; };
    diag.sink = [this](const std::string& w) { warnings.push_back(w); };
  }
};

// The first loop checks the values given at construction and then writes all ones to each
// register, so that the second loop shows the work of reset() and not values that were never
// disturbed. PEND, for example, goes from 0xFF to 0xF0 before the reset brings 0xFF back.
TEST(RegisterTable, ResetValuesAndNamesComeFromTheTable) {
  Rig rig;
  for (const Register& r : Sample::kRegs) {
    EXPECT_EQ(rig.dev.stored(r.offset), r.reset) << r.name;
    rig.dev.write(r.offset, 0xFFFFFFFF, 4);
  }
  rig.dev.reset();
  for (const Register& r : Sample::kRegs) EXPECT_EQ(rig.dev.stored(r.offset), r.reset) << r.name;

  // An offset anywhere inside a register gives its name: 0x1E lies in the word of GATED at 0x1C.
  // For PORT the span decides, so 0x7F is its last byte and 0x80 is already outside.
  struct Name {
    std::uint32_t offset;
    const char* name;  // nullptr: no register there
  } names[] = {{0x00, "CTRL"},  {0x03, "CTRL"}, {0x18, "HALF"}, {0x1E, "GATED"}, {0x20, "FIFO"},
               {0x24, nullptr}, {0x40, "PORT"}, {0x7F, "PORT"}, {0x80, nullptr}};
  for (const Name& n : names) {
    const char* got = rig.dev.reg_name(n.offset);
    if (!n.name)
      EXPECT_EQ(got, nullptr) << std::hex << n.offset;
    else
      EXPECT_STREQ(got, n.name) << std::hex << n.offset;
  }
}

// One access on a fresh block: what the register then holds, what the read
// gave, and the warning it raised (empty: none).
TEST(RegisterTable, AccessesFollowTheAccessKindMaskAndSizes) {
  // The rows build on the reset values in kRegs. The masked write, for instance, keeps 0x50
  // outside the mask 0x0F0F and takes 0x12345678 & 0x0F0F = 0x0608 inside it, giving 0x0658.
  // Writing 0x05 to PEND clears those bits of 0xFF and leaves 0xFA.
  struct Case {
    const char* what;
    bool write;
    std::uint32_t offset;
    // In bytes: 1, 2 or 4. A byte written at offset 0x16 goes to bits 16 to 23 of the word at
    // 0x14, so 0xAB turns 0x11223344 into 0x11AB3344.
    unsigned size;
    std::uint32_t value;  // written
    // Not looked at for a write.
    std::uint32_t read;   // what a read gives
    std::uint32_t holds;  // the register's stored value after the access
    const char* warning;  // a part of the one warning expected, or "" for none
  } cases[] = {
      {"word write", true, 0x00, 4, 0xCAFEF00D, 0, 0xCAFEF00D, ""},
      {"word read", false, 0x00, 4, 0, 0x12345678, 0x12345678, ""},
      {"narrow reads give the addressed lanes", false, 0x01, 1, 0, 0x56, 0x12345678,
       "byte read of CTRL, which takes words only"},
      {"half-word read of the high half", false, 0x02, 2, 0, 0x1234, 0x12345678, "half-word read of CTRL"},
      {"a byte store to a word register writes the byte on every lane", true, 0x01, 1, 0x01, 0, 0x01010101,
       "byte write to CTRL, which takes words only: written whole from the bus, where the core repeats it on "
       "every lane (0x01010101)"},
      {"a half-word store to a word register writes it on both halves", true, 0x02, 2, 0xBEEF, 0, 0xBEEFBEEF,
       "half-word write to CTRL, which takes words only: written whole"},
      {"the writable mask keeps the other bits", true, 0x04, 4, 0xFFFF0000, 0, 0x50, ""},
      {"the writable mask", true, 0x04, 4, 0x12345678, 0, 0x0658, ""},
      {"read-only", true, 0x08, 4, 0, 0, 0xA5, "write to STATUS, a read-only register: ignored"},
      {"read-only reads", false, 0x08, 4, 0, 0xA5, 0xA5, ""},
      {"write-only reads 0", false, 0x0C, 4, 0, 0, 0x55, "read of CMD, a write-only register: reads 0"},
      {"write-only takes writes", true, 0x0C, 4, 7, 0, 7, ""},
      {"a narrow store to a write-only register has nothing to merge with", true, 0x0D, 1, 0x7, 0, 0x700, ""},
      {"write one to clear", true, 0x10, 4, 0x05, 0, 0xFA, ""},
      {"write one to clear: bits outside the mask stay", true, 0x10, 4, 0xF0, 0, 0xFF, ""},
      {"write one to clear by byte: only its lane", true, 0x11, 1, 0x0F, 0, 0xFF, ""},
      {"write one to clear by byte", true, 0x10, 1, 0x08, 0, 0xF7, ""},
      {"a byte store merges into its lane", true, 0x16, 1, 0xAB, 0, 0x11AB3344, ""},
      {"a half-word store merges into its half", true, 0x16, 2, 0xBEEF, 0, 0xBEEF3344, ""},
      {"byte read of a byte-addressed register", false, 0x15, 1, 0, 0x33, 0x11223344, ""},
      {"a FIFO port has nothing to merge with", true, 0x20, 1, 0x55, 0, 0x55, ""},
      {"a half-word register takes half-words", true, 0x1A, 2, 0x1234, 0, 0x12340000, ""},
      {"and a byte on every lane", true, 0x18, 1, 0x12, 0, 0x12121212,
       "byte write to HALF, which takes half-words and words: written whole"},
      {"a port takes every access whole", true, 0x5D, 1, 0x3C, 0, 0x3C, ""},
      {"a port reads whole anywhere", false, 0x7E, 2, 0, 0xFF, 0xFF, ""},
      {"an offset with no register", true, 0x24, 4, 1, 0, 0,
       "offset 0x00000024 where the block has no register"},
      {"an offset with no register, read", false, 0x3C, 4, 0, 0, 0, "read of offset 0x0000003C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh block for each row: the stored values must be the reset ones, and a warning already
    // given for a register would not be given again.
    Rig rig;
    // Gives the register that covers the offset, or null in a gap. Its own offset is needed below,
    // since an access at 0x5D is stored in PORT at 0x40.
    const Register* r = rig.dev.reg_at(c.offset);
    if (c.write) {
      rig.dev.write(c.offset, c.value, c.size);
    } else {
      // Keeps only the bits of the access: 0xFF for a byte and 0xFFFF for a half-word. A word is
      // handled apart because shifting a 32-bit value by 32 is undefined.
      EXPECT_EQ(rig.dev.read(c.offset, c.size) & (c.size == 4 ? ~0u : (1u << 8 * c.size) - 1), c.read);
    }
    // In a gap there is no stored word to compare, so `holds` is ignored for those rows.
    if (r) {
      EXPECT_EQ(rig.dev.stored(r->offset), c.holds);
    }
    if (*c.warning) {
      // An ASSERT, because the lines below index the first warning and must not run on an empty
      // vector.
      ASSERT_EQ(rig.warnings.size(), 1u);
      EXPECT_NE(rig.warnings[0].find(c.warning), std::string::npos) << rig.warnings[0];
      EXPECT_NE(rig.warnings[0].find("pc 0x0C001234"), std::string::npos) << rig.warnings[0];
    } else {
      // The text after << is evaluated only when the check fails, so the first warning is not
      // indexed while the vector is empty.
      EXPECT_TRUE(rig.warnings.empty()) << rig.warnings[0];
    }
  }
}

// Five misuses in each of three rounds must leave four warnings, because the byte and half-word
// writes to CTRL share one. The warnings keep the order in which the first round raised them.
TEST(RegisterTable, MisuseIsReportedOncePerRegisterAndKind) {
  Rig rig;
  for (int i = 0; i < 3; ++i) {
    rig.dev.write(Sample::STATUS, i, 4);
    rig.dev.read(Sample::CMD, 4);
    rig.dev.write(Sample::CTRL, i, 1);
    rig.dev.write(Sample::CTRL + 2, i, 2);  // the same register and direction
    // A read of CTRL counts apart from the writes to it, so this gives the fourth warning.
    rig.dev.read(Sample::CTRL + 1, 1);
  }
  ASSERT_EQ(rig.warnings.size(), 4u);
  EXPECT_NE(rig.warnings[0].find("STATUS"), std::string::npos);
  EXPECT_NE(rig.warnings[1].find("CMD"), std::string::npos);
  EXPECT_NE(rig.warnings[2].find("byte write to CTRL"), std::string::npos);
  EXPECT_NE(rig.warnings[3].find("byte read of CTRL"), std::string::npos);
  // Silence after the first report does not change the effect: the later writes to STATUS are
  // still ignored, and those to CTRL are still stored.
  EXPECT_EQ(rig.dev.stored(Sample::STATUS), 0xA5u);
  EXPECT_EQ(rig.dev.stored(Sample::CTRL), 0x00020002u) << "the last half-word on both halves";
}

// The checks index `writes` by position, so the order of the stores below matters: MASKED, DATA,
// DATA, MASKED. The refused store to STATUS adds no entry.
TEST(RegisterTable, HooksSeeTheOldWordAndTheMergedValue) {
  Rig rig;
  // The hook gets 0xA5A5A5A5, while the register keeps 0x50 outside its mask and takes 0x0505
  // inside it, so it holds 0x0555 afterwards.
  rig.dev.write(Sample::MASKED + 1, 0xA5, 1);  // a word register: the byte on every lane
  // This is also the reset value of DATA: on_write is called even when the word does not change,
  // and the entry counts among the four.
  rig.dev.write(Sample::DATA, 0x11223344, 4);
  rig.dev.write(Sample::DATA + 1, 0xAA, 1);
  rig.dev.write(Sample::MASKED, 0xFFFF, 4);
  rig.dev.write(Sample::STATUS, 1, 4);  // refused: read-only
  ASSERT_EQ(rig.dev.writes.size(), 4u);
  EXPECT_EQ(rig.dev.writes[0].value, 0xA5A5A5A5u) << "the word the bus carried";
  EXPECT_EQ(rig.dev.writes[2].old, 0x11223344u);
  EXPECT_EQ(rig.dev.writes[2].value, 0x1122AA44u) << "the byte merged into the word";
  EXPECT_EQ(rig.dev.writes[3].value, 0xFFFFu) << "the value as written, before the mask";
  // The word held 0x0555 from the first store. The mask 0x0F0F keeps 0x0050 of it and takes 0x0F0F
  // from the 0xFFFF written, which makes 0x0F5F.
  EXPECT_EQ(rig.dev.stored(Sample::MASKED), 0x0F5Fu);

  // Write-only registers are read without the hook; refused writes never reach it.
  const int reads = rig.dev.reads;
  rig.dev.read(Sample::CMD, 4);
  // A gap has no register to pass to the hook, so this read is not counted either.
  rig.dev.read(0x24, 4);
  EXPECT_EQ(rig.dev.reads, reads);
  rig.dev.read(Sample::CTRL, 4);
  EXPECT_EQ(rig.dev.reads, reads + 1);

  // before_write may drop a write: nothing is stored and on_write is not called.
  rig.dev.closed = true;
  rig.dev.write(Sample::GATED, 5, 4);
  EXPECT_EQ(rig.dev.stored(Sample::GATED), 0u);
  EXPECT_EQ(rig.dev.writes.size(), 4u);
  rig.dev.closed = false;
  // The same write goes through once the gate is open, which shows that the earlier one was
  // dropped by before_write and not by the table.
  rig.dev.write(Sample::GATED, 5, 4);
  EXPECT_EQ(rig.dev.stored(Sample::GATED), 5u);
}

// The table is checked when the Device is constructed, so a block with a malformed table throws
// before it can answer an access.
TEST(RegisterTable, TablesOutOfShapeAreRefused) {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  // A covers offsets 0 to 7 because of its span, so B at 4 would answer for the same addresses.
  static constexpr std::array<Register, 2> kOverlap{
      {{.offset = 0x0, .name = "A", .span = 8}, {.offset = 0x4, .name = "B"}}};
  // Register offsets must be multiples of 4; 2 is not.
  static constexpr std::array<Register, 1> kUnaligned{{{.offset = 0x2, .name = "A"}}};
  // With no access size allowed, the register could not be reached by any access of the table's
  // own kinds.
  static constexpr std::array<Register, 1> kNoSize{{{.offset = 0x0, .name = "A", .sizes = 0}}};
  EXPECT_THROW(Device(ctx, "x", kOverlap), std::logic_error);
  EXPECT_THROW(Device(ctx, "x", kUnaligned), std::logic_error);
  EXPECT_THROW(Device(ctx, "x", kNoSize), std::logic_error);
}

// ---------------------------------------------------------------- the blocks' tables

constexpr std::uint32_t INTPND = 0x01E00004, INTMSK = 0x01E0000C, I_PSLV = 0x01E00010, I_PMST = 0x01E00014;
// The constants carry the channel number 0, but the tables do not: both serial channels give names
// such as UTXH and URXH.
constexpr std::uint32_t UTRSTAT0 = 0x01D00010, UFSTAT0 = 0x01D00018, UTXH0 = 0x01D00020, URXH0 = 0x01D00024,
                        UBRDIV0 = 0x01D00028;
constexpr std::uint32_t IISPSR = 0x01D18008;
constexpr std::uint32_t PCONB = 0x01D20008, PCONC = 0x01D20010, PCONG = 0x01D20040, EXTINT = 0x01D20050,
                        EXTINTPND = 0x01D20054;
constexpr std::uint32_t TCON = 0x01D50008, TCNTB3 = 0x01D50030, TCNTO3 = 0x01D50038;
constexpr std::uint32_t RTCCON = 0x01D70040, ALMSEC = 0x01D70054, ALMDAY = 0x01D70060, BCDMIN = 0x01D70074,
                        TICNT = 0x01D7008C;
constexpr std::uint32_t BDCSRC0 = 0x01F80010, BDCCNT1 = 0x01F80038;
// These two are windows in which one register answers over a range of addresses, so tests may add
// an offset such as 0x123 and still reach it.
constexpr std::uint32_t kSegs = 0x02140000, kKeypad = 0x06000000;

// A board whose warnings are collected.
struct BoardRig {
  Board b;
  std::vector<std::string> warnings;
  BoardRig() {
    // The sink is set after the board has been built, so only what is reported from here on is
    // collected.
    b.diagnostics().sink = [this](const std::string& w) { warnings.push_back(w); };
  }
  // Goes through the bus with a full address, so the choice of the block is tested along with the
  // block's own table.
  std::uint32_t read(std::uint32_t addr, unsigned size = 4) { return b.bus().read(addr, size); }
  void write(std::uint32_t addr, std::uint32_t v, unsigned size = 4) { b.bus().write(addr, v, size); }
};

// Values written over the reset ones, then a reset of the chip: each
// register reads the chip's reset value again.
TEST(BlockRegisters, AResetRestoresTheChipsResetValues) {
  // `written` must differ from `reset` in bits the register keeps, or the check that the write was
  // taken would fail.
  struct Case {
    std::uint32_t addr;
    const char* name;
    std::uint32_t written, reset;
  } cases[] = {
      {0x01E00000, "INTCON", 0x0, 0x7},
      {INTMSK, "INTMSK", 0x0, 0x07FFFFFF},
      {I_PSLV, "I_PSLV", 0x01020304, 0x1B1B1B1B},
      {I_PMST, "I_PMST", 0x0123, 0x1F1B},
      {0x01D30000, "WTCON", 0x0, 0x8021},
      {0x01D30004, "WTDAT", 0x1234, 0x8000},
      {0x01D80008, "CLKSLOW", 0x0, 0x9},
      {0x01D14008, "SBRDR", 0x123, 0x0},
      {0x01D8000C, "LOCKTIME", 0x123, 0xFFF},
      {0x01D20000, "PCONA", 0x0, 0x3FF},
      {PCONB, "PCONB", 0x0, 0x7FF},
      {PCONC, "PCONC", 0x0, 0x0FF0FFFF},
      {0x01D2004C, "SPUCR", 0x0, 0x4},
      {0x01C80000, "BWSCON", 0x11111110, 0x2},
      {0x01C80004, "BANKCON0", 0x0, 0x700},
      {0x01C80020, "BANKCON7", 0x0, 0x18008},
      {0x01C80024, "REFRESH", 0x0, 0xAC0000},
      {0x01C40000, "SBUSCON", 0x0, 0x80001B1B},
      {0x01C00000, "SYSCFG", 0x0, 0x1},
      {TCNTB3, "TCNTB3", 0x1234, 0x0},
      {0x01F00020, "DP1_2", 0x0, 0xA5A5},
      {0x01F00024, "DP4_7", 0x0, 0xBA5DA65},
      {0x01F0003C, "DP6_7", 0x0, 0x7FDFBFE},
      {UBRDIV0, "UBRDIV", 0x22, 0x0},
      {IISPSR, "IISPSR", 0x77, 0x0},
      {0x01F80004, "BDISRC0", 0x12345678, 0x0},
      {TICNT, "TICNT", 0x85, 0x0},
      {0x01D60008, "IICADD", 0x54, 0x0},  // while serial output is off
      {0x01D60000, "IICCON", 0xE5, 0x0},
      {0x01D60004, "IICSTAT", 0x10, 0x0},
      {kSegs, "SEGS", 0x12, 0xFF},
      {0x01D40000, "ADCCON", 0x0C, 0x20},
      {0x01D40004, "ADCPSR", 0x13, 0x0},
      // Last: MCLK stops for the PLL's lock time, the blocks with it.
      {0x01D80000, "PLLCON", 0x38021, 0x38080},
  };
  BoardRig rig;
  // The writes follow the table's order, which is what puts PLLCON last.
  for (const Case& c : cases) rig.write(c.addr, c.written);
  // Lets the lock time pass after the write to PLLCON, so that the blocks have their clock again
  // when they are read.
  rig.b.scheduler().run_to(rig.b.now() + rig.b.clock().lock_time());
  // Only a difference from the reset value is asked for, since a register may keep just part of
  // what was written.
  for (const Case& c : cases) EXPECT_NE(rig.read(c.addr), c.reset) << c.name << " took the write";
  rig.b.reset();
  for (const Case& c : cases) {
    EXPECT_STREQ(rig.b.bus().reg_name(c.addr), c.name);
    EXPECT_EQ(rig.read(c.addr), c.reset) << c.name;
  }
  // I_CMST reads the programmed priorities.
  EXPECT_EQ(rig.read(0x01E0001C), 0x1Bu);

  // The RTC's time counters are battery-backed: a reset keeps them, not the alarm.
  rig.write(RTCCON, 1);
  // Needs the RTCCON bit set just before; without it the time and alarm registers do not take
  // writes.
  rig.write(BCDMIN, 0x42);
  rig.write(ALMDAY, 0x15);
  rig.b.reset();
  // The reset also closes access to the time registers, so it has to be opened again before they
  // can be read.
  EXPECT_EQ(rig.read(RTCCON), 0u);
  rig.write(RTCCON, 1);
  EXPECT_EQ(rig.read(BCDMIN), 0x42u);
  EXPECT_EQ(rig.read(ALMDAY), 0x01u);
}

TEST(BlockRegisters, NamesComeFromTheTables) {
  struct Case {
    // Some rows are not the start of a register: TCON + 3 is its last byte, and kSegs + 0xFFF lies
    // far into the window of the latch. Other rows fall into gaps between registers.
    std::uint32_t addr;
    const char* name;  // nullptr: no register there
  } cases[] = {
      {TCON, "TCON"},           {TCNTO3, "TCNTO3"},      {0x01D5004C, "TCNTO5"},   {UTXH0, "UTXH"},
      {0x01D04024, "URXH"},     {0x01E0003C, "F_ISPC"},  {0x01D2000C, "PDATB"},    {0x01D70088, "BCDYEAR"},
      {0x01D18010, "IISFIF"},   {0x01F80020, "BDCON1"},  {BDCCNT1, "BDCCNT1"},     {0x01F00044, "DITHMODE"},
      {0x01C80030, "MRSRB7"},   {0x01C40000, "SBUSCON"}, {0x01C00008, "NCACHBE1"}, {0x01D30008, "WTCNT"},
      {0x01D8000C, "LOCKTIME"}, {TCON + 3, "TCON"},      {kSegs + 0xFFF, "SEGS"},  {kKeypad + 0xFD, "PORT"},
      {0x01E00028, nullptr},    {0x01F8001C, nullptr},   {0x01D70000, nullptr},    {0x01D50050, nullptr},
      {0x01E80020, "ZDCON1"},   {0x01E80038, "ZDCCNT1"}, {0x01E8001C, nullptr},    {0x01E8000C, "ZDICNT0"},
      {0x01D14000, "SIOCON"},   {0x01D14010, "DCNTZ"},   {0x01D14014, nullptr},    {0x01D60004, "IICSTAT"},
      {0x01D6000C, "IICDS"},    {0x01D60010, nullptr},   {0x01D40008, "ADCDAT"},   {0x01D4000C, nullptr},
  };
  Board b;
  for (const Case& c : cases) {
    const char* got = b.bus().reg_name(c.addr);
    if (!c.name)
      EXPECT_EQ(got, nullptr) << std::hex << c.addr << " " << got;
    else
      EXPECT_STREQ(got, c.name) << std::hex << c.addr;
  }
}

// A write to a read-only register changes nothing and is reported once.
TEST(BlockRegisters, ReadOnlyRegistersIgnoreWritesAndSaySoOnce) {
  // `size` is one the register accepts, since the test allows a single warning and a wrong size
  // would add another.
  struct Case {
    std::uint32_t addr;
    const char* name;
    unsigned size;
  } cases[] = {
      {INTPND, "INTPND", 4},      {0x01E00020, "I_ISPR", 4},  {0x01E00018, "I_CSLV", 4},
      {UTRSTAT0, "UTRSTAT", 4},   {UFSTAT0, "UFSTAT", 4},     {URXH0, "URXH", 1},
      {0x01E80018, "ZDCCNT0", 4}, {0x01E80030, "ZDCSRC1", 4}, {TCNTO3, "TCNTO3", 4},
      {BDCSRC0, "BDCSRC0", 4},    {BDCCNT1, "BDCCNT1", 4},    {kKeypad + 0xFD, "PORT", 1},
      {0x01D40008, "ADCDAT", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRig rig;
    // Makes INTPND read as other than 0, so the write below has a set bit to clear as well as
    // clear bits to set.
    rig.b.intc().source(irq::kTimer0).pulse();  // something pending
    const std::uint32_t before = rig.read(c.addr, c.size);
    // The complement changes each bit of the access, so a single bit that took the write would
    // show in the comparison.
    rig.write(c.addr, ~before, c.size);
    rig.write(c.addr, ~before, c.size);
    EXPECT_EQ(rig.read(c.addr, c.size), before);
    // Two refused writes and two reads leave one warning, so the repeat is silent and the reads
    // raise nothing.
    ASSERT_EQ(rig.warnings.size(), 1u);
    EXPECT_NE(rig.warnings[0].find(std::string("write to ") + c.name + ", a read-only register: ignored"),
              std::string::npos)
        << rig.warnings[0];
  }
  BoardRig rig;
  rig.b.intc().source(irq::kTimer0).pulse();
  rig.write(INTPND, 0);
  EXPECT_EQ(rig.read(INTPND), 1u << irq::kTimer0) << "only I_ISPC clears it";
}

// Bits the board stores without acting on them are said once when a write
// takes them from their reset value: the values the manual gives (and the
// jukebox writes) are silent.
TEST(BlockRegisters, StoredOnlySettingsAreReportedWhenTheyLeaveTheirResetValue) {
  constexpr std::uint32_t SBUSCON = 0x01C40000, DP1_2 = 0x01F00020, DP4_7 = 0x01F00024, DITHMODE = 0x01F00044,
                          TCMPB0 = 0x01D50010;
  // A report names the fields that leave their reset value. The low byte of SBUSCON resets to
  // 0x1B, two-bit fields 0, 1, 2, 3, and 0xE4 is 3, 2, 1, 0: all four differ and are named. With
  // 0x1B alone the priorities match and only FIX, the top bit, has changed.
  struct Case {
    const char* what;
    std::uint32_t addr, value;
    const char* report;  // nullptr: none
  } cases[] = {
      {"bus priorities of the reset", SBUSCON, 0x8000001B, nullptr},
      {"other bus priorities", SBUSCON, 0x800000E4,
       "sbus: SBUSCON.ZDMA, SBUSCON.BDMA, SBUSCON.STOP, SBUSCON.LCD_DMA other than its reset value is not "
       "modelled"},
      {"rotating bus priorities", SBUSCON, 0x1B, "sbus: SBUSCON.FIX other than its reset value"},
      {"the manual's dithering pattern", DP1_2, 0xA5A5, nullptr},
      {"another dithering pattern", DP4_7, 0x1234, "lcdc: DP4_7 other than its reset value"},
      {"the manual's dithering mode", DITHMODE, 0x12210, nullptr},
      {"no dithering mode", DITHMODE, 0, nullptr},
      {"another dithering mode", DITHMODE, 0x10, "lcdc: DITHMODE other than 0x00000 or 0x12210"},
      {"a compare value of 0", TCMPB0, 0, nullptr},
      {"a compare value", TCMPB0, 0x80, "pwm: TCMPB0 other than its reset value"},
      {"timer 3 started", TCON, 1u << 16, nullptr},
      {"an output inverter", TCON, 1u << 14, "pwm: TCON.timer 2 inverter other than its reset value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRig rig;
    rig.write(c.addr, c.value);
    // The second, equal write must add no report.
    rig.write(c.addr, c.value);
    if (!c.report) {
      EXPECT_TRUE(rig.warnings.empty()) << rig.warnings.front();
      continue;
    }
    ASSERT_EQ(rig.warnings.size(), 1u) << "once";
    EXPECT_NE(rig.warnings[0].find(c.report), std::string::npos) << rig.warnings[0];
    EXPECT_NE(rig.warnings[0].find("(pc "), std::string::npos) << rig.warnings[0];
  }
  // In the fixed mode the current priorities (read only) are the programmed ones.
  BoardRig rig;
  rig.write(SBUSCON, 0x800000E4);
  // The programmed priorities in the low byte show again in bits 8 to 15: 0xE4 gives 0xE4E4.
  EXPECT_EQ(rig.read(SBUSCON), 0x8000E4E4u);
  rig.write(SBUSCON, 0xFFFFFFFF);
  // Bits 16 to 30 are not kept, so all ones read back as 0x8000FFFF.
  EXPECT_EQ(rig.read(SBUSCON), 0x8000FFFFu);
}

// Word registers take a narrow store as the bus carries it, repeated on every
// lane, and say so; byte and half-word registers take them in their lanes; a
// narrow read gives the addressed lanes.
TEST(BlockRegisters, AccessSizesFollowEachBlocksBus) {
  // For a write, `value` goes to `addr` and the whole word at `check` is compared, which shows
  // lanes the store should not have touched. For a read, `value` and `check` are not used.
  struct Case {
    const char* what;
    bool write;
    std::uint32_t addr;
    unsigned size;
    std::uint32_t value;  // written
    std::uint32_t check;  // then read as a word here (or, for a read, read with `size` at `addr`)
    std::uint32_t expect;
    const char* warning;  // a part of the one warning expected, or "" for none
  } cases[] = {
      {"a byte store to TCON reaches every timer: 0, 1, 3 and 5 start", true, TCON, 1, 0x01, TCON, 0x01010101,
       "byte write to TCON, which takes words only: written whole"},
      {"a half-word store to TCON's high half reaches the low one too", true, TCON + 2, 2, 0x0009, TCON,
       0x00090009, "half-word write to TCON"},
      {"a byte store to UBRDIV, within its writable bits", true, UBRDIV0, 1, 0x05, UBRDIV0, 0x0505,
       "byte write to UBRDIV"},
      {"the RTC's registers are bytes", true, ALMSEC, 1, 0x42, ALMSEC, 0x42, ""},
      {"a byte in another lane of an RTC register", true, ALMSEC + 1, 1, 0x42, ALMSEC, 0, ""},
      {"the IIS registers take half-words", true, IISPSR, 2, 0x77, IISPSR, 0x77, ""},
      {"and a byte as the bus carries it", true, IISPSR, 1, 0x77, IISPSR, 0x77,
       "byte write to IISPSR, which takes half-words and words: written whole"},
      {"the segment latch takes a byte anywhere in its window", true, kSegs + 0x123, 1, 0x5A, kSegs, 0x5A,
       ""},
      {"a byte read of INTMSK's top lane", false, INTMSK + 3, 1, 0, 0, 0x07,
       "byte read of INTMSK, which takes words only"},
      {"a half-word read of I_PSLV's high half", false, I_PSLV + 2, 2, 0, 0, 0x1B1B,
       "half-word read of I_PSLV"},
      {"a half-word read of PCONC's high half", false, PCONC + 2, 2, 0, 0, 0x0FF0, "half-word read of PCONC"},
      {"a byte read of an RTC register", false, ALMDAY, 1, 0, 0, 0x01, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRig rig;
    // Opens the RTC's registers for the rows that use them; the other rows are not affected.
    rig.write(RTCCON, 1);
    // Timer 3 is started before each access so that the effect of a narrow store on a running
    // timer can be seen. The manual update loads the count before the start bit is set.
    rig.write(TCNTB3, 1000);
    rig.write(TCON, 0x00020000);  // manual update of timer 3
    rig.write(TCON, 0x00090000);  // start, auto-reload
    if (c.write) {
      rig.write(c.addr, c.value, c.size);
      EXPECT_EQ(rig.read(c.check), c.expect);
    } else {
      // No mask is needed here: the addressed lanes come back in the low bits with zeros above.
      // The top byte of INTMSK's 0x07FFFFFF reads as 0x07.
      EXPECT_EQ(rig.read(c.addr, c.size), c.expect);
    }
    // Holds after the stores to TCON too, because both repeated values, 0x01010101 and 0x00090009,
    // have timer 3's start bit 16 set.
    EXPECT_TRUE(rig.b.pwm().counting(3));
    if (*c.warning) {
      ASSERT_EQ(rig.warnings.size(), 1u);
      EXPECT_NE(rig.warnings[0].find(c.warning), std::string::npos) << rig.warnings[0];
    } else {
      EXPECT_TRUE(rig.warnings.empty()) << rig.warnings[0];
    }
  }

  // UTXH is a byte register: a byte store sends it.
  BoardRig rig;
  rig.write(UTXH0, 'A', 1);
  // Sending takes virtual time, so the board runs on for a millisecond before the console is
  // checked.
  rig.b.scheduler().run_to(rig.b.now() + kMillisecond);
  EXPECT_EQ(rig.b.console(), "A");
  EXPECT_TRUE(rig.warnings.empty()) << rig.warnings[0];
}

// The pins are given their interrupt function and edge before the lines fall, so that both edges
// are caught and both bits are pending at the start.
TEST(BlockRegisters, ExtintpndBitsClearWhereOnesAreWritten) {
  BoardRig rig;
  rig.write(PCONG, 0xF00);      // PG4, PG5: EINT4, EINT5
  rig.write(EXTINT, 0x220000);  // both on a falling edge
  // Driving the line low makes the falling edge that EXTINT asks for.
  rig.b.gpio().input(PG, 4).set(false);
  rig.b.gpio().input(PG, 5).set(false);
  ASSERT_EQ(rig.read(EXTINTPND), 0x3u);
  // The steps share one board, and each starts from what the last one left. 0x1 clears EINT4's bit
  // and leaves 0x2; the next three have no one in bit 1, even when 0x4 is repeated on every lane;
  // 0x2 then clears the last bit.
  struct Step {
    std::uint32_t written;
    unsigned size;
    std::uint32_t left;
  } steps[] = {{0x1, 4, 0x2}, {0x0, 4, 0x2}, {0xFFFFFFF0, 4, 0x2}, {0x4, 1, 0x2}, {0x2, 1, 0x0}};
  for (const Step& s : steps) {
    rig.write(EXTINTPND, s.written, s.size);
    EXPECT_EQ(rig.read(EXTINTPND), s.left) << std::hex << s.written;
  }
  ASSERT_EQ(rig.warnings.size(), 1u);  // the byte stores (once): a word register, written whole
  EXPECT_NE(rig.warnings[0].find("byte write to EXTINTPND"), std::string::npos) << rig.warnings[0];
}

}  // namespace
}  // namespace s3cev40
