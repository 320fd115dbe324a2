// Where an image's code comes from in its sources: the DWARF line tables
// and the functions' entries, as elfutils' libdw reads them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace s3cev40 {

struct SourceMap {
  // Code in [begin, end) comes from line `line` of files[file].
  struct Line {
    std::uint32_t begin, end;
    std::uint32_t file;
    unsigned line;
  };
  // A function with code of its own (not only inlined): its name as linked
  // (mangled, for C++) and where it is declared.
  struct Function {
    std::string name;
    std::uint32_t entry;
    std::uint32_t file;  // kNoFile when the debug information does not say
    unsigned line;
  };
  static constexpr std::uint32_t kNoFile = 0xFFFFFFFFu;

  std::vector<std::string> files;   // absolute, normalised paths
  std::vector<Line> lines;          // sorted by begin, not overlapping
  std::vector<Function> functions;  // sorted by entry

  // The line whose code holds `addr`, or nullptr.
  const Line* line_at(std::uint32_t addr) const;
  bool empty() const { return lines.empty(); }
};

// Reads the debugging information of the ELF file at `path`; an image
// without any gives an empty map. LoadError (naming the file) when it
// cannot be read or its DWARF is malformed.
SourceMap read_source_map(const std::string& path);

}  // namespace s3cev40
