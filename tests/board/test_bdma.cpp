// Bridge DMA at register level, fed by the IIS's requests: data sizes and
// address steps, the terminal-count interrupt and auto-reload, cancel, the
// BDMA clock, and channel 1 serving the IIS too.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/board/audio_rig.hpp"

namespace s3cev40 {
namespace {

using namespace audio_rig;

// Placed above the start of SDRAM, so a source that counts down stays in memory.
constexpr std::uint32_t kBuf = kSdram + 0x10000;

// Starts the interface transmitting, with BDMA0 set up by `program`.
template <class F>
void run_tx(Rig& rig, F program) {
  // The channel is programmed before the last write to IISCON, because that write starts the
  // interface and the FIFO's first fill happens at once: callers see 8 units moved without
  // advancing time.
  rig.iis_setup(0x80);
  rig.iis_w(IISFCON, 0xA00);
  program();
  rig.iis_w(IISCON, 0x23);
}

TEST(Bdma, UnitSizeAndAddressStepsFollowTheSourceAndDestinationWords) {
  struct Case {
    const char* name;
    // The top nibble carries the mode: bits 31-30 give the unit size (0 byte, 1 half-word, 2 word)
    // and bits 29-28 the step (1 up, 2 down, 3 fixed).
    std::uint32_t src_bits, des_bits;
    std::int32_t src_step, des_step;  // per unit, after the FIFO's first fill of 8 units
    // Follows the source's size even though the destination is set to half-words in every row.
    std::uint32_t bytes_per_unit;
  };
  const Case cases[] = {
      {"half-words, increment", 0x50000000, 0x70000000, 2, 0, 2},
      {"half-words, decrement", 0x60000000, 0x70000000, -2, 0, 2},
      {"half-words, fixed", 0x70000000, 0x70000000, 0, 0, 2},
      {"words, increment", 0x90000000, 0x70000000, 4, 0, 4},
      {"bytes, increment", 0x10000000, 0x70000000, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Leaves room below for the decrementing row, which ends 16 bytes lower.
    const std::uint32_t src = kBuf + 0x800;
    run_tx(rig, [&] {
      rig.dma_w(BDISRC, src | c.src_bits);
      rig.dma_w(BDIDES, kIisFif | c.des_bits);
      rig.dma_w(BDICNT, 0x44D00000 | 1000);
    });
    // A negative step wraps in unsigned arithmetic and still gives the right address, e.g. src -
    // 16.
    EXPECT_EQ(rig.dma_r(BDCSRC) & 0x0FFFFFFF, src + 8 * c.src_step);
    EXPECT_EQ(rig.dma_r(BDCDES) & 0x0FFFFFFF, kIisFif);
    EXPECT_EQ(rig.dma_r(BDCSRC) & 0xF0000000, c.src_bits);
    // The count is in bytes, not units: 8 words take 32 from 1000 and leave 968. It falls even
    // when the source address is fixed.
    EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, 1000 - 8 * c.bytes_per_unit);
  }
}

TEST(Bdma, WordsReachTheFifoAsTheirLowHalf) {
  Rig rig;
  auto* words = reinterpret_cast<std::uint32_t*>(rig.at(kBuf));
  // The high half is a marker that would show up in the frames if the wrong half were sent.
  for (int i = 0; i < 8; ++i) words[i] = 0xABCD0000u | static_cast<std::uint32_t>(i);
  run_tx(rig, [&] {
    rig.dma_w(BDISRC, kBuf | 0x90000000);
    rig.dma_w(BDIDES, 0x71D18010);
    rig.dma_w(BDICNT, 0x44D00000 | 32);
  });
  // A frame takes two slots, left then right, so 8 units make 4 frames and word 7 ends up as the
  // right sample of frame 3.
  rig.advance(8 * kSlot);
  rig.iis->sync();
  ASSERT_EQ(rig.frames.size(), 4u);
  EXPECT_EQ(rig.frames[0].left, 0);
  EXPECT_EQ(rig.frames[3].right, 7);
}

TEST(Bdma, TerminalCountInterruptsOnlyWhenAskedAndReloadsOnlyWhenAsked) {
  struct Case {
    const char* name;
    // Bit 21 asks for the reload and bits 23-22 for the interrupt; the rows differ in nothing
    // else.
    std::uint32_t count_bits;
    // With 8 units moved at the start and one a slot after, the 20th goes at slot 12. Reloading,
    // the next ends fall at slots 32 and 52, and the one at 72 is out of range, hence 3.
    std::size_t irqs;  // in 60 slots of a 20-half-word transfer
    bool running_after;
  };
  const Case cases[] = {
      {"interrupt, no reload", 0x44D00000, 1, false},
      {"no interrupt, reload", 0x44300000, 0, true},
      {"interrupt and reload", 0x44F00000, 3, true},
      {"neither", 0x44100000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::int16_t* buf = rig.at(kBuf);
    for (int i = 0; i < 20; ++i) buf[i] = static_cast<std::int16_t>(100 + i);
    run_tx(rig, [&] { rig.dma_play(kBuf, 40, c.count_bits); });
    // The extra half slot keeps the check away from a slot boundary.
    rig.advance(60 * kSlot + kSlot / 2);
    EXPECT_EQ(rig.irqs.size(), c.irqs);
    // Bits 5-4 of BDCON read 1 while the channel is running and 2 once it has ended without a
    // reload.
    EXPECT_EQ((rig.dma_r(BDCON) >> 4) & 3, c.running_after ? 1u : 2u);
    rig.iis->sync();
    if (c.running_after) {
      // Reloaded: the buffer again and again, without a gap.
      ASSERT_EQ(rig.frames.size(), 30u);
      // Frame 10 starts with unit 20, which is the buffer's first sample again, so its left value
      // is back to 100.
      for (std::size_t k = 0; k < rig.frames.size(); ++k)
        EXPECT_EQ(rig.frames[k].left, 100 + (2 * k) % 20) << "frame " << k;
    }
  }
}

TEST(Bdma, ReloadRestartsFromTheInitialRegistersAtEachTerminalCount) {
  Rig rig;
  run_tx(rig, [&] { rig.dma_play(kBuf, 40, 0x44F00000); });
  // Units so far: 8 at the start, then one a slot; reloads after 20 and 40.
  const struct {
    unsigned slots;
    std::uint32_t count, src;
  } checks[] = {
      {0, 40 - 16, kBuf + 16}, {11, 40 - 38, kBuf + 38}, {12, 40, kBuf}, {13, 38, kBuf + 2}, {32, 40, kBuf}};
  unsigned at = 0;
  for (const auto& ch : checks) {
    // The slots are totals from the start, so only the difference is advanced; the rows must stay
    // in ascending order or the unsigned subtraction wraps.
    rig.advance((ch.slots - at) * kSlot);
    at = ch.slots;
    SCOPED_TRACE("after slot " + std::to_string(at));
    // At slot 12 the count reads 40, not 0: the reload takes place together with the last unit.
    EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, ch.count);
    EXPECT_EQ(rig.dma_r(BDCSRC) & 0x0FFFFFFF, ch.src);
  }
  EXPECT_EQ(rig.dma_r(BDICNT), 0x44F00000u | 40) << "the initial registers stay";
}

TEST(Bdma, CancelAndTheBdmaClockStopTheTransfers) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel command" : "BDMA clock off");
    Rig rig;
    run_tx(rig, [&] { rig.dma_play(kBuf, 1000); });
    rig.advance(10 * kSlot);
    const std::uint32_t left = rig.dma_r(BDCCNT) & 0xFFFFF;
    // 8 units at the start and 10 since, 2 bytes each, leave 964.
    EXPECT_EQ(left, 1000u - 2 * 18);
    if (cancel)
      rig.dma_w(BDCON, 3);
    else
      rig.gates.set(kGatesOn & ~(1u << 7));
    // Longer than the 8 slots a full FIFO needs to drain.
    rig.advance(20 * kSlot);
    EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, left);
    EXPECT_EQ(rig.iis_r(IISFCON) & 0xF0, 0u) << "the FIFO drained, nothing refilled it";
    // A cancel puts the channel back to idle (0); without its clock it is merely frozen and still
    // reads as running.
    EXPECT_EQ((rig.dma_r(BDCON) >> 4) & 3, cancel ? 0u : 1u);
    // Cancelling also clears the enable, bit 20 of the initial count register, while gating the
    // clock leaves it set.
    EXPECT_EQ(rig.dma_r(BDICNT) & (1u << 20), cancel ? 0u : 1u << 20);
    if (!cancel) {
      // The clock back on: the transfer goes on where it stopped.
      rig.gates.set(kGatesOn);
      // The empty FIFO is refilled as soon as the clock returns, 8 half-words or 16 bytes, with no
      // time advanced.
      EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, left - 16);
    }
    // Neither way of stopping reaches the terminal count, so no interrupt is due.
    EXPECT_TRUE(rig.irqs.empty());
  }
}

// Channel 1 serves the IIS as channel 0 does; channel 0, idle, keeps its registers.
TEST(Bdma, ChannelOneServesTheIisAsChannelZeroDoes) {
  Rig rig;
  auto* half = reinterpret_cast<std::uint16_t*>(rig.at(kBuf));
  for (int i = 0; i < 50; ++i) half[i] = static_cast<std::uint16_t>(0x100 + i);
  run_tx(rig, [&] {
    rig.dma_w(kChannel1 + BDISRC, kBuf | 0x50000000);
    rig.dma_w(kChannel1 + BDIDES, 0x71D18010);
    rig.dma_w(kChannel1 + BDICNT, 0x44D00000 | 100);
  });
  rig.advance(10 * kSlot);
  rig.iis->sync();
  EXPECT_EQ(rig.dma_r(kChannel1 + BDISRC), kBuf | 0x50000000) << "the initial registers kept";
  EXPECT_EQ(rig.dma_r(kChannel1 + BDICNT), 0x44D00000u | 100);
  const std::uint32_t left = rig.dma_r(kChannel1 + BDCCNT) & 0xFFFFF;
  EXPECT_LT(left, 100u - 16) << "the FIFO's first fill and a unit a slot since";
  // Address and count must agree: the source has moved by exactly the bytes taken off the count,
  // with its mode bits intact.
  EXPECT_EQ(rig.dma_r(kChannel1 + BDCSRC), (kBuf + (100 - left)) | 0x50000000);
  ASSERT_GE(rig.frames.size(), 2u);
  EXPECT_EQ(rig.frames[0].left, 0x100);
  // Half-word 2 * 1 + 1 = 3 of the buffer.
  EXPECT_EQ(rig.frames[1].right, 0x103);
  EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, 0u) << "channel 0 moved nothing";
  // Counts only the messages that begin with the bdma prefix, so other devices' diagnostics do not
  // matter.
  auto reported = [&](const std::string& what) {
    return std::count_if(rig.warnings.begin(), rig.warnings.end(), [&](const std::string& w) {
      return w.rfind("bdma: ", 0) == 0 && w.find(what) != std::string::npos;
    });
  };
  EXPECT_EQ(reported("channel 1"), 0);
  // Read for its diagnostic alone; the value is dropped.
  rig.dma_r(0x40);
  EXPECT_EQ(reported("0x00000040"), 1) << "an offset with no register";
}

}  // namespace
}  // namespace s3cev40
