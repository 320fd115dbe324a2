// The --key parser (K@T[+H]): any text gives a key action or a validation error.
// The parser is local to app/keys.cpp, so that file is compiled in here.
#include "app/keys.cpp"
#include "fuzz/app_features.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto a = s3cev40::app::parse_action(fuzz::text(data, size));
    if (a.key < 0 || a.key > 15 || a.hold == 0) std::abort();
  } catch (const CLI::ValidationError&) {}
  return 0;
}
