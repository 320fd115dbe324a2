// The board's memories (ROM, SDRAM, internal SRAM) as host buffers. The CPU
// engine maps them directly; DMA, the LCD controller, the loader and the test
// API reach them through here.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace s3cev40 {

class MemoryMap {
 public:
  struct Region {
    std::string name;
    std::uint32_t base;
    std::uint32_t size;
    std::uint8_t* host;
  };

  MemoryMap() = default;
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;
  ~MemoryMap() {
    for (Region& r : regions_) std::free(r.host);
  }

  Region& add(std::string name, std::uint32_t base, std::uint32_t size) {
    auto* host = static_cast<std::uint8_t*>(std::aligned_alloc(4096, size));
    std::fill(host, host + size, 0);
    regions_.push_back({std::move(name), base, size, host});
    return regions_.back();
  }
  // Host address of [addr, addr + len) if it lies wholly inside one memory,
  // else nullptr; for writing: every span given counts in writes().
  std::uint8_t* span(std::uint32_t addr, std::size_t len) {
    auto* p = const_cast<std::uint8_t*>(view(addr, len));
    if (p) ++writes_;
    return p;
  }
  // The same for reading only.
  const std::uint8_t* view(std::uint32_t addr, std::size_t len) const {
    for (const Region& r : regions_)
      if (addr >= r.base && addr - r.base <= r.size && len <= r.size - (addr - r.base))
        return r.host + (addr - r.base);
    return nullptr;
  }
  // Writable spans handed out so far (by loaders, DMA, the test API): what
  // the CPU did not write itself may have changed when this changes.
  std::uint64_t writes() const { return writes_; }
  // The memory holding `addr`, for reading (writers use span()).
  const Region* region_of(std::uint32_t addr) const {
    for (const Region& r : regions_)
      if (addr - r.base < r.size) return &r;
    return nullptr;
  }
  const std::vector<Region>& regions() const { return regions_; }

 private:
  std::vector<Region> regions_;
  std::uint64_t writes_ = 0;
};

}  // namespace s3cev40
