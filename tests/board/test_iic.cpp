// The IIC controller at register level, in exact virtual time (the board's
// core not running: the test's accesses are the firmware's), and the 24C
// EEPROMs on a bus of their own. The probe tests/probes/iic_eeprom.S shows
// the same behaviours from a program (tests/board/test_soc_probes.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/devices/eeprom_24c.hpp"
#include "board/loader.hpp"
#include "board/soc/iic.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kIic = 0x01D60000, IICCON = kIic, IICSTAT = kIic + 4, IICADD = kIic + 8,
                        IICDS = kIic + 0xC;
constexpr std::uint32_t kPconf = 0x01D20034, kClkcon = 0x01D80004, kIntpnd = 0x01E00004, kIspc = 0x01E00024;
constexpr std::uint32_t kIicBit = 1u << 5;

// A board, its warnings collected, the IIC pins in their functions and
// serial output on; the bus driven as a firmware would.
struct IicRig {
  IicRig() {
    b.diagnostics().sink = [this](const std::string& w) { warnings.push_back(w); };
    write(kPconf, 0xA);  // PF0 IICSCL, PF1 IICSDA
    write(IICSTAT, 0x10);
  }
  std::uint32_t read(std::uint32_t addr) { return b.bus().read(addr, 4); }
  void write(std::uint32_t addr, std::uint32_t v) { b.bus().write(addr, v, 4); }
  void run_to(Time t) { b.scheduler().run_to(t); }
  bool pending() { return (read(IICCON) & 0x10) != 0; }
  // Runs until the pending flag is set (within a second): the time it was set.
  Time wait_pending() {
    const Time limit = b.now() + kSecond;
    while (!pending() && b.now() < limit) run_to(b.scheduler().next_due());
    EXPECT_TRUE(pending());
    return b.now();
  }
  // START with `address` (`stat` 0xF0 transmit, 0xB0 receive); the
  // acknowledge bit (0: acknowledged).
  std::uint32_t start(std::uint32_t address, std::uint32_t stat = 0xF0) {
    write(IICDS, address);
    write(IICSTAT, stat);
    if (pending()) write(IICCON, con);
    wait_pending();
    return read(IICSTAT) & 1;
  }
  std::uint32_t send(std::uint32_t byte) {
    write(IICDS, byte);
    write(IICCON, con);
    wait_pending();
    return read(IICSTAT) & 1;
  }
  std::uint32_t receive(bool ack) {
    write(IICCON, (con & ~0x80u) | (ack ? 0x80u : 0));
    wait_pending();
    return read(IICDS);
  }
  // STOP; the time the bus is free.
  Time stop(std::uint32_t stat = 0xD0) {
    write(IICSTAT, stat);
    write(IICCON, con);
    const Time limit = b.now() + kSecond;
    while ((read(IICSTAT) & 0x20) && b.now() < limit) run_to(b.scheduler().next_due());
    EXPECT_EQ(read(IICSTAT) & 0x20, 0u);
    return b.now();
  }
  void write_byte(std::uint32_t at, std::uint8_t v) {
    ASSERT_EQ(start(0xA0 | (at >> 7 & 2)), 0u);
    ASSERT_EQ(send(at & 0xFF), 0u);
    ASSERT_EQ(send(v), 0u);
  }
  bool said(const std::string& what) const {
    for (const std::string& w : warnings)
      if (w.find(what) != std::string::npos) return true;
    return false;
  }

  Board b;
  std::vector<std::string> warnings;
  std::uint32_t con = 0xA4;  // acknowledge and interrupt on, mclk / 16 / 5
};

// A byte is 9 SCL periods, a STOP one; SCL = mclk / 16 or / 512 / (value + 1).
TEST(Iic, BytesTakeNineSclPeriodsAndTheBusWaitsForThePendingFlag) {
  IicRig r;
  const struct {
    std::uint32_t con;
    Time period;  // at the 8 MHz of reset
  } cases[] = {
      {0xA0, 2 * kMicrosecond},     // 16 clocks
      {0xA4, 10 * kMicrosecond},    // 16 x 5
      {0xEF, 1024 * kMicrosecond},  // 512 x 16
      {0xE2, 192 * kMicrosecond},   // 512 x 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.con);
    r.con = c.con;
    r.write(IICCON, r.con);
    EXPECT_EQ(r.b.iic().scl_period(), c.period);
    r.write(kIspc, kIicBit);
    const Time t0 = r.b.now();
    r.write(IICDS, 0xA0);
    r.write(IICSTAT, 0xF0);
    EXPECT_EQ(r.read(IICSTAT), 0xF0u) << "busy from the START";
    r.run_to(t0 + 9 * c.period - 1);
    EXPECT_FALSE(r.pending());
    EXPECT_EQ(r.read(kIntpnd) & kIicBit, 0u);
    r.run_to(t0 + 9 * c.period);
    EXPECT_TRUE(r.pending());
    EXPECT_EQ(r.read(kIntpnd) & kIicBit, kIicBit) << "INT_IIC at the end of the acknowledge clock";
    EXPECT_EQ(r.read(IICSTAT), 0xF0u) << "acknowledged";
    // Held: nothing moves until the flag is cleared.
    r.run_to(r.b.now() + 20 * c.period);
    EXPECT_TRUE(r.pending());
    r.write(IICCON, r.con | 0x10);
    EXPECT_TRUE(r.pending()) << "a 1 written keeps the flag";
    const Time t1 = r.b.now();
    r.write(IICDS, 0x00);
    r.write(IICCON, r.con);
    EXPECT_FALSE(r.pending());
    r.run_to(t1 + 9 * c.period - 1);
    EXPECT_FALSE(r.pending());
    r.run_to(t1 + 9 * c.period);
    EXPECT_TRUE(r.pending());
    const Time t2 = r.b.now();
    r.write(IICSTAT, 0xD0);
    EXPECT_TRUE(r.read(IICSTAT) & 0x20) << "the STOP waits for the flag to be cleared";
    r.write(IICCON, r.con);
    r.run_to(t2 + c.period - 1);
    EXPECT_TRUE(r.read(IICSTAT) & 0x20);
    r.run_to(t2 + c.period);
    EXPECT_EQ(r.read(IICSTAT), 0xD0u) << "free one period after";
    EXPECT_FALSE(r.pending());
  }
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
}

// tWR is 5 ms from the STOP: the device answers nothing until then.
TEST(Iic, TheWriteCycleLastsFiveMillisecondsFromTheStop) {
  IicRig r;
  r.write(IICCON, r.con);
  r.write_byte(0x105, 0x3C);
  const Time ts = r.stop();
  EXPECT_TRUE(r.b.eeprom().busy());
  EXPECT_EQ(r.b.eeprom().contents()[0x105], 0xFF) << "written at the end of the cycle";
  r.run_to(ts + Eeprom24c::kWriteTime - 1);
  EXPECT_TRUE(r.b.eeprom().busy());
  r.run_to(ts + Eeprom24c::kWriteTime);
  EXPECT_FALSE(r.b.eeprom().busy());
  EXPECT_EQ(r.b.eeprom().contents()[0x105], 0x3C);

  // Polls: an address whose acknowledge clock ends 1 us before the end is
  // not answered, one ending 1 us after is.
  r.write_byte(0x106, 0x3D);
  const Time ts2 = r.stop();
  const Time nine = 9 * r.b.iic().scl_period();
  r.run_to(ts2 + Eeprom24c::kWriteTime - nine - kMicrosecond);
  EXPECT_EQ(r.start(0xA0), 1u) << "not acknowledged in the write cycle";
  EXPECT_EQ(r.b.now(), ts2 + Eeprom24c::kWriteTime - kMicrosecond);
  r.stop();
  EXPECT_EQ(r.b.eeprom().contents()[0x106], 0x3D);
  r.write_byte(0x107, 0x3E);
  const Time ts3 = r.stop();
  r.run_to(ts3 + Eeprom24c::kWriteTime - nine + kMicrosecond);
  EXPECT_EQ(r.start(0xA0), 0u);
  EXPECT_EQ(r.b.now(), ts3 + Eeprom24c::kWriteTime + kMicrosecond);
  r.stop();
  EXPECT_EQ(r.b.eeprom().contents()[0x107], 0x3E);
}

// Bytes received into IICDS, acknowledged as IICCON bit 7 says; a repeated
// START written while the bus is held comes when the flag is cleared.
TEST(Iic, RandomAndSequentialReadsThroughTheRegisters) {
  IicRig r;
  const std::uint8_t bytes[] = {0x10, 0x20, 0x30};
  r.b.eeprom().write_contents(0x1FE, std::span(bytes, 2));
  r.b.eeprom().write_contents(0, std::span(bytes + 2, 1));
  r.write(IICCON, r.con);
  ASSERT_EQ(r.start(0xA2), 0u);
  ASSERT_EQ(r.send(0xFE), 0u);
  r.write(IICDS, 0xA3);
  r.write(IICSTAT, 0xB0);
  r.run_to(r.b.now() + kMillisecond);
  EXPECT_EQ(r.read(IICDS), 0xA3u) << "the repeated START waits for the flag";
  r.write(IICCON, r.con);
  r.wait_pending();
  EXPECT_EQ(r.read(IICSTAT), 0xB0u) << "master receive, the address acknowledged";
  EXPECT_EQ(r.receive(true), 0x10u);
  EXPECT_EQ(r.read(IICSTAT) & 1, 0u) << "the controller's own acknowledge";
  EXPECT_EQ(r.receive(true), 0x20u);
  EXPECT_EQ(r.receive(false), 0x30u) << "across the end of the memory";
  EXPECT_EQ(r.read(IICSTAT) & 1, 1u);
  EXPECT_EQ(r.receive(false), 0xFFu) << "no acknowledge: the device sends nothing more";
  r.stop(0x90);
  EXPECT_EQ(r.b.eeprom().counter(), 1u);
}

TEST(Iic, WhatTheControllerRefusesOrDoesNotModelIsSaidOnce) {
  const struct {
    const char* what;
    std::function<void(IicRig&)> act;
    const char* says;  // in the one warning
  } cases[] = {
      {"IICDS with serial output off",
       [](IicRig& r) {
         r.write(IICSTAT, 0x00);
         r.write(IICDS, 0x55);
         EXPECT_EQ(r.read(IICDS), 0u);
       },
       "IICDS written with serial output off"},
      {"IICADD with serial output on",
       [](IicRig& r) {
         r.write(IICSTAT, 0x10);
         r.write(IICADD, 0x54);
         EXPECT_EQ(r.read(IICADD), 0u);
       },
       "IICADD written with serial output on"},
      {"the pins not in their IIC functions",
       [](IicRig& r) {
         r.write(kPconf, 0x5);  // outputs
         r.write(IICCON, r.con);
         EXPECT_EQ(r.start(0xA0), 1u);
         EXPECT_EQ(r.start(0xA1, 0xB0), 1u);
         EXPECT_EQ(r.receive(true), 0xFFu);
         r.stop(0x90);
       },
       "PF0 and PF1 not in their IICSCL and IICSDA functions"},
      {"the interrupt disabled",
       [](IicRig& r) {
         r.con = 0x84;
         r.write(kIspc, kIicBit);
         r.write(IICCON, r.con);
         EXPECT_EQ(r.start(0xA0), 0u) << "the flag works";
         EXPECT_EQ(r.read(kIntpnd) & kIicBit, 0u) << "no INT_IIC";
         r.stop();
       },
       "interrupt enable (bit 5) clear"},
      {"a START in slave receive mode",
       [](IicRig& r) {
         r.write(IICSTAT, 0x30);
         EXPECT_EQ(r.read(IICSTAT), 0x10u) << "no START";
       },
       "IIC slave modes is not modelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IicRig r;
    c.act(r);
    ASSERT_EQ(r.warnings.size(), 1u) << (r.warnings.empty() ? "" : r.warnings[0]);
    EXPECT_NE(r.warnings[0].find(c.says), std::string::npos) << r.warnings[0];
    c.act(r);
    EXPECT_EQ(r.warnings.size(), 1u) << "said once";
  }
  // IICADD takes a write with serial output off.
  IicRig r;
  r.write(IICSTAT, 0x00);
  r.write(IICADD, 0x54);
  EXPECT_EQ(r.read(IICADD), 0x54u);
}

// CLKCON bit 13 off: a byte waits for the clock; one under way completes.
TEST(Iic, TheClockGateHoldsTheBusBetweenBytes) {
  IicRig r;
  r.write(IICCON, r.con);
  const Time period = r.b.iic().scl_period();
  r.write(kClkcon, 0x7FF8 & ~(1u << 13));
  r.write(IICDS, 0xA0);
  r.write(IICSTAT, 0xF0);
  r.run_to(r.b.now() + kMillisecond);
  EXPECT_FALSE(r.pending());
  EXPECT_TRUE(r.read(IICSTAT) & 0x20) << "busy, waiting for the clock";
  const Time on = r.b.now();
  r.write(kClkcon, 0x7FF8);
  r.run_to(on + 9 * period);
  EXPECT_TRUE(r.pending());
  const Time t1 = r.b.now();
  r.write(IICDS, 0x00);
  r.write(IICCON, r.con);
  r.write(kClkcon, 0x7FF8 & ~(1u << 13));
  r.run_to(t1 + 9 * period);
  EXPECT_TRUE(r.pending()) << "the byte under way completed";
}

// The 24C02 to 24C16, each on a bus of its own: the device address and
// its block bits, the page size, the end of the memory.
TEST(Eeprom24c, EachSizeDecodesItsAddressAndPages) {
  const struct {
    std::size_t size;
    const char* part;
    std::uint8_t last;     // device address (write) of the last byte
    std::uint8_t foreign;  // an address it does not answer (0: answers all of 1010xxx)
    std::size_t page;
  } cases[] = {
      {256, "24C02", 0xA0, 0xA2, 8},
      {512, "24C04", 0xA2, 0xA4, 16},
      {1024, "24C08", 0xA6, 0xA8, 16},
      {2048, "24C16", 0xAE, 0, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Scheduler sched;
    Diagnostics diag;
    MemoryMap mem;
    Context ctx{sched, diag, mem};
    IicBus bus;
    Eeprom24c e(ctx, bus, c.size);
    EXPECT_EQ(e.part_name(), c.part);
    EXPECT_EQ(e.page_size(), c.page);
    // A page and one byte more from the last page's start: the last byte
    // wraps over its first.
    const std::size_t first = c.size - c.page;
    bus.start();
    ASSERT_TRUE(bus.address(c.last));
    ASSERT_TRUE(bus.write(static_cast<std::uint8_t>(first)));
    for (std::size_t i = 0; i <= c.page; ++i) ASSERT_TRUE(bus.write(static_cast<std::uint8_t>(i + 1)));
    bus.stop();
    EXPECT_TRUE(e.busy());
    sched.run_to(Eeprom24c::kWriteTime);
    EXPECT_FALSE(e.busy());
    EXPECT_EQ(e.contents()[first], c.page + 1);
    EXPECT_EQ(e.contents()[c.size - 1], c.page);
    EXPECT_EQ(e.contents()[first - 1], 0xFF);
    // Current address read: after the page's first byte (where the wrap
    // ended), then on through the end of the memory to 0.
    bus.start();
    ASSERT_TRUE(bus.address(0xA1));
    EXPECT_EQ(bus.read(), 2);
    bus.ack(true);
    if (c.foreign) {
      bus.start();
      EXPECT_FALSE(bus.address(c.foreign)) << "another device's address";
    }
    bus.start();
    ASSERT_TRUE(bus.address(c.last));
    ASSERT_TRUE(bus.write(0xFF));
    bus.start();
    ASSERT_TRUE(bus.address(c.last | 1));
    EXPECT_EQ(bus.read(), c.page);
    bus.ack(true);
    EXPECT_EQ(bus.read(), 0xFF) << "byte 0";
    bus.ack(false);
    bus.stop();
    EXPECT_EQ(e.counter(), 1u);
    EXPECT_FALSE(e.busy()) << "a dummy write writes nothing";
  }
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  IicBus bus;
  EXPECT_THROW(Eeprom24c(ctx, bus, 4096), std::invalid_argument);
}

// A START before the STOP abandons the data; an address in the write cycle
// is not answered, and the data being written is kept.
TEST(Eeprom24c, AStartBeforeTheStopAbandonsTheData) {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  IicBus bus;
  Eeprom24c e(ctx, bus);
  bus.start();
  bus.address(0xA0);
  bus.write(0x10);
  bus.write(0x99);
  bus.start();
  bus.stop();
  EXPECT_FALSE(e.busy());
  bus.start();
  bus.address(0xA0);
  bus.write(0x10);
  bus.write(0x77);
  bus.stop();
  sched.run_to(kMillisecond);
  bus.start();
  EXPECT_FALSE(bus.address(0xA0));
  EXPECT_FALSE(bus.write(0x10));
  bus.stop();
  sched.run_to(Eeprom24c::kWriteTime);
  EXPECT_EQ(e.contents()[0x10], 0x77);
}

TEST(Eeprom24c, ContentsFromAFileOfTheRightSizeOnly) {
  Board b;
  const std::string path = ::testing::TempDir() + "eeprom_contents.bin";
  const struct {
    std::size_t bytes;
    const char* says;  // nullptr: loaded
  } cases[] = {{512, nullptr},
               {511, "511 bytes; the board's 24C04 EEPROM holds exactly 512"},
               {513, "513 bytes; the board's 24C04 EEPROM holds exactly 512"},
               {0, "0 bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    {
      std::ofstream out(path, std::ios::binary);
      for (std::size_t i = 0; i < c.bytes; ++i) out.put(static_cast<char>(i));
    }
    b.eeprom().erase();
    if (!c.says) {
      b.eeprom().load(path);
      EXPECT_EQ(b.eeprom().contents()[0x1FF], 0xFF);
      EXPECT_EQ(b.eeprom().contents()[0x17], 0x17);
      continue;
    }
    try {
      b.eeprom().load(path);
      ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(path + ": " + c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(b.eeprom().contents(), std::vector<std::uint8_t>(512, 0xFF)) << "left as it was";
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace s3cev40
