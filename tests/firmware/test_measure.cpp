// Measuring the firmware through the C++ API: Board::coverage() marks or
// counts what the core ran (also code that runs on into the next page, code
// run with the cache model on or as host code, and blocks that an interrupt
// cuts), its lcov text names each source line and function; Board::profile() gives every cycle
// to one function, with the calls between them; and the crash history,
// coverage and profile observe the core together.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/debug/coverage.hpp"
#include "board/debug/history.hpp"
#include "board/debug/observers.hpp"
#include "board/debug/profile.hpp"
#include "board/soc/intc.hpp"
#include "common/firmware_fixture.hpp"

namespace s3cev40::testing {
namespace {

constexpr std::uint32_t kCode = 0x0C200000;  // scratch SDRAM for the tests' own routines
constexpr std::uint32_t kData = 0x0C208000;
constexpr std::uint32_t kSlots = 0x0C7FFF00;  // the boot ROM's handler slots
constexpr std::uint32_t kINTMSK = 0x01E0000C, kSYSCFG = 0x01C00000;

class MeasureTest : public FirmwareTest {
 protected:
  MeasureTest() { suite_coverage_ = false; }
  void place(std::uint32_t addr, const std::vector<std::uint32_t>& words) {
    board->write_memory(addr, words.data(), words.size() * 4);
  }
  // The DA and FNDA counts of one source file's record in an lcov text.
  struct Record {
    std::map<unsigned, std::uint64_t> lines;
    std::map<std::string, std::uint64_t> functions;
    std::map<std::string, unsigned> function_lines;
    bool found = false;
  };
  static Record record(const std::string& lcov, const std::string& file_suffix) {
    Record r;
    std::istringstream in(lcov);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (line.rfind("SF:", 0) == 0) {
        inside = line.size() >= file_suffix.size() &&
                 line.compare(line.size() - file_suffix.size(), file_suffix.size(), file_suffix) == 0;
        r.found = r.found || inside;
      } else if (inside && line.rfind("DA:", 0) == 0) {
        const auto comma = line.find(',');
        r.lines[std::stoul(line.substr(3, comma - 3))] = std::stoull(line.substr(comma + 1));
      } else if (inside && line.rfind("FNDA:", 0) == 0) {
        const auto comma = line.find(',');
        r.functions[line.substr(comma + 1)] = std::stoull(line.substr(5, comma - 5));
      } else if (inside && line.rfind("FN:", 0) == 0) {
        const auto comma = line.find(',');
        r.function_lines[line.substr(comma + 1)] =
            static_cast<unsigned>(std::stoul(line.substr(3, comma - 3)));
      }
    }
    return r;
  }
};

// Each test of both ways of recording: counting every entry (true), or
// marking what was reached (false, every count 1 or 0).
class CoverageMode : public MeasureTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool counts() const { return GetParam(); }
  // What a count of `n` entries shows as.
  std::uint64_t shown(std::uint64_t n) const { return counts() ? n : std::min<std::uint64_t>(n, 1); }
};

INSTANTIATE_TEST_SUITE_P(Ways, CoverageMode, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Counts" : "Reached"; });

TEST_P(CoverageMode, ListsTheLinesAndFunctionsCalled) {
  Coverage& cov = board->coverage(counts());
  for (int i = 0; i < 3; ++i) call("led_on", {1});
  call("led_off", {1});
  const Record leds = record(cov.lcov("leds"), "/firmware/common/src/leds.cpp");
  ASSERT_TRUE(leds.found);
  EXPECT_EQ(leds.functions.at("led_on"), shown(3));
  EXPECT_EQ(leds.functions.at("led_off"), 1u);
  EXPECT_EQ(leds.functions.at("led_toggle"), 0u) << "a function never called is listed with 0";
  EXPECT_EQ(leds.functions.at("leds_init"), 0u) << "sys_init ran before coverage started";
  // The body of led_on (declared on the line of its FN record) ran three
  // times, led_toggle's never: every line with code is listed.
  const unsigned on = leds.function_lines.at("led_on"), toggle = leds.function_lines.at("led_toggle");
  EXPECT_EQ(leds.lines.at(on + 2), shown(3));
  EXPECT_EQ(leds.lines.at(on + 3), shown(3));
  EXPECT_EQ(leds.lines.at(toggle + 2), 0u);
  EXPECT_EQ(leds.lines.at(toggle + 3), 0u);
  // Files whose code never ran are in the report too, all at 0.
  const Record uda = record(cov.lcov(), "/firmware/common/src/uda1341ts.cpp");
  ASSERT_TRUE(uda.found);
  ASSERT_FALSE(uda.lines.empty());
  for (const auto& [line, n] : uda.lines) EXPECT_EQ(n, 0u) << "line " << line;

  cov.clear();
  EXPECT_EQ(record(cov.lcov(), "/firmware/common/src/leds.cpp").functions.at("led_on"), 0u);
  EXPECT_THROW(board->coverage(!counts()), std::logic_error) << "one way per board";
}

TEST_P(CoverageMode, CountsCodeThatRunsOnIntoTheNextPage) {
  // Two instructions at the end of a 4 KB page, two at the start of the next.
  const std::uint32_t at = kCode + 0x1000 - 8;
  place(at, {0xE3A00001,    // mov r0, #1
             0xE3A01002,    // mov r1, #2
             0xE0800001,    // add r0, r0, r1   (next page)
             0xE12FFF1E});  // bx  lr
  Coverage& cov = board->coverage(counts());
  EXPECT_EQ(board->call(at), 3u);
  EXPECT_EQ(board->call(at), 3u);
  for (std::uint32_t a = at; a < at + 16; a += 4) EXPECT_EQ(cov.count(a), shown(2)) << std::hex << a;
  EXPECT_EQ(cov.count(at + 16), 0u);
}

TEST_P(CoverageMode, CountsCodeRunWithTheCacheOn) {
  place(kCode, {0xE2800001,      // add r0, r0, #1
                0xE12FFF1E});    // bx  lr
  board->write32(kSYSCFG, 0x6);  // 8 KB cache: the core's general path with the cache model
  Coverage& cov = board->coverage(counts());
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(board->call(kCode, {i}), i + 1);
  EXPECT_EQ(cov.count(kCode), shown(5));
  EXPECT_EQ(cov.count(kCode + 4), shown(5));
}

// Hot code runs as host code, looping there: what it ran is all reached.
TEST_P(CoverageMode, CountsCodeRunAsHostCode) {
  place(kCode, {0xE2500001,    // loop: subs r0, r0, #1
                0x1AFFFFFD,    //       bne loop
                0xE12FFF1E});  // bx lr
  Coverage& cov = board->coverage(counts());
  board->call(kCode, {100000});
  EXPECT_EQ(cov.count(kCode), shown(100000));
  EXPECT_EQ(cov.count(kCode + 8), 1u);
}

// A loop of one block, interrupted again and again between its
// instructions: each instruction counts exactly the times it ran.
TEST_F(MeasureTest, CoverageCountsABlockCutByInterruptsOnceEach) {
  place(kCode, {0xE1A02001,    // mov  r2, r1
                0xE5901000,    // loop: ldr r1, [r0]
                0xE2811001,    //       add r1, r1, #1
                0xE5801000,    //       str r1, [r0]
                0xE2522001,    //       subs r2, r2, #1
                0x1AFFFFFA,    //       bne loop
                0xE12FFF1E});  // bx lr
  // The handler: clears every pending interrupt and returns.
  const std::uint32_t handler = kCode + 0x100;
  place(handler, {0xE92D0003,    // stmfd sp!, {r0, r1}
                  0xE3A0061E,    // mov   r0, #0x01E00000
                  0xE2800024,    // add   r0, r0, #0x24      (I_ISPC)
                  0xE3E01000,    // mvn   r1, #0
                  0xE5801000,    // str   r1, [r0]
                  0xE8BD0003,    // ldmfd sp!, {r0, r1}
                  0xE25EF004});  // subs  pc, lr, #4
  for (std::uint32_t s = kSlots; s < kSlots + 0x100; s += 4) board->write32(s, handler);
  board->write32(kINTMSK, ~((1u << 26) | (1u << 13)));  // global and TIMER0 unmasked
  board->write32(kData, 0);

  Coverage& cov = board->coverage(true);
  int irqs = 0;
  const int id = board->observers().add_exception(
      [&](const char* kind, std::uint32_t) { irqs += std::string(kind) == "IRQ"; });
  constexpr std::uint32_t kPasses = 30000;
  board->start_call(kCode, {kData, kPasses});
  for (int slice = 0; slice < 20000 && board->call_active(); ++slice) {
    board->intc().source(13).pulse();
    board->run_for(7 * kMicrosecond + slice % 5 * kMicrosecond);
  }
  board->observers().remove_exception(id);
  ASSERT_FALSE(board->call_active());
  ASSERT_EQ(board->read32(kData), kPasses);
  EXPECT_GT(irqs, 100);
  EXPECT_EQ(cov.count(kCode), 1u);
  for (std::uint32_t a = kCode + 4; a < kCode + 24; a += 4) EXPECT_EQ(cov.count(a), kPasses) << std::hex << a;
  EXPECT_EQ(cov.count(kCode + 24), 1u);
  EXPECT_EQ(cov.count(handler + 24), static_cast<std::uint64_t>(irqs));
}

TEST_F(MeasureTest, ProfileGivesEveryCycleToOneFunctionWithTheCalls) {
  board->write_memory(kData, "abcd", 5);
  const std::uint64_t before = board->cpu().cycles();
  Profile& prof = board->profile();
  call("lcd_puts", {30, 40, 15, kData});
  call("lcd_clear");
  const std::uint64_t cycles = board->cpu().cycles() - before;
  EXPECT_EQ(prof.total(), cycles);

  std::map<std::string, Profile::Function> by_name;
  std::uint64_t sum = 0;
  for (const auto& f : prof.functions()) {
    by_name[f.name] = f;
    sum += f.self;
  }
  EXPECT_EQ(sum, cycles);
  ASSERT_TRUE(by_name.count("lcd_putchar"));
  EXPECT_EQ(by_name["lcd_putchar"].calls, 4u);
  EXPECT_EQ(by_name["lcd_puts"].inclusive, by_name["lcd_puts"].self + by_name["lcd_putchar"].inclusive);
  EXPECT_GT(by_name["lcd_putchar"].self, 10 * by_name["lcd_puts"].self);
  EXPECT_EQ(by_name["lcd_clear"].inclusive, by_name["lcd_clear"].self);

  // Folded stacks: the calls' paths, their cycles adding up to the same.
  std::istringstream folded(prof.folded());
  std::string line;
  std::uint64_t folded_sum = 0;
  bool nested = false;
  while (std::getline(folded, line)) {
    const auto space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    folded_sum += std::stoull(line.substr(space + 1));
    nested = nested || line.rfind("lcd_puts;lcd_putchar ", 0) == 0;
  }
  EXPECT_EQ(folded_sum, cycles);
  EXPECT_TRUE(nested) << prof.folded();
}

// Calls the decoder does not see as BL: MOV lr, pc before BX or LDR pc,
// Thumb's BL pair, and the returns of either state.
TEST_F(MeasureTest, ProfileFollowsCallsAndReturnsOfBothStates) {
  place(kCode, {0xE92D4010,    // stmfd sp!, {r4, lr}
                0xE28F3035,    // add   r3, pc, #0x35     (thumb + 1)
                0xE1A0E00F,    // mov   lr, pc
                0xE12FFF13,    // bx    r3                (call thumb)
                0xE28F4018,    // add   r4, pc, #0x18     (the word holding arm_fn)
                0xE1A0E00F,    // mov   lr, pc
                0xE594F000,    // ldr   pc, [r4]          (call arm_fn)
                0xE8BD8010});  // ldmfd sp!, {r4, pc}
  board->write32(kCode + 0x30, kCode + 0x60);
  const std::uint16_t thumb[] = {0xB500,  // push {lr}
                                 0xF000,  // bl   thumb_fn
                                 0xF805,
                                 0xBC02,  // pop  {r1}
                                 0x4708,  // bx   r1
                                 0,      0, 0,
                                 0x3001,   // thumb_fn: adds r0, #1
                                 0x4770};  //           bx lr
  board->write_memory(kCode + 0x40, thumb, sizeof thumb);
  place(kCode + 0x60, {0xE2800064,    // arm_fn: add r0, r0, #100
                       0xE1A0F00E});  //         mov pc, lr
  Profile& prof = board->profile();
  EXPECT_EQ(board->call(kCode, {1}), 102u);
  std::istringstream folded(prof.folded());
  std::set<std::string> stacks;
  std::string line;
  while (std::getline(folded, line)) stacks.insert(line.substr(0, line.rfind(' ')));
  EXPECT_TRUE(stacks.count("0x0C200000")) << prof.folded();
  EXPECT_TRUE(stacks.count("0x0C200000;0x0C200040")) << prof.folded();
  EXPECT_TRUE(stacks.count("0x0C200000;0x0C200040;0x0C200050")) << prof.folded();
  EXPECT_TRUE(stacks.count("0x0C200000;0x0C200060")) << prof.folded();
  for (const auto& s : stacks) EXPECT_EQ(s.find("0x0C200040;0x0C200060"), std::string::npos) << s;
}

TEST_F(MeasureTest, ProfileKeepsInterruptHandlersOnStacksOfTheirOwn) {
  // The same interrupted loop as above, profiled: the handler's cycles are
  // under "[IRQ]", never under the loop's function.
  place(kCode, {0xE1A02001, 0xE5901000, 0xE2811001, 0xE5801000, 0xE2522001, 0x1AFFFFFA, 0xE12FFF1E});
  const std::uint32_t handler = kCode + 0x100;
  place(handler, {0xE92D0003, 0xE3A0061E, 0xE2800024, 0xE3E01000, 0xE5801000, 0xE8BD0003, 0xE25EF004});
  for (std::uint32_t s = kSlots; s < kSlots + 0x100; s += 4) board->write32(s, handler);
  board->write32(kINTMSK, ~((1u << 26) | (1u << 13)));
  const std::uint64_t before = board->cpu().cycles();
  Profile& prof = board->profile();
  board->start_call(kCode, {kData, 20000});
  for (int slice = 0; slice < 20000 && board->call_active(); ++slice) {
    board->intc().source(13).pulse();
    board->run_for(9 * kMicrosecond);
  }
  ASSERT_FALSE(board->call_active());
  EXPECT_EQ(prof.total(), board->cpu().cycles() - before);
  const std::string loop = "0x0C200000", isr = "0x0C200100";
  std::istringstream folded(prof.folded());
  std::string line;
  std::uint64_t in_loop = 0, in_handler = 0;
  while (std::getline(folded, line)) {
    const std::string stack = line.substr(0, line.rfind(' '));
    const std::uint64_t n = std::stoull(line.substr(line.rfind(' ') + 1));
    EXPECT_FALSE(stack.find(loop) != std::string::npos && stack.find(isr) != std::string::npos) << line;
    if (stack == loop) in_loop += n;
    if (stack == "[IRQ];" + isr) in_handler += n;
  }
  EXPECT_GT(in_loop, 0u) << prof.folded();
  EXPECT_GT(in_handler, 0u) << prof.folded();
}

TEST_F(MeasureTest, HistoryCoverageAndProfileObserveTogether) {
  auto history = std::make_unique<ExecutionHistory>(*board);
  Coverage& cov = board->coverage(true);
  Profile& prof = board->profile();
  EXPECT_EQ(board->observers().block_listeners(), 3u);
  const std::uint64_t before = board->cpu().cycles();
  call("led_on", {2});
  EXPECT_EQ(cov.count(board->symbol("led_on")), 1u);
  EXPECT_EQ(prof.total(), board->cpu().cycles() - before);
  bool seen = false;
  for (const auto& b : history->recent()) seen = seen || b.addr == board->symbol("led_on");
  EXPECT_TRUE(seen);
  history.reset();
  EXPECT_EQ(board->observers().block_listeners(), 2u);
  call("led_on", {2});
  EXPECT_EQ(cov.count(board->symbol("led_on")), 2u);
}

}  // namespace
}  // namespace s3cev40::testing
