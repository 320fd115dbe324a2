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
#include "board/devices/buttons.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/intc.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

using probe::hex;

// Common ground of the three probe tests. A test loads a probe, writes its `cfg_` words, calls
// finish() and then reads the results. The fixture and its board live for one test, so the rows of
// a case table share a board and call load() again for a fresh start.
class ChipProbe : public probe::ProbeTest {
 protected:
  // Loads the probe and boots it to its entry; `cfg` words may then be set.
  void load(const std::string& probe) {
    name_ = probe;
    probe::load(board, probe);
  }
  // Runs the loaded probe to its end (or `timeout`); false if it did not finish.
  bool finish(Time timeout = 200 * kMillisecond) {
    // A failure here is recorded without ending the test, and the return value lets the caller
    // skip to its next row, since results of an unfinished probe mean nothing.
    const bool finished = probe::run_to_done(board, timeout);
    EXPECT_TRUE(finished) << name_ << " did not finish; the core stands at " << hex(board.cpu().pc())
                          << (board.error().empty() ? "" : ": " + board.error());
    // Checked even after a timeout, because a stray exception is a likely cause of one. It does
    // not change the return value, so a probe that finished still has its results compared.
    EXPECT_EQ(word("res_unexpected"), 0u)
        << name_ << " took an unexpected exception (vector " << hex(word("res_unexpected")) << ", LR "
        << hex(word("res_unexpected_lr")) << ")";
    return finished;
  }

  // Set by load(), so that finish() can say which probe failed.
  std::string name_;
};

// ---------------------------------------------------------------- interrupt priorities

// The sources the intc_priority probe makes pending.
constexpr std::uint32_t bit(int n) { return 1u << n; }
// EINT0 to EINT3 have a source each, while EINT4 to EINT7 share the single source kEint4567.
constexpr std::uint32_t kEints = bit(irq::kEint0) | bit(irq::kEint1) | bit(irq::kEint2) | bit(irq::kEint3);
// Bits 13 down to 8: timer 0 is bit 13 and timer 5 is bit 8, so a lower timer number means a
// higher bit.
constexpr std::uint32_t kTimers = 0x3F00;
constexpr std::uint32_t kMade = kEints | bit(irq::kEint4567) | bit(irq::kTick) | bit(irq::kWdt) | kTimers;
// I_INTCON values. Both leave bit 1 clear, which enables IRQ; bit 2 selects non-vectored mode.
constexpr std::uint32_t kVectored = 0x1, kNonVectored = 0x5;

// A priority byte holds four 2-bit ranks, the top one for the first input, and rank 0 is served
// first. PMST's low byte 0x63 is 01 10 00 11: mGA second, mGB third, mGC first, mGD last. In PSLV
// the top byte is mGA's and the lowest mGD's. Bits 12 to 8 of PMST fix the order of the master,
// mGA, mGB, mGC and mGD; a cleared bit makes that one rotate, so 0x1E1B rotates mGD.
struct PriorityCase {
  const char* name;
  std::uint32_t sources, level, pslv, pmst, intcon;
  std::vector<int> served;   // in order
  // With fixed priorities these equal what was written to PSLV and to PMST's low byte. After
  // rotation they show the next order: serving timers 0, 1 and 2 leaves mGD at 0x6C, or 01 10 11
  // 00, with timer 3 first and timer 2 last.
  std::uint32_t cslv, cmst;  // I_CSLV and I_CMST after them
};

using namespace irq;
// Must stay above kPriorityCases, which copies it during start-up: objects in one source file are
// initialised in the order they are defined.
const std::vector<int> kResetOrder{kEint0,  kEint1,  kEint2,  kEint3,  kEint4567, kTick,  kWdt,
                                   kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,   kTimer5};

// Timers 4 and 5 come last whatever PSLV and PMST say, as they stand outside the programmable
// groups. In the rows with held levels the request returns after each service, so the length of
// `served` sets how many are looked at.
const PriorityCase kPriorityCases[] = {
    {"reset priorities, vectored", kMade, 0, 0x1B1B1B1B, 0x1F1B, kVectored, kResetOrder, 0x1B1B1B1B, 0x1B},
    {"reset priorities, non-vectored", kMade, 0, 0x1B1B1B1B, 0x1F1B, kNonVectored, kResetOrder, 0x1B1B1B1B,
     0x1B},
    {"mGA's inputs reversed",
     kMade,
     0,
     0xE41B1B1B,
     0x1F1B,
     kVectored,
     {kEint3, kEint2, kEint1, kEint0, kEint4567, kTick, kWdt, kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,
      kTimer5},
     0xE41B1B1B,
     0x1B},
    {"mGB: TICK before EINT4567",
     kMade,
     0,
     0x1B4B1B1B,
     0x1F1B,
     kNonVectored,
     {kEint0, kEint1, kEint2, kEint3, kTick, kEint4567, kWdt, kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,
      kTimer5},
     0x1B4B1B1B,
     0x1B},
    {"the master's groups reversed",
     kMade,
     0,
     0x1B1B1B1B,
     0x1FE4,
     kVectored,
     {kTimer0, kTimer1, kTimer2, kTimer3, kWdt, kEint4567, kTick, kEint0, kEint1, kEint2, kEint3, kTimer4,
      kTimer5},
     0x1B1B1B1B,
     0xE4},
    {"the master's groups reversed, non-vectored",
     kMade,
     0,
     0x1B1B1B1B,
     0x1FE4,
     kNonVectored,
     {kTimer0, kTimer1, kTimer2, kTimer3, kWdt, kEint4567, kTick, kEint0, kEint1, kEint2, kEint3, kTimer4,
      kTimer5},
     0x1B1B1B1B,
     0xE4},
    {"mGC first",
     kMade,
     0,
     0x1B1B1B1B,
     0x1F63,
     kVectored,
     {kWdt, kEint0, kEint1, kEint2, kEint3, kEint4567, kTick, kTimer0, kTimer1, kTimer2, kTimer3, kTimer4,
      kTimer5},
     0x1B1B1B1B,
     0x63},
    {"an EINT and a fixed source",
     bit(kTimer5) | bit(kEint2),
     0,
     0x1B1B1B1B,
     0x1F1B,
     kVectored,
     {kEint2, kTimer5},
     0x1B1B1B1B,
     0x1B},
    // Rotation: the served input goes last, the one after it first.
    {"mGD rotating, three timers",
     bit(kTimer0) | bit(kTimer1) | bit(kTimer2),
     0,
     0x1B1B1B1B,
     0x1E1B,
     kVectored,
     {kTimer0, kTimer1, kTimer2},
     0x1B1B1B6C,
     0x1B},
    {"fixed: a held level starves its neighbour",
     bit(kEint0) | bit(kEint1),
     bit(kEint0) | bit(kEint1),
     0x1B1B1B1B,
     0x1F1B,
     kVectored,
     {kEint0, kEint0, kEint0, kEint0, kEint0, kEint0},
     0x1B1B1B1B,
     0x1B},
    {"mGA rotating: held levels take turns",
     bit(kEint0) | bit(kEint1),
     bit(kEint0) | bit(kEint1),
     0x1B1B1B1B,
     0x171B,
     kVectored,
     {kEint0, kEint1, kEint0, kEint1, kEint0, kEint1},
     0xB11B1B1B,
     0x1B},
    {"master rotating: held levels of two groups take turns",
     bit(kEint0) | bit(kEint4567),
     bit(kEint0) | bit(kEint4567),
     0x1B1B1B1B,
     0x0F1B,
     kNonVectored,
     {kEint0, kEint4567, kEint0, kEint4567, kEint0, kEint4567},
     0x1B1B1B1B,
     0xB1},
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
    // The same set is expected in every row, including those whose `sources` names only two or
    // three.
    EXPECT_EQ(hex(result("made")), hex(kMade)) << "the sources the probe makes pending";
    // Ends the whole test on a mismatch, because the loop below relies on that many entries in
    // `order`.
    ASSERT_EQ(result("count"), c.served.size());
    for (std::size_t i = 0; i < c.served.size(); ++i) {
      const int want = c.served[i];
      EXPECT_EQ(hex(word("order", 2 * int(i) + 1)), hex(bit(want)))
          << "service " << i << ": I_ISPR shows the served source alone";
      // `order` holds two words per service: the source whose vector was taken at 2i, I_ISPR at 2i
      // + 1. In non-vectored mode the first is 0xFF, so I_ISPR alone identifies the source.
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

// ---------------------------------------------------------------- MCLK

struct Range {
  // Both ends are included.
  std::uint32_t lo, hi;
};

// A `pllcon` of 0 means that the probe leaves PLLCON alone before it measures, so its trace has
// one PLLCON write instead of two.
struct ClockCase {
  const char* name;
  std::uint32_t locktime, pllcon, clkslow, prescaler;
  Range ticks;  // timer ticks in 1/128 s: MCLK / (2 (prescaler + 1)) / 128, give or
                // take a pass of the probe's poll of the tick
  bool stops;   // a PLLCON write stops MCLK for the lock time
};

// In CLKSLOW, bit 4 is slow mode, bit 5 turns the PLL off and the low bits are SLOW_VAL. For 0x12,
// 8 MHz / (2 * 2) is 2 MHz, and 2 MHz / 2 / 128 gives 7812 ticks. The PLL rows use prescaler 3: 64
// MHz / 8 / 128 is 62500, whereas prescaler 0 would give 250000, more than a 16-bit timer can
// count.
const ClockCase kClockCases[] = {
    // The probe's one PLLCON write then turns to the PLL at its reset settings.
    {"the crystal until PLLCON is written", 0xFFF, 0, 0x9, 0, {31244, 31256}, true},
    {"the PLL at 64 MHz", 0xFFF, 0x38021, 0x9, 3, {62494, 62506}, true},
    {"the PLL at 40 MHz, a short lock time", 0x100, 0x20060, 0x9, 3, {39056, 39068}, true},
    {"slow mode: Fin / (2 SLOW_VAL)", 0xFFF, 0x38021, 0x12, 0, {7806, 7819}, false},
    {"slow mode, SLOW_VAL 0: Fin", 0xFFF, 0x38021, 0x10, 0, {31244, 31256}, false},
    {"slow mode with the PLL off", 0xFFF, 0x38021, 0x34, 0, {3900, 3912}, false},
    {"PLL_OFF outside slow mode leaves the PLL on", 0xFFF, 0x38021, 0x20, 3, {62494, 62506}, true},
};

TEST_F(ChipProbe, ProcessorClock) {
  for (const ClockCase& c : kClockCases) {
    SCOPED_TRACE(c.name);
    load("clocks");
    set("cfg_locktime", c.locktime);
    set("cfg_pllcon", c.pllcon);
    set("cfg_clkslow", c.clkslow);
    set("cfg_prescaler", c.prescaler);
    // Recording stays on from one row to the next, so this also drops what the reload has just
    // added.
    board.accesses().clear();
    board.set_recording(true);
    if (!finish()) continue;
    const std::uint32_t ticks = result("ticks");
    EXPECT_TRUE(ticks >= c.ticks.lo && ticks <= c.ticks.hi) << "ticks " << ticks;
    // The timer must stand still with MCLK. The shortest lock, 256 cycles of 8 MHz or 32 us, would
    // otherwise add 160 ticks at 40 MHz / 8.
    EXPECT_LT(result("relock"), 50u) << "the timer across the second PLLCON write";
    // The second PLLCON write: the next access comes after the lock time, or at once.
    const std::vector<Access>& trace = board.accesses();
    const Time lock = cycles_to_time(c.locktime, 8000000);
    int writes = 0;
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
      // The order of the tests matters: `writes` goes up only for a PLLCON write, and only the
      // last expected one gets past this line to have its gap measured.
      if (!trace[i].write || trace[i].addr != 0x01D80000 || ++writes != (c.pllcon ? 2 : 1)) continue;
      const Time gap = trace[i + 1].time - trace[i].time;
      if (c.stops) {
        EXPECT_GE(gap, lock);
        EXPECT_LT(gap, lock + 5 * kMicrosecond);
      } else {
        EXPECT_LT(gap, 5 * kMicrosecond);
      }
    }
    // Catches a missing write, which would have left the gap unchecked, as well as a surplus one.
    EXPECT_EQ(writes, c.pllcon ? 2 : 1);
  }
}

// ---------------------------------------------------------------- power modes

constexpr Range kStands{0, 100};            // counted only by the probe's own instructions
constexpr Range kTimerRuns{31150, 31250};   // 1/128 s at 8 MHz / 2
// The full count is 3906.
constexpr Range kWatchdogRuns{3880, 3907};  // 1/128 s at 8 MHz / 16
// A line takes 2088 / 8 MHz = 261 us, so 1/128 s holds just under 30.
constexpr Range kLcdRuns{28, 31};           // 1/128 s of lines of 2088 MCLK periods
// For counts that a row does not check.
constexpr Range kAny{0, 0xFFFFFFFF};

// `clkcon` is the value that enters the mode: bit 0 is STOP, bit 1 SL_IDLE, bit 2 IDLE. On waking,
// STOP and IDLE read 0 again while SL_IDLE stays, so 0x46 becomes 0x42. `press` is an absolute
// board time, not a delay.
struct PowerCase {
  const char* name;
  std::uint32_t clkcon, wake;
  Time press;  // button 1 pressed then (0: not)
  Range timer, watchdog, lines, seconds;
  std::uint32_t clkcon_after, pending;
};

// These are masks, and from here on they hide the source numbers of the same names in `irq`. The
// tables above need the numbers, so this line must not move up; below it, write irq::kTick for the
// number.
constexpr std::uint32_t kTick = bit(irq::kTick), kRtcAlarm = bit(irq::kRtc), kEint2 = bit(irq::kEint2);

// `pending` also shows requests that did not wake the chip: kTick stands beside the alarm and the
// button after STOP, but not after the EINT2 row, which ends before a tick is due.
const PowerCase kPowerCases[] = {
    {"IDLE: every clock runs, the tick ends it",
     0x7FFC,
     0,
     0,
     kTimerRuns,
     kWatchdogRuns,
     kLcdRuns,
     {0, 0},
     0x7FF8,
     kTick},
    {"IDLE with the LCD's clock alone: the watchdog, ungated, runs",
     0x44,
     0,
     0,
     kStands,
     kWatchdogRuns,
     kLcdRuns,
     {0, 0},
     0x40,
     kTick},
    {"SL_IDLE: only the LCD controller runs", 0x46, 0, 0, kStands, kStands, kLcdRuns, {0, 0}, 0x42, kTick},
    {"STOP: the tick does not end it, the RTC alarm does",
     0x7FF9,
     1,
     0,
     kStands,
     kStands,
     kAny,
     {2, 2},
     0x7FF8,
     kTick | kRtcAlarm},
    {"STOP: a standing EINT2 request ends it at once",
     0x7FF9,
     2,
     0,
     kStands,
     kStands,
     kAny,
     {0, 0},
     0x7FF8,
     kEint2},
    {"STOP: push-button 1 (EINT6) ends it",
     0x7FF9,
     3,
     100 * kMillisecond,
     kStands,
     kStands,
     kAny,
     {0, 0},
     0x7FF8,
     kTick | bit(irq::kEint4567)},
};

TEST_F(ChipProbe, PowerModes) {
  for (const PowerCase& c : kPowerCases) {
    SCOPED_TRACE(c.name);
    load("power");
    set("cfg_clkcon", c.clkcon);
    set("cfg_wake", c.wake);
    if (c.press) board.buttons().schedule(1, c.press, 50 * kMillisecond);
    board.accesses().clear();
    board.set_recording(true);
    // The RTC alarm row sleeps until the seconds have advanced by 2, far beyond finish()'s default
    // timeout.
    if (!finish(3 * kSecond)) continue;
    auto in = [&](const char* what, Range r) {
      const std::uint32_t v = result(what);
      EXPECT_TRUE(v >= r.lo && v <= r.hi) << what << " " << v << ", not in [" << r.lo << ", " << r.hi << "]";
    };
    in("timer", c.timer);
    in("watchdog", c.watchdog);
    in("lines", c.lines);
    in("seconds", c.seconds);
    EXPECT_EQ(hex(result("clkcon")), hex(c.clkcon_after)) << "CLKCON after";
    EXPECT_EQ(hex(result("pending")), hex(c.pending)) << "INTPND after";
    // STOP: the core runs again only after the PLL's lock time.
    if (c.clkcon & 1) {
      const std::vector<Access>& trace = board.accesses();
      for (std::size_t i = 0; i + 1 < trace.size(); ++i)
        if (trace[i].write && trace[i].addr == 0x01D80004 && trace[i].value == c.clkcon) {
          // The core makes no access while stopped, so the gap to the next recorded one is the
          // sleep plus the lock time.
          const Time asleep = trace[i + 1].time - trace[i].time;
          EXPECT_GE(asleep, board.clock().lock_time());
          // The request already stands when STOP is entered, so nothing but the lock time may
          // pass.
          if (c.wake == 2) {
            EXPECT_LT(asleep, board.clock().lock_time() + 10 * kMicrosecond);
          }
          if (c.press) {  // from the press: the lock time, then the next instruction
            const Time woken = trace[i + 1].time - c.press;
            EXPECT_GE(woken, board.clock().lock_time());
            EXPECT_LT(woken, board.clock().lock_time() + 10 * kMicrosecond);
          }
        }
    }
  }
}

// ---------------------------------------------------------------- push-buttons

struct Press {
  // `at` counts from the moment the probe has been loaded; `hold` is how long the button stays
  // down.
  int button;
  Time at, hold;
};

// EXTINT's top digit sets EINT7 (button 2) and the next one EINT6 (button 1): 0 low level, 2
// falling, 4 rising, 6 both edges. `cap` is the number of services after which the probe switches
// the pin away; 1000 keeps it out of play. In `pdatg` a held button reads 0, so 0x40 is button 2
// down and button 1 up.
struct ButtonCase {
  const char* name;
  std::uint32_t extint, pcong, cap;
  bool bounce;
  std::vector<Press> presses;
  int held_at_stop;    // a button held when the probe reads PDATG (0: none)
  Range eint6, eint7;  // services; {0, 0} for bounce rows is checked against the edges
  std::uint32_t pdatg;
};

// Two bits per pin, 11 for the EINT function: bits 12 and 13 for PG6, 14 and 15 for PG7.
constexpr std::uint32_t kEintFunction = 0xF000;  // PCONG: PG6, PG7 as EINT6, EINT7
constexpr Range kNone{0, 0}, kOnce{1, 1};

// With both edges, two presses and two releases make the 4 requests of each button.
const ButtonCase kButtonCases[] = {
    {"button 1 on a falling edge: one request",
     0x22000000,
     kEintFunction,
     1000,
     false,
     {{1, 10 * kMillisecond, 50 * kMillisecond}},
     0,
     kOnce,
     kNone,
     0xC0},
    {"button 2 on a rising edge: one request, at the release",
     0x42000000,
     kEintFunction,
     1000,
     false,
     {{2, 10 * kMillisecond, 50 * kMillisecond}},
     0,
     kNone,
     kOnce,
     0xC0},
    {"both edges, both buttons, twice each",
     0x66000000,
     kEintFunction,
     1000,
     false,
     {{1, 10 * kMillisecond, 20 * kMillisecond},
      {2, 15 * kMillisecond, 20 * kMillisecond},
      {1, 50 * kMillisecond, 20 * kMillisecond},
      {2, 55 * kMillisecond, 20 * kMillisecond}},
     0,
     {4, 4},
     {4, 4},
     0xC0},
    {"low level: a held button requests until its pin is switched away",
     0x00000000,
     kEintFunction,
     5,
     false,
     {{1, 10 * kMillisecond, 20 * kMillisecond}},
     0,
     {5, 5},
     kNone,
     0xC0},
    {"bounce: a press and a release give several falling edges",
     0x22000000,
     kEintFunction,
     1000,
     true,
     {{1, 10 * kMillisecond, 50 * kMillisecond}},
     0,
     kNone,
     kNone,
     0xC0},
    {"pins as inputs: PDATG shows the button held, nothing requests",
     0x22000000,
     0,
     1000,
     false,
     {{1, 10 * kMillisecond, 20 * kMillisecond}},
     2,
     kNone,
     kNone,
     0x40},
};

TEST_F(ChipProbe, PushButtons) {
  for (const ButtonCase& c : kButtonCases) {
    SCOPED_TRACE(c.name);
    load("buttons");
    set("cfg_extint", c.extint);
    set("cfg_pcong", c.pcong);
    set("cfg_cap", c.cap);
    // Starts from the current settings, so that only `enabled` changes.
    Buttons::Bounce bounce = board.buttons().bounce();
    bounce.enabled = c.bounce;
    board.buttons().set_bounce(bounce);
    // The count runs on over the rows, so the bounce check needs the difference.
    const std::uint64_t edges_before = board.buttons().edges(1);
    Time end = 0;
    for (const Press& p : c.presses) {
      board.buttons().schedule(p.button, board.now() + p.at, p.hold);
      end = std::max(end, p.at + p.hold);
    }
    // The margin lets the contacts settle after the last release before the probe is told to stop.
    ASSERT_TRUE(board.run_for(end + 20 * kMillisecond));
    // Pressed only now, after the scheduled presses are over, and still held when the probe reads
    // PDATG.
    if (c.held_at_stop) board.buttons().press(c.held_at_stop);
    ASSERT_TRUE(board.run_for(kMillisecond));
    set("cfg_stop", 1);
    if (!finish()) continue;
    auto in = [&](const char* what, Range r) {
      const std::uint32_t v = result(what);
      EXPECT_TRUE(v >= r.lo && v <= r.hi) << what << " " << v << ", not in [" << r.lo << ", " << r.hi << "]";
    };
    if (c.bounce) {
      // Every closing of the contact is a falling edge.
      const std::uint64_t falling = (board.buttons().edges(1) - edges_before) / 2;
      EXPECT_GT(falling, 2u) << "the contact bounced";
      EXPECT_EQ(result("eint6"), falling) << "with edges far apart, a request each";
    } else {
      in("eint6", c.eint6);
    }
    // Holds for the bounce row too: button 1's bouncing must not reach EINT7.
    in("eint7", c.eint7);
    EXPECT_EQ(hex(result("pdatg")), hex(c.pdatg));
  }
}

}  // namespace
}  // namespace s3cev40
