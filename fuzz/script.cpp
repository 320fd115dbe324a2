// The scenario-script parser, line by line as the script option reads a file.
// The parser is local to app/script.cpp, so that file is compiled in here.
#include "app/script.cpp"
#include "fuzz/app_features.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text(data, size);
  std::vector<s3cev40::app::Step> steps;
  s3cev40::Time timeout = s3cev40::kSecond;
  std::size_t start = 0;
  for (int number = 1; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    try {
      s3cev40::app::parse_line(text.substr(start, end - start), number, "/nonexistent", "/nonexistent", steps,
                               timeout);
    } catch (const std::exception&) {
      // A malformed line is refused with a message; the next one is read anyway.
    }
    start = end + 1;
  }
  return 0;
}
