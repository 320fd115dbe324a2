// The real-time clock driver on the real image: rtc_init's writes and the
// start-up date, rtc_puttime's BCD bytes and their read-back, the second
// reading of rtc_gettime across a rollover, and the tick opened and closed.
#include <cstdio>
#include <string>
#include <vector>

#include "app/fatal_error.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/rtc.hpp"
#include "firmware/system_fixture.hpp"

namespace s3cev40::testing {
namespace {

constexpr std::uint32_t RTCCON = 0x01D70040, RTCALM = 0x01D70050, ALMSEC = 0x01D70054, ALMMIN = 0x01D70058,
                        ALMHOUR = 0x01D7005C, ALMDAY = 0x01D70060, ALMMON = 0x01D70064, ALMYEAR = 0x01D70068,
                        RTCRST = 0x01D7006C, BCDSEC = 0x01D70070, BCDMIN = 0x01D70074, BCDHOUR = 0x01D70078,
                        BCDDAY = 0x01D7007C, BCDDATE = 0x01D70080, BCDMON = 0x01D70084, BCDYEAR = 0x01D70088,
                        TICNT = 0x01D7008C;
constexpr std::uint32_t kBitTick = 1u << irq::kTick, kBitGlobal = Intc::kGlobal;
constexpr std::uint32_t kPIsrTick = kSlots + 0x70;

// rtc_time_t: sec, min, hour, mday, wday, mon, year.
struct Rec {
  std::uint8_t sec, min, hour, mday, wday, mon, year;
  bool operator==(const Rec&) const = default;
};

std::string show(const Rec& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%02u (w%u) %02u:%02u:%02u", r.year, r.mon, r.mday, r.wday, r.hour,
                r.min, r.sec);
  return buf;
}

struct Write {
  std::uint32_t addr, value;
  bool operator==(const Write&) const = default;
};

std::string show(const std::vector<Write>& ws) {
  std::string s;
  char buf[32];
  for (const Write& w : ws) {
    std::snprintf(buf, sizeof buf, "%08X<-%02X ", w.addr, w.value);
    s += buf;
  }
  return s;
}

// ARM routines of the tests.
namespace code {
// tick_handler: an IRQ handler that counts into the word after its code and
// clears the tick's pending bit.
const std::vector<std::uint32_t> kTickHandler = {
    0xE92D0003,  // stmfd sp!, {r0, r1}
    0xE59F001C,  // ldr   r0, counter
    0xE5901000,  // ldr   r1, [r0]
    0xE2811001,  // add   r1, r1, #1
    0xE5801000,  // str   r1, [r0]
    0xE3A01601,  // mov   r1, #0x00100000   (BIT_TICK)
    0xE59F000C,  // ldr   r0, i_ispc
    0xE5801000,  // str   r1, [r0]
    0xE8BD0003,  // ldmfd sp!, {r0, r1}
    0xE25EF004,  // subs  pc, lr, #4
    0,           // counter: address of the count (filled in)
    0x01E00024,  // i_ispc
};
// wait_count(addr, n): with IRQ enabled, waits until the word at addr is at
// least n, then restores the CPSR and returns.
const std::vector<std::uint32_t> kWaitCount = {
    0xE10F2000,  //    mrs   r2, cpsr
    0xE321F053,  //    msr   cpsr_c, #0x53   (SVC, IRQ on, FIQ off)
    0xE5903000,  // l: ldr   r3, [r0]
    0xE1530001,  //    cmp   r3, r1
    0x3AFFFFFC,  //    bcc   l
    0xE121F002,  //    msr   cpsr_c, r2
    0xE12FFF1E,  //    bx    lr
};
// spin(n): with IRQ enabled, counts n down to 0, then restores the CPSR.
const std::vector<std::uint32_t> kSpin = {
    0xE10F2000,  //    mrs   r2, cpsr
    0xE321F053,  //    msr   cpsr_c, #0x53
    0xE2500001,  // l: subs  r0, r0, #1
    0x1AFFFFFD,  //    bne   l
    0xE121F002,  //    msr   cpsr_c, r2
    0xE12FFF1E,  //    bx    lr
};
}  // namespace code

class RtcTest : public SystemTest {
 protected:
  static constexpr std::uint32_t kRec = kDataAt;           // a caller's rtc_time_t
  static constexpr std::uint32_t kCount = kDataAt + 0x10;  // ticks seen by the handler
  static constexpr std::uint32_t kHandlerAt = kCodeAt;
  static constexpr std::uint32_t kWaitAt = kCodeAt + 0x80;
  static constexpr std::uint32_t kSpinAt = kCodeAt + 0xC0;

  void SetUp() override {
    SystemTest::SetUp();
    std::vector<std::uint32_t> h = code::kTickHandler;
    h[10] = kCount;
    place(kHandlerAt, h);
    place(kWaitAt, code::kWaitCount);
    place(kSpinAt, code::kSpin);
    board->intc().source(irq::kTick).connect([this](bool up) {
      if (up) tick_requests.push_back(board->rtc().last_tick());
    });
  }

  // Moves virtual time on to 1 ms after the next whole second, so that what
  // a test does next stays within one second of the clock.
  void start_of_second() {
    board->scheduler().advance_to((board->now() / kSecond + 1) * kSecond + kMillisecond);
  }
  void put(const Rec& r) {
    board->write_memory(kRec, &r, sizeof r);
    call("rtc_puttime", {kRec});
  }
  Rec get() {
    call("rtc_gettime", {kRec});
    Rec r;
    board->read_memory(kRec, &r, sizeof r);
    return r;
  }
  // Register writes and reads recorded in [first, last].
  std::vector<Write> writes(std::uint32_t first, std::uint32_t last) {
    std::vector<Write> out;
    for (const Access& a : board->writes_in(first, last)) out.push_back({a.addr, a.value});
    return out;
  }
  std::vector<std::uint32_t> reads(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> out;
    for (const Access& a : board->accesses())
      if (!a.write && a.addr >= first && a.addr <= last) out.push_back(a.addr);
    return out;
  }
  std::uint32_t count() { return board->read32(kCount); }

  std::vector<Time> tick_requests;
};

const std::vector<std::uint32_t> kOnePass = {BCDYEAR, BCDMON, BCDDAY, BCDDATE, BCDHOUR, BCDMIN, BCDSEC};
std::vector<std::uint32_t> passes(int n) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), kOnePass.begin(), kOnePass.end());
  return out;
}

// ---------------------------------------------------------------- rtc_init

TEST_F(RtcTest, InitWritesTheStartDateInOrderAndReadsItBackTwice) {
  start_of_second();
  const std::uint32_t clkcon = board->read32(reg::CLKCON);
  board->set_recording(true);
  call("rtc_init");
  const std::vector<Write> expected = {{reg::CLKCON, clkcon | 0x880},
                                       {TICNT, 0},
                                       {RTCALM, 0},
                                       {RTCRST, 0},
                                       {RTCCON, 1},
                                       {BCDYEAR, 0x13},
                                       {BCDMON, 0x01},
                                       {BCDDAY, 0x01},
                                       {BCDDATE, 0x03},
                                       {BCDHOUR, 0x00},
                                       {BCDMIN, 0x00},
                                       {BCDSEC, 0x00},
                                       {ALMYEAR, 0},
                                       {ALMMON, 0},
                                       {ALMDAY, 0},
                                       {ALMHOUR, 0},
                                       {ALMMIN, 0},
                                       {ALMSEC, 0},
                                       {RTCCON, 0}};
  EXPECT_EQ(show(writes(RTCCON, reg::CLKCON)), show(expected));

  board->accesses().clear();
  EXPECT_EQ(show(get()), show(Rec{0, 0, 0, 1, 3, 1, 13}));
  // Seconds read 0: all seven registers are read a second time, in order,
  // with the access enable set around them and off afterwards.
  EXPECT_EQ(reads(BCDSEC, BCDYEAR), passes(2));
  EXPECT_EQ(show(writes(RTCCON, RTCCON)), show(std::vector<Write>{{RTCCON, 1}, {RTCCON, 0}}));
  EXPECT_EQ(board->read32(RTCCON), 0u);
  // One second on, a single pass.
  board->scheduler().advance_to(board->now() + kSecond);
  board->accesses().clear();
  EXPECT_EQ(show(get()), show(Rec{1, 0, 0, 1, 3, 1, 13}));
  EXPECT_EQ(reads(BCDSEC, BCDYEAR), passes(1));
}

// ---------------------------------------------------------------- rtc_puttime

TEST_F(RtcTest, PutTimeWritesBcdBytesInOrderAndReadsBack) {
  struct Case {
    const char* what;
    Rec rec;
    std::vector<std::uint32_t> bytes;  // BCDYEAR, BCDMON, BCDDAY, BCDDATE, BCDHOUR, BCDMIN, BCDSEC
    bool reads_back;
  };
  const std::vector<Case> kCases = {
      {"31 December 99", {5, 30, 23, 31, 2, 12, 99}, {0x99, 0x12, 0x31, 0x02, 0x23, 0x30, 0x05}, true},
      {"units only", {0, 0, 0, 1, 1, 1, 0}, {0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00}, true},
      {"nines", {59, 59, 19, 29, 7, 9, 9}, {0x09, 0x09, 0x29, 0x07, 0x19, 0x59, 0x59}, true},
      {"minute 75 as it is", {10, 75, 12, 15, 4, 6, 24}, {0x24, 0x06, 0x15, 0x04, 0x12, 0x75, 0x10}, true},
      // Above 99: modulo 100, so every byte is two valid BCD digits.
      {"above 99", {123, 200, 255, 100, 7, 101, 199}, {0x99, 0x01, 0x00, 0x07, 0x55, 0x00, 0x23}, false},
  };
  call("rtc_init");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start_of_second();
    board->set_recording(true);
    board->accesses().clear();
    put(c.rec);
    std::vector<Write> expected = {{RTCCON, 1}};
    for (std::size_t i = 0; i < kOnePass.size(); ++i) expected.push_back({kOnePass[i], c.bytes[i]});
    expected.push_back({RTCCON, 0});
    EXPECT_EQ(show(writes(RTCCON, BCDYEAR)), show(expected));
    if (c.reads_back) {
      EXPECT_EQ(show(get()), show(c.rec));
    }
    EXPECT_EQ(board->read32(RTCCON), 0u);
  }
}

TEST_F(RtcTest, PutTimeThenTheClockRunsOn) {
  call("rtc_init");
  start_of_second();
  put({58, 59, 23, 28, 4, 2, 24});
  board->scheduler().advance_to(board->now() + 3 * kSecond);
  EXPECT_EQ(show(get()), show(Rec{1, 0, 0, 29, 5, 2, 24}));
}

// ---------------------------------------------------------------- rollover

TEST_F(RtcTest, ARolloverBetweenTheReadsIsReadAgain) {
  // The reads of one pass follow each other within microseconds; so the
  // rollover is made to fall after the first pass has read register
  // `after`, by moving the clock on there.
  struct Case {
    std::uint32_t after;  // 0: no rollover during the reading
    Rec expected;
    int passes;
  };
  const Rec old_time{59, 59, 23, 31, 6, 12, 99};
  const Rec new_time{0, 0, 0, 1, 7, 1, 0};
  const std::vector<Case> kCases = {{BCDYEAR, new_time, 2}, {BCDMON, new_time, 2},  {BCDDAY, new_time, 2},
                                    {BCDDATE, new_time, 2}, {BCDHOUR, new_time, 2}, {BCDMIN, new_time, 2},
                                    {0, old_time, 1}};
  call("rtc_init");
  for (const Case& c : kCases) {
    SCOPED_TRACE(board->bus().reg_name(c.after) ? board->bus().reg_name(c.after) : "none");
    start_of_second();
    put(old_time);
    bool moved = false;
    board->bus().set_listener([&](const Access& a) {
      if (!a.write && a.addr == c.after && !moved) {
        moved = true;
        board->rtc().set_datetime(RtcDateTime{2000, 1, 1, 0, 0, 0});
      }
    });
    board->set_recording(true);
    board->accesses().clear();
    const Rec r = get();
    board->bus().set_listener(nullptr);
    EXPECT_EQ(show(r), show(c.expected));
    EXPECT_EQ(reads(BCDSEC, BCDYEAR), passes(c.passes));
  }
}

TEST_F(RtcTest, AReadingJustAfterTheRolloverIsWholeAndReadTwice) {
  call("rtc_init");
  start_of_second();
  put({59, 59, 23, 31, 6, 12, 99});
  board->scheduler().advance_to(board->now() / kSecond * kSecond + kSecond);  // the edge itself
  board->set_recording(true);
  board->accesses().clear();
  EXPECT_EQ(show(get()), show(Rec{0, 0, 0, 1, 7, 1, 0}));
  EXPECT_EQ(reads(BCDSEC, BCDYEAR), passes(2));
}

// ---------------------------------------------------------------- tick

TEST_F(RtcTest, OpenTicksTheHandlerAtItsPeriodAndCloseStopsIt) {
  struct Case {
    std::uint32_t tick_count;
    std::uint32_t ticnt;
    Time period;
  };
  const std::vector<Case> kCases = {{127, 0xFF, kSecond}, {63, 0xBF, kSecond / 2}};
  const std::uint32_t dummy = sym("isr_TICK_dummy");
  call("rtc_init");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tick_count);
    board->write32(kCount, 0);
    tick_requests.clear();
    const std::uint32_t mask = board->read32(reg::INTMSK);
    board->set_recording(true);
    board->accesses().clear();
    call("rtc_open", {kHandlerAt, c.tick_count});
    EXPECT_EQ(board->read32(TICNT), c.ticnt);
    EXPECT_EQ(board->read32(kPIsrTick), kHandlerAt);
    EXPECT_EQ(board->read32(reg::INTMSK), mask & ~(kBitTick | kBitGlobal));
    EXPECT_EQ(
        show(writes(reg::INTMSK, reg::I_ISPC)),
        show(std::vector<Write>{{reg::I_ISPC, kBitTick}, {reg::INTMSK, mask & ~(kBitTick | kBitGlobal)}}));
    board->set_recording(false);

    // Five ticks reach the handler, one period apart.
    board->call(kWaitAt, {kCount, 5}, 10 * kSecond);
    EXPECT_EQ(count(), 5u);
    ASSERT_EQ(tick_requests.size(), 5u);
    for (std::size_t i = 1; i < tick_requests.size(); ++i)
      EXPECT_EQ(tick_requests[i] - tick_requests[i - 1], c.period) << "tick " << i;
    EXPECT_EQ(board->intc().pending() & kBitTick, 0u);  // the handler cleared each one

    call("rtc_close");
    EXPECT_EQ(board->read32(TICNT), 0u);
    EXPECT_EQ(board->read32(kPIsrTick), dummy);
    const std::uint32_t closed = board->read32(reg::INTMSK);
    EXPECT_EQ(closed, (mask & ~(kBitTick | kBitGlobal)) | kBitTick);
    // No tick afterwards, with interrupts enabled for two seconds and more.
    const Time before = board->now();
    board->call(kSpinAt, {16000000}, 30 * kSecond);
    EXPECT_GT(board->now() - before, 2 * kSecond);
    EXPECT_EQ(count(), 5u);
    EXPECT_EQ(tick_requests.size(), 5u);
    EXPECT_TRUE(app::fatal_message(*board) == std::nullopt);
  }
}

}  // namespace
}  // namespace s3cev40::testing
