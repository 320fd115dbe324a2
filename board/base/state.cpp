/*
 * Supplies the byte-level helpers behind saved states: a hash, zstd in both directions, and the
 * string and event steps of reading and archiving. The hash also chains, its last result passed as
 * the next seed, to build the archive's layout value. Bad input to decompression or string reading
 * ends in a StateError.
 */
#include "board/base/state.hpp"

#include <zstd.h>

#include "board/base/scheduler.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}
}  // namespace

// Four independent lanes over 32-byte strides (so that the multiplies
// overlap), folded together with the tail and the length.
std::uint64_t state_hash(const void* data, std::size_t len, std::uint64_t seed) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint64_t lane[4] = {seed ^ 0x243F6A8885A308D3ull, seed ^ 0x13198A2E03707344ull,
                           seed ^ 0xA4093822299F31D0ull, seed ^ 0x082EFA98EC4E6C89ull};
  std::size_t i = 0;
  // 45 bytes make one stride of 32, then one 8-byte word, then a tail of 5.
  for (; i + 32 <= len; i += 32) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      lane[k] = (lane[k] ^ w) * kMul;
      // A multiply carries changes only upwards, so the high half is folded back into the low one.
      lane[k] ^= lane[k] >> 32;
    }
  }
  // The length tells apart inputs whose zero-padded tails are equal, such as the bytes {1} and {1,
  // 0}.
  std::uint64_t h = seed ^ (len * kMul);
  for (int k = 0; k < 4; ++k) h = mix(h ^ lane[k]) * kMul;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h ^ w) * kMul;
  }
  std::uint64_t tail = 0;
  for (std::size_t s = 0; i < len; ++i, s += 8) tail |= std::uint64_t{p[i]} << s;
  return mix(mix(h ^ tail) * kMul);
}

std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> raw, int level) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(raw.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

void zstd_decompress(std::span<const std::uint8_t> frame, std::uint8_t* out, std::size_t size) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) throw StateError("does not decompress (not a zstd frame)");
  // A frame may leave its size undeclared; then the check after decompression decides, and zstd
  // itself refuses to write past `size`.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != size)
    throw StateError("decompresses to " + std::to_string(declared) + " bytes, not " + std::to_string(size));
  const std::size_t n = ZSTD_decompress(out, size, frame.data(), frame.size());
  if (ZSTD_isError(n)) throw StateError(std::string("does not decompress (") + ZSTD_getErrorName(n) + ")");
  if (n != size)
    throw StateError("decompresses to " + std::to_string(n) + " bytes, not " + std::to_string(size));
}

std::string StateReader::get_string(std::size_t max) {
  const auto len = get_value<std::uint32_t>();
  // Checked before take(), so an absurd length is reported as such and nothing is copied.
  if (len > max) fail("holds a name of " + std::to_string(len) + " bytes");
  const auto s = take(len);
  return std::string(s.begin(), s.end());
}

void StateArchive::event(Scheduler& sched, Event& e) {
  bool pending = e.pending();
  Time due = e.due();
  note('E', 0);
  item(pending);
  item(due);
  // Goes through the scheduler, not into the event alone, so that the queue and its next due time
  // agree with the loaded values.
  if (loading()) sched.restore(e, pending, due);
}

}  // namespace s3cev40
