#include "board/base/time.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace s3cev40 {

std::optional<Time> parse_duration(const std::string& text) {
  // A plain decimal number: no sign, space, hexadecimal, "inf" or "nan".
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return std::nullopt;
  if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // ERANGE: too large, or so small that it underflowed (1e-400s).
  if (end == text.c_str() || errno == ERANGE || !std::isfinite(value) || value < 0) return std::nullopt;
  const std::string unit(end);
  double scale;
  if (unit.empty() || unit == "s")
    scale = kSecond;
  else if (unit == "ms")
    scale = kMillisecond;
  else if (unit == "us")
    scale = kMicrosecond;
  else if (unit == "ns")
    scale = kNanosecond;
  else if (unit == "min" || unit == "m")
    scale = 60.0 * kSecond;
  else if (unit == "h")
    scale = 3600.0 * kSecond;
  else
    return std::nullopt;
  const double ps = value * scale;
  if (ps >= 1.8e19) return std::nullopt;          // beyond the 64-bit count
  if (value != 0 && ps < 1) return std::nullopt;  // finer than the clock's picosecond
  return static_cast<Time>(std::round(ps));
}

std::string format_time(Time t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%06llus", static_cast<unsigned long long>(t / kSecond),
                static_cast<unsigned long long>((t % kSecond) / kMicrosecond));
  return buf;
}

}  // namespace s3cev40
