// Accesses where nothing is mapped on the bus: each gap between the mapped
// blocks reports its first read and its first write once, the rest is counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.hpp"

namespace s3cev40 {
namespace {

class BusGaps : public ::testing::Test {
 protected:
  Board b;
  BusGaps() {
    b.diagnostics().sink = [](const std::string&) {};
  }
  std::vector<std::string> unmapped_warnings() {
    std::vector<std::string> out;
    for (const std::string& w : b.diagnostics().warnings())
      if (w.find("where nothing is mapped") != std::string::npos) out.push_back(w);
    return out;
  }
};

TEST_F(BusGaps, ARunawayLoopIsReportedOnceAndCounted) {
  // A pointer that runs away through the empty space above the internal SRAM.
  for (std::uint32_t i = 0; i < 5000; ++i) b.write32(0x30000000 + 4 * i, i);
  for (std::uint32_t i = 0; i < 5000; ++i) b.read32(0x30000000 + 4 * i);
  const auto w = unmapped_warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(
      w[0],
      "write of 0x00000000 to 0x30000000, where nothing is mapped (pc 0x00000000); further ones between "
      "0x10002000 and 0xFFFFFFFF are counted, not reported");
  EXPECT_EQ(w[1].substr(0, 49), "read of 0x30000000, where nothing is mapped (pc 0");
  EXPECT_EQ(b.bus().unmapped_accesses(), 10000u);
  EXPECT_EQ(b.bus().unmapped_reported(), 2u);
}

TEST_F(BusGaps, EachGapBetweenBlocksIsReportedOnItsOwn) {
  struct Case {
    std::uint32_t addr;
    const char* gap;  // the range the report names
  } cases[] = {
      {0x01C00010, "between 0x01C0000C and 0x01C3FFFF"},  // past the system registers
      {0x01C3FFFC, nullptr},                              // the same gap: counted only
      {0x01C40010, "between 0x01C40004 and 0x01C7FFFF"},  // past the next block
      {0x02141000, "between 0x02141000 and 0x05FFFFFF"},  // between the seven segments and the keypad
      {0x05FFFFFC, nullptr},
      {0x08000000, "between 0x06001000 and 0x0BFFFFFF"},  // past the keypad, up to the SDRAM
      {0x0C800000, "between 0x0C800000 and 0x0FFFFFFF"},  // past the SDRAM, up to the internal SRAM
      {0x7FFFFFF0, "between 0x10002000 and 0xFFFFFFFF"},
  };
  std::size_t reports = 0;
  for (const Case& c : cases) {
    b.read32(c.addr);
    const auto w = unmapped_warnings();
    if (!c.gap) {
      EXPECT_EQ(w.size(), reports) << std::hex << c.addr << " lies in a gap already reported";
      continue;
    }
    ASSERT_EQ(w.size(), ++reports) << std::hex << c.addr;
    EXPECT_NE(w.back().find(c.gap), std::string::npos) << w.back();
  }
  EXPECT_EQ(b.bus().unmapped_accesses(), 8u);
}

}  // namespace
}  // namespace s3cev40
