// Saving and loading the whole board (board/state.hpp): the sections in
// their order, the file format, and loading with nothing changed on refusal.
#include "board/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include <zstd.h>

#include "board/board.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"

namespace s3cev40 {

namespace {
constexpr char kMagic[] = "s3cev40 state\n";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kMaxSections = 1024, kMaxName = 4096;
// A section holds at most the memories' size several times over.
constexpr std::uint64_t kMaxSection = std::uint64_t{1} << 31;
// A stream read for a state: a file larger than this is not one.
constexpr std::size_t kMaxStateFile = std::size_t{1} << 31;
constexpr std::uint8_t kStored = 0, kZstd = 1;

// ---- predicted samples
//
// Memory holding 16-bit stereo samples (the songs) hardly compresses as it
// is; its differences from a prediction do. A section is taken in blocks of
// kBlock bytes, and a block whose residuals promise fewer bits (estimated
// from the bytes' frequencies) is stored as them: for each 16-bit word, its
// difference from 2·w[i-2] − w[i-4] (the same channel's two samples before),
// the low bytes first, then the high bytes. Other blocks are stored as they
// are; a bitmap says which were predicted. Then the whole goes to zstd.
constexpr std::size_t kBlock = std::size_t{1} << 16;

std::uint16_t word_at(const std::uint8_t* p, std::size_t i) {
  std::uint16_t w;
  std::memcpy(&w, p + 2 * i, 2);
  return w;
}

std::uint16_t prediction(const std::uint16_t* w, std::size_t i) {
  if (i >= 4) return static_cast<std::uint16_t>(2 * w[i - 2] - w[i - 4]);
  return i >= 2 ? w[i - 2] : 0;
}

// `len` bytes at `in` as residuals at `out`; `w` holds kBlock / 2 words.
void predict(const std::uint8_t* in, std::uint8_t* out, std::size_t len, std::uint16_t* w) {
  const std::size_t n = len / 2;
  for (std::size_t i = 0; i < n; ++i) w[i] = word_at(in, i);
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = static_cast<std::uint16_t>(w[i] - prediction(w, i));
    out[i] = static_cast<std::uint8_t>(r);
    out[n + i] = static_cast<std::uint8_t>(r >> 8);
  }
  if (len % 2) out[len - 1] = in[len - 1];
}

void unpredict(const std::uint8_t* in, std::uint8_t* out, std::size_t len, std::uint16_t* w) {
  const std::size_t n = len / 2;
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = static_cast<std::uint16_t>((in[i] | in[n + i] << 8) + prediction(w, i));
    std::memcpy(out + 2 * i, &w[i], 2);
  }
  if (len % 2) out[len - 1] = in[len - 1];
}

// Bits that `len` bytes would take at their order-0 entropy.
double entropy_bits(const std::uint8_t* p, std::size_t len) {
  std::uint32_t count[256] = {};
  for (std::size_t i = 0; i < len; ++i) ++count[p[i]];
  double bits = 0;
  for (std::uint32_t c : count)
    if (c) bits -= c * std::log2(static_cast<double>(c) / static_cast<double>(len));
  return bits;
}

bool all_zero(const std::uint8_t* p, std::size_t len) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < len; ++i) any |= p[i];
  return any == 0;
}

// The section's stored bytes: the block count, the bitmap, the zstd frame
// (made a block at a time, so that nothing the size of the section is
// copied or reserved).
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& raw, int level) {
  const std::size_t blocks = (raw.size() + kBlock - 1) / kBlock;
  const std::size_t head = 4 + (blocks + 7) / 8;
  std::vector<std::uint8_t> out(head + 4096);
  const auto n = static_cast<std::uint32_t>(blocks);
  std::memcpy(out.data(), &n, 4);
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setPledgedSrcSize(cctx.get(), raw.size());
  std::vector<std::uint8_t> scratch(kBlock);
  std::vector<std::uint16_t> words(kBlock / 2);
  std::size_t pos = head;
  for (std::size_t b = 0; b < std::max<std::size_t>(blocks, 1); ++b) {
    const std::size_t at = b * kBlock, len = std::min(kBlock, raw.size() - at);
    const std::uint8_t* block = raw.data() + at;
    if (len && !all_zero(block, len)) {
      predict(block, scratch.data(), len, words.data());
      const std::size_t half = len / 2;
      const double as_is = entropy_bits(block, len);
      const double residual =
          entropy_bits(scratch.data(), half) + entropy_bits(scratch.data() + half, len - half);
      if (residual < 0.95 * as_is) {
        out[4 + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
        block = scratch.data();
      }
    }
    ZSTD_inBuffer in{block, len, 0};
    const ZSTD_EndDirective mode = b + 1 >= blocks ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      if (out.size() - pos < ZSTD_CStreamOutSize()) out.resize(2 * out.size() + ZSTD_CStreamOutSize());
      ZSTD_outBuffer o{out.data() + pos, out.size() - pos, 0};
      const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
      if (ZSTD_isError(left)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(left));
      pos += o.pos;
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
  }
  out.resize(pos);
  return out;
}

// Back into `out`, `size` bytes; StateError if malformed.
void unpack(std::span<const std::uint8_t> stored, std::size_t size, std::vector<std::uint8_t>& out) {
  StateReader r(stored, "");
  const std::size_t blocks = (size + kBlock - 1) / kBlock;
  if (stored.size() < 4 || r.get_value<std::uint32_t>() != blocks || r.left() < (blocks + 7) / 8)
    throw StateError("has no block map for its size");
  const auto bitmap = r.take((blocks + 7) / 8);
  if (blocks % 8 && bitmap.back() >> (blocks % 8)) throw StateError("has a block map beyond its blocks");
  const auto frame = r.take(r.left());
  // The frame says its size: nothing is made for a size it does not have.
  if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != size)
    throw StateError("is not a zstd frame of " + std::to_string(size) + " bytes");
  out.resize(size);
  zstd_decompress(frame, out.data(), out.size());
  std::vector<std::uint8_t> scratch(kBlock);
  std::vector<std::uint16_t> words(kBlock / 2);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (!(bitmap[b / 8] >> (b % 8) & 1)) continue;
    const std::size_t at = b * kBlock, len = std::min(kBlock, out.size() - at);
    std::memcpy(scratch.data(), out.data() + at, len);
    unpredict(scratch.data(), out.data() + at, len, words.data());
  }
}

std::string hex64(std::uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// ---------------------------------------------------------------- the file

std::size_t BoardState::size() const {
  std::size_t n = 0;
  for (const Section& s : sections) n += s.bytes.size();
  return n;
}

std::vector<std::uint8_t> BoardState::encode(int level) const {
  StateWriter w;
  w.put(kMagic, kMagicSize);
  w.put_value(kFormat);
  w.put_string(board_version);
  w.put_value(image_hash);
  w.put_string(image_name);
  w.put_value(time);
  w.put_value(static_cast<std::uint32_t>(sections.size()));
  w.put_value(state_hash(w.bytes().data() + kMagicSize, w.bytes().size() - kMagicSize));
  for (const Section& s : sections) {
    w.put_string(s.name);
    const std::uint64_t sum = state_hash(s.bytes.data(), s.bytes.size());
    if (level > 0) {
      const std::vector<std::uint8_t> packed = pack(s.bytes, level);
      w.put_value(kZstd);
      w.put_value(static_cast<std::uint64_t>(s.bytes.size()));
      w.put_value(static_cast<std::uint64_t>(packed.size()));
      w.put_value(sum);
      w.put(packed.data(), packed.size());
    } else {
      w.put_value(kStored);
      w.put_value(static_cast<std::uint64_t>(s.bytes.size()));
      w.put_value(static_cast<std::uint64_t>(s.bytes.size()));
      w.put_value(sum);
      w.put(s.bytes.data(), s.bytes.size());
    }
  }
  return std::move(w.bytes());
}

BoardState BoardState::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMagicSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
    throw StateError("not a state of the virtual S3CEV40 board");
  StateReader r(bytes.subspan(kMagicSize), "truncated: the header");
  const auto format = r.get_value<std::uint32_t>();
  if (format != kFormat)
    throw StateError("a state in format " + std::to_string(format) + "; this board reads format " +
                     std::to_string(kFormat));
  BoardState s;
  s.board_version = r.get_string(kMaxName);
  s.image_hash = r.get_value<std::uint64_t>();
  s.image_name = r.get_string(kMaxName);
  s.time = r.get_value<Time>();
  const auto count = r.get_value<std::uint32_t>();
  const std::uint64_t header_sum = state_hash(bytes.data() + kMagicSize, r.offset());
  if (r.get_value<std::uint64_t>() != header_sum) throw StateError("corrupt: the header fails its checksum");
  if (count > kMaxSections) throw StateError("corrupt: " + std::to_string(count) + " sections");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string nth = "the head of section " + std::to_string(i + 1) + " of " + std::to_string(count);
    StateReader h(bytes.subspan(kMagicSize + r.offset()), "truncated: " + nth);
    Section sec;
    sec.name = h.get_string(kMaxName);
    const std::string what = "section '" + sec.name + "'";
    const auto method = h.get_value<std::uint8_t>();
    const auto raw = h.get_value<std::uint64_t>();
    const auto stored = h.get_value<std::uint64_t>();
    const auto sum = h.get_value<std::uint64_t>();
    if (method > kZstd || raw > kMaxSection || (method == kStored && stored != raw))
      throw StateError("corrupt: the head of " + what);
    r.take(h.offset());
    if (stored > r.left())
      throw StateError("truncated: " + what + " ends after " + std::to_string(r.left()) + " of its " +
                       std::to_string(stored) + " bytes");
    const auto data = r.take(static_cast<std::size_t>(stored));
    if (method == kStored) {
      sec.bytes.assign(data.begin(), data.end());
    } else {
      try {
        unpack(data, static_cast<std::size_t>(raw), sec.bytes);
      } catch (const StateError& e) {
        throw StateError("corrupt: " + what + " " + e.what());
      }
    }
    if (state_hash(sec.bytes.data(), sec.bytes.size()) != sum)
      throw StateError("corrupt: " + what + " fails its checksum");
    s.sections.push_back(std::move(sec));
  }
  if (r.left())
    throw StateError("corrupt: " + std::to_string(r.left()) + (r.left() == 1 ? " byte" : " bytes") +
                     " after the last section");
  return s;
}

// ---------------------------------------------------------------- the board's sections

// Time, a halt, a reset or a call in progress, and the boot flash's part in
// the board: whether it holds an image (the boot ROM stand-in's traps gone),
// whether it takes commands, how the core maps it.
void Board::serialize_board(StateArchive& a) {
  Time now = sched_.now();
  bool image = flash_image_;
  int watch = flash_watch_;
  a(now, halted_, reset_pending_, resets_, error_, call_.active, call_.result, call_.regs);
  a(image, flash_commands_, watch, flash_seen_);
  a.require(watch >= 0 && watch <= 2, "flash mapping");
  if (!a.loading()) return;
  sched_.restore_time(now);
  if (image != flash_image_) {
    flash_image_ = image;
    for (std::uint32_t trap : {kReturnTrap, kHalt, kPark}) {
      if (image)
        cpu_->remove_trap(trap);
      else
        cpu_->add_trap(trap);
    }
    cpu_->flush_code(kRomBase, kRomBase + kRomSize);
  }
  if (watch != flash_watch_) {
    flash_watch_ = watch;
    cpu_->map_memory(kRomBase, kRomSize, watch == 2 ? nullptr : rom_, watch == 1);
  }
}

// In this order: time first, then the parts as built, the memories, the
// core (whose load drops decoded code), and the skippers, which compare
// with the core's and the memories' state as loaded.
std::vector<Board::StateSection> Board::state_sections() {
  std::vector<StateSection> out;
  out.push_back({"board", [this](StateArchive& a) { serialize_board(a); }});
  for (Attached& p : parts_) {
    Part* part = p.part.get();
    out.push_back({part->name(), [part](StateArchive& a) { part->serialize(a); }});
  }
  for (const MemoryMap::Region& r : mem_.regions()) {
    const std::uint32_t base = r.base, size = r.size;
    const std::uint8_t* view = r.data();
    out.push_back({"memory " + r.name,
                   [this, base, size, view](StateArchive& a) {
                     // Written from outside the core: through span(), which counts.
                     void* data = a.loading() ? mem_.span(base, size) : const_cast<std::uint8_t*>(view);
                     a.bytes(data, size);
                   },
                   true});
  }
  out.push_back({"core", [this](StateArchive& a) { cpu_->serialize(a); }});
  out.push_back({"poll skip", [this](StateArchive& a) { poll_skip_->serialize(a); }});
  out.push_back({"pass skip", [this](StateArchive& a) { pass_skip_->serialize(a); }});
  return out;
}

const std::string& Board::state_version() {
  if (state_version_.empty()) {
    StateArchive a;
    for (StateSection& s : state_sections()) {
      a.note_name(s.name);
      s.list(a);
    }
    state_version_ = hex64(a.layout());
  }
  return state_version_;
}

std::uint64_t Board::image_hash() const {
  std::uint64_t h = state_hash(&image_.entry, sizeof image_.entry);
  for (const ElfSegment& s : image_.segments) {
    const std::uint64_t where[2] = {s.addr, s.mem_size};
    h = state_hash(where, sizeof where, h);
    h = state_hash(s.data.data(), s.data.size(), h);
  }
  return h;
}

BoardState Board::capture_state(bool memories) {
  BoardState s;
  s.board_version = state_version();
  s.image_hash = image_hash();
  s.image_name = image_.path.empty() ? "no image" : base_name(image_.path);
  s.time = now();
  for (StateSection& sec : state_sections()) {
    if (!memories && sec.memory) {
      s.sections.push_back({sec.name, {}});
      continue;
    }
    StateWriter w;
    StateArchive a(w);
    sec.list(a);
    s.sections.push_back({sec.name, std::move(w.bytes())});
  }
  return s;
}

void Board::apply_state(const BoardState& state) {
  std::size_t i = 0;
  for (StateSection& sec : state_sections()) {
    StateReader r(state.sections[i++].bytes, "corrupt: section '" + sec.name + "'");
    StateArchive a(r);
    sec.list(a);
    r.expect_end();
  }
}

void Board::restore_state(const BoardState& state) {
  if (state.board_version != state_version())
    throw StateError("a state of board version " + state.board_version + "; this board is version " +
                     state_version() + " (its state is laid out differently)");
  const std::string name = image_.path.empty() ? "no image" : base_name(image_.path);
  if (state.image_hash != image_hash())
    throw StateError("a state of another image (" + state.image_name + ", hash " + hex64(state.image_hash) +
                     "; the image loaded is " + name + ", hash " + hex64(image_hash()) + ")");
  const std::vector<StateSection> sections = state_sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i >= state.sections.size()) throw StateError("corrupt: no section '" + sections[i].name + "'");
    if (state.sections[i].name != sections[i].name)
      throw StateError("corrupt: section '" + state.sections[i].name + "' where '" + sections[i].name +
                       "' belongs");
  }
  if (state.sections.size() > sections.size())
    throw StateError("corrupt: section '" + state.sections[sections.size()].name + "' after the last one");
  // A section may still hold what its part refuses: then back to the board as it was.
  const BoardState before = capture_state();
  try {
    apply_state(state);
  } catch (const StateError&) {
    apply_state(before);
    throw;
  }
  for (Attached& p : parts_) p.part->state_loaded();
  console_.clear();
}

void Board::save_state(std::ostream& out, int level) {
  const std::vector<std::uint8_t> bytes = capture_state().encode(level);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("the state could not be written");
}

void Board::load_state(std::istream& in) {
  std::vector<std::uint8_t> bytes;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buf, buf + in.gcount());
    if (bytes.size() > kMaxStateFile) throw StateError("more bytes than any state holds");
  }
  if (in.bad()) throw StateError("the state could not be read");
  restore_state(BoardState::decode(bytes));
}

}  // namespace s3cev40
