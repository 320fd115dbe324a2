// The declared register tables: how `Device` answers the bus from a block's
// table (reset values, names, access kinds, writable masks, access sizes and
// lanes, the hooks), on a small block of one register of each kind.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board/base/device.hpp"

namespace s3cev40 {
namespace {

// One register of each kind; counts its hooks, and drops writes to GATED
// while `closed`.
class Sample : public Device {
 public:
  enum : std::uint32_t {
    CTRL = 0x00, MASKED = 0x04, STATUS = 0x08, CMD = 0x0C, PEND = 0x10, DATA = 0x14,
    HALF = 0x18, GATED = 0x1C, FIFO = 0x20, PORT = 0x40
  };
  static constexpr std::array<Register, 10> kRegs{{
      {.offset = CTRL, .name = "CTRL", .reset = 0x12345678},
      {.offset = MASKED, .name = "MASKED", .reset = 0x50, .mask = 0x0F0F},
      {.offset = STATUS, .name = "STATUS", .reset = 0xA5, .access = Register::kReadOnly},
      {.offset = CMD, .name = "CMD", .reset = 0x55, .access = Register::kWriteOnly,
       .sizes = Register::kAnySize},
      {.offset = PEND, .name = "PEND", .reset = 0xFF, .access = Register::kWriteOneToClear, .mask = 0x0F,
       .sizes = Register::kAnySize},
      {.offset = DATA, .name = "DATA", .reset = 0x11223344, .sizes = Register::kAnySize},
      {.offset = HALF, .name = "HALF", .sizes = Register::kHalf | Register::kWord},
      {.offset = GATED, .name = "GATED"},
      {.offset = FIFO, .name = "FIFO", .reset = 0xAAAA, .sizes = Register::kAnySize,
       .flags = Register::kFifo},
      {.offset = PORT, .name = "PORT", .reset = 0xFF, .mask = 0xFF, .sizes = Register::kAnySize,
       .span = 0x40},
  }};

  explicit Sample(Context& ctx) : Device(ctx, "sample", kRegs) {}
  std::uint32_t stored(std::uint32_t offset) const { return reg(offset); }

  struct Write {
    std::uint32_t offset, old, value;
  };
  std::vector<Write> writes;
  int reads = 0;
  bool closed = false;

 protected:
  std::uint32_t on_read(const Register& r) override {
    ++reads;
    return Device::on_read(r);
  }
  bool before_write(const Register& r) override { return !(closed && r.offset == GATED); }
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override {
    writes.push_back({r.offset, old, value});
  }
};

struct Rig {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  Sample dev{ctx};
  std::vector<std::string> warnings;
  Rig() {
    diag.current_pc = [] { return 0x0C001234u; };
    diag.sink = [this](const std::string& w) { warnings.push_back(w); };
  }
};

TEST(RegisterTable, ResetValuesAndNamesComeFromTheTable) {
  Rig rig;
  for (const Register& r : Sample::kRegs) {
    EXPECT_EQ(rig.dev.stored(r.offset), r.reset) << r.name;
    rig.dev.write(r.offset, 0xFFFFFFFF, 4);
  }
  rig.dev.reset();
  for (const Register& r : Sample::kRegs) EXPECT_EQ(rig.dev.stored(r.offset), r.reset) << r.name;

  struct Name {
    std::uint32_t offset;
    const char* name;  // nullptr: no register there
  } names[] = {{0x00, "CTRL"}, {0x03, "CTRL"}, {0x18, "HALF"}, {0x1E, "GATED"}, {0x20, "FIFO"},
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
  struct Case {
    const char* what;
    bool write;
    std::uint32_t offset;
    unsigned size;
    std::uint32_t value;     // written
    std::uint32_t read;      // what a read gives
    std::uint32_t holds;     // the register's stored value after the access
    const char* warning;     // a part of the one warning expected, or "" for none
  } cases[] = {
      {"word write", true, 0x00, 4, 0xCAFEF00D, 0, 0xCAFEF00D, ""},
      {"word read", false, 0x00, 4, 0, 0x12345678, 0x12345678, ""},
      {"narrow reads give the addressed lanes", false, 0x01, 1, 0, 0x56, 0x12345678,
       "byte read of CTRL, which takes words only"},
      {"half-word read of the high half", false, 0x02, 2, 0, 0x1234, 0x12345678, "half-word read of CTRL"},
      {"a byte store to a word register is refused", true, 0x00, 1, 0x01, 0, 0x12345678,
       "byte write to CTRL, which takes words only: ignored"},
      {"the writable mask keeps the other bits", true, 0x04, 4, 0xFFFF0000, 0, 0x50, ""},
      {"the writable mask", true, 0x04, 4, 0x12345678, 0, 0x0658, ""},
      {"read-only", true, 0x08, 4, 0, 0, 0xA5, "write to STATUS, a read-only register: ignored"},
      {"read-only reads", false, 0x08, 4, 0, 0xA5, 0xA5, ""},
      {"write-only reads 0", false, 0x0C, 4, 0, 0, 0x55, "read of CMD, a write-only register: reads 0"},
      {"write-only takes writes", true, 0x0C, 4, 7, 0, 7, ""},
      {"a narrow store to a write-only register has nothing to merge with", true, 0x0D, 1, 0x7,
       0, 0x700, ""},
      {"write one to clear", true, 0x10, 4, 0x05, 0, 0xFA, ""},
      {"write one to clear: bits outside the mask stay", true, 0x10, 4, 0xF0, 0, 0xFF, ""},
      {"write one to clear by byte: only its lane", true, 0x11, 1, 0x0F, 0, 0xFF, ""},
      {"write one to clear by byte", true, 0x10, 1, 0x08, 0, 0xF7, ""},
      {"a byte store merges into its lane", true, 0x16, 1, 0xAB, 0, 0x11AB3344, ""},
      {"a half-word store merges into its half", true, 0x16, 2, 0xBEEF, 0, 0xBEEF3344, ""},
      {"byte read of a byte-addressed register", false, 0x15, 1, 0, 0x33, 0x11223344, ""},
      {"a FIFO port has nothing to merge with", true, 0x20, 1, 0x55, 0, 0x55, ""},
      {"a half-word register takes half-words", true, 0x1A, 2, 0x1234, 0, 0x12340000, ""},
      {"but not bytes", true, 0x18, 1, 0x12, 0, 0, "byte write to HALF, which takes half-words and words"},
      {"a port takes every access whole", true, 0x5D, 1, 0x3C, 0, 0x3C, ""},
      {"a port reads whole anywhere", false, 0x7E, 2, 0, 0xFF, 0xFF, ""},
      {"an offset with no register", true, 0x24, 4, 1, 0, 0,
       "offset 0x00000024 where the block has no register"},
      {"an offset with no register, read", false, 0x3C, 4, 0, 0, 0, "read of offset 0x0000003C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    const Register* r = rig.dev.reg_at(c.offset);
    if (c.write) {
      rig.dev.write(c.offset, c.value, c.size);
    } else {
      EXPECT_EQ(rig.dev.read(c.offset, c.size) & (c.size == 4 ? ~0u : (1u << 8 * c.size) - 1), c.read);
    }
    if (r) {
      EXPECT_EQ(rig.dev.stored(r->offset), c.holds);
    }
    if (*c.warning) {
      ASSERT_EQ(rig.warnings.size(), 1u);
      EXPECT_NE(rig.warnings[0].find(c.warning), std::string::npos) << rig.warnings[0];
      EXPECT_NE(rig.warnings[0].find("pc 0x0C001234"), std::string::npos) << rig.warnings[0];
    } else {
      EXPECT_TRUE(rig.warnings.empty()) << rig.warnings[0];
    }
  }
}

TEST(RegisterTable, MisuseIsReportedOncePerRegisterAndKind) {
  Rig rig;
  for (int i = 0; i < 3; ++i) {
    rig.dev.write(Sample::STATUS, i, 4);
    rig.dev.read(Sample::CMD, 4);
    rig.dev.write(Sample::CTRL, i, 1);
    rig.dev.write(Sample::CTRL + 2, i, 2);  // the same register and direction
    rig.dev.read(Sample::CTRL + 1, 1);
  }
  ASSERT_EQ(rig.warnings.size(), 4u);
  EXPECT_NE(rig.warnings[0].find("STATUS"), std::string::npos);
  EXPECT_NE(rig.warnings[1].find("CMD"), std::string::npos);
  EXPECT_NE(rig.warnings[2].find("byte write to CTRL"), std::string::npos);
  EXPECT_NE(rig.warnings[3].find("byte read of CTRL"), std::string::npos);
  EXPECT_EQ(rig.dev.stored(Sample::STATUS), 0xA5u);
  EXPECT_EQ(rig.dev.stored(Sample::CTRL), 0x12345678u);
}

TEST(RegisterTable, HooksSeeTheOldWordAndTheMergedValue) {
  Rig rig;
  rig.dev.write(Sample::MASKED + 1, 0xFF, 1);  // refused: a word register
  rig.dev.write(Sample::DATA, 0x11223344, 4);
  rig.dev.write(Sample::DATA + 1, 0xAA, 1);
  rig.dev.write(Sample::MASKED, 0xFFFF, 4);
  rig.dev.write(Sample::STATUS, 1, 4);  // refused: read-only
  ASSERT_EQ(rig.dev.writes.size(), 3u);
  EXPECT_EQ(rig.dev.writes[1].old, 0x11223344u);
  EXPECT_EQ(rig.dev.writes[1].value, 0x1122AA44u) << "the byte merged into the word";
  EXPECT_EQ(rig.dev.writes[2].value, 0xFFFFu) << "the value as written, before the mask";
  EXPECT_EQ(rig.dev.stored(Sample::MASKED), 0x0F5Fu);

  // Write-only registers are read without the hook; refused writes never reach it.
  const int reads = rig.dev.reads;
  rig.dev.read(Sample::CMD, 4);
  rig.dev.read(0x24, 4);
  EXPECT_EQ(rig.dev.reads, reads);
  rig.dev.read(Sample::CTRL, 4);
  EXPECT_EQ(rig.dev.reads, reads + 1);

  // before_write may drop a write: nothing is stored and on_write is not called.
  rig.dev.closed = true;
  rig.dev.write(Sample::GATED, 5, 4);
  EXPECT_EQ(rig.dev.stored(Sample::GATED), 0u);
  EXPECT_EQ(rig.dev.writes.size(), 3u);
  rig.dev.closed = false;
  rig.dev.write(Sample::GATED, 5, 4);
  EXPECT_EQ(rig.dev.stored(Sample::GATED), 5u);
}

TEST(RegisterTable, TablesOutOfShapeAreRefused) {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  static constexpr std::array<Register, 2> kOverlap{{{.offset = 0x0, .name = "A", .span = 8},
                                                {.offset = 0x4, .name = "B"}}};
  static constexpr std::array<Register, 1> kUnaligned{{{.offset = 0x2, .name = "A"}}};
  static constexpr std::array<Register, 1> kNoSize{{{.offset = 0x0, .name = "A", .sizes = 0}}};
  EXPECT_THROW(Device(ctx, "x", kOverlap), std::logic_error);
  EXPECT_THROW(Device(ctx, "x", kUnaligned), std::logic_error);
  EXPECT_THROW(Device(ctx, "x", kNoSize), std::logic_error);
}

}  // namespace
}  // namespace s3cev40
