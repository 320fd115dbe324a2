/*
 * Turns characters into frames of line levels and reads them back with a receiver that keeps its
 * own bit time. The sending side gives push() its frames in order of start; the owner asks next()
 * when there is work and calls step() at that time or later. A character takes three steps: its
 * falling edge, the middle of its start bit, then one step that reads back all its samples. Frames
 * therefore stay queued until the listening point has passed their end.
 */
#include "board/soc/uart_line.hpp"

#include <algorithm>
#include <bit>

#include "board/base/state.hpp"

namespace s3cev40 {

std::string LineFormat::name() const {
  static constexpr char kParity[] = {'N', 'N', 'N', 'N', 'O', 'E', 'M', 'S'};
  return std::to_string(data_bits) + kParity[parity & 7] + std::to_string(stop_bits);
}

// Only the low data_bits count towards parity. For 0x41 in eight bits there are two ones, so odd
// parity gives 1 and even gives 0.
unsigned LineFormat::parity_bit(std::uint8_t data) const {
  const unsigned ones = std::popcount(static_cast<unsigned>(data & ((1u << data_bits) - 1)));
  switch (parity) {
    case 4: return (ones & 1) ? 0 : 1;  // odd: the data and the bit hold an odd number of ones
    case 5: return ones & 1;
    case 6: return 1;
    default: return 0;
  }
}

LineFrame make_frame(Time start, BitTime bit, LineFormat fmt, std::uint8_t byte, bool brk) {
  LineFrame f;
  f.start = start;
  f.bit = bit;
  f.count = static_cast<std::uint8_t>(fmt.bits());
  // With levels left at 0, even the stop bits are low.
  if (brk) return f;
  unsigned levels = (byte & ((1u << fmt.data_bits) - 1)) << 1;
  unsigned k = 1 + fmt.data_bits;
  if (fmt.has_parity()) levels |= fmt.parity_bit(byte) << k++;
  // Stop bits fill what is left of the frame: 0x41 in 8N1 gives 0x82 after the data, then bit 9
  // makes it 0x282.
  for (; k < f.count; ++k) levels |= 1u << k;
  f.levels = static_cast<std::uint16_t>(levels);
  return f;
}

void LineReceiver::push(LineFrame f) {
  // A frame that follows a low end without a gap has no falling edge at its start bit, so
  // next_edge() must not take one there.
  f.low_before = last_end_ == f.start && last_low_;
  last_end_ = f.end();
  last_low_ = !((f.levels >> (f.count - 1)) & 1);
  // With no edge to come before it, the receiver listens from the new frame on.
  if (phase_ == Phase::kListen && next_edge() == kNever) listen_from_ = std::max(listen_from_, f.start);
  while (!frames_.empty() && frames_.front().end() <= listen_from_) frames_.pop_front();
  frames_.push_back(f);
}

void LineReceiver::clear(Time from) {
  frames_.clear();
  listen_from_ = from;
  phase_ = Phase::kListen;
  last_end_ = 0;
  last_low_ = false;
}

// The bit time that holds `t`: the last k whose edge is at or before it.
unsigned LineReceiver::level(Time t) const {
  for (const LineFrame& f : frames_) {
    if (t < f.start || t >= f.end()) continue;
    const auto d = static_cast<unsigned __int128>(t - f.start);
    // Edges are rounded down to whole picoseconds, and this inverts that rounding. With a bit time
    // of 10/3 the edges fall at 0, 3, 6; at d = 3 it gives 11 / 10 = 1, where plain 9 / 10 would
    // still give bit 0.
    auto k = static_cast<unsigned>(((d + 1) * f.bit.den - 1) / f.bit.num);
    k = std::min<unsigned>(k, f.count - 1u);
    return (f.levels >> k) & 1;
  }
  return 1;  // idle
}

Time LineReceiver::next_edge() const {
  for (const LineFrame& f : frames_) {
    if (f.end() <= listen_from_) continue;
    for (unsigned k = 0; k < f.count; ++k) {
      const unsigned before = k == 0 ? (f.low_before ? 0u : 1u) : (f.levels >> (k - 1)) & 1;
      if (before && !((f.levels >> k) & 1) && f.edge(k) >= listen_from_) return f.edge(k);
    }
  }
  return kNever;
}

Time LineReceiver::next() const {
  switch (phase_) {
    case Phase::kListen: return next_edge();
    case Phase::kStart: return edge_ + bit_.span(1);
    // The middle of the first stop bit; in 8N1, 19 half bit times after the edge.
    case Phase::kData: return edge_ + bit_.span(2ull * (sampled_bits() - 1) + 1);
  }
  return kNever;
}

// An event may run a little late (after the instruction that crossed its
// time): the step is that of next(), whenever it runs.
std::optional<LineReceiver::Char> LineReceiver::step(Time run_at, BitTime bit, LineFormat fmt) {
  const Time now = next();
  if (now > run_at) return std::nullopt;
  switch (phase_) {
    case Phase::kListen:
      edge_ = now;
      // Rate and format are held from the edge on, so a change of settings does not disturb a
      // character under way.
      bit_ = bit;
      fmt_ = fmt;
      phase_ = Phase::kStart;
      return std::nullopt;
    case Phase::kStart:
      if (level(now)) {  // high in the middle of the start bit: no character
        listen_from_ = now;
        phase_ = Phase::kListen;
        return std::nullopt;
      }
      phase_ = Phase::kData;
      return std::nullopt;
    case Phase::kData: break;
  }
  unsigned samples = 0;
  const unsigned n = sampled_bits();
  for (unsigned k = 0; k < n; ++k) samples |= level(edge_ + bit_.span(2ull * k + 1)) << k;
  Char c;
  c.byte = static_cast<std::uint8_t>((samples >> 1) & ((1u << fmt_.data_bits) - 1));
  if (fmt_.has_parity()) c.parity_error = ((samples >> (1 + fmt_.data_bits)) & 1) != fmt_.parity_bit(c.byte);
  c.frame_error = !((samples >> (n - 1)) & 1);
  if (samples == 0) c = Char{.brk = true};
  // Listening resumes in the middle of the stop bit, so a next character that starts early is
  // still found.
  listen_from_ = now;
  phase_ = Phase::kListen;
  while (!frames_.empty() && frames_.front().end() <= listen_from_) frames_.pop_front();
  return c;
}

void LineReceiver::serialize(StateArchive& a) {
  a.sequence(frames_,
             [&a](LineFrame& f) { a(f.start, f.bit.num, f.bit.den, f.levels, f.count, f.low_before); });
  a(listen_from_, phase_, edge_, bit_.num, bit_.den, fmt_.data_bits, fmt_.parity, fmt_.stop_bits, last_end_,
    last_low_);
  // level() divides by num and span() by den, so neither may be 0.
  const auto sane = [](const BitTime& b) { return b.num > 0 && b.den > 0; };
  a.require(std::all_of(frames_.begin(), frames_.end(),
                        [&](const LineFrame& f) { return sane(f.bit) && f.count >= 7 && f.count <= 12; }),
            "line frame");
  a.require(phase_ <= Phase::kData && (phase_ == Phase::kListen || (sane(bit_) && fmt_.valid())),
            "line receiver");
}

}  // namespace s3cev40
