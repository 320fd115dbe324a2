// The --key parser (K@T[+H]): any text gives a key action or a validation error.
// The parser is local to app/keys.cpp, so that file is compiled in here; the
// feature list it registers with is this target's own.
#include "app/keys.cpp"
#include "fuzz/fuzz_input.hpp"

namespace s3cev40::app {
std::vector<Feature*>& features() {
  static std::vector<Feature*> list;
  return list;
}
}  // namespace s3cev40::app

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto a = s3cev40::app::parse_action(fuzz::text(data, size));
    if (a.key < 0 || a.key > 15 || a.hold == 0) std::abort();
  } catch (const CLI::ValidationError&) {
  }
  return 0;
}
