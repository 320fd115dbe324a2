// The board's memories (ROM, SDRAM, internal SRAM) as host buffers. The core
// maps them directly; DMA, the LCD controller, the loader and the test API
// reach them through here: readers by view(), writers from outside the core
// by span(), which counts (the skippers rely on it).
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
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    // For reading; writers go through the map (span(), core_span()).
    const std::uint8_t* data() const { return host_; }

   private:
    friend class MemoryMap;
    std::uint8_t* host_ = nullptr;
  };

  MemoryMap() = default;
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;
  ~MemoryMap() {
    for (Region& r : regions_) std::free(r.host_);
  }

  // A new memory, zeroed; its buffer, for the core to map (core_span()).
  std::uint8_t* add(std::string name, std::uint32_t base, std::uint32_t size) {
    auto* host = static_cast<std::uint8_t*>(std::aligned_alloc(4096, size));
    std::fill(host, host + size, 0);
    Region r;
    r.name = std::move(name);
    r.base = base;
    r.size = size;
    r.host_ = host;
    regions_.push_back(std::move(r));
    return host;
  }
  // Host address of [addr, addr + len) if it lies wholly inside one memory,
  // else nullptr; for writing from outside the core (DMA, loaders, the test
  // API): every span given counts in writes().
  std::uint8_t* span(std::uint32_t addr, std::size_t len) {
    std::uint8_t* p = find(addr, len);
    if (p) ++writes_;
    return p;
  }
  // The same for writing as the core itself would: its own mapping, and a
  // leap of the pass skipper landing memory where the core's stores put it.
  // Not counted: the core's stores are seen by the core.
  std::uint8_t* core_span(std::uint32_t addr, std::size_t len) { return find(addr, len); }
  // The same for reading only.
  const std::uint8_t* view(std::uint32_t addr, std::size_t len) const {
    return const_cast<MemoryMap*>(this)->find(addr, len);
  }
  // Writable spans handed out so far (by loaders, DMA, the test API): what
  // the CPU did not write itself may have changed when this changes.
  std::uint64_t writes() const { return writes_; }
  // The memory holding `addr`, for reading.
  const Region* region_of(std::uint32_t addr) const {
    for (const Region& r : regions_)
      if (addr - r.base < r.size) return &r;
    return nullptr;
  }
  const std::vector<Region>& regions() const { return regions_; }

 private:
  std::uint8_t* find(std::uint32_t addr, std::size_t len) {
    for (Region& r : regions_)
      if (addr >= r.base && addr - r.base <= r.size && len <= r.size - (addr - r.base))
        return r.host_ + (addr - r.base);
    return nullptr;
  }
  std::vector<Region> regions_;
  std::uint64_t writes_ = 0;
};

}  // namespace s3cev40
