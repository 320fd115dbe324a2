// Virtual time: picoseconds since power-on in a 64-bit count (about 213 days).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace s3cev40 {

using Time = std::uint64_t;

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1000;
inline constexpr Time kMicrosecond = 1000 * kNanosecond;
inline constexpr Time kMillisecond = 1000 * kMicrosecond;
inline constexpr Time kSecond = 1000 * kMillisecond;
inline constexpr Time kNever = ~Time{0};

// Time of `cycles` periods of a clock of `hz` (exact for the board's clocks).
constexpr Time cycles_to_time(std::uint64_t cycles, std::uint64_t hz) {
  return static_cast<Time>((static_cast<unsigned __int128>(cycles) * kSecond) / hz);
}

// Whole periods of a clock of `hz` that fit in `t`.
constexpr std::uint64_t time_to_cycles(Time t, std::uint64_t hz) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * hz) / kSecond);
}

// "1.5s", "250ms", "20us", "100ns", "2min" or "2m", "1h", "3" (seconds) -> Time. nullopt if
// malformed, empty, signed, not finite, beyond the count, or more than zero
// but less than a picosecond; "0" is zero.
std::optional<Time> parse_duration(const std::string& text);
// Time -> "1.234567s" style text.
std::string format_time(Time t);

}  // namespace s3cev40
