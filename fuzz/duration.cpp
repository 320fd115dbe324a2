// The duration parser of every time option: any text gives a time or nothing.
#include "board/base/time.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto t = s3cev40::parse_duration(fuzz::text(data, size));
  if (t) (void)s3cev40::format_time(*t);
  return 0;
}
