/*
 * Turns an ELF file into an ElfImage and answers address and name lookups on it. read_elf takes
 * the whole file into memory through read_image, checks its identity before trusting any offset,
 * then copies out the loadable segments and after them the symbols. Header fields go through get,
 * which bounds-checks each access, so a truncated file ends in a LoadError rather than a read past
 * the buffer. The lookups use just the finished symbol map and need no file.
 */
#include "board/loader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "board/base/bounded_read.hpp"

namespace s3cev40 {

namespace {
template <class T>
T get(const std::vector<std::uint8_t>& f, std::size_t off, const std::string& path) {
  // The second test catches an offset so large that adding the size wraps around to a small number
  // and passes the first.
  if (off + sizeof(T) > f.size() || off + sizeof(T) < off) throw LoadError(path + ": truncated ELF file");
  T v;
  // memcpy because a file offset need not be aligned for T. The bytes are taken in the host's
  // order, which matches the file's on a little-endian host.
  std::memcpy(&v, f.data() + off, sizeof(T));
  return v;
}
}  // namespace

std::optional<std::uint32_t> ElfImage::symbol(const std::string& name) const {
  auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second.addr;
}

std::string ElfImage::symbolize(std::uint32_t addr) const {
  const std::pair<const std::string, ElfSymbol>* best = nullptr;
  for (const auto& s : symbols) {
    if (!s.second.function) continue;
    // A symbol of size 0, as hand-written assembly often has, counts as one byte long, so its
    // exact address still resolves. Where ranges overlap, the function starting highest wins,
    // being the closest to addr.
    if (addr >= s.second.addr && addr < s.second.addr + std::max<std::uint32_t>(s.second.size, 1))
      if (!best || s.second.addr > best->second.addr) best = &s;
  }
  if (!best) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "+0x%x", addr - best->second.addr);
  // A function at 0x100 of size 0x20 gives "name+0x10" for 0x110, and the bare name for 0x100.
  return best->first + (addr == best->second.addr ? "" : buf);
}

namespace {
// An image holds at most the board's memories and its symbols and debugging
// sections: anything larger is no image for it, and is not read further.
constexpr std::size_t kMaxElfBytes = 64u << 20;

std::vector<std::uint8_t> read_image(const std::string& path) {
  BoundedFile f;
  try {
    f = read_bounded(path, kMaxElfBytes);
  } catch (const FileReadError& e) {
    // Rethrown as LoadError so that callers handle unreadable and malformed files alike.
    throw LoadError(path + ": " + e.what());
  }
  if (f.too_large)
    throw LoadError(path + ": larger than " + std::to_string(kMaxElfBytes) + " bytes, not an image");
  // A member of a local is not moved implicitly on return; without std::move the whole image would
  // be copied.
  return std::move(f.bytes);
}
}  // namespace

ElfImage read_elf(const std::string& path) {
  const std::vector<std::uint8_t> f = read_image(path);
  // 52 bytes is the ELF32 header, so the fixed header offsets below lie inside the file. The
  // literal is split because the E of ELF is a hex digit and would be absorbed into the \x7f
  // escape.
  if (f.size() < 52 || std::memcmp(f.data(),
                                   "\x7f"
                                   "ELF",
                                   4) != 0)
    throw LoadError(path + ": not an ELF file");
  if (f[4] != 1) throw LoadError(path + ": not a 32-bit ELF file");
  if (f[5] != 1) throw LoadError(path + ": not a little-endian ELF file");
  const auto type = get<std::uint16_t>(f, 16, path);
  const auto machine = get<std::uint16_t>(f, 18, path);
  if (machine != 40)
    throw LoadError(path + ": not an ARM executable (ELF machine " + std::to_string(machine) + ")");
  if (type != 2) throw LoadError(path + ": not an executable (ELF type " + std::to_string(type) + ")");

  ElfImage img;
  img.path = path;
  img.entry = get<std::uint32_t>(f, 24, path);
  const auto phoff = get<std::uint32_t>(f, 28, path);
  const auto shoff = get<std::uint32_t>(f, 32, path);
  const auto phentsize = get<std::uint16_t>(f, 42, path);
  const auto phnum = get<std::uint16_t>(f, 44, path);
  const auto shentsize = get<std::uint16_t>(f, 46, path);
  const auto shnum = get<std::uint16_t>(f, 48, path);
  // 32 bytes is the ELF32 program header. Larger entries are accepted, since the loop steps by
  // phentsize and reads just the known fields.
  if (phnum && phentsize < 32) throw LoadError(path + ": malformed program headers");

  for (unsigned i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + std::size_t{i} * phentsize;
    if (get<std::uint32_t>(f, ph, path) != 1) continue;  // PT_LOAD only
    const auto offset = get<std::uint32_t>(f, ph + 4, path);
    const auto paddr = get<std::uint32_t>(f, ph + 12, path);
    const auto filesz = get<std::uint32_t>(f, ph + 16, path);
    const auto memsz = get<std::uint32_t>(f, ph + 20, path);
    // Tested before the size check, so an empty segment is skipped and not rejected as malformed.
    if (memsz == 0) continue;
    // The sum is widened first: in 32 bits, offset 0xFFFFFF00 plus 0x200 would wrap to 0x100 and
    // pass.
    if (filesz > memsz || std::size_t{offset} + filesz > f.size())
      throw LoadError(path + ": malformed segment " + std::to_string(i));
    // Just the file bytes are stored; whoever places the segment must zero the remaining mem_size
    // - data.size() bytes.
    ElfSegment seg{paddr, memsz, std::vector<std::uint8_t>(f.begin() + offset, f.begin() + offset + filesz)};
    img.segments.push_back(std::move(seg));
  }
  if (img.segments.empty()) throw LoadError(path + ": no loadable segment");

  // Symbols, if the file has a symbol table.
  if (shoff && shnum && shentsize >= 40) {
    for (unsigned i = 0; i < shnum; ++i) {
      const std::size_t sh = shoff + std::size_t{i} * shentsize;
      if (get<std::uint32_t>(f, sh + 4, path) != 2) continue;  // SHT_SYMTAB
      const auto sym_off = get<std::uint32_t>(f, sh + 16, path);
      const auto sym_size = get<std::uint32_t>(f, sh + 20, path);
      // For a symbol table, the link field is the section index of the string table holding its
      // names.
      const auto link = get<std::uint32_t>(f, sh + 24, path);
      if (link >= shnum) throw LoadError(path + ": malformed symbol table");
      const std::size_t str_sh = shoff + std::size_t{link} * shentsize;
      const auto str_off = get<std::uint32_t>(f, str_sh + 16, path);
      const auto str_size = get<std::uint32_t>(f, str_sh + 20, path);
      if (std::size_t{str_off} + str_size > f.size() || std::size_t{sym_off} + sym_size > f.size())
        throw LoadError(path + ": malformed symbol table");
      // A trailing partial entry is ignored: a size of 40 gives entries at 0 and 16. The range
      // check above also covers the direct f[] access below.
      for (std::uint32_t s = 0; s + 16 <= sym_size; s += 16) {
        const auto name = get<std::uint32_t>(f, sym_off + s, path);
        const auto value = get<std::uint32_t>(f, sym_off + s + 4, path);
        const auto size = get<std::uint32_t>(f, sym_off + s + 8, path);
        const auto info = f[sym_off + s + 12];
        const auto shndx = get<std::uint16_t>(f, sym_off + s + 14, path);
        // Section index 0 marks an undefined symbol, which has no address here.
        if (name == 0 || name >= str_size || shndx == 0) continue;
        const char* p = reinterpret_cast<const char*>(f.data() + str_off + name);
        // The length is capped at the string table's end, in case the last name has no terminator.
        const std::string sname(p, strnlen(p, str_size - name));
        if (sname.empty() || sname[0] == '$') continue;  // mapping symbols
        const int stype = info & 0xF;
        // Bit 0 of an ARM function symbol marks Thumb code and is not part of the address: 0x8101
        // becomes 0x8100. A later symbol of the same name replaces the earlier one.
        img.symbols[sname] = ElfSymbol{value & ~1u, size, stype == 2};
      }
    }
  }
  return img;
}

}  // namespace s3cev40
