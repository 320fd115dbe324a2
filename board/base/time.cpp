#include "board/base/time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace s3cev40 {

std::optional<Time> parse_duration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(value) || value < 0) return std::nullopt;
  const std::string unit(end);
  double scale;
  if (unit.empty() || unit == "s") scale = kSecond;
  else if (unit == "ms") scale = kMillisecond;
  else if (unit == "us") scale = kMicrosecond;
  else if (unit == "ns") scale = kNanosecond;
  else if (unit == "min") scale = 60.0 * kSecond;
  else return std::nullopt;
  const double ps = value * scale;
  if (ps >= 1.8e19) return std::nullopt;
  return static_cast<Time>(std::llround(ps));
}

std::string format_time(Time t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%06llus", static_cast<unsigned long long>(t / kSecond),
                static_cast<unsigned long long>((t % kSecond) / kMicrosecond));
  return buf;
}

}  // namespace s3cev40
