/*
 * Port B edges are decoded into L3 bytes, and data bytes for the selected codec become register
 * writes, each stored with its time in `timeline_`. Audio frames and ADC requests carry their own
 * times and may be handled late, so receive() and adc_sample() look up the registers that were in
 * force then rather than the latest ones. Playback passes from receive() to the capture buffer and
 * the listeners; recording reads the stereo input by the time elapsed since it was set or the
 * codec was reset.
 */
#include "board/devices/uda1341ts.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr int kL3Mode = 4, kL3Clock = 5, kL3Data = 9;  // PB4, PB5, PA9

namespace st0 {
constexpr std::uint8_t kReset = 0x40, kDcFilter = 0x01;
}
namespace st1 {
constexpr std::uint8_t kOutGain = 0x40, kInGain = 0x20, kAdcInvert = 0x10, kDacInvert = 0x08,
                       kDoubleSpeed = 0x04, kAdcOn = 0x02, kDacOn = 0x01;
}
namespace md {
constexpr std::uint8_t kDeemphasis = 0x18, kMute = 0x04, kFilter = 0x03;
}

std::int16_t saturate(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}
}  // namespace

Uda1341ts::Uda1341ts(Context& ctx, Signal<PortPins>& port_a, Signal<PortPins>& port_b,
                     Signal<PortPins>& port_c, Signal<PortPins>& port_e)
    : ctx_(ctx), port_a_(port_a), port_b_(port_b), port_c_(port_c), port_e_(port_e) {
  port_b_.connect([this](const PortPins& p) { on_port_b(p); });
  reset();
}

const std::string& Uda1341ts::name() const {
  static const std::string kName = "uda1341ts";
  return kName;
}

void Uda1341ts::serialize(StateArchive& a) {
  a.sequence(timeline_, [&](std::pair<Time, Registers>& e) {
    Registers& r = e.second;
    a(e.first, r.status0, r.status1, r.volume, r.bass_treble, r.mode, r.ext);
  });
  // The register lookups take the front or back of the timeline without testing for an empty one.
  a.require(!timeline_.empty(), "register timeline");
  a(l3_mode_, l3_clock_, bits_, shift_, selected_, type_, ext_addr_);
  // `bits_` is a shift count within one byte and `ext_addr_` an index into the extended registers,
  // so both must stay below 8.
  a.require(bits_ < 8 && ext_addr_ < 8, "L3 decoder state");
  a(frames_played_, input_, input_rate_, input_start_);
  // Samples are stored as left/right pairs, and a non-empty input needs a rate to turn time into
  // an index.
  a.require(input_.size() % 2 == 0 && (input_.empty() || input_rate_ > 0), "input");
}

void Uda1341ts::state_loaded() {
  l3_log_.clear();
  captured_.clear();
}

void Uda1341ts::reset() {
  timeline_.clear();
  timeline_.emplace_back(ctx_.sched.now(), Registers{});
  const PortPins& b = port_b_.get();
  // Taking the present pin levels keeps the first port update after a reset from looking like a
  // mode change or a clock edge.
  l3_mode_ = b.level(kL3Mode);
  l3_clock_ = b.level(kL3Clock);
  bits_ = 0;
  shift_ = 0;
  selected_ = false;
  type_ = 0;
  ext_addr_ = 0;
  l3_log_.clear();
  captured_.clear();
  frames_played_ = 0;
  // The input samples survive a reset but play again from their start.
  input_start_ = ctx_.sched.now();
}

void Uda1341ts::report(const std::string& key, const std::string& text) {
  ctx_.diag.warn_once("uda1341ts/" + key, "uda1341ts: " + text);
}

unsigned Uda1341ts::system_clock_fs() const {
  static constexpr unsigned kFs[4] = {512, 384, 256, 0};
  // Bits 5:4 of status 0 select the ratio; setting 3 yields 0, meaning no valid ratio.
  return kFs[(registers().status0 >> 4) & 3];
}

// Codes 0 and 1 give full level, then each step takes off 1 dB down to -50 dB at code 51; code 21,
// for example, gives -20 dB. Codes 52 to 56 follow a coarser table, and from 57 up the result is
// minus infinity, which receive() turns into zero samples.
double Uda1341ts::attenuation_db(std::uint8_t code) {
  code &= 0x3F;
  if (code <= 1) return 0.0;
  if (code <= 51) return -static_cast<double>(code - 1);
  static constexpr double kLow[5] = {-52, -54, -57, -60, -66};
  if (code <= 56) return kLow[code - 52];
  return -std::numeric_limits<double>::infinity();
}

// ------------------------------------------------------------------ L3 bus

void Uda1341ts::on_port_b(const PortPins& pins) {
  const bool mode = pins.level(kL3Mode), clock = pins.level(kL3Clock);
  // The mode is handled before the clock, so if both change in one update, the bit taken belongs
  // to a new byte in the new mode.
  if (mode != l3_mode_) {
    if (bits_ != 0)
      report("partial",
             "L3MODE changed after " + std::to_string(bits_) + " bits of a byte; the bits are dropped");
    bits_ = 0;
    shift_ = 0;
    l3_mode_ = mode;
  }
  if (clock && !l3_clock_) {
    // Rising edge of L3CLOCK: the data bit is taken.
    if (port_a_.get().level(kL3Data)) shift_ |= static_cast<std::uint8_t>(1u << bits_);
    // Bits arrive lowest first: the first lands in bit 0 and the eighth in bit 7. L3MODE low marks
    // the finished byte as an address, high as data.
    if (++bits_ == 8) {
      const std::uint8_t byte = shift_;
      bits_ = 0;
      shift_ = 0;
      byte_done(byte, !l3_mode_);
    }
  }
  l3_clock_ = clock;
}

void Uda1341ts::byte_done(std::uint8_t byte, bool address) {
  l3_log_.push_back({ctx_.sched.now(), address, byte});
  if (address) {
    // The upper six bits pick the device and the lower two the register set. The choice lasts
    // until the next address byte, so several data bytes can follow one address; while another
    // device is selected, data bytes are logged but change nothing.
    selected_ = (byte >> 2) == kL3Address;
    type_ = byte & 3;
    if (selected_ && type_ == 1) report("data1", "DATA1 (peak level read-back) is not modelled");
    if (selected_ && type_ == 3) report("type3", "address type 11 is not a register set");
    return;
  }
  if (selected_) write_data(byte);
}

void Uda1341ts::write_data(std::uint8_t byte) {
  // The write edits a copy of the newest registers, and change() then stores the whole set with
  // the current time.
  Registers r = registers();
  if (type_ == 2) {  // status
    if (byte & 0x80) {
      r.status1 = byte & 0x7F;
      if (r.status1 & st1::kDoubleSpeed) report("ds", "double speed is not modelled");
    } else {
      // The reset bit returns the other registers to their defaults, but it is kept in status 0
      // itself. The codec therefore stays silent in both directions until a later status write
      // clears it.
      if (byte & st0::kReset) r = Registers{};
      r.status0 = byte & 0x7F;
      if (r.status0 & st0::kDcFilter) report("dc", "the DC filter is not modelled");
    }
  } else if (type_ == 0) {  // DATA0
    // The top two bits choose the target: volume, bass and treble, mode, or the extended
    // registers.
    switch (byte >> 6) {
      case 0: r.volume = byte & 0x3F; break;
      case 1: r.bass_treble = byte & 0x3F; break;
      case 2:
        r.mode = byte & 0x3F;
        if (r.mode & md::kDeemphasis) report("deemph", "de-emphasis is not modelled");
        if (r.mode & md::kFilter) report("filter", "the bass/treble filter modes are not modelled");
        break;
      case 3:
        // Extended registers take two bytes: 0xC2 selects number 2, then 0xE1 stores the value 1
        // there, which adc_sample() reads as mixer mode 1.
        if (byte & 0x20) {
          r.ext[ext_addr_] = byte & 0x1F;
          if (ext_addr_ != 2 && r.ext[ext_addr_])
            report("ext" + std::to_string(ext_addr_),
                   "extended register " + std::to_string(ext_addr_) + " is not modelled");
        } else {
          ext_addr_ = byte & 7;
        }
        break;
    }
  } else {
    return;
  }
  change(r);
}

void Uda1341ts::change(const Registers& regs) {
  const Time t = ctx_.sched.now();
  // Writes at the same virtual time collapse into one entry, which keeps the entry times strictly
  // increasing while the clock moves forward.
  if (timeline_.back().first == t)
    timeline_.back().second = regs;
  else
    timeline_.emplace_back(t, regs);
  // Frames are never more than a batch late; a second of history is plenty.
  while (timeline_.size() > 1 && t > kSecond && timeline_[1].first <= t - kSecond) timeline_.pop_front();
}

// Entries superseded by time `t` are dropped for good, so callers must ask in time order. A time
// before the first remaining entry gets that entry's registers.
const Uda1341ts::Registers& Uda1341ts::at(Time t) {
  while (timeline_.size() > 1 && timeline_[1].first <= t) timeline_.pop_front();
  return timeline_.front().second;
}

// ------------------------------------------------------------------ DAC

bool Uda1341ts::pin_function(const Signal<PortPins>& port, int pin, unsigned width,
                             std::uint32_t function) const {
  // With two bits per pin, pin 3 is read from bits 7:6 of the configuration.
  const std::uint32_t mask = (1u << width) - 1;
  return ((port.get().con >> (width * pin)) & mask) == function;
}

void Uda1341ts::receive(const IisFrame& f) {
  // No bit clock, frame clock or system clock reaches the codec: nothing plays.
  if (!pin_function(port_c_, 0, 2, 3) || !pin_function(port_c_, 3, 2, 3) || !pin_function(port_e_, 8, 2, 2)) {
    report("pins", "IIS frames are clocked but PC0/PC3/PE8 are not in their IIS functions");
    return;
  }
  const Registers& r = at(f.time);
  // With the DAC off no frame is produced or counted, unlike the silent cases below, which still
  // deliver a frame of zeros and so keep the output's timing.
  if (!(r.status1 & st1::kDacOn)) return;

  bool silent = r.status0 & st0::kReset;
  const unsigned fs = (r.status0 >> 4) & 3;
  static constexpr std::uint32_t kFs[4] = {512, 384, 256, 0};
  // Multiplying by the denominator compares the ratios exactly, without rounding: 384 / 1 matches
  // setting 1 because 384 = 384 * 1. Setting 3 requires 0, so no running clock matches it.
  if (f.codec_ratio_num != kFs[fs] * f.codec_ratio_den) {
    report("sysclk", "the system clock setting (" + std::to_string(kFs[fs]) +
                         " fs) does not match CODECLK / IISLRCK (" +
                         std::to_string(f.codec_ratio_num / f.codec_ratio_den) + " fs): silence");
    silent = true;
  }
  const unsigned format = (r.status0 >> 1) & 7;
  const bool i2s = format == 0;
  // When 16-bit samples fill 16-bit slots there is no padding, so format 1 lines up with
  // MSB-justified data and is accepted as such.
  const bool msb = format == 4 || (format == 1 && f.slot_bits == 16 && f.sample_bits == 16);
  if ((i2s && f.msb_justified) || (msb && !f.msb_justified) || (!i2s && !msb)) {
    report("format", "the codec's data format (status 0 bits 3:1 = " + std::to_string(format) +
                         ") does not match the interface's: silence");
    silent = true;
  }
  if (r.mode & md::kMute) silent = true;

  std::int16_t out[2] = {0, 0};
  // The data pin PC1 is checked apart from the clock pins: without it the codec still runs but
  // receives nothing, giving zeros.
  if (!silent && f.transmitting && pin_function(port_c_, 1, 2, 3)) {
    std::uint16_t raw[2] = {f.left, f.right};
    if (f.left_high) std::swap(raw[0], raw[1]);
    const double db = attenuation_db(r.volume);
    // Decibels become an amplitude factor: -20 dB is 0.1, doubled to 0.2 by the output gain, so a
    // sample of 10000 comes out as 2000.
    const double gain = std::pow(10.0, db / 20.0) * ((r.status1 & st1::kOutGain) ? 2.0 : 1.0);
    for (int c = 0; c < 2; ++c) {
      std::uint16_t v = raw[c];
      // An 8-bit sample moves to the top of the word so that its sign bit lands in bit 15: 0x80
      // becomes 0x8000, or -32768.
      if (f.sample_bits == 8) v = static_cast<std::uint16_t>((v & 0xFF) << 8);
      // Slots shorter than 16 bits carry only the upper bits of the word; a 12-bit slot clears the
      // low four.
      if (f.slot_bits < 16) v &= static_cast<std::uint16_t>(0xFFFF << (16 - f.slot_bits));
      // The wider type lets -32768 be inverted to 32768, which saturate() then limits to 32767.
      std::int64_t s = static_cast<std::int16_t>(v);
      if (r.status1 & st1::kDacInvert) s = -s;
      // At full level without gain the sample skips floating point.
      if (db == 0.0 && !(r.status1 & st1::kOutGain))
        out[c] = saturate(s);
      else if (std::isinf(db))
        out[c] = 0;
      else
        out[c] = saturate(std::llround(static_cast<double>(s) * gain));
    }
  }
  const AudioFrame frame{f.time, out[0], out[1]};
  ++frames_played_;
  if (capture_) captured_.push_back(frame);
  for (auto& l : listeners_) l(frame);
}

const std::vector<AudioFrame>& Uda1341ts::captured() {
  // A source that delivers frames in batches can hand over those still due before the list is
  // returned.
  if (sync_source) sync_source();
  return captured_;
}

// ------------------------------------------------------------------ ADC

IisSamples Uda1341ts::adc_sample(Time t) {
  const Registers& r = at(t);
  // Switched off, held in reset or with PC2 out of its IIS function, the ADC delivers zeros.
  if (!(r.status1 & st1::kAdcOn) || (r.status0 & st0::kReset) || !pin_function(port_c_, 2, 2, 3)) return {};
  const unsigned mixer = r.ext[2] & 3;
  if (mixer == 2) return {};  // input channel 2: the microphone input, not connected
  if (mixer != 1) report("mixer", "mixer modes 00 and 11 are not modelled; input 1 is used");
  if (input_.empty() || t < input_start_) return {};
  // The latest input frame at or before `t` is used, without interpolation: half a second in at
  // 44100 Hz gives index 22050. The 128-bit product keeps long runs from overflowing.
  const auto index =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(t - input_start_) * input_rate_ / kSecond);
  // The input plays once; after its last frame come zeros.
  if (index >= input_.size() / 2) return {};
  std::int64_t s[2] = {input_[2 * index], input_[2 * index + 1]};
  // Gain and inversion work on 64-bit values and are limited only at the end: -32768 doubles to
  // -65536, inverts to 65536 and leaves as 32767.
  for (auto& v : s) {
    if (r.status1 & st1::kInGain) v *= 2;
    if (r.status1 & st1::kAdcInvert) v = -v;
  }
  return {saturate(s[0]), saturate(s[1])};
}

void Uda1341ts::set_input_silence() {
  input_.clear();
  input_rate_ = 0;
}

void Uda1341ts::set_input(std::vector<std::int16_t> stereo, unsigned rate) {
  if (rate == 0) throw std::invalid_argument("uda1341ts: an input rate of 0");
  input_ = std::move(stereo);
  // A trailing unpaired sample is dropped, so 7 samples become 6 and the right-channel lookup
  // stays in bounds.
  input_.resize(input_.size() & ~std::size_t{1});
  input_rate_ = rate;
  input_start_ = ctx_.sched.now();
}

void Uda1341ts::set_input_file(const std::string& path) {
  SF_INFO info{};
  // The pointer closes the file on each way out, including the throws below.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (!file) throw std::runtime_error(path + ": cannot read audio: " + sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1)
    throw std::runtime_error(path + ": no channels or no sample rate");
  const auto channels = static_cast<std::size_t>(info.channels);
  // Room for 4096 frames, each holding one sample per channel.
  std::vector<std::int16_t> stereo, chunk(4096 * channels);
  for (;;) {
    const sf_count_t got = sf_readf_short(file.get(), chunk.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      const std::int16_t* fr = &chunk[static_cast<std::size_t>(i) * channels];
      stereo.push_back(fr[0]);
      // Mono is copied to both sides; of more than two channels the first two are kept.
      stereo.push_back(channels > 1 ? fr[1] : fr[0]);
    }
  }
  // The loop ends alike on end of file and on a read error, so the error state tells them apart.
  // Throwing here leaves the previous input in place.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    throw std::runtime_error(path + ": cannot read audio: " + sf_strerror(file.get()));
  set_input(std::move(stereo), static_cast<unsigned>(info.samplerate));
}

}  // namespace s3cev40
