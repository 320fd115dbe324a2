// Loading an image whose segments carry no bytes of the file (a .bss alone):
// the memory is cleared, nothing is copied.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.hpp"

namespace s3cev40 {
namespace {

// A minimal ARM executable: header, then one program header per segment
// (address, bytes in the file, bytes in memory), then the segments' bytes.
struct Segment {
  std::uint32_t addr;
  std::vector<std::uint8_t> bytes;
  std::uint32_t mem_size;
};

std::vector<std::uint8_t> make_elf(std::uint32_t entry, const std::vector<Segment>& segs) {
  std::vector<std::uint8_t> f(52 + 32 * segs.size());
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&f[at], &v, 2); };
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
  std::memcpy(f.data(),
              "\x7f"
              "ELF\x01\x01\x01",
              7);
  put16(16, 2);   // executable
  put16(18, 40);  // ARM
  put32(20, 1);
  put32(24, entry);
  put32(28, 52);  // program headers right after the header
  put16(40, 52);
  put16(42, 32);
  put16(44, static_cast<std::uint16_t>(segs.size()));
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::size_t ph = 52 + 32 * i;
    put32(ph, 1);  // loadable
    put32(ph + 4, static_cast<std::uint32_t>(f.size()));
    put32(ph + 8, segs[i].addr);
    put32(ph + 12, segs[i].addr);
    put32(ph + 16, static_cast<std::uint32_t>(segs[i].bytes.size()));
    put32(ph + 20, segs[i].mem_size);
    put32(ph + 24, 7);
    f.insert(f.end(), segs[i].bytes.begin(), segs[i].bytes.end());
  }
  return f;
}

TEST(LoadElf, ASegmentWithNoFileBytesIsClearedAndTheOthersPlaced) {
  const std::string path = ::testing::TempDir() + "bss-" + std::to_string(getpid()) + ".elf";
  const std::vector<std::uint8_t> code = {0xFE, 0xFF, 0xFF, 0xEA};  // b .
  const auto elf = make_elf(0x0C000000, {{0x0C000000, code, 4}, {0x0C001000, {}, 64}, {0x10000000, {}, 16}});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
  Board b;
  const std::vector<std::uint8_t> junk(68, 0xA5);
  b.write_memory(0x0C001000, junk.data(), junk.size());
  b.write_memory(0x10000000, junk.data(), 16);
  b.load_elf(path);
  std::remove(path.c_str());
  EXPECT_EQ(b.read32(0x0C000000), 0xEAFFFFFEu);
  for (std::uint32_t a = 0x0C001000; a < 0x0C001040; a += 4) EXPECT_EQ(b.read32(a), 0u) << std::hex << a;
  for (std::uint32_t a = 0x10000000; a < 0x10000010; a += 4) EXPECT_EQ(b.read32(a), 0u) << std::hex << a;
  EXPECT_EQ(b.read32(0x0C001040), 0xA5A5A5A5u) << "only the segment's own bytes";
}

}  // namespace
}  // namespace s3cev40
