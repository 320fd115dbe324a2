// `run --media DIR` on a media directory made from the input: what the
// directory is, what each of the nine files is (a file of the right size or
// of another, missing, a directory, a symbolic link to another of them or
// to nothing, a FIFO, a file nobody may read) and the bytes the files hold.
// What the option accepts is placed in SDRAM byte for byte, with nothing
// written past a file's end; what it refuses is refused before the run,
// naming every file at fault and no other. The option is local to
// app/media.cpp, so that file is compiled in here.
//
// Input: byte 0 the directory's kind, bytes 1-9 each file's kind, bytes
// 10-18 each file's argument (a size change or the file a link points to),
// the rest the pattern the files' bytes are taken from; a shorter input
// reads as if zeros followed it.
#include "app/media.cpp"
#include "fuzz/app_features.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
using s3cev40::app::kCatalogue;
constexpr std::size_t kFiles = std::size(kCatalogue);

enum Kind { kRight, kOtherSize, kMissing, kDirectory, kLink, kDangling, kFifo, kUnreadable, kKinds };

struct Entry {
  Kind kind = kMissing;
  std::uint8_t arg = 0;
};

// What a name finally is once its links are followed.
struct Resolved {
  bool regular = false;
  std::size_t index = 0;  // the file holding the bytes
  std::size_t size = 0;
  bool readable = true;
};

std::size_t size_of(const Entry& e, std::size_t i) {
  const std::size_t expected = s3cev40::app::expected_size(kCatalogue[i]);
  if (e.kind != kOtherSize) return expected;
  const int delta = static_cast<std::int8_t>(e.arg);
  return delta == 0 ? 0 : expected + delta;  // never the expected size
}

Resolved resolve(const std::array<Entry, kFiles>& entries, std::size_t i) {
  for (std::size_t hops = 0; hops <= kFiles; ++hops) {
    const Entry& e = entries[i];
    switch (e.kind) {
      case kRight:
      case kOtherSize:
      case kUnreadable: return {true, i, size_of(e, i), e.kind != kUnreadable || geteuid() == 0};
      case kLink: i = e.arg % kFiles; break;
      default: return {};
    }
  }
  return {};  // a loop of links
}

// The bytes of file `index`: the pattern from its `index`th byte on, each
// plus `index`, so that no two files are alike.
std::vector<std::uint8_t> content(const std::vector<std::uint8_t>& pattern, std::size_t index,
                                  std::size_t size) {
  std::vector<std::uint8_t> bytes(size, static_cast<std::uint8_t>(index));
  if (pattern.empty()) return bytes;
  std::size_t from = index % pattern.size();
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(pattern[from] + index);
    if (++from == pattern.size()) from = 0;
  }
  return bytes;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// A scratch directory, removed with everything in it (links are not followed).
struct Scratch {
  fs::path root;
  Scratch() {
    std::string t = (fs::temp_directory_path() / "s3cev40-fuzz-media-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    root = t;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto at = [&](std::size_t k) -> std::uint8_t { return k < size ? data[k] : 0; };
  const int dir_kind = at(0) % 4;  // a directory, a link to one, a file, nothing
  std::array<Entry, kFiles> entries;
  std::array<Resolved, kFiles> resolved;
  for (std::size_t i = 0; i < kFiles; ++i) entries[i] = {Kind(at(1 + i) % kKinds), at(1 + kFiles + i)};
  bool all_fit = true;
  for (std::size_t i = 0; i < kFiles; ++i) {
    resolved[i] = resolve(entries, i);
    all_fit =
        all_fit && resolved[i].regular && resolved[i].size == s3cev40::app::expected_size(kCatalogue[i]);
  }
  const std::vector<std::uint8_t> pattern(data + std::min(size, 1 + 2 * kFiles), data + size);

  Scratch scratch;
  const fs::path real = scratch.root / "media";
  const fs::path dir = dir_kind == 1 ? scratch.root / "link" : real;
  if (dir_kind == 0 || dir_kind == 1) fs::create_directory(real);
  if (dir_kind == 1) fs::create_directory_symlink("media", dir);
  if (dir_kind == 2) write_file(real, {});
  const bool is_dir = dir_kind <= 1;
  if (is_dir) {
    for (std::size_t i = 0; i < kFiles; ++i) {
      const fs::path path = real / kCatalogue[i].name;
      const Entry& e = entries[i];
      switch (e.kind) {
        case kRight:
        case kOtherSize:
        case kUnreadable:
          // The bytes matter only if the option is to take them.
          if (all_fit) {
            write_file(path, content(pattern, i, size_of(e, i)));
          } else {
            write_file(path, {});
            fs::resize_file(path, size_of(e, i));
          }
          if (e.kind == kUnreadable) fs::permissions(path, fs::perms::none);
          break;
        case kMissing: break;
        case kDirectory: fs::create_directory(path); break;
        case kLink: fs::create_symlink(kCatalogue[e.arg % kFiles].name, path); break;
        case kDangling: fs::create_symlink("nowhere", path); break;
        case kFifo:
          if (mkfifo(path.c_str(), 0600) != 0) std::abort();
          break;
        case kKinds: std::abort();
      }
    }
  }

  s3cev40::app::Media media;
  CLI::App cli;
  media.add_options(cli);
  std::vector<std::string> args{dir.string(), "--media"};  // CLI11 takes them last first
  cli.parse(args);
  s3cev40::app::RunSettings settings;
  std::optional<std::string> refused;
  try {
    media.validate(settings);
  } catch (const CLI::ValidationError& e) {
    refused = e.what();
  }

  if (!is_dir) {
    if (!refused || !has(*refused, "is not a directory")) std::abort();
    return 0;
  }
  // Refused: each file at fault named with its fault, the others not named.
  for (std::size_t i = 0; refused && i < kFiles; ++i) {
    const std::size_t expected = s3cev40::app::expected_size(kCatalogue[i]);
    const bool fits = resolved[i].regular && resolved[i].size == expected;
    const std::string name = kCatalogue[i].name;
    if (has(*refused, name + " is ") == fits) std::abort();
    if (!resolved[i].regular && !has(*refused, name + " is missing")) std::abort();
    if (resolved[i].regular && !fits &&
        !has(*refused, name + " is " + std::to_string(resolved[i].size) + " bytes, expected " +
                           std::to_string(expected)))
      std::abort();
  }
  if (refused.has_value() == all_fit) std::abort();
  if (refused) return 0;

  // Accepted: every file in place, the bytes after each one as they were.
  static s3cev40::Board board{s3cev40::BoardOptions{}};
  constexpr std::size_t kAfter = 64;
  constexpr std::uint8_t kUntouched = 0x5A;
  for (const auto& f : kCatalogue) {
    const std::vector<std::uint8_t> fill(s3cev40::app::expected_size(f) + kAfter, kUntouched);
    board.write_memory(f.addr, fill.data(), fill.size());
  }
  bool readable = true;
  for (const Resolved& r : resolved) readable = readable && r.readable;
  try {
    media.setup(board, settings);
    if (!readable) std::abort();
  } catch (const s3cev40::LoadError& e) {
    if (readable || !has(e.what(), "cannot open")) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::size_t n = s3cev40::app::expected_size(kCatalogue[i]);
    std::vector<std::uint8_t> got(n + kAfter);
    board.read_memory(kCatalogue[i].addr, got.data(), got.size());
    const std::vector<std::uint8_t> want = content(pattern, resolved[i].index, n);
    if (!std::equal(want.begin(), want.end(), got.begin())) std::abort();
    for (std::size_t k = n; k < got.size(); ++k)
      if (got[k] != kUntouched) std::abort();
  }
  return 0;
}
