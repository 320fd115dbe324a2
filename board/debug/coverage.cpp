#include "board/debug/coverage.hpp"

#include <algorithm>
#include <cstring>

#include "board/board.hpp"
#include "board/debug/observers.hpp"

namespace s3cev40 {

Coverage::Coverage(Board& board) : board_(board), chunks_(std::size_t(1) << (32 - kChunkShift)) {
  CoreObservers& o = board.observers();
  block_id_ = o.add_block([this](std::uint32_t addr, std::uint32_t size) { on_block(addr, size); });
  exception_id_ = o.add_exception([this](const char* kind, std::uint32_t pc) { on_exception(kind, pc); });
}

Coverage::~Coverage() {
  board_.observers().remove_block(block_id_);
  board_.observers().remove_exception(exception_id_);
}

void Coverage::on_block(std::uint32_t addr, std::uint32_t size) {
  std::unique_ptr<Chunk>& c = chunks_[addr >> kChunkShift];
  if (!c) c = std::make_unique<Chunk>();
  const std::uint32_t i = (addr & ((1u << kChunkShift) - 1)) >> 1;
  ++c->entries[i];
  // A block never crosses its 4 KB page, so its size fits.
  if (size > c->size[i]) c->size[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 0xFFFF));
  cur_ = addr;
  cur_size_ = size;
  cur_insns_ = board_.cpu().instructions();
  cur_valid_ = true;
}

void Coverage::on_exception(const char* kind, std::uint32_t pc) {
  if (!cur_valid_) return;
  cur_valid_ = false;  // what runs next starts a block of its own
  const std::uint32_t step = (board_.cpu().reg(Reg::SPSR) & mode::kT) ? 2 : 4;
  const std::uint32_t end = cur_ + cur_size_;
  std::uint32_t cut = end;
  if (std::strcmp(kind, "IRQ") == 0 || std::strcmp(kind, "FIQ") == 0) {
    // Taken between instructions: those of the block run so far are counted.
    const std::uint64_t done = board_.cpu().instructions() - cur_insns_;
    if (done < cur_size_ / step) cut = cur_ + static_cast<std::uint32_t>(done) * step;
  } else if (std::strcmp(kind, "SWI") == 0 || std::strcmp(kind, "undefined instruction") == 0) {
    // The instruction at `pc` ran (and took the exception); none after it.
    if (pc >= cur_ && pc < end) cut = pc + step;
  }
  if (cut < end) ++cuts_[std::uint64_t(cur_) << 32 | cut];
}

void Coverage::clear() {
  for (auto& c : chunks_) c.reset();
  cuts_.clear();
  cur_valid_ = false;
}

std::vector<std::uint64_t> Coverage::chunk_counts(std::uint32_t chunk) const {
  std::vector<std::uint64_t> counts;
  const Chunk* c = chunks_[chunk].get();
  if (!c) return counts;
  // A difference array over halfwords: + at a block's start, - past its end.
  std::vector<std::int64_t> diff(kChunkSlots + 1, 0);
  for (std::uint32_t i = 0; i < kChunkSlots; ++i) {
    if (!c->entries[i]) continue;
    const std::uint32_t last = std::min<std::uint32_t>(kChunkSlots, i + (c->size[i] + 1) / 2);
    diff[i] += static_cast<std::int64_t>(c->entries[i]);
    diff[last] -= static_cast<std::int64_t>(c->entries[i]);
  }
  const std::uint32_t base = chunk << kChunkShift;
  for (const auto& [key, times] : cuts_) {
    const auto start = static_cast<std::uint32_t>(key >> 32), cut = static_cast<std::uint32_t>(key);
    if (start >> kChunkShift != chunk) continue;
    const std::uint32_t i = (start - base) >> 1;
    const std::uint32_t from = (cut - base) >> 1;
    const std::uint32_t last = std::min<std::uint32_t>(kChunkSlots, i + (c->size[i] + 1) / 2);
    if (from >= last) continue;
    diff[from] -= static_cast<std::int64_t>(times);
    diff[last] += static_cast<std::int64_t>(times);
  }
  counts.resize(kChunkSlots);
  std::int64_t run = 0;
  for (std::uint32_t i = 0; i < kChunkSlots; ++i) {
    run += diff[i];
    counts[i] = run > 0 ? static_cast<std::uint64_t>(run) : 0;
  }
  return counts;
}

std::uint64_t Coverage::count(std::uint32_t addr) const {
  const auto counts = chunk_counts(addr >> kChunkShift);
  return counts.empty() ? 0 : counts[(addr & ((1u << kChunkShift) - 1)) >> 1];
}

}  // namespace s3cev40
