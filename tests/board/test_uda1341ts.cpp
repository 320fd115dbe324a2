// The UDA1341TS model: L3 bytes decoded from GPIO pin levels into its
// registers, and the registers applied to what the DAC plays and what the
// ADC records, each at the frame's own time.
#include <gtest/gtest.h>

#include <vector>

#include "tests/board/audio_rig.hpp"

namespace s3cev40 {
namespace {

using namespace audio_rig;

// One L3 address byte and the data bytes that follow it. The upper six bits of the address are the
// device, the lower two the register group: 0x14, 0x15 and 0x16 are all device 5 (DATA0, DATA1 and
// status), while 0x18 is device 6.
struct Send {
  std::uint8_t address;
  std::vector<std::uint8_t> data;
};

// Out of reset, 256 fs, I2S-bus; status 1: +6 dB input gain, DAC on.
const std::vector<Send> kBasic = {{0x16, {0x20, 0xA1}}};

// A rig with the codec's pins set up and capture on. Without the pins the codec has no clock and
// plays no frame; without capture the tests would have nothing to read from captured().
struct CodecRig : Rig {
  CodecRig() {
    codec_pins();
    codec->set_capture(true);
  }
  void send(const std::vector<Send>& sends) {
    for (const Send& s : sends) l3_send(s.address, s.data);
  }
  // Stamps the frame with the present time, so settings sent earlier apply to it; a test may
  // overwrite the time. The casts keep the bit pattern: -32768 travels as 0x8000.
  IisFrame frame(std::int16_t l, std::int16_t r) {
    IisFrame f;
    f.time = sched.now();
    f.left = static_cast<std::uint16_t>(l);
    f.right = static_cast<std::uint16_t>(r);
    return f;
  }
};

// Looks for a fragment, so a warning's wording can change around it.
bool warned(const Rig& rig, const std::string& what) {
  for (const std::string& w : rig.warnings)
    if (w.find(what) != std::string::npos) return true;
  return false;
}

TEST(Uda1341ts, RegistersAreAppliedToEveryFrameTheDacPlays) {
  // played false means that no frame comes out at all, while a muted or reset codec still plays a
  // frame of zeros. A case without a warning does not check that none was given.
  struct Case {
    const char* name;
    std::vector<Send> sends;  // after kBasic
    std::int16_t in_l, in_r;
    bool played;
    std::int16_t out_l, out_r;
    const char* warning = nullptr;
    bool msb = false, left_high = false, silent_line = false;
  };
  // The expected samples follow from the gain: -1 dB is a factor of 0.8913, so 10000 becomes 8913,
  // and -66 dB is about 0.0005, so 30000 becomes 15. Results saturate at 16 bits: -20000 doubled
  // is clipped to -32768, and -32768 inverted gives 32767.
  const std::vector<Case> cases = {
      {"0 dB passes bit for bit", {}, 12345, -32768, true, 12345, -32768},
      {"volume code 1 is 0 dB too", {{0x14, {0x01}}}, 12345, -1, true, 12345, -1},
      {"code 2 is -1 dB", {{0x14, {0x02}}}, 10000, -10000, true, 8913, -8913},
      {"code 31 is -30 dB", {{0x14, {0x1F}}}, 10000, -10000, true, 316, -316},
      {"code 56 is -66 dB", {{0x14, {0x38}}}, 30000, -30000, true, 15, -15},
      {"code 57 and up are silent", {{0x14, {0x39}}}, 30000, -30000, true, 0, 0},
      {"muted", {{0x14, {0x84}}}, 30000, -30000, true, 0, 0},
      {"mute off again", {{0x14, {0x84, 0x80}}}, 30000, -30000, true, 30000, -30000},
      {"DAC polarity inverted", {{0x16, {0xA9}}}, 10000, -32768, true, -10000, 32767},
      {"+6 dB output gain", {{0x16, {0xE1}}}, 10000, -20000, true, 20000, -32768},
      {"DAC off plays nothing", {{0x16, {0xA2}}}, 10000, 10000, false, 0, 0},
      {"held in reset", {{0x16, {0x60, 0xA1}}}, 10000, 10000, true, 0, 0},
      {"384 fs against a 256 fs clock", {{0x16, {0x10}}}, 10000, 10000, true, 0, 0, "system clock"},
      {"MSB-justified against I2S data", {{0x16, {0x28}}}, 10000, 10000, true, 0, 0, "format"},
      {"MSB-justified on both sides", {{0x16, {0x28}}}, 10000, -5, true, 10000, -5, nullptr, true},
      {"LSB-justified 16 bits in 16-bit slots", {{0x16, {0x22}}}, 7, 8, true, 7, 8, nullptr, true},
      {"channel 0 while IISLRCK is high", {}, 1, 2, true, 2, 1, nullptr, false, true},
      {"the data line not transmitting", {}, 1, 2, true, 0, 0, nullptr, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    rig.send(kBasic);
    // Sent after kBasic, so a case needs to name just the registers it changes.
    rig.send(c.sends);
    IisFrame f = rig.frame(c.in_l, c.in_r);
    f.msb_justified = c.msb;
    f.left_high = c.left_high;
    f.transmitting = !c.silent_line;
    rig.codec->receive(f);
    const std::vector<AudioFrame>& out = rig.codec->captured();
    ASSERT_EQ(out.size(), c.played ? 1u : 0u);
    if (c.played) {
      EXPECT_EQ(out[0].left, c.out_l);
      EXPECT_EQ(out[0].right, c.out_r);
      EXPECT_EQ(out[0].time, f.time);
    }
    if (c.warning) {
      EXPECT_TRUE(warned(rig, c.warning));
    }
  }
}

TEST(Uda1341ts, NoFrameWithoutCodecClockOnItsPin) {
  CodecRig rig;
  rig.send(kBasic);
  // Done after the settings went through, so the missing clock is the one thing that keeps this
  // frame from playing.
  rig.gpio_w(PCONE, 0);  // PE8 an input: no CODECLK
  rig.codec->receive(rig.frame(1, 1));
  EXPECT_TRUE(rig.codec->captured().empty());
  EXPECT_TRUE(warned(rig, "PE8"));
}

TEST(Uda1341ts, L3BytesReachOnlyTheAddressedRegisters) {
  CodecRig rig;
  // The top bits of a data byte choose the register. In status, bit 7 picks status 1, so 0xA3
  // stores 0x23. In DATA0, 00, 01 and 10 are volume, bass/treble and mode, so 0x4A stores 0x0A. An
  // extended write takes two bytes, 110 with the register number and 111 with five bits of data:
  // 0xC4, 0xF3 puts 0x13 into ext[4].
  rig.send({{0x16, {0x20, 0xA3}},              // status 0, then status 1
            {0x14, {0x05, 0x4A, 0x82}},        // volume, bass/treble, mode
            {0x14, {0xC2, 0xE1, 0xC4, 0xF3}},  // extended 2 = 1, extended 4 = 0x13
            {0x18, {0x3F}},                    // another device (address 6): ignored
            {0x15, {0x3F}}});                  // DATA1: peak read-back, not a write
  const Uda1341ts::Registers& r = rig.codec->registers();
  EXPECT_EQ(r.status0, 0x20);
  EXPECT_EQ(r.status1, 0x23);
  EXPECT_EQ(r.volume, 0x05);
  EXPECT_EQ(r.bass_treble, 0x0A);
  EXPECT_EQ(r.mode, 0x02);
  EXPECT_EQ(r.ext[2], 0x01);
  EXPECT_EQ(r.ext[4], 0x13);
  EXPECT_TRUE(rig.codec->dac_on());
  EXPECT_TRUE(rig.codec->adc_on());
  EXPECT_EQ(rig.codec->system_clock_fs(), 256u);
  // 5 address bytes and 11 data bytes: the log also keeps those that change no register.
  EXPECT_EQ(rig.codec->l3_bytes().size(), 16u);
  EXPECT_TRUE(rig.codec->l3_bytes()[0].address);
  EXPECT_FALSE(rig.codec->l3_bytes()[1].address);
  EXPECT_TRUE(warned(rig, "DATA1"));

  // Reset (status 0 bit 6) puts the other registers back to their power-on values.
  rig.send({{0x16, {0x60}}});
  EXPECT_EQ(rig.codec->registers().volume, 0);
  EXPECT_EQ(rig.codec->registers().status1, 0);
  EXPECT_TRUE(rig.codec->in_reset());
}

TEST(Uda1341ts, AByteCutShortByAModeChangeIsDropped) {
  CodecRig rig;
  rig.l3(0x16, true);
  rig.gpio_w(PDATB, 0x30);
  // Bit 5 of PDATB goes low and high once per bit while bit 4 stays high; the data pin is set
  // between the two edges.
  for (int i = 0; i < 3; ++i) {  // three bits of a data byte, then L3MODE falls
    rig.gpio_w(PDATB, 0x10);
    rig.gpio_w(PDATA, 0x200);
    rig.gpio_w(PDATB, 0x30);
  }
  rig.l3_send(0x14, {0x07});
  EXPECT_TRUE(warned(rig, "dropped"));
  // The bytes are 0x16, 0x14 and 0x07. The three stray bits are not logged, nor do they shift the
  // bits of the next byte.
  ASSERT_EQ(rig.codec->l3_bytes().size(), 3u);
  EXPECT_EQ(rig.codec->l3_bytes()[1].value, 0x14);
  EXPECT_EQ(rig.codec->registers().volume, 0x07);
}

TEST(Uda1341ts, EachFramePlaysWithTheSettingsOfItsOwnTime) {
  CodecRig rig;
  rig.send(kBasic);
  rig.advance(10 * kMillisecond);
  // A time when kBasic was in force and the mute was still 10 ms away.
  const Time before = rig.sched.now();
  rig.advance(10 * kMillisecond);
  rig.send({{0x14, {0x84}}});  // muted from here on
  IisFrame early = rig.frame(1000, 1000);
  early.time = before;  // a frame of the past, handed over late
  // The mute has already been sent when this frame arrives, so the codec must look up the settings
  // by the frame's time rather than use the latest ones.
  rig.codec->receive(early);
  rig.codec->receive(rig.frame(1000, 1000));
  const std::vector<AudioFrame>& out = rig.codec->captured();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].left, 1000);
  EXPECT_EQ(out[1].left, 0);
}

TEST(Uda1341ts, AdcRecordsTheInputWithItsGainPolarityAndChannel) {
  struct Case {
    const char* name;
    std::vector<Send> sends;
    std::int16_t out_l, out_r;  // for input (3000, -20000)
  };
  // These lists do not build on kBasic, so each sends its own status 0. In status 1, bit 1 turns
  // the ADC on, bit 4 inverts it and bit 5 adds 6 dB; -20000 doubled is clipped to -32768.
  const std::vector<Case> cases = {
      {"ADC off", {{0x16, {0x20, 0x81}}}, 0, 0},
      {"ADC on, 0 dB", {{0x16, {0x20, 0x82}}}, 3000, -20000},
      {"+6 dB input gain", {{0x16, {0x20, 0xA2}}}, 6000, -32768},
      {"ADC polarity inverted", {{0x16, {0x20, 0x92}}}, -3000, 20000},
      {"mixer: input channel 1", {{0x16, {0x20, 0x82}}, {0x14, {0xC2, 0xE1}}}, 3000, -20000},
      {"mixer: input channel 2 (microphone)", {{0x16, {0x20, 0x82}}, {0x14, {0xC2, 0xE2}}}, 0, 0},
      {"held in reset", {{0x16, {0x60, 0x82}}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    rig.send(c.sends);
    // A single left/right pair at 100 Hz lasts 10 ms. It is set after the sends because the input
    // plays from the moment it is set.
    rig.codec->set_input({3000, -20000}, 100);
    const IisSamples s = rig.codec->adc_sample(rig.sched.now());
    EXPECT_EQ(s.left, c.out_l);
    EXPECT_EQ(s.right, c.out_r);
  }
}

TEST(Uda1341ts, InputPlaysFromWhenItIsSetOneSampleHeldPerPeriod) {
  CodecRig rig;
  rig.send({{0x16, {0x20, 0x82}}});
  // Moves t0 away from 0, so that the first check can ask for a time before the input began.
  rig.advance(kSecond);
  const Time t0 = rig.sched.now();
  // Three interleaved pairs at 1000 Hz last 3 ms. At t0 + 2.5 ms the third pair is held, so left
  // is 3; at t0 + 3 ms the input has ended and reads 0.
  rig.codec->set_input({1, -1, 2, -2, 3, -3}, 1000);  // 1 ms a sample
  const struct {
    Time at;
    std::int16_t left;
  } checks[] = {{0, 0},
                {t0, 1},
                {t0 + 999 * kMicrosecond, 1},
                {t0 + kMillisecond, 2},
                {t0 + 2500 * kMicrosecond, 3},
                {t0 + 3 * kMillisecond, 0}};
  for (const auto& ch : checks) EXPECT_EQ(rig.codec->adc_sample(ch.at).left, ch.left) << ch.at;
  rig.codec->set_input_silence();
  // The same moment gave 2 above, so silence also replaces input for times already past.
  EXPECT_EQ(rig.codec->adc_sample(t0 + kMillisecond).left, 0);
  EXPECT_THROW(rig.codec->set_input_file("/nonexistent/input.wav"), std::runtime_error);
}

}  // namespace
}  // namespace s3cev40
