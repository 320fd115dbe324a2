// Saved states from outside: a state file's bytes, and states whose sections
// were changed by hand but whose checksums still hold (so that the blocks'
// own checks of their content are reached, not only the file's). Either the
// state is refused with a StateError and the board is as it was, or it is
// taken and the board runs on from it without a fault of the host.
//
// The board runs a probe program (fuzz/corpus/elf/probe.elf) for a while
// first, so that its state has timers, events and code in flight.
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>

#include "board/board.hpp"
#include "board/state.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

struct Fixture {
  s3cev40::Board board;
  s3cev40::BoardState base;
  Fixture() {
    board.load_elf(S3CEV40_SOURCE_DIR "/fuzz/corpus/elf/probe.elf");
    board.power_on();
    board.run_for(2 * s3cev40::kMillisecond);
    base = board.capture_state();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool same(const s3cev40::BoardState& a, const s3cev40::BoardState& b) {
  if (a.time != b.time || a.sections.size() != b.sections.size()) return false;
  for (std::size_t i = 0; i < a.sections.size(); ++i)
    if (a.sections[i].name != b.sections[i].name || a.sections[i].bytes != b.sections[i].bytes) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  if (size < 2) return 0;
  // The first byte chooses what the rest is: a whole file, or a change to
  // one section of the board's own state (the second byte picks which).
  const std::uint8_t mode = data[0] % 3;
  s3cev40::BoardState state;
  if (mode == 0) {
    try {
      state = s3cev40::BoardState::decode(std::span(data + 1, size - 1));
    } catch (const s3cev40::StateError&) {
      return 0;
    }
  } else {
    state = f.base;
    auto& bytes = state.sections[data[1] % state.sections.size()].bytes;
    const std::uint8_t* rest = data + 2;
    const std::size_t n = size - 2;
    if (mode == 1) {
      bytes.assign(rest, rest + n);  // the section replaced
    } else if (n >= 4 && !bytes.empty()) {
      // Bytes overwritten from an offset: the rest of the section stays sound.
      std::uint32_t at = 0;
      std::memcpy(&at, rest, 4);
      at %= bytes.size();
      const std::size_t len = std::min(n - 4, bytes.size() - at);
      std::memcpy(bytes.data() + at, rest + 4, len);
    }
  }
  try {
    f.board.restore_state(state);
  } catch (const s3cev40::StateError&) {
    if (!same(f.board.capture_state(), f.base)) std::abort();  // a refused state changed the board
    return 0;
  }
  // Taken: the board runs on from it, whatever it holds.
  f.board.run_for(200 * s3cev40::kMicrosecond);
  f.board.restore_state(f.base);
  return 0;
}
