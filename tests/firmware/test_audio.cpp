// The audio drivers on the real image. Codec control: the bytes of every
// uda1341ts call as the L3 pins carry them (the exact write sequence of each
// byte, and an independent decode of the pin levels), and as the codec model
// takes them. Streaming: iis_playwav by BDMA0 (return at once, the end
// interrupt at the exact slot, the frames the DAC plays), loop, pause and
// continue, a single frame, a second play waiting, the count word for every
// length, polling mode, calls before iis_init, bdma0_close, and recording
// from a WAV file on the codec's input.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board/devices/uda1341ts.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/iis.hpp"
#include "board/soc/intc.hpp"
#include "firmware/system_fixture.hpp"

namespace s3cev40::testing {
namespace {

constexpr std::uint32_t IISCON = 0x01D18000, IISMOD = 0x01D18004, IISFCON = 0x01D1800C, IISFIF = 0x01D18010,
                        BDCON0 = 0x01F80000, BDICNT0 = 0x01F8000C, BDCCNT1 = 0x01F80038, INTPND = 0x01E00004;
constexpr std::uint32_t kBitBdma0 = 1u << irq::kBdma0;
constexpr std::uint32_t kPIsrBdma0 = kSlots + 0x64;
constexpr std::uint32_t kDac = 1, kAdc = 2;
constexpr std::uint32_t kIisDma = 1, kIisPolling = 2;
constexpr int kBdma0Source = irq::kBdma0;
// Half a frame at 15625 frames/s: 2048 cycles of 64 MHz.
constexpr Time kSlot = 32 * kMicrosecond;
constexpr std::uint32_t kBuf = 0x0C400000;  // buffers in the (unused) song area
constexpr std::uint32_t kBuf2 = 0x0C500000;

namespace arm {
// wait_for(fn, value): with IRQ on, calls fn() until it returns value.
const std::vector<std::uint32_t> kWaitFor = {
    0xE92D4070,  //    push {r4, r5, r6, lr}
    0xE1A05000,  //    mov  r5, r0
    0xE1A06001,  //    mov  r6, r1
    0xE10F4000,  //    mrs  r4, cpsr
    0xE321F053,  //    msr  cpsr_c, #0x53   (SVC, IRQ on, FIQ off)
    0xE1A0E00F,  // l: mov  lr, pc
    0xE12FFF15,  //    bx   r5
    0xE1500006,  //    cmp  r0, r6
    0x1AFFFFFB,  //    bne  l
    0xE121F004,  //    msr  cpsr_c, r4
    0xE8BD8070,  //    pop  {r4, r5, r6, pc}
};
// wait_word(addr): with IRQ on, waits until the word at addr is not 0.
const std::vector<std::uint32_t> kWaitWord = {
    0xE10F2000,  //    mrs  r2, cpsr
    0xE321F053,  //    msr  cpsr_c, #0x53
    0xE5903000,  // l: ldr  r3, [r0]
    0xE3530000,  //    cmp  r3, #0
    0x0AFFFFFC,  //    beq  l
    0xE121F002,  //    msr  cpsr_c, r2
    0xE12FFF1E,  //    bx   lr
};
// with_irq(fn, a, b, c): calls fn(a, b, c) with IRQ on, then restores the CPSR.
const std::vector<std::uint32_t> kWithIrq = {
    0xE92D4010,  // push {r4, lr}
    0xE10F4000,  // mrs  r4, cpsr
    0xE321F053,  // msr  cpsr_c, #0x53
    0xE1A0C000,  // mov  ip, r0
    0xE1A00001,  // mov  r0, r1
    0xE1A01002,  // mov  r1, r2
    0xE1A02003,  // mov  r2, r3
    0xE1A0E00F,  // mov  lr, pc
    0xE12FFF1C,  // bx   ip
    0xE121F004,  // msr  cpsr_c, r4
    0xE8BD8010,  // pop  {r4, pc}
};
}  // namespace arm

struct Frame {
  std::int16_t left, right;
  bool operator==(const Frame&) const = default;
};

// A recognisable buffer: frame k of pattern `seed` is (k * 7 + seed, -k - seed).
// An interrupt line rises when the event that raises it runs: before the
// first instruction that starts at or after its time.
void expect_raised_at(Time actual, Time due) {
  EXPECT_GE(actual, due);
  EXPECT_LT(actual - due, 2 * kMicrosecond) << "raised " << actual - due << " ps late";
}

std::vector<Frame> pattern(std::size_t frames, int seed) {
  std::vector<Frame> out(frames);
  for (std::size_t k = 0; k < frames; ++k)
    out[k] = {static_cast<std::int16_t>(k * 7 + seed), static_cast<std::int16_t>(-int(k) - seed)};
  return out;
}

class AudioTest : public SystemTest {
 protected:
  static constexpr std::uint32_t kWaitForAt = kCodeAt;
  static constexpr std::uint32_t kWaitWordAt = kCodeAt + 0x40;
  static constexpr std::uint32_t kWithIrqAt = kCodeAt + 0x80;
  static constexpr std::uint32_t kReleaseAt = kDataAt;

  void SetUp() override {
    SystemTest::SetUp();
    place(kWaitForAt, arm::kWaitFor);
    place(kWaitWordAt, arm::kWaitWord);
    place(kWithIrqAt, arm::kWithIrq);
    board->intc().source(kBdma0Source).connect([this](bool up) {
      if (up) end_interrupts.push_back(board->now());
    });
    board->codec().set_capture(true);
  }

  void start(std::uint32_t mode = kIisDma) {
    call("uda1341ts_init");
    call("iis_init", {mode});
    board->codec().clear_captured();
  }
  void put(std::uint32_t addr, const std::vector<Frame>& frames) {
    board->write_memory(addr, frames.data(), frames.size() * sizeof(Frame));
  }
  std::vector<Frame> get(std::uint32_t addr, std::size_t frames) {
    std::vector<Frame> out(frames);
    board->read_memory(addr, out.data(), frames * sizeof(Frame));
    return out;
  }
  std::uint32_t status() { return call("iis_statuswav"); }
  // Lets the image run its interrupts for `d` of virtual time.
  void pass(Time d) {
    board->write32(kReleaseAt, 0);
    board->start_call(kWaitWordAt, {kReleaseAt});
    board->run_for(d);
    board->write32(kReleaseAt, 1);
    ASSERT_TRUE(board->run_until([&] { return !board->call_active(); }, kSecond));
  }
  // Waits, in the image, until iis_statuswav reads 0.
  void wait_end(Time timeout) { board->call(kWaitForAt, {sym("iis_statuswav"), 0}, timeout); }
  // Time of the latest write of `value` to `addr` in the trace.
  Time write_time(std::uint32_t addr, std::uint32_t value) {
    Time t = kNever;
    for (const Access& a : board->writes_in(addr, addr))
      if (a.value == value) t = a.time;
    EXPECT_NE(t, kNever) << "no write of " << value << " to " << addr;
    return t;
  }
  std::vector<Frame> played() {
    std::vector<Frame> out;
    for (const AudioFrame& f : board->codec().captured()) out.push_back({f.left, f.right});
    return out;
  }

  std::vector<Time> end_interrupts;
};

// ------------------------------------------------------------ codec control

struct L3Out {
  bool address;
  std::uint8_t value;
  bool operator==(const L3Out&) const = default;
};

std::ostream& operator<<(std::ostream& os, const L3Out& b) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%s 0x%02X", b.address ? "addr" : "data", b.value);
  return os << buf;
}

class CodecTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    board->set_recording(true);
    auto record = [this](const PortPins&) {
      const PortPins& a = board->gpio().pins[PA].get();
      const PortPins& b = board->gpio().pins[PB].get();
      levels.push_back({b.level(4), b.level(5), a.level(9), b.level(9), b.level(10)});
    };
    board->gpio().pins[PA].connect(record);
    board->gpio().pins[PB].connect(record);
  }
  void clear() {
    board->accesses().clear();
    levels.clear();
    board->codec().clear_l3_bytes();
  }

  // The bytes as the L3 write sequence carries them: each L3_putByte is 18
  // writes of PDATB and 8 of PDATA in the order B (B A B)x8 B. Checks the
  // levels of every write: L3MODE (PB4) at the byte's mode from the first
  // write (low only for an address byte) and high again at the last, L3CLOCK
  // (PB5) low then high around each bit, PDATA = bit i << 9 whole, and the
  // LED bits as led_status says.
  std::vector<L3Out> bytes_from_writes(std::uint32_t led_bits) {
    std::vector<Access> ws;
    for (const Access& a : board->accesses())
      if (a.write && (a.addr == reg::PDATB || a.addr == reg::PDATA)) ws.push_back(a);
    std::vector<L3Out> out;
    std::size_t first = 0;
    if (ws.size() % 26 == 1) {
      // L3_init's single write: both lines idle high.
      EXPECT_EQ(ws[0].addr, reg::PDATB);
      EXPECT_EQ(ws[0].value, led_bits | 0x30);
      first = 1;
    }
    EXPECT_EQ((ws.size() - first) % 26, 0u);
    for (std::size_t at = first; at + 26 <= ws.size(); at += 26) {
      const Access* w = &ws[at];
      const bool address = !(w[0].value & 0x10);
      const std::uint32_t mode = address ? 0 : 0x10;
      EXPECT_EQ(w[0].addr, reg::PDATB);
      EXPECT_EQ(w[0].value, led_bits | 0x20 | mode);
      std::uint8_t byte = 0;
      for (int i = 0; i < 8; ++i) {
        const Access* b = &w[1 + 3 * i];
        EXPECT_EQ(b[0].addr, reg::PDATB);
        EXPECT_EQ(b[0].value, led_bits | mode) << "clock low, bit " << i;
        EXPECT_EQ(b[1].addr, reg::PDATA);
        EXPECT_EQ(b[1].value & 0x1FFu, 0u) << "PA0..PA8 driven low";
        EXPECT_EQ(b[2].addr, reg::PDATB);
        EXPECT_EQ(b[2].value, led_bits | 0x20 | mode) << "clock high, bit " << i;
        byte |= static_cast<std::uint8_t>(((b[1].value >> 9) & 1) << i);
      }
      EXPECT_EQ(w[25].addr, reg::PDATB);
      EXPECT_EQ(w[25].value, led_bits | 0x30) << "idle: L3MODE and L3CLOCK high";
      // The rest of the byte, shifted, lands above bit 9, where port A has no pin.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(w[2 + 3 * i].value, static_cast<std::uint32_t>(byte >> i) << 9);
      out.push_back({address, byte});
    }
    return out;
  }

  // The bytes as a device on the pins sees them, decoded here from the
  // recorded levels: a bit (PA9) per rising edge of L3CLOCK, eight a byte,
  // the byte's mode being L3MODE's level at its edges. L3MODE may change
  // only between bytes, and the lines end idle (both high).
  std::vector<L3Out> bytes_from_pins() {
    std::vector<L3Out> out;
    bool clock = true, mode = true;
    int bits = 0;
    std::uint8_t byte = 0;
    for (const Levels& l : levels) {
      if (l.mode != mode) {
        EXPECT_EQ(bits, 0) << "L3MODE changed inside a byte";
        mode = l.mode;
      }
      if (l.clock && !clock) {
        byte |= static_cast<std::uint8_t>(l.data << bits);
        if (++bits == 8) {
          out.push_back({!mode, byte});
          bits = 0;
          byte = 0;
        }
      }
      clock = l.clock;
    }
    EXPECT_EQ(bits, 0);
    EXPECT_TRUE(mode && clock) << "the lines end idle";
    return out;
  }

  std::vector<L3Out> bytes_from_codec() {
    std::vector<L3Out> out;
    for (const L3Byte& b : board->codec().l3_bytes()) out.push_back({b.address, b.value});
    return out;
  }

  struct Levels {
    bool mode, clock, data, left_led, right_led;
  };
  std::vector<Levels> levels;
};

constexpr bool A = true, D = false;

TEST_F(CodecTest, InitSendsTheTwelveBytesInOrderAndLeavesFullVolumeBothOn) {
  clear();
  call("uda1341ts_init");
  const std::vector<L3Out> expected = {{A, 0x16}, {D, 0x60}, {D, 0x20}, {A, 0x14}, {D, 0xC2}, {D, 0xE1},
                                       {A, 0x14}, {D, 0x00}, {A, 0x16}, {D, 0xA1}, {A, 0x16}, {D, 0xA3}};
  EXPECT_EQ(bytes_from_writes(0x600), expected);
  EXPECT_EQ(bytes_from_pins(), expected);
  EXPECT_EQ(bytes_from_codec(), expected);
  EXPECT_EQ(call("uda1341ts_getvol"), 0x3Fu);
  EXPECT_EQ(call("uda1341ts_status", {kDac}), 1u);
  EXPECT_EQ(call("uda1341ts_status", {kAdc}), 1u);  // 1, not 2

  const Uda1341ts::Registers& r = board->codec().registers();
  EXPECT_EQ(r.status0, 0x20) << "out of reset, 256 fs, I2S-bus";
  EXPECT_EQ(r.status1, 0x23) << "+6 dB input gain, ADC and DAC on";
  EXPECT_EQ(r.volume, 0x00) << "attenuation 0";
  EXPECT_EQ(r.ext[2], 0x01) << "mixer mode: input channel 1";
  EXPECT_EQ(board->codec().system_clock_fs(), 256u);
  // L3_init: PA9, PB4 and PB5 are outputs.
  EXPECT_EQ(board->read32(reg::PCONA) & 0x200, 0u);
  EXPECT_EQ(board->read32(reg::PCONB) & 0x30, 0u);
}

TEST_F(CodecTest, EachCallSendsItsTransactionAndKeepsItsState) {
  struct Case {
    const char* fn;
    std::uint32_t arg;
    std::vector<L3Out> bytes;
    std::uint32_t vol, dac, adc;
    bool muted;
    std::uint8_t codec_volume;  // attenuation code the codec holds
  };
  const std::vector<Case> cases = {
      {"uda1341ts_off", kDac, {{A, 0x16}, {D, 0xA2}}, 0x3F, 0, 1, false, 0x00},
      {"uda1341ts_off", kAdc, {{A, 0x16}, {D, 0xA1}}, 0x3F, 1, 0, false, 0x00},
      {"uda1341ts_off", kDac | kAdc, {{A, 0x16}, {D, 0xA0}}, 0x3F, 0, 0, false, 0x00},
      {"uda1341ts_on", kDac, {{A, 0x16}, {D, 0xA3}}, 0x3F, 1, 1, false, 0x00},
      {"uda1341ts_setvol", 0x40, {{A, 0x14}, {D, 0x3F}}, 0x00, 1, 1, false, 0x3F},
      {"uda1341ts_setvol", 0x7F, {{A, 0x14}, {D, 0x00}}, 0x3F, 1, 1, false, 0x00},
      {"uda1341ts_setvol", 0x20, {{A, 0x14}, {D, 0x1F}}, 0x20, 1, 1, false, 0x1F},
      {"uda1341ts_setvol", 0x00, {{A, 0x14}, {D, 0x3F}}, 0x00, 1, 1, false, 0x3F},
      {"uda1341ts_mute", 5, {{A, 0x14}, {D, 0x84}}, 0x3F, 1, 1, true, 0x00},
      {"uda1341ts_mute", 1, {{A, 0x14}, {D, 0x84}}, 0x3F, 1, 1, true, 0x00},
      {"uda1341ts_mute", 0, {{A, 0x14}, {D, 0x80}}, 0x3F, 1, 1, false, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.arg) + ")");
    call("uda1341ts_init");
    clear();
    call(c.fn, {c.arg});
    EXPECT_EQ(bytes_from_writes(0x600), c.bytes);
    EXPECT_EQ(bytes_from_pins(), c.bytes);
    EXPECT_EQ(bytes_from_codec(), c.bytes);
    EXPECT_EQ(call("uda1341ts_getvol"), c.vol);
    EXPECT_EQ(call("uda1341ts_status", {kDac}), c.dac);
    EXPECT_EQ(call("uda1341ts_status", {kAdc}), c.adc);
    EXPECT_EQ(board->codec().dac_on(), c.dac == 1);
    EXPECT_EQ(board->codec().adc_on(), c.adc == 1);
    EXPECT_EQ(board->codec().muted(), c.muted);
    EXPECT_EQ(board->codec().registers().volume, c.codec_volume);
  }
}

TEST_F(CodecTest, LedLinesKeepTheirStateThroughL3Bytes) {
  struct Case {
    std::uint32_t lit;       // mask of lit LEDs (bit 0 left)
    std::uint32_t led_bits;  // PDATB bits 10:9, high for a dark LED
  };
  for (const Case& c : std::vector<Case>{{0, 0x600}, {1, 0x400}, {2, 0x200}, {3, 0x000}}) {
    SCOPED_TRACE("lit " + std::to_string(c.lit));
    call("leds_init");
    if (c.lit) call("led_on", {c.lit});
    clear();
    call("uda1341ts_setvol", {0x3F});
    EXPECT_EQ(bytes_from_writes(c.led_bits), (std::vector<L3Out>{{A, 0x14}, {D, 0x00}}));
    for (const Levels& l : levels) {
      EXPECT_EQ(l.left_led, !(c.lit & 1));
      EXPECT_EQ(l.right_led, !(c.lit & 2));
    }
    EXPECT_EQ(board->read32(reg::PDATB) & 0x600, c.led_bits);
  }
}

// ------------------------------------------------------------ streaming

TEST_F(AudioTest, SongPlaysByDmaAndEndsAfterItsLength) {
  constexpr std::size_t kFrames = 160000;  // 640000 bytes
  const std::vector<Frame> song = pattern(kFrames, 3);
  put(kBuf, song);
  start();
  board->set_recording(true);

  const Time before = board->now();
  call("iis_playwav", {kBuf, 640000, 0});
  EXPECT_LT(board->now() - before, 100 * kMicrosecond) << "returns at once";
  EXPECT_EQ(status(), 1u);
  EXPECT_EQ(board->read32(BDICNT0), 0x44D9C400u);
  const Time started = write_time(IISCON, 0x23);

  wait_end(12 * kSecond);
  // The FIFO starts full; slot k (every 32 us from the start) takes a
  // half-word and the channel refills it, so the last of the 320000
  // half-words goes in during slot 319992: the terminal count, about 10.24 s on.
  ASSERT_EQ(end_interrupts.size(), 1u);
  expect_raised_at(end_interrupts[0], started + (2 * kFrames - 8) * kSlot);
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(board->read32(IISCON) & 1, 0u);
  EXPECT_EQ(board->read32(INTPND) & kBitBdma0, 0u);
  EXPECT_EQ(board->read32(BDICNT0) & (1u << 20), 0u) << "the channel stopped";

  // The handler stops the interface at once: the DAC played every frame but
  // the last four, which stay in the FIFO.
  const std::vector<AudioFrame>& out = board->codec().captured();
  ASSERT_EQ(out.size(), kFrames - 4);
  for (std::size_t k = 0; k < out.size(); ++k) {
    ASSERT_EQ((Frame{out[k].left, out[k].right}), song[k]) << "frame " << k;
    ASSERT_EQ(out[k].time, started + (2 * k + 1) * kSlot) << "frame " << k;
  }
  EXPECT_EQ((board->read32(IISFCON) >> 4) & 0xF, 8u);
}

TEST_F(AudioTest, LoopingPlaysAgainAndAgainUntilPaused) {
  constexpr std::size_t kFrames = 1000;  // 64 ms
  const std::vector<Frame> tune = pattern(kFrames, 11);
  put(kBuf, tune);
  start();
  call("iis_playwav", {kBuf, kFrames * 4, 1});
  EXPECT_EQ(board->read32(BDICNT0), 0x44300000u | (kFrames * 4));
  pass(230 * kMillisecond);
  EXPECT_EQ(status(), 1u);
  call("iis_pausewav");
  EXPECT_EQ(status(), 0u);
  EXPECT_TRUE(end_interrupts.empty()) << "a looping transfer raises no interrupt";

  const std::vector<Frame> out = played();
  ASSERT_GT(out.size(), 3 * kFrames);
  for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], tune[k % kFrames]) << k;
  pass(50 * kMillisecond);
  EXPECT_EQ(played().size(), out.size()) << "nothing plays while paused";
}

TEST_F(AudioTest, PauseThenContinueResumesAtTheSameFrame) {
  constexpr std::size_t kFrames = 8000;  // 512 ms
  const std::vector<Frame> tune = pattern(kFrames, 5);
  put(kBuf, tune);
  start();
  call("iis_playwav", {kBuf, kFrames * 4, 0});
  pass(200 * kMillisecond);
  call("iis_pausewav");
  EXPECT_EQ(status(), 0u);
  const std::size_t at_pause = played().size();
  pass(300 * kMillisecond);
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(played().size(), at_pause);
  EXPECT_TRUE(end_interrupts.empty());
  call("iis_continuewav");
  EXPECT_EQ(status(), 1u);
  wait_end(2 * kSecond);
  EXPECT_EQ(end_interrupts.size(), 1u);

  const std::vector<AudioFrame>& out = board->codec().captured();
  ASSERT_EQ(out.size(), kFrames - 4);
  int gaps = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    ASSERT_EQ((Frame{out[k].left, out[k].right}), tune[k]) << k;
    if (k && out[k].time - out[k - 1].time > 2 * kSlot) {
      ++gaps;
      EXPECT_GE(out[k].time - out[k - 1].time, 300 * kMillisecond);
      EXPECT_NEAR(static_cast<double>(k), static_cast<double>(at_pause), 1.0);
    }
  }
  EXPECT_EQ(gaps, 1);
}

TEST_F(AudioTest, SingleFrameTransferStillEndsWithStatusZero) {
  put(kBuf, pattern(1, 0));
  start();
  board->set_recording(true);
  call("iis_playwav", {kBuf, 4, 0});
  const Time started = write_time(IISCON, 0x23);
  wait_end(10 * kMillisecond);
  ASSERT_EQ(end_interrupts.size(), 1u);
  EXPECT_EQ(end_interrupts[0], started) << "the count ends with the FIFO's first fill";
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(board->read32(IISCON) & 1, 0u);
  EXPECT_EQ(board->read32(INTPND) & kBitBdma0, 0u);
}

TEST_F(AudioTest, SecondPlayWaitsForTheFirstToEnd) {
  const std::vector<Frame> first = pattern(2000, 1), second = pattern(1000, 20000);
  put(kBuf, first);
  put(kBuf2, second);
  start();
  board->set_recording(true);
  call("iis_playwav", {kBuf, 8000, 0});
  const Time first_start = write_time(IISCON, 0x23);
  board->call(kWithIrqAt, {sym("iis_playwav"), kBuf2, 4000, 0}, kSecond);
  ASSERT_EQ(end_interrupts.size(), 1u);
  expect_raised_at(end_interrupts[0], first_start + (2 * 2000 - 8) * kSlot);
  EXPECT_GT(board->now(), end_interrupts[0]);
  EXPECT_EQ(status(), 1u);
  const Time second_start = write_time(IISCON, 0x23);
  EXPECT_GT(second_start, end_interrupts[0]);
  wait_end(kSecond);
  ASSERT_EQ(end_interrupts.size(), 2u);
  // The second transfer starts with the first one's last four frames still
  // in the FIFO: they play first, and the channel's 2000 half-words take
  // 2000 slots.
  expect_raised_at(end_interrupts[1], second_start + 2 * 1000 * kSlot);
  std::vector<Frame> expected = first;
  expected.insert(expected.end(), second.begin(), second.end() - 4);
  EXPECT_EQ(played(), expected);
}

TEST_F(AudioTest, CountWordHoldsTheLengthWithinItsTwentyBits) {
  struct Case {
    const char* fn;
    std::uint32_t length, loop;
    std::uint32_t bdicnt0;  // the word written; 0: no transfer starts
    std::uint32_t buffer = kBuf;
  };
  const std::vector<Case> cases = {
      {"iis_playwav", 640000, 0, 0x44D9C400},
      {"iis_playwav", 640000, 1, 0x4439C400},
      {"iis_playwav", 4, 0, 0x44D00004},
      {"iis_playwav", 10, 0, 0x44D00008},
      {"iis_playwav", 7, 1, 0x44300004},
      {"iis_playwav", 0xFFFFC, 0, 0x44DFFFFC},
      {"iis_playwav", 0x100000, 0, 0x44DFFFFC},
      {"iis_playwav", 0x1FFFFF, 1, 0x443FFFFC},
      {"iis_playwav", 3, 0, 0},
      {"iis_playwav", 0, 1, 0},
      {"iis_recwav", 640000, 0, 0x44D9C400},
      {"iis_recwav", 0x100002, 0, 0x44DFFFFC},
      {"iis_recwav", 10, 0, 0x44D00008},
      {"iis_recwav", 2, 0, 0},
      // Internal SRAM: beyond the channel's 28-bit address field.
      {"iis_playwav", 4000, 0, 0, 0x10000000},
      {"iis_recwav", 4000, 0, 0, 0x10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " length " + std::to_string(c.length));
    call("iis_init", {kIisDma});
    board->set_recording(true);
    board->accesses().clear();
    if (std::string(c.fn) == "iis_playwav")
      call(c.fn, {c.buffer, c.length, c.loop});
    else
      call(c.fn, {c.buffer, c.length});
    std::vector<std::uint32_t> written;
    for (const Access& a : board->writes_in(BDICNT0, BDICNT0)) written.push_back(a.value);
    EXPECT_EQ(written, c.bdicnt0 ? std::vector<std::uint32_t>{c.bdicnt0} : std::vector<std::uint32_t>{});
    EXPECT_EQ(status(), c.bdicnt0 ? 1u : 0u);
    if (!c.bdicnt0) {
      EXPECT_TRUE(board->writes_in(IISCON, IISCON).empty());
    }
    call("iis_pausewav");
  }
}

TEST_F(AudioTest, EachOperationWritesItsRegistersInOrder) {
  struct W {
    std::uint32_t addr, value;
    bool operator==(const W&) const = default;
  };
  constexpr std::uint32_t IISPSR = 0x01D18008, BDISRC0 = 0x01F80004, BDIDES0 = 0x01F80008;
  struct Case {
    const char* name;
    std::uint32_t init_mode;  // iis_init first, 0 for none
    const char* fn;
    std::vector<std::uint32_t> args;
    std::vector<W> writes;  // to the IIS and BDMA registers
  };
  const std::vector<Case> cases = {
      {"iis_init(IIS_DMA)",
       0,
       "iis_init",
       {kIisDma},
       {{IISPSR, 0x77},
        {IISMOD, 0x09},
        {IISFCON, 0},
        {IISCON, 0},
        {BDCON0, 0},
        {BDISRC0, 0},
        {BDIDES0, 0},
        {BDICNT0, 0}}},
      {"iis_init(IIS_POLLING)",
       0,
       "iis_init",
       {kIisPolling},
       {{IISPSR, 0x77}, {IISMOD, 0x09}, {IISMOD, 0xC9}, {IISFCON, 0x300}, {IISCON, 0x03}}},
      {"iis_init(3)", 0, "iis_init", {3}, {{IISPSR, 0x77}, {IISMOD, 0x09}}},
      {"iis_playwav",
       kIisDma,
       "iis_playwav",
       {kBuf, 640000, 0},
       {{BDISRC0, kBuf | 0x50000000},
        {BDIDES0, 0x71D18010},
        {BDCON0, 0},
        {BDICNT0, 0x44D9C400},
        {IISMOD, 0x89},
        {IISFCON, 0xA00},
        {IISCON, 0x23}}},
      {"iis_recwav",
       kIisDma,
       "iis_recwav",
       {kBuf, 640000},
       {{BDISRC0, 0x71D18010},
        {BDIDES0, kBuf | 0x90000000},
        {BDCON0, 0},
        {BDICNT0, 0x44D9C400},
        {IISMOD, 0x49},
        {IISFCON, 0x500},
        {IISCON, 0x13}}},
      {"iis_pausewav", kIisDma, "iis_pausewav", {}, {{IISCON, 0x00}}},
      {"iis_continuewav", kIisDma, "iis_continuewav", {}, {{IISCON, 0x01}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot(true);
    if (c.init_mode) call("iis_init", {c.init_mode});
    board->set_recording(true);
    call(c.fn, c.args);
    std::vector<W> got;
    for (const Access& a : board->writes_in(IISCON, 0x01F8003C))
      if (a.addr <= IISFIF || a.addr >= BDCON0)
        // IISCON's bits 8:6 are read-only flags, written back as read.
        got.push_back({a.addr, a.addr == IISCON ? a.value & 0x3F : a.value});
    EXPECT_EQ(got.size(), c.writes.size());
    for (std::size_t i = 0; i < std::min(got.size(), c.writes.size()); ++i) {
      EXPECT_EQ(got[i].addr, c.writes[i].addr) << "write " << i;
      EXPECT_EQ(got[i].value, c.writes[i].value) << "write " << i;
    }
    if (std::string(c.fn) == "iis_init") {
      EXPECT_EQ(board->read32(reg::CLKCON) & 0x4480, 0x4480u);
      EXPECT_EQ(board->read32(reg::PCONC) & 0xFF, 0xFFu);
      EXPECT_EQ(board->read32(reg::PUPC) & 0xF, 0xBu);
      EXPECT_EQ((board->read32(reg::PCONE) >> 16) & 3, 2u);
      EXPECT_EQ(board->read32(reg::PUPE) & 0x100, 0x100u);
    }
  }
}

TEST_F(AudioTest, PlayAndRecordDoNothingWithoutAMethod) {
  struct Case {
    const char* name;
    bool init;
    std::uint32_t mode;
  };
  put(kBuf, pattern(4, 9));
  for (const Case& c : std::vector<Case>{
           {"before iis_init", false, 0}, {"after iis_init(0)", true, 0}, {"after iis_init(3)", true, 3}}) {
    SCOPED_TRACE(c.name);
    boot(true);
    put(kBuf, pattern(4, 9));
    if (c.init) call("iis_init", {c.mode});
    board->set_recording(true);
    board->accesses().clear();
    const Time before = board->now();
    call("iis_playwav", {kBuf, 640000, 0});
    call("iis_playwav", {kBuf, 640000, 1});
    call("iis_recwav", {kBuf, 640000});
    EXPECT_LT(board->now() - before, 100 * kMicrosecond);
    EXPECT_TRUE(board->writes_in(0x01D18000, 0x01D18010).empty()) << "IIS registers written";
    EXPECT_TRUE(board->writes_in(BDCON0, BDCCNT1).empty()) << "BDMA registers written";
    EXPECT_EQ(get(kBuf, 4), pattern(4, 9));
    EXPECT_EQ(status(), 0u);
  }
}

TEST_F(AudioTest, InitOpensTheEndInterruptAndCloseRestoresTheDefault) {
  call("iis_init", {kIisDma});
  EXPECT_EQ(board->read32(kPIsrBdma0), sym("isr_bdma0"));
  EXPECT_EQ(board->read32(reg::INTMSK) & (kBitBdma0 | (1u << 26)), 0u);
  EXPECT_EQ(board->read32(IISMOD), 0x09u);
  EXPECT_EQ(board->read32(IISCON) & 0x3F, 0u);
  call("bdma0_close");
  EXPECT_EQ(board->read32(kPIsrBdma0), sym("isr_BDMA0_dummy"));
  EXPECT_EQ(board->read32(reg::INTMSK) & kBitBdma0, kBitBdma0);
}

TEST_F(AudioTest, PollingModeWritesEveryPairInOrder) {
  struct Case {
    std::uint32_t length, loop;
    std::size_t pairs;
  };
  const std::vector<Frame> tune = pattern(1000, -500);
  put(kBuf, tune);
  start(kIisPolling);
  EXPECT_EQ(board->read32(IISMOD), 0xC9u);
  EXPECT_EQ(board->read32(IISCON) & 0x3F, 0x03u);
  for (const Case& c : std::vector<Case>{{8, 0, 2}, {8, 1, 2}, {10, 0, 2}, {2, 0, 0}, {4000, 0, 1000}}) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    board->set_recording(true);
    board->accesses().clear();
    board->codec().clear_captured();
    call("iis_playwav", {kBuf, c.length, c.loop});
    std::vector<std::uint32_t> written, expected;
    for (const Access& a : board->writes_in(IISFIF, IISFIF)) written.push_back(a.value);
    for (std::size_t k = 0; k < c.pairs; ++k) {
      expected.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(tune[k].left)));
      expected.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(tune[k].right)));
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(status(), 0u) << "polling keeps no transfer flag";
    // The interface runs on between calls (sending 0 while the FIFO is
    // empty); the samples reach the DAC in order, one slot each.
    pass(kMillisecond);
    std::vector<std::int16_t> slots, sent;
    for (const Frame& f : played()) {
      slots.push_back(f.left);
      slots.push_back(f.right);
    }
    for (std::uint32_t v : expected) sent.push_back(static_cast<std::int16_t>(v));
    if (!sent.empty()) {
      EXPECT_NE(std::search(slots.begin(), slots.end(), sent.begin(), sent.end()), slots.end());
    }
  }
}

TEST_F(AudioTest, RecordingFillsTheBufferFromTheCodecInput) {
  // The input: a 15625 Hz stereo WAV with a ramp, left k, right -2k.
  constexpr int kInputFrames = 40000;
  const std::string path = ::testing::TempDir() + "audio_input.wav";
  {
    SF_INFO info{};
    info.samplerate = 15625;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<std::int16_t> s;
    for (int k = 0; k < kInputFrames; ++k) {
      s.push_back(static_cast<std::int16_t>(k % 8000));
      s.push_back(static_cast<std::int16_t>(-2 * (k % 8000)));
    }
    ASSERT_EQ(sf_writef_short(f, s.data(), kInputFrames), kInputFrames);
    sf_close(f);
  }
  start();  // the ADC is on, with the +6 dB input gain
  board->codec().set_input_file(path);
  const Time input_start = board->now();
  constexpr std::size_t kFrames = 2000;
  std::vector<Frame> guard(kFrames + 16, Frame{0x5555, 0x5555});
  put(kBuf, guard);
  board->set_recording(true);
  call("iis_recwav", {kBuf, kFrames * 4});
  EXPECT_EQ(status(), 1u);
  const Time started = write_time(IISCON, 0x13);
  EXPECT_EQ(board->read32(IISMOD), 0x49u);
  wait_end(kSecond);
  ASSERT_EQ(end_interrupts.size(), 1u);
  expect_raised_at(end_interrupts[0], started + 2 * kFrames * kSlot);

  // Frame k is sampled at its left slot; the input holds one sample per 64 us.
  const std::vector<Frame> got = get(kBuf, kFrames + 16);
  const Time period = 64 * kMicrosecond;
  for (std::size_t k = 0; k < kFrames; ++k) {
    const std::size_t n = (started + (2 * k + 1) * kSlot - input_start) / period;
    const Frame want{static_cast<std::int16_t>(2 * (n % 8000)),
                     static_cast<std::int16_t>(-4 * static_cast<int>(n % 8000))};
    ASSERT_EQ(got[k], want) << "frame " << k;
  }
  for (std::size_t k = kFrames; k < got.size(); ++k)
    EXPECT_EQ(got[k], (Frame{0x5555, 0x5555})) << "written past the buffer at frame " << k;
  std::remove(path.c_str());
}

TEST_F(AudioTest, PolledRecordingStoresWholeFramesOnly) {
  start(kIisPolling);
  std::vector<Frame> guard(8, Frame{0x1234, 0x1234});
  for (std::uint32_t length : {10u, 8u, 3u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    put(kBuf, guard);
    board->set_recording(true);
    board->accesses().clear();
    call("iis_recwav", {kBuf, length});
    std::size_t reads = 0;
    for (const Access& a : board->accesses()) reads += !a.write && a.addr == IISFIF;
    EXPECT_EQ(reads, 2 * (length / 4));
    const std::vector<Frame> got = get(kBuf, 8);
    for (std::size_t k = length / 4; k < got.size(); ++k)
      EXPECT_EQ(got[k], (Frame{0x1234, 0x1234})) << "frame " << k << " written";
  }
}

}  // namespace
}  // namespace s3cev40::testing
