// The SIO (tests/probes/sio.S) on the board: transfers in interrupt mode with
// nothing on its lines (the idle line comes in) and with a peer attached,
// both bit orders, receive only, the transfer's time; DMA runs by BDMA0 and
// BDMA1 paced by ITVCNT; what is not modelled, reported by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/sio.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

constexpr std::uint32_t kSio = 0x01D14000, kSiodat = kSio + 4, kIntpnd = 0x01E00004;
// SIOCON: transmit/receive (bit 5), LSB first (bit 6); mode 01 interrupt, 10 BDMA0, 11 BDMA1.
constexpr std::uint32_t kTxRx = 1u << 5, kLsb = 1u << 6, kInterrupt = 1, kBdma0 = 2, kBdma1 = 3;

// The other end of the lines: gives `answer` (or each of `answers` in turn)
// and keeps what went out, with when.
struct Peer : SioPeer {
  std::optional<std::uint8_t> answer;  // nullopt: loops the line back
  std::vector<std::uint8_t> answers;
  struct Seen {
    std::uint8_t out;
    bool transmitting;
    Time t;
  };
  std::vector<Seen> seen;
  std::uint8_t exchange(std::uint8_t out, bool transmitting, Time t) override {
    seen.push_back({out, transmitting, t});
    if (seen.size() <= answers.size()) return answers[seen.size() - 1];
    return answer ? *answer : out;
  }
};

class SioProbe : public probe::ProbeTest {
 protected:
  SioProbe() {
    board.intc().source(irq::kSio).connect([this](bool level) {
      if (level) sio_irqs.push_back(board.now());
    });
    probe::load(board, "sio");
    EXPECT_TRUE(probe::run_to_done(board, 100 * kMillisecond));
  }
  Time cycles(std::uint64_t n) { return cycles_to_time(n, board.clock().mclk.get()); }
  // The time of the last write of SIOCON recorded.
  Time start_time() {
    Time t = 0;
    for (const Access& a : board.accesses())
      if (a.write && a.addr == kSio) t = a.time;
    return t;
  }
  std::vector<Time> sio_irqs;
};

TEST_F(SioProbe, TransfersInInterruptMode) {
  struct Case {
    const char* name;
    std::uint32_t siocon, byte, sbrdr;
    bool attached;
    std::optional<std::uint8_t> answer;  // the peer's; nullopt: loop-back
    std::uint32_t received;
    std::uint8_t line_out;  // on SIOTXD, first bit as bit 7
    bool transmitting;
  } cases[] = {
      {"nothing attached: the idle line, high", kTxRx | kInterrupt, 0x5A, 0, false, {}, 0xFF, 0, true},
      {"loop-back, MSB first", kTxRx | kInterrupt, 0x1E, 0, true, {}, 0x1E, 0x1E, true},
      {"loop-back, LSB first", kTxRx | kLsb | kInterrupt, 0x1E, 9, true, {}, 0x1E, 0x78, true},
      {"MSB first: the first bit in is bit 7", kTxRx | kInterrupt, 0x00, 1, true, 0x80, 0x80, 0x00, true},
      {"LSB first: the first bit in is bit 0", kTxRx | kLsb | kInterrupt, 0x00, 1, true, 0x80, 0x01, 0x00,
       true},
      {"receive only: SIOTXD stays idle", kInterrupt, 0x12, 255, true, 0x3C, 0x3C, 0xFF, false},
  };
  for (const Case& c : cases) {
    Peer peer;
    peer.answer = c.answer;
    board.sio().attach(c.attached ? &peer : nullptr);
    board.accesses().clear();
    board.set_recording(true);
    sio_irqs.clear();
    const std::uint32_t got = board.call("transfer", {c.siocon, c.byte, c.sbrdr});
    board.set_recording(false);
    EXPECT_EQ(got, c.received) << c.name;
    ASSERT_EQ(sio_irqs.size(), 1u) << c.name;
    EXPECT_EQ(board.sio().last_end() - start_time(), cycles(16 * (c.sbrdr + 1)))
        << c.name << ": 8 bits at MCLK / 2 / (SBRDR + 1)";
    if (c.attached) {
      ASSERT_EQ(peer.seen.size(), 1u) << c.name;
      EXPECT_EQ(peer.seen[0].out, c.line_out) << c.name;
      EXPECT_EQ(peer.seen[0].transmitting, c.transmitting) << c.name;
    }
  }
  board.sio().attach(nullptr);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(SioProbe, ASiodatReadMidTransferShowsTheBitsShiftedSoFar) {
  Peer peer;
  peer.answer = 0xFF;
  board.sio().attach(&peer);
  board.write32(kSio + 8, 9);  // SBRDR: 20 clocks a bit
  board.write32(kSiodat, 0x00);
  board.write32(kSio, kTxRx | kInterrupt | 8);
  board.run_for(cycles(3 * 20 + 10));
  EXPECT_EQ(board.read32(kSiodat), 0x07u) << "three bits of 1 in, MSB first";
  EXPECT_TRUE(board.sio().busy());
  board.run_for(cycles(5 * 20));
  EXPECT_EQ(board.read32(kSiodat), 0xFFu);
  EXPECT_FALSE(board.sio().busy());
  board.sio().attach(nullptr);
}

TEST_F(SioProbe, DmaRunsPacedByTheIntervalCounter) {
  constexpr std::uint32_t kSrc = 0x0C300000, kDst = 0x0C300100;
  constexpr std::uint32_t kIcnt = (3u << 30) | (1u << 26) | (3u << 22) | (1u << 20);  // SIO, unit, TC irq, EN
  constexpr std::uint32_t kToSio = (1u << 30) | (3u << 28) | (kSiodat & 0x0FFFFFFF);  // fixed
  constexpr std::uint32_t kFromSio = (3u << 28) | (kSiodat & 0x0FFFFFFF);
  const std::vector<std::uint8_t> bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  board.write_memory(kSrc, bytes.data(), bytes.size());
  struct Case {
    const char* name;
    std::uint32_t siocon, bdisrc, bdides, itvcnt, sbrdr;
    bool transmit;
  } cases[] = {
      {"transmit by BDMA0", kTxRx | kBdma0, (1u << 28) | kSrc, kToSio, 9, 3, true},
      {"receive only by BDMA1", kBdma1, kFromSio, (2u << 30) | (1u << 28) | kDst, 0, 0, false},
      {"transmit by BDMA1, LSB first, a long interval", kTxRx | kLsb | kBdma1, (1u << 28) | kSrc, kToSio,
       1023, 0, true},
  };
  for (const Case& c : cases) {
    Peer peer;
    peer.answers = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    // The run before left its request standing (no channel serves it): mode 00 drops it.
    board.write32(kSio, 0);
    board.sio().attach(&peer);
    const std::uint32_t bdcon =
        board.call("dma_run", {c.siocon, c.itvcnt, c.bdisrc, c.bdides, kIcnt | 8, c.sbrdr});
    EXPECT_EQ(bdcon & 0x30, 0x20u) << c.name << ": the channel at terminal count";
    board.run_for(kMillisecond);
    ASSERT_GE(peer.seen.size(), 8u) << c.name;
    for (std::size_t i = 0; i < 8; ++i) {
      // As the line carries it (the peer sees bits MSB first): LSB first, reversed.
      std::uint8_t sent = bytes[i];
      if (c.siocon & kLsb) {
        std::uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint8_t>(r | ((sent >> bit & 1) << (7 - bit)));
        sent = r;
      }
      if (c.transmit) {
        EXPECT_EQ(peer.seen[i].out, sent) << c.name << ": byte " << i;
      }
      EXPECT_EQ(peer.seen[i].transmitting, c.transmit) << c.name;
      if (i > 0) {
        EXPECT_EQ(peer.seen[i].t - peer.seen[i - 1].t, cycles(16 * (c.sbrdr + 1) + 4 * (c.itvcnt + 1)))
            << c.name << ": a transfer, then ITVCNT's interval, then the next";
      }
    }
    if (c.transmit) {
      EXPECT_EQ(peer.seen.size(), 8u) << c.name << ": nothing more once the channel stopped";
    } else {
      std::vector<std::uint8_t> got(8);
      board.read_memory(kDst, got.data(), got.size());
      EXPECT_EQ(got, std::vector<std::uint8_t>(peer.answers.begin(), peer.answers.end())) << c.name;
    }
    if (c.siocon & kLsb) {
      EXPECT_EQ(peer.seen[0].out, 0x88) << c.name << ": 0x11 as the line carries it, LSB first";
    }
    EXPECT_FALSE(board.sio().busy()) << c.name;
  }
  board.sio().attach(nullptr);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(SioProbe, WhatIsNotModelledIsSaidByName) {
  struct Case {
    std::uint32_t reg, value;
    const char* said;
  } cases[] = {
      {kSio, 0x80 | kTxRx | kInterrupt | 8, "sio: the external clock (SIOCON bit 7)"},
      {kSio, 0x04 | kTxRx | kInterrupt, "sio: SIOCON bit 2"},
      {kSio + 0x10, 1, "sio: DCNTZ"},
  };
  for (const Case& c : cases) {
    board.write32(c.reg, c.value);
    EXPECT_TRUE(said(c.said)) << c.said;
    if (&c == &cases[0]) {
      board.run_for(kMillisecond);
      EXPECT_TRUE(sio_irqs.empty()) << "nothing drives SIOCLK: nothing shifts";
      EXPECT_EQ(board.read32(kIntpnd) & (1u << irq::kSio), 0u);
    }
  }
  const std::size_t n = warnings.size();
  for (const Case& c : cases) board.write32(c.reg, c.value);
  EXPECT_EQ(warnings.size(), n) << "each once";
}

}  // namespace
}  // namespace s3cev40
