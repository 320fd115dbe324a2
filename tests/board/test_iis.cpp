// The IIS interface at register level: the frame clock from mclk and the
// prescaler, nothing without its clocks, the FIFOs and their flags, underrun
// and overrun, and its DMA requests served by BDMA0 slot by slot.
#include <gtest/gtest.h>

#include "tests/board/audio_rig.hpp"

namespace s3cev40 {
namespace {

using namespace audio_rig;

// A slot is half a frame, so it follows from the three inputs: at 64 MHz, 0x77 divides mclk by 2 x
// (7 + 1) = 16 to give 4 MHz; at 256 codec clocks a frame that is 64 us, or 32 us a slot.
TEST(Iis, FrameRateFollowsMclkPrescalerAndCodecClock) {
  struct Case {
    std::uint64_t mclk;
    std::uint32_t iispsr, iismod;
    Time slot;  // half a frame
  };
  const Case cases[] = {
      {64000000, 0x77, 0x89, 32 * kMicrosecond},  // 15625 frames/s
      {64000000, 0x33, 0x89, 16 * kMicrosecond},  // MCLK/8
      {64000000, 0x07, 0x89, 4 * kMicrosecond},   // prescaler A 0: MCLK/2
      {64000000, 0x7F, 0x89, 32 * kMicrosecond},  // prescaler B does not clock the frames
      {64000000, 0x77, 0x8D, 48 * kMicrosecond},  // 384 fs
      {8000000, 0x77, 0x89, 256 * kMicrosecond},  // before the PLL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mclk " + std::to_string(c.mclk) + " IISPSR " + std::to_string(c.iispsr) + " IISMOD " +
                 std::to_string(c.iismod));
    Rig rig;
    rig.mclk.set(c.mclk);
    rig.iis_w(IISPSR, c.iispsr);
    rig.iis_w(IISMOD, c.iismod);
    rig.iis_w(IISFCON, 0x200);
    const Time start = rig.sched.now();
    // The slots count from this write, so IISCON comes after the dividers and the FIFO are set; no
    // virtual time passes between reading `start` and here.
    rig.iis_w(IISCON, 0x03);
    rig.advance(40 * c.slot);
    rig.iis->sync();
    ASSERT_EQ(rig.frames.size(), 20u);
    // Frame k is stamped with its left slot, which begins 2k + 1 slots after the enable: frame 0
    // at slot 1, frame 19 at slot 39, so 40 slots give exactly 20 frames.
    for (std::size_t k = 0; k < rig.frames.size(); ++k)
      EXPECT_EQ(rig.frames[k].time, start + (2 * k + 1) * c.slot) << "frame " << k;
  }
}

TEST(Iis, NothingRunsWithoutInterfacePrescalerAndClock) {
  struct Case {
    const char* name;
    std::uint32_t iiscon, gates, iismod;
  };
  // Each row takes one condition away from a working setup: 0x22 lacks IISCON bit 0, 0x21 lacks
  // bit 1, the third closes gate bit 14, and 0x189 adds bit 8 to the IISMOD value 0x89.
  const Case cases[] = {
      {"interface off", 0x22, kGatesOn, 0x89},
      {"prescaler off", 0x21, kGatesOn, 0x89},
      {"IIS clock off", 0x23, kGatesOn & ~(1u << 14), 0x89},
      {"slave mode", 0x23, kGatesOn, 0x189},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.gates.set(c.gates);
    rig.iis_w(IISPSR, 0x77);
    rig.iis_w(IISMOD, c.iismod);
    rig.iis_w(IISFCON, 0xA00);
    rig.dma_play(kSdram, 4000);
    rig.iis_w(IISCON, c.iiscon);
    rig.advance(10 * kMillisecond);
    rig.iis->sync();
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_EQ(rig.iis_r(IISFCON) & 0xFF, 0u) << "the DMA filled the FIFO";
    // The full byte count shows that BDMA0 moved nothing; an empty FIFO alone could also mean that
    // data went in and drained.
    EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, 4000u);
  }
}

TEST(Iis, TransmitFifoHoldsEightHalfWordsAndDrainsOnePerSlot) {
  Rig rig;
  rig.iis_setup(0x80);
  rig.iis_w(IISFCON, 0x200);
  EXPECT_EQ(rig.iis_r(IISCON) & 0x80, 0u) << "empty";
  for (int i = 0; i < 9; ++i) rig.iis_w(IISFIF, 0x1000 + i);
  EXPECT_EQ(rig.iis_r(IISFCON), 0x280u) << "eight entries, the ninth lost";
  EXPECT_EQ(rig.iis_r(IISCON) & 0x80, 0x80u) << "not empty";
  EXPECT_EQ(rig.warnings.size(), 1u);

  rig.iis_w(IISCON, 0x03);
  // The count is read before each slot passes: 8 with the interface just enabled, then one less
  // per slot, down to 1 before the eighth.
  for (unsigned left = 8; left > 0; --left) {
    EXPECT_EQ((rig.iis_r(IISFCON) >> 4) & 0xF, left);
    // Bit 8: the channel of the slot in progress, right before the first slot.
    EXPECT_EQ((rig.iis_r(IISCON) >> 8) & 1, left % 2 == 0 ? 1u : 0u);
    rig.advance(kSlot);
  }
  EXPECT_EQ(rig.iis_r(IISCON) & 0x80, 0u);
  rig.advance(4 * kSlot);
  rig.iis->sync();
  ASSERT_EQ(rig.frames.size(), 6u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rig.frames[k].left, 0x1000 + 2 * k);
    EXPECT_EQ(rig.frames[k].right, 0x1001 + 2 * k);
  }
  EXPECT_EQ(rig.frames[4].left, 0) << "an empty FIFO sends 0";
  // Twelve slots have run against eight entries, so slots 9 to 12 found the FIFO empty: frames 4
  // and 5, both channels.
  EXPECT_EQ(rig.iis->underruns(), 4u);

  // Disabling the FIFO empties it; writes are then lost.
  rig.iis_w(IISFIF, 1);
  // No time passes between these three writes, so the count of 0 below cannot come from a slot
  // draining the first entry.
  rig.iis_w(IISFCON, 0);
  rig.iis_w(IISFIF, 2);
  EXPECT_EQ(rig.iis_r(IISFCON) & 0xFF, 0u);
}

TEST(Iis, ReceiveFifoFillsFromTheCodecAndFlagsWhenFull) {
  Rig rig;
  std::vector<Time> asked;
  rig.iis->adc_in = [&](Time t) {
    asked.push_back(t);
    // The left sample numbers the calls from 1 and the right is a constant -1, so a lost or
    // swapped half-word shows in the order read back.
    return IisSamples{static_cast<std::int16_t>(asked.size()), static_cast<std::int16_t>(-1)};
  };
  rig.iis_setup(0x40);
  rig.iis_w(IISFCON, 0x100);
  const Time start = rig.sched.now();
  rig.iis_w(IISCON, 0x03);
  EXPECT_EQ(rig.iis_r(IISCON) & 0x40, 0x40u) << "not full";
  rig.advance(7 * kSlot);
  EXPECT_EQ(rig.iis_r(IISFCON) & 0xF, 7u);
  EXPECT_EQ(rig.iis_r(IISCON) & 0x40, 0x40u);
  rig.advance(kSlot);
  EXPECT_EQ(rig.iis_r(IISCON) & 0x40, 0u) << "full";
  rig.advance(2 * kSlot);
  rig.iis->sync();
  EXPECT_EQ(rig.iis->overruns(), 2u) << "a full FIFO drops what comes";
  const std::uint32_t expected[] = {1, 0xFFFF, 2, 0xFFFF, 3, 0xFFFF, 4, 0xFFFF};
  // Each read takes the oldest entry, and -1 comes back as the half-word 0xFFFF, not
  // sign-extended. Slots 9 and 10 were the ones dropped, so the first four pairs are intact.
  for (std::uint32_t e : expected) EXPECT_EQ(rig.iis_r(IISFIF), e);
  ASSERT_GE(asked.size(), 4u);
  EXPECT_EQ(asked[0], start + kSlot) << "the codec is sampled at each left slot";
  EXPECT_EQ(asked[1], start + 3 * kSlot);
}

TEST(Iis, DmaKeepsTheFifoFullAndCountsDownOneUnitPerSlot) {
  Rig rig;
  std::int16_t* buf = rig.at(kSdram + 0x1000);
  // Distinct values, so that a half-word skipped or sent twice would shift the comparison with the
  // frames below.
  for (int i = 0; i < 200; ++i) buf[i] = static_cast<std::int16_t>(i * 3);
  rig.iis_setup(0x80);
  rig.iis_w(IISFCON, 0xA00);
  rig.dma_play(kSdram + 0x1000, 400);
  EXPECT_EQ(rig.iis_r(IISFCON) & 0xFF, 0u) << "no requests before the interface runs";
  const Time start = rig.sched.now();
  rig.iis_w(IISCON, 0x23);
  EXPECT_EQ(rig.iis_r(IISFCON) & 0xF0, 0x80u) << "filled at once";
  EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, 400u - 16);
  EXPECT_EQ(rig.dma_r(BDCSRC), 0x50000000u | (kSdram + 0x1000 + 16));
  EXPECT_EQ(rig.dma_r(BDCDES), 0x71D18010u) << "fixed destination";
  // Stopping half a slot past a boundary keeps the check clear of the transfer made on it: 50
  // slots took 50 half-words, and the DMA replaced them with 100 bytes, leaving 284.
  rig.advance(50 * kSlot + kSlot / 2);
  EXPECT_EQ(rig.dma_r(BDCCNT) & 0xFFFFF, 400u - 16 - 100);
  EXPECT_EQ((rig.dma_r(BDCON) >> 4) & 3, 1u) << "running";
  rig.advance(200 * kSlot);
  // 200 half-words: the last goes in during slot 192, the terminal count.
  ASSERT_EQ(rig.irqs.size(), 1u);
  // Eight of the 200 half-words went in at the enable and one more in each slot after, so the last
  // is moved at slot 200 - 8 = 192, while eight are still waiting to be sent.
  EXPECT_EQ(rig.irqs[0], start + 192 * kSlot);
  EXPECT_EQ((rig.dma_r(BDCON) >> 4) & 3, 2u) << "terminal count";
  EXPECT_EQ(rig.dma_r(BDICNT) & (1u << 20), 0u) << "enable bit cleared";
  rig.iis->sync();
  ASSERT_GE(rig.frames.size(), 100u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(rig.frames[k].left, static_cast<std::uint16_t>(buf[2 * k]));
    EXPECT_EQ(rig.frames[k].right, static_cast<std::uint16_t>(buf[2 * k + 1]));
  }
  // The last half-word leaves in slot 200, but about 250 slots have run, so the remaining ones
  // found nothing to send.
  EXPECT_GT(rig.iis->underruns(), 0u) << "the interface runs on with an empty FIFO";
}

}  // namespace
}  // namespace s3cev40
