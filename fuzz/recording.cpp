// The reader of recordings (--replay FILE): any bytes give a recording or a
// RecordingError, never a crash or a read past the end; what it accepts is
// whole (it ends with the end of the run, its times never go back, its
// inputs are ones the board can take) and encodes back to the same bytes.
#include "board/debug/recording.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using s3cev40::Recording;
  try {
    const Recording rec = Recording::decode({data, size});
    if (rec.entries.empty() || rec.entries.back().type != Recording::Entry::kEnd) std::abort();
    s3cev40::Time last = rec.start;
    for (const Recording::Entry& e : rec.entries) {
      if (e.at < last) std::abort();
      last = e.at;
      if (e.type == Recording::Entry::kInput && !e.input.check().empty()) std::abort();
    }
    const std::vector<std::uint8_t> again = rec.encode();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  } catch (const s3cev40::RecordingError&) {}
  return 0;
}
