// Probe programs (tests/probes/) of the chip's interrupt and power logic and
// of the board's push-buttons: each is set up from here (its `cfg_` words,
// the buttons), runs on the bare board and leaves its results in words that
// are compared with what the S3C44B0X and the S3CEV40 give.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/soc/intc.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kDone = 0x600DF00D;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

class ChipProbe : public ::testing::Test {
 protected:
  // Loads the probe and boots it to its entry; `cfg` words may then be set.
  void load(const std::string& probe) {
    name_ = probe;
    board.load_elf(std::string(S3CEV40_PROBES_DIR) + "/" + probe + ".elf");
    board.boot_to_entry();
  }
  // Runs the loaded probe to its end (or `timeout`); false if it did not finish.
  bool finish(Time timeout = 200 * kMillisecond) {
    const std::uint32_t done = board.symbol("done");
    const bool finished = board.run_until([&] { return board.read32(done) == kDone; }, timeout);
    EXPECT_TRUE(finished) << name_ << " did not finish; the core stands at " << hex(board.cpu().pc())
                          << (board.error().empty() ? "" : ": " + board.error());
    EXPECT_EQ(word("res_unexpected"), 0u)
        << name_ << " took an unexpected exception (vector " << hex(word("res_unexpected")) << ", LR "
        << hex(word("res_unexpected_lr")) << ")";
    return finished;
  }
  std::uint32_t word(const std::string& symbol, int index = 0) {
    return board.read32(board.symbol(symbol) + 4 * index);
  }
  void set(const std::string& symbol, std::uint32_t v) { board.write32(board.symbol(symbol), v); }
  std::uint32_t result(const std::string& name) { return word("res_" + name); }

  Board board;
  std::string name_;
};

// ---------------------------------------------------------------- interrupt priorities

// The sources the intc_priority probe makes pending.
constexpr std::uint32_t bit(int n) { return 1u << n; }
constexpr std::uint32_t kEints = bit(irq::kEint0) | bit(irq::kEint1) | bit(irq::kEint2) | bit(irq::kEint3);
constexpr std::uint32_t kTimers = 0x3F00;
constexpr std::uint32_t kMade = kEints | bit(irq::kEint4567) | bit(irq::kTick) | bit(irq::kWdt) | kTimers;
constexpr std::uint32_t kVectored = 0x1, kNonVectored = 0x5;

struct PriorityCase {
  const char* name;
  std::uint32_t sources, level, pslv, pmst, intcon;
  std::vector<int> served;  // in order
  std::uint32_t cslv, cmst;  // I_CSLV and I_CMST after them
};

using namespace irq;
const std::vector<int> kResetOrder{kEint0,  kEint1,  kEint2,  kEint3,  kEint4567, kTick, kWdt,
                                   kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,   kTimer5};

const PriorityCase kPriorityCases[] = {
    {"reset priorities, vectored", kMade, 0, 0x1B1B1B1B, 0x1F1B, kVectored, kResetOrder, 0x1B1B1B1B, 0x1B},
    {"reset priorities, non-vectored", kMade, 0, 0x1B1B1B1B, 0x1F1B, kNonVectored, kResetOrder, 0x1B1B1B1B,
     0x1B},
    {"mGA's inputs reversed", kMade, 0, 0xE41B1B1B, 0x1F1B, kVectored,
     {kEint3, kEint2, kEint1, kEint0, kEint4567, kTick, kWdt, kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,
      kTimer5},
     0xE41B1B1B, 0x1B},
    {"mGB: TICK before EINT4567", kMade, 0, 0x1B4B1B1B, 0x1F1B, kNonVectored,
     {kEint0, kEint1, kEint2, kEint3, kTick, kEint4567, kWdt, kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,
      kTimer5},
     0x1B4B1B1B, 0x1B},
    {"the master's groups reversed", kMade, 0, 0x1B1B1B1B, 0x1FE4, kVectored,
     {kTimer0, kTimer1, kTimer2, kTimer3, kWdt, kEint4567, kTick, kEint0, kEint1, kEint2, kEint3, kTimer4,
      kTimer5},
     0x1B1B1B1B, 0xE4},
    {"the master's groups reversed, non-vectored", kMade, 0, 0x1B1B1B1B, 0x1FE4, kNonVectored,
     {kTimer0, kTimer1, kTimer2, kTimer3, kWdt, kEint4567, kTick, kEint0, kEint1, kEint2, kEint3, kTimer4,
      kTimer5},
     0x1B1B1B1B, 0xE4},
    {"mGC first", kMade, 0, 0x1B1B1B1B, 0x1F63, kVectored,
     {kWdt, kEint0, kEint1, kEint2, kEint3, kEint4567, kTick, kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,
      kTimer5},
     0x1B1B1B1B, 0x63},
    {"an EINT and a fixed source", bit(kTimer5) | bit(kEint2), 0, 0x1B1B1B1B, 0x1F1B, kVectored, {kEint2, kTimer5},
     0x1B1B1B1B, 0x1B},
    // Rotation: the served input goes last, the one after it first.
    {"mGD rotating, three timers", bit(kTimer0) | bit(kTimer1) | bit(kTimer2), 0, 0x1B1B1B1B, 0x1E1B,
     kVectored, {kTimer0, kTimer1, kTimer2}, 0x1B1B1B6C, 0x1B},
    {"fixed: a held level starves its neighbour", bit(kEint0) | bit(kEint1), bit(kEint0) | bit(kEint1),
     0x1B1B1B1B, 0x1F1B, kVectored, {kEint0, kEint0, kEint0, kEint0, kEint0, kEint0}, 0x1B1B1B1B, 0x1B},
    {"mGA rotating: held levels take turns", bit(kEint0) | bit(kEint1), bit(kEint0) | bit(kEint1), 0x1B1B1B1B,
     0x171B, kVectored, {kEint0, kEint1, kEint0, kEint1, kEint0, kEint1}, 0xB11B1B1B, 0x1B},
    {"master rotating: held levels of two groups take turns", bit(kEint0) | bit(kEint4567),
     bit(kEint0) | bit(kEint4567), 0x1B1B1B1B, 0x0F1B, kNonVectored,
     {kEint0, kEint4567, kEint0, kEint4567, kEint0, kEint4567}, 0x1B1B1B1B, 0xB1},
};

TEST_F(ChipProbe, InterruptPriorities) {
  for (const PriorityCase& c : kPriorityCases) {
    SCOPED_TRACE(c.name);
    load("intc_priority");
    set("cfg_sources", c.sources);
    set("cfg_level", c.level);
    set("cfg_pslv", c.pslv);
    set("cfg_pmst", c.pmst);
    set("cfg_intcon", c.intcon);
    set("cfg_count", static_cast<std::uint32_t>(c.served.size()));
    if (!finish()) continue;
    EXPECT_EQ(hex(result("made")), hex(kMade)) << "the sources the probe makes pending";
    ASSERT_EQ(result("count"), c.served.size());
    for (std::size_t i = 0; i < c.served.size(); ++i) {
      const int want = c.served[i];
      EXPECT_EQ(hex(word("order", 2 * int(i) + 1)), hex(bit(want)))
          << "service " << i << ": I_ISPR shows the served source alone";
      const std::uint32_t vector_source = word("order", 2 * int(i));
      if (c.intcon == kVectored)
        EXPECT_EQ(vector_source, std::uint32_t(want)) << "service " << i << ": the vector taken";
      else
        EXPECT_EQ(vector_source, 0xFFu) << "service " << i << ": non-vectored, the IRQ vector at 0x18";
    }
    EXPECT_EQ(hex(result("cslv")), hex(c.cslv)) << "I_CSLV after";
    EXPECT_EQ(hex(result("cmst")), hex(c.cmst)) << "I_CMST after";
  }
}

}  // namespace
}  // namespace s3cev40
