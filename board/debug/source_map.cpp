/*
 * Builds a table from code addresses to source lines, and a list of function entries, out of an
 * ELF image's DWARF data. read_source_map opens the file, walks its units through libdw and hands
 * the compile and partial ones to a Reader, which appends to the map as they come. Only finish()
 * sorts the lines and cuts overlaps, which the binary search in line_at depends on. The map holds
 * copies of the names, so it outlives the libdw and libelf handles.
 */
#include "board/debug/source_map.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "board/loader.hpp"

namespace s3cev40 {

// With the ranges sorted and apart, only the last one beginning at or before addr can hold it.
// Given [0x100, 0x104) and [0x110, 0x118), 0x106 finds the first, fails the test against its end
// and gives nullptr. The pointer is into lines and lasts until that vector changes.
const SourceMap::Line* SourceMap::line_at(std::uint32_t addr) const {
  auto it = std::upper_bound(lines.begin(), lines.end(), addr,
                             [](std::uint32_t a, const Line& l) { return a < l.begin; });
  if (it == lines.begin()) return nullptr;
  --it;
  return addr < it->end ? &*it : nullptr;
}

namespace {

// Nesting deeper than this in the DIE tree is not looked into (a
// malformed image must not exhaust the stack).
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(SourceMap& map) : map_(map) {}

  void unit(Dwarf_Die& cu) {
    // Cleared first, so that a unit without a compilation directory does not inherit the previous
    // unit's.
    comp_dir_.clear();
    Dwarf_Attribute a;
    if (dwarf_attr(&cu, DW_AT_comp_dir, &a))
      if (const char* d = dwarf_formstring(&a)) comp_dir_ = d;
    lines(cu);
    functions(cu, 0);
  }

  void finish() {
    auto& ls = map_.lines;
    // Stable, so ranges with the same begin stay in the order read; the loop below then keeps the
    // last of them.
    std::stable_sort(ls.begin(), ls.end(), [](const auto& x, const auto& y) { return x.begin < y.begin; });
    // Ranges of two units never overlap in a sound image; if they do, the
    // earlier one ends where the next begins.
    std::vector<SourceMap::Line> out;
    out.reserve(ls.size());
    for (const auto& l : ls) {
      // [0x100, 0x120) followed by [0x110, 0x130) is cut to [0x100, 0x110). A range cut to nothing
      // is removed.
      if (!out.empty() && out.back().end > l.begin) out.back().end = l.begin;
      if (!out.empty() && out.back().begin >= out.back().end) out.pop_back();
      out.push_back(l);
    }
    ls = std::move(out);
    std::sort(map_.functions.begin(), map_.functions.end(),
              [](const auto& x, const auto& y) { return x.entry < y.entry; });
  }

 private:
  std::uint32_t file_index(const char* name) {
    if (!name || !*name) return SourceMap::kNoFile;
    std::filesystem::path p(name);
    if (p.is_relative() && !comp_dir_.empty()) p = std::filesystem::path(comp_dir_) / p;
    // Normalised by text alone, so the sources need not exist on this machine: /src/app with
    // ../lib/a.c gives /src/lib/a.c.
    const std::string key = p.lexically_normal().string();
    // The index offered is the position the push below fills; a path seen before, even in another
    // unit, keeps its first index.
    const auto [it, added] = index_.try_emplace(key, static_cast<std::uint32_t>(map_.files.size()));
    if (added) map_.files.push_back(key);
    return it->second;
  }

  void lines(Dwarf_Die& cu) {
    Dwarf_Lines* rows = nullptr;
    std::size_t n = 0;
    if (dwarf_getsrclines(&cu, &rows, &n) != 0) return;  // a unit without a line table
    // A row's code runs up to the next row's address, so the last row opens no range.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      Dwarf_Line* row = dwarf_onesrcline(rows, i);
      Dwarf_Line* next = dwarf_onesrcline(rows, i + 1);
      bool end = false;
      Dwarf_Addr a = 0, b = 0;
      int number = 0;
      // An end-of-sequence row only marks the address past the code before it; what follows may
      // lie anywhere.
      if (!row || !next || dwarf_lineendsequence(row, &end) != 0 || end) continue;
      // Of several rows at one address only the last has any length, and it alone is kept.
      if (dwarf_lineaddr(row, &a) != 0 || dwarf_lineaddr(next, &b) != 0 || b <= a) continue;
      if (dwarf_lineno(row, &number) != 0 || number <= 0) continue;
      if (b > 0x100000000ull) continue;  // not a 32-bit image's address
      const std::uint32_t file = file_index(dwarf_linesrc(row, nullptr, nullptr));
      if (file == SourceMap::kNoFile) continue;
      map_.lines.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), file,
                            static_cast<unsigned>(number)});
    }
  }

  // The integrating lookup follows a definition back to its declaration, where a member function's
  // name usually stands.
  static const char* string_attr(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute a;
    return dwarf_attr_integrate(die, name, &a) ? dwarf_formstring(&a) : nullptr;
  }

  void functions(Dwarf_Die& parent, int depth) {
    if (depth > kMaxDepth) return;
    Dwarf_Die child;
    if (dwarf_child(&parent, &child) != 0) return;
    do {
      const int tag = dwarf_tag(&child);
      if (tag == DW_TAG_subprogram) {
        Dwarf_Addr entry = 0;
        // Fails for plain declarations and for functions that exist only inlined, which have no
        // entry address.
        if (dwarf_entrypc(&child, &entry) == 0 && entry < 0x100000000ull) {
          const char* name = string_attr(&child, DW_AT_linkage_name);
          if (!name) name = string_attr(&child, DW_AT_MIPS_linkage_name);
          if (!name) name = string_attr(&child, DW_AT_name);
          if (name) {
            int line = 0;
            if (dwarf_decl_line(&child, &line) != 0 || line < 0) line = 0;
            map_.functions.push_back({name, static_cast<std::uint32_t>(entry),
                                      file_index(dwarf_decl_file(&child)), static_cast<unsigned>(line)});
          }
        }
      } else if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
                 tag == DW_TAG_union_type || tag == DW_TAG_lexical_block) {
        functions(child, depth + 1);
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }

  SourceMap& map_;
  std::string comp_dir_;
  std::map<std::string, std::uint32_t> index_;
};

}  // namespace

namespace {
// Whether the ELF file has a section named .debug_info or .debug_line.
bool has_debug_sections(Elf* elf) {
  std::size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return false;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) continue;
    const char* name = elf_strptr(elf, names, shdr.sh_name);
    if (name && (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".debug_line") == 0)) return true;
  }
  return false;
}
}  // namespace

SourceMap read_source_map(const std::string& path) {
  SourceMap map;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw LoadError(path + ": " + std::strerror(errno));
  // libelf requires this call before elf_begin.
  elf_version(EV_CURRENT);
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  if (!elf || elf_kind(elf) != ELF_K_ELF) {
    if (elf) elf_end(elf);
    ::close(fd);
    throw LoadError(path + ": not an ELF file");
  }
  // Tested before libdw is asked, so that an image without debugging information gives an empty
  // map and not an error.
  if (!has_debug_sections(elf)) {
    elf_end(elf);
    ::close(fd);
    return map;
  }
  Dwarf* dw = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
  if (!dw) {
    const std::string why = dwarf_errmsg(-1);
    elf_end(elf);
    ::close(fd);
    throw LoadError(path + ": cannot read its debugging information: " + why);
  }
  Reader reader(map);
  Dwarf_CU* cu = nullptr;
  Dwarf_CU* next = nullptr;
  Dwarf_Half version = 0;
  std::uint8_t type = 0;
  Dwarf_Die cudie, subdie;
  int status;
  // The status is 0 for a unit, positive after the last one and negative on malformed data.
  while ((status = dwarf_get_units(dw, cu, &next, &version, &type, &cudie, &subdie)) == 0) {
    if (type == DW_UT_compile || type == DW_UT_partial) reader.unit(cudie);
    cu = next;
  }
  const bool failed = status < 0;
  const std::string why = failed ? dwarf_errmsg(-1) : "";
  // The Dwarf handle reads through the Elf one, and that through the descriptor, so they are
  // closed in this order.
  dwarf_end(dw);
  elf_end(elf);
  ::close(fd);
  if (failed) throw LoadError(path + ": cannot read its debugging information: " + why);
  reader.finish();
  return map;
}

}  // namespace s3cev40
