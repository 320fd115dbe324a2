// Reads an ARM ELF32 executable: its loadable segments and its symbols.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace s3cev40 {

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ElfSegment {
  std::uint32_t addr;              // physical load address
  std::uint32_t mem_size;          // bytes in memory (file bytes, then zeros)
  std::vector<std::uint8_t> data;  // file bytes
};

struct ElfSymbol {
  std::uint32_t addr;
  std::uint32_t size;
  bool function;
};

struct ElfImage {
  std::string path;
  std::uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::map<std::string, ElfSymbol> symbols;

  std::optional<std::uint32_t> symbol(const std::string& name) const;
  // The symbol whose range holds `addr` ("name+0x10"), empty if none.
  std::string symbolize(std::uint32_t addr) const;
};

// Throws LoadError with a message naming the file and the fault.
ElfImage read_elf(const std::string& path);

}  // namespace s3cev40
