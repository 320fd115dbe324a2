// The memory controller at register level: the bits each register keeps,
// the pins BWSCON reads, and the settings the board's memories cannot follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kMemctl = 0x01C80000;
enum : std::uint32_t {
  BWSCON = 0x00,
  BANKCON0 = 0x04,
  BANKCON6 = 0x1C,
  REFRESH = 0x24,
  BANKSIZE = 0x28,
  MRSRB6 = 0x2C
};

struct Rig {
  Board b;
  std::vector<std::string> warnings;
  Rig() {
    b.diagnostics().sink = [this](const std::string& w) { warnings.push_back(w); };
  }
  std::uint32_t read(std::uint32_t off) { return b.bus().read(kMemctl + off, 4); }
  void write(std::uint32_t off, std::uint32_t v) { b.bus().write(kMemctl + off, v, 4); }
  bool said(const std::string& what) const {
    for (const std::string& w : warnings)
      if (w.find(what) != std::string::npos) return true;
    return false;
  }
};

TEST(MemoryController, RegistersKeepTheirBitsAndBwsconReadsThePins) {
  const struct {
    const char* name;
    std::uint32_t off, written, reads;
  } cases[] = {
      // ENDIAN (0): little-endian; DW0 (2:1): 16 bits; bit 3 reserved.
      {"BWSCON all ones", BWSCON, 0xFFFFFFFF, 0xFFFFFFF2}, {"BWSCON zero", BWSCON, 0x0, 0x2},
      {"BANKCON0", BANKCON0, 0xFFFFFFFF, 0x7FFF},          {"BANKCON6", BANKCON6, 0xFFFFFFFF, 0x1FFFF},
      {"REFRESH", REFRESH, 0xFFFFFFFF, 0xFC07FF},          {"MRSRB6", MRSRB6, 0xFFFFFFFF, 0x3FF},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.write(c.off, c.written);
    EXPECT_EQ(rig.read(c.off), c.reads) << c.name;
  }
}

// The boot ROM's settings say nothing; each setting the board cannot
// follow is said once, by name.
TEST(MemoryController, SettingsTheBoardCannotFollowAreReported) {
  const struct {
    std::uint32_t off, value;
    const char* said;  // nullptr: nothing
  } cases[] = {
      {BWSCON, 0x11111110, nullptr}, {BWSCON, 0x12111110, "DW6"},           {BWSCON, 0x11111150, "WSn"},
      {BANKCON6, 0x18000, nullptr},  {BANKCON6, 0x00700, "BANKCON6 MT"},    {REFRESH, 0xAC0459, nullptr},
      {REFRESH, 0x2C0459, "REFEN"},  {REFRESH, 0xEC0459, "TREFMD"},         {BANKSIZE, 0x0, nullptr},
      {BANKSIZE, 0x6, nullptr},      {BANKSIZE, 0x4, "BK76MAP under 8 MB"}, {BANKSIZE, 0x2, "reserved"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.write(c.off, c.value);
    if (c.said) {
      EXPECT_TRUE(rig.said(c.said)) << std::hex << c.off << " = " << c.value;
      EXPECT_EQ(rig.warnings.size(), 1u) << std::hex << c.off << " = " << c.value;
      rig.write(c.off, c.value);
      EXPECT_EQ(rig.warnings.size(), 1u) << "said once";
    } else {
      EXPECT_TRUE(rig.warnings.empty())
          << std::hex << c.off << " = " << c.value << ": " << rig.warnings.front();
    }
  }
}

}  // namespace
}  // namespace s3cev40
