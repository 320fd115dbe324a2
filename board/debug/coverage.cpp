/*
 * Records which code blocks the core enters and turns that into per-instruction counts and an lcov
 * report. The observers feed on_block, which tallies entries by start address, and, when counting,
 * on_exception, which notes blocks left early. chunk_counts spreads the entries over the halfwords
 * each block covers and takes the cut tails off again. lcov then joins those counts with the
 * image's line tables, and write_lcov saves the text. Recording stays cheap because the spreading
 * is done only when counts are asked for.
 */
#include "board/debug/coverage.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "board/base/output_file.hpp"
#include "board/board.hpp"
#include "board/debug/observers.hpp"

namespace s3cev40 {

// The table has one pointer for each 64 KB of the 32-bit address space, 65536 in all, and they
// stay null until code runs there.
Coverage::Coverage(Board& board, Mode mode)
    : board_(board), mode_(mode), chunks_(std::size_t(1) << (32 - kChunkShift)) {
  CoreObservers& o = board.observers();
  block_id_ = o.add_block([this](std::uint32_t addr, std::uint32_t size) { on_block(addr, size); },
                          mode == Mode::kReached);
  if (mode == Mode::kCounts)
    exception_id_ = o.add_exception([this](const char* kind, std::uint32_t pc) { on_exception(kind, pc); });
}

Coverage::~Coverage() {
  board_.observers().remove_block(block_id_);
  if (exception_id_) board_.observers().remove_exception(exception_id_);
}

void Coverage::on_block(std::uint32_t addr, std::uint32_t size) {
  std::unique_ptr<Chunk>& c = chunks_[addr >> kChunkShift];
  if (!c) c = std::make_unique<Chunk>();
  // Thumb instructions are two bytes, so a slot stands for a halfword: address 0x0C001006 falls in
  // chunk 0x0C00, slot 0x803.
  const std::uint32_t i = (addr & ((1u << kChunkShift) - 1)) >> 1;
  ++c->entries[i];
  // A block never crosses its 4 KB page, so its size fits.
  if (size > c->size[i]) c->size[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 0xFFFF));
  if (mode_ == Mode::kReached) return;
  cur_ = addr;
  cur_size_ = size;
  // The count at entry lets on_exception work out how far the block got before an interrupt.
  cur_insns_ = board_.cpu().instructions();
  cur_valid_ = true;
}

void Coverage::on_exception(const char* kind, std::uint32_t pc) {
  if (!cur_valid_) return;
  // Without this, a second exception taken before the next block is reported would cut the same
  // entry twice.
  cur_valid_ = false;  // what runs next starts a block of its own
  // Exception entry has already switched the core to ARM state, so the instruction size comes from
  // the T bit saved in SPSR.
  const std::uint32_t step = (board_.cpu().reg(Reg::SPSR) & mode::kT) ? 2 : 4;
  const std::uint32_t end = cur_ + cur_size_;
  std::uint32_t cut = end;
  if (std::strcmp(kind, "IRQ") == 0 || std::strcmp(kind, "FIQ") == 0) {
    // Taken between instructions: those of the block run so far are counted.
    const std::uint64_t done = board_.cpu().instructions() - cur_insns_;
    // For an ARM block at 0x1000 of 16 bytes interrupted after two instructions, done is 2, below
    // 16 / 4, and cut becomes 0x1008. If all of them ran, cut stays at the end and nothing is
    // noted.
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
  // An exception in the block still running must not record a cut for an entry that was just
  // forgotten.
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
    // The size is rounded up to whole halfwords: a block at slot 0x800 of 16 bytes ends at slot
    // 0x808. The extra element of diff takes the minus of a block that reaches the chunk's end.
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
    // The tail that did not run is taken back out. For the entry at 0x1000 cut at 0x1008, slots
    // 0x804 to 0x807 lose one count per cut, and the plus at 0x808 ends the correction.
    diff[from] -= static_cast<std::int64_t>(times);
    diff[last] += static_cast<std::int64_t>(times);
  }
  counts.resize(kChunkSlots);
  std::int64_t run = 0;
  const bool reached = mode_ == Mode::kReached;
  for (std::uint32_t i = 0; i < kChunkSlots; ++i) {
    // The running sum turns the differences into counts, so overlapping blocks add up at the
    // instructions they share.
    run += diff[i];
    counts[i] = run > 0 ? (reached ? 1 : static_cast<std::uint64_t>(run)) : 0;
  }
  return counts;
}

std::uint64_t Coverage::count(std::uint32_t addr) const {
  const auto counts = chunk_counts(addr >> kChunkShift);
  return counts.empty() ? 0 : counts[(addr & ((1u << kChunkShift) - 1)) >> 1];
}

const SourceMap& Coverage::source_map() const {
  const std::string& path = board_.image().path;
  // The parsed map is kept until the board's image path changes, since reading it means going back
  // to the image file.
  if (!map_ || map_path_ != path) {
    if (path.empty()) throw LoadError("no image is loaded: there are no sources to cover");
    map_ = read_source_map(path);
    map_path_ = path;
  }
  return *map_;
}

namespace {

std::string test_name(const std::string& test) {
  std::string out = test;
  for (char& c : out)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) c = '_';
  return out;
}

}  // namespace

std::string Coverage::lcov(const std::string& test) const {
  const SourceMap& map = source_map();
  if (map.empty())
    throw LoadError(board_.image().path + ": no DWARF line tables (built without -g?): no source coverage");

  // Instruction counts of the chunks that hold the image's lines, made once each.
  std::map<std::uint32_t, std::vector<std::uint64_t>> counts;
  // Building one chunk's counts walks all 32768 slots, so each chunk is built once per report and
  // then looked up.
  const auto at = [&](std::uint32_t addr) -> std::uint64_t {
    const std::uint32_t chunk = addr >> kChunkShift;
    auto it = counts.find(chunk);
    if (it == counts.end()) it = counts.emplace(chunk, chunk_counts(chunk)).first;
    return it->second.empty() ? 0 : it->second[(addr & ((1u << kChunkShift) - 1)) >> 1];
  };

  struct FileRecord {
    std::map<unsigned, std::uint64_t> lines;
    std::map<std::string, std::pair<unsigned, std::uint64_t>> functions;  // name -> line, count
  };
  std::map<std::string, FileRecord> files;  // by path: the report in a stable order
  for (const SourceMap::Line& l : map.lines) {
    std::uint64_t most = 0;
    // The 64-bit address cannot wrap to 0 at the top of the address space, which would keep the
    // loop from ending.
    for (std::uint64_t a = l.begin; a < l.end; a += 2)
      most = std::max(most, at(static_cast<std::uint32_t>(a)));
    // Indexing creates the entry even when the count is 0, which is how lines that never ran get
    // listed. A line with several ranges keeps the highest count.
    std::uint64_t& line = files[map.files[l.file]].lines[l.line];
    line = std::max(line, most);
  }
  for (const SourceMap::Function& f : map.functions) {
    std::uint32_t file = f.file;
    unsigned line = f.line;
    // A function without a declared position borrows the line that holds its entry address, and is
    // left out if there is none.
    if (file == SourceMap::kNoFile || line == 0) {
      const SourceMap::Line* l = map.line_at(f.entry);
      if (!l) continue;
      file = l->file;
      line = l->line;
    }
    auto& fn = files[map.files[file]].functions[f.name];
    if (fn.first == 0) fn.first = line;
    // Functions of the same name in one file share a record: their counts add up, and when only
    // reaching is recorded the sum is held to 1.
    fn.second += at(f.entry);
    if (mode_ == Mode::kReached) fn.second = std::min<std::uint64_t>(fn.second, 1);
  }

  std::string out;
  char buf[64];
  for (const auto& [path, rec] : files) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;  // genhtml reads every source listed
    out += "TN:" + test_name(test) + "\nSF:" + path + "\n";
    // The records are keyed by name, so they are sorted again by line, then name, for the listing.
    std::vector<std::pair<unsigned, std::string>> by_line;
    for (const auto& [name, fn] : rec.functions) by_line.emplace_back(fn.first, name);
    std::sort(by_line.begin(), by_line.end());
    for (const auto& [line, name] : by_line) out += "FN:" + std::to_string(line) + "," + name + "\n";
    std::size_t hit = 0;
    for (const auto& [line, name] : by_line) {
      const std::uint64_t n = rec.functions.at(name).second;
      hit += n > 0;
      out += "FNDA:" + std::to_string(n) + "," + name + "\n";
    }
    std::snprintf(buf, sizeof buf, "FNF:%zu\nFNH:%zu\n", by_line.size(), hit);
    out += buf;
    hit = 0;
    for (const auto& [line, n] : rec.lines) {
      hit += n > 0;
      out += "DA:" + std::to_string(line) + "," + std::to_string(n) + "\n";
    }
    std::snprintf(buf, sizeof buf, "LF:%zu\nLH:%zu\n", rec.lines.size(), hit);
    out += buf;
    out += "end_of_record\n";
  }
  return out;
}

void Coverage::write_lcov(const std::string& path, const std::string& test) const {
  // The text is made before the output is opened, so a LoadError from lcov is thrown before the
  // file is involved.
  const std::string text = lcov(test);
  OutputFile file(path);
  std::FILE* f = file.stream();
  if (!f) throw std::runtime_error(file.error());
  std::fwrite(text.data(), 1, text.size(), f);
  if (!file.commit()) throw std::runtime_error("cannot write " + file.error());
}

}  // namespace s3cev40
