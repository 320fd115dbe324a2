// What a memory access costs the ARM7TDMI core, in processor clock cycles.
//
// The chip's memory controller gives each bank its bus width (BWSCON) and
// timings (BANKCONn; for SDRAM banks also the SDRAM's CAS latency, MRSRBn).
// An access is one bus transaction per bus-width unit (a word on the
// 16-bit SDRAM is two), the first non-sequential (N) or sequential (S) as
// the core signals it, the rest sequential:
//  - ROM/SRAM-type banks: N = Tacs + Tcos + Tacc + Tcoh + Tcah; S the same,
//    or Tacp in page mode (PMC != 0).
//  - SDRAM banks (MT = 11): N = Trcd + CL (the row opened, then the column
//    read), S = 1 (the next column of the open row).
//  - The internal SRAM: one cycle, 32 bits wide.
//  - The chip's registers: two cycles (the peripheral bus), 32 bits wide.
// The 8 KB unified cache (SYSCFG's cache mode: 01 4 KB, 11 8 KB; 4-way, 16-byte
// lines, LRU replacement, write-through without allocation) serves reads of
// the memory banks outside the two non-cacheable areas (NCACHBE0/1) in one
// cycle; a miss fills the line (four words from the bank: one N word and
// three S words). Writes go to memory; with the write buffer on (SYSCFG.WE)
// a store costs one cycle. What the model leaves out: the write buffer's
// depth, the SDRAM's refresh cycles and its open row across other accesses,
// the cache's effect on values (reads of device registers through it).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace s3cev40 {

class StateArchive;

// Where an address lies, for its access costs.
enum MemRegion : std::uint8_t {
  kBank0,
  kBank1,
  kBank2,
  kBank3,
  kBank4,
  kBank5,
  kBank6,
  kBank7,
  kInternalSram,
  kChipRegisters,
  kNowhere,
  kRegions
};
MemRegion region_of(std::uint32_t addr);

// The memory controller's registers (0x01C80000...) as programmed.
struct MemoryTiming {
  std::uint32_t bwscon = 0;
  std::array<std::uint32_t, 8> bankcon = {0x700, 0x700, 0x700, 0x700, 0x700, 0x700, 0x18008, 0x18008};
  std::uint32_t refresh = 0xAC0000;
  std::array<std::uint32_t, 2> mrsr = {0, 0};
  // Bus width of bank 0, from the board's OM pins (1: 16 bits).
  unsigned bank0_width = 1;
  bool operator==(const MemoryTiming&) const = default;
};

// SYSCFG and the non-cacheable areas.
struct CacheConfig {
  std::uint32_t syscfg = 0x1;
  std::uint32_t ncachbe0 = 0, ncachbe1 = 0;
  bool operator==(const CacheConfig&) const = default;
};

// Cycles of one access by size (index 0: byte, 1: halfword, 2: word).
struct RegionCosts {
  std::uint8_t n[3] = {1, 1, 1};
  std::uint8_t s[3] = {1, 1, 1};
};

// Costs of every region under `t`.
void region_costs(const MemoryTiming& t, RegionCosts (&out)[kRegions]);

// The cache's tags: which lines it holds, for its hits and misses.
class CacheModel {
 public:
  void configure(const CacheConfig& c);
  bool enabled() const { return sets_ != 0; }
  bool full() const { return sets_ == 128; }  // the 8 KB mode: all of the SRAM is cache
  bool write_buffer() const { return write_buffer_; }
  // Whether reads of `addr` go through the cache.
  bool cacheable(std::uint32_t addr) const;
  // A read of `addr`: true on a hit; on a miss the line is filled.
  bool read(std::uint32_t addr);
  std::uint64_t hits() const { return hits_; }
  std::uint64_t misses() const { return misses_; }
  void flush();
  // Its settings and tags (arm7tdmi_state.cpp).
  void serialize(StateArchive& a);

 private:
  static constexpr unsigned kWays = 4;
  struct Set {
    std::uint32_t tag[kWays];
    std::uint8_t age[kWays];  // 0: most recently used
  };
  unsigned sets_ = 0;
  bool write_buffer_ = false;
  std::uint32_t nc_lo_[2] = {}, nc_hi_[2] = {};
  std::vector<Set> table_;
  std::uint64_t hits_ = 0, misses_ = 0;
};

}  // namespace s3cev40
