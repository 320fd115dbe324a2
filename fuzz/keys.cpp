// The --key and --button parser (WHICH@T[+H]): any text gives a contact or a
// validation error. The parser is local to app/contacts.cpp, so that file is
// compiled in here. The first byte picks the device.
#include "app/contacts.cpp"
#include "fuzz/app_features.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool keypad = data[0] & 1;
  try {
    const auto a = s3cev40::app::parse_contact(keypad ? s3cev40::app::kKeys : s3cev40::app::kButtons,
                                               fuzz::text(data + 1, size - 1));
    const int last = keypad ? 15 : 2, first = keypad ? 0 : 1;
    if (a.which < first || a.which > last || a.hold == 0) std::abort();
  } catch (const CLI::ValidationError&) {}
  return 0;
}
