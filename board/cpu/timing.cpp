/*
 * Computes what memory accesses cost and which of them hit the cache. region_of() gives the index
 * into the table that region_costs() builds from the memory controller's registers. CacheModel
 * keeps tags and ages but no data; configure() sizes it, and cacheable() must be true before
 * read() is called, because with the cache off there are no sets to index.
 */
#include "board/cpu/timing.hpp"

#include <algorithm>

namespace s3cev40 {

// The register window lies inside the first 32 MB, so it is tested before the banks. Each bank
// spans 32 MB: 0x0C000000 >> 25 is 6, kBank6.
MemRegion region_of(std::uint32_t addr) {
  if (addr >= 0x01C00000u && addr < 0x02000000u) return kChipRegisters;
  if (addr < 0x10000000u) return static_cast<MemRegion>(addr >> 25);
  if (addr < 0x10002000u) return kInternalSram;
  return kNowhere;
}

namespace {

constexpr unsigned kTacc[8] = {1, 2, 3, 4, 6, 8, 10, 14};
constexpr unsigned kTwo[4] = {0, 1, 2, 4};  // Tacs, Tcos, Tcoh, Tcah
constexpr unsigned kTacp[4] = {2, 3, 4, 6};
constexpr unsigned kTrcd[4] = {2, 3, 4, 4};

std::uint8_t clamp(unsigned v) { return static_cast<std::uint8_t>(std::clamp(v, 1u, 255u)); }

// An access wider than the bus is split, and the later parts are sequential: with n = 5 and s = 1,
// a word over 2 bytes costs 6 or 2.
void fill(RegionCosts& c, unsigned width_bytes, unsigned n, unsigned s) {
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned bytes = 1u << i;
    const unsigned transfers = bytes > width_bytes ? bytes / width_bytes : 1;
    c.n[i] = clamp(n + (transfers - 1) * s);
    c.s[i] = clamp(s * transfers);
  }
}

}  // namespace

void region_costs(const MemoryTiming& t, RegionCosts (&out)[kRegions]) {
  for (unsigned b = 0; b < 8; ++b) {
    // BWSCON: four bits a bank from bank 1 on (DWn at 4n+1:4n, then WSn, STn).
    const unsigned dw = b == 0 ? t.bank0_width : (t.bwscon >> (4 * b)) & 3;
    const unsigned width = dw == 0 ? 1 : dw == 1 ? 2 : 4;
    const std::uint32_t bc = t.bankcon[b];
    if (b >= 6 && ((bc >> 15) & 3) == 3) {  // SDRAM
      const unsigned trcd = kTrcd[(bc >> 2) & 3];
      const unsigned cl_code = (t.mrsr[b - 6] >> 4) & 7;
      const unsigned cl = cl_code == 3 ? 3 : cl_code == 0 ? 1 : 2;
      fill(out[b], width, trcd + cl, 1);
    } else {
      // The value 0x700 selects an access time of 14 and adds nothing else, so N is 14, and S too
      // as page mode is off.
      const unsigned n = kTwo[(bc >> 13) & 3] + kTwo[(bc >> 11) & 3] + kTacc[(bc >> 8) & 7] +
                         kTwo[(bc >> 6) & 3] + kTwo[(bc >> 4) & 3];
      const unsigned s = (bc & 3) ? kTacp[(bc >> 2) & 3] : n;
      fill(out[b], width, n, s);
    }
  }
  fill(out[kInternalSram], 4, 1, 1);
  fill(out[kChipRegisters], 4, 2, 2);
  fill(out[kNowhere], 4, 1, 1);
}

void CacheModel::configure(const CacheConfig& c) {
  const unsigned cm = (c.syscfg >> 1) & 3;
  const unsigned sets = cm == 1 ? 64 : cm == 3 ? 128 : 0;  // 4 KB, 8 KB; 10 is reserved
  write_buffer_ = (c.syscfg >> 3) & 1;
  const std::uint32_t nc[2] = {c.ncachbe0, c.ncachbe1};
  for (int i = 0; i < 2; ++i) {
    // Area limits are in 4 KB units, the start in the low half and the exclusive end in the high
    // half. A zero register makes an empty area.
    nc_lo_[i] = (nc[i] & 0xFFFF) << 12;
    nc_hi_[i] = (nc[i] >> 16) << 12;
  }
  // The tags survive a reconfiguration that keeps the size.
  if (sets != sets_) {
    sets_ = sets;
    table_.assign(sets_, Set{});
    flush();
  }
}

// The tag 0xFFFFFFFF cannot match, since line numbers are addresses shifted right by 4. Ages start
// as 0 to 3, so exactly one way is the oldest.
void CacheModel::flush() {
  for (Set& s : table_) {
    for (unsigned w = 0; w < kWays; ++w) {
      s.tag[w] = 0xFFFFFFFFu;
      s.age[w] = static_cast<std::uint8_t>(w);
    }
  }
}

bool CacheModel::cacheable(std::uint32_t addr) const {
  if (!sets_ || addr >= 0x10000000u || (addr >= 0x01C00000u && addr < 0x02000000u)) return false;
  for (int i = 0; i < 2; ++i)
    if (addr >= nc_lo_[i] && addr < nc_hi_[i]) return false;
  return true;
}

bool CacheModel::read(std::uint32_t addr) {
  const std::uint32_t line = addr >> 4;
  Set& s = table_[line % sets_];
  unsigned way = kWays;
  for (unsigned w = 0; w < kWays; ++w)
    if (s.tag[w] == line) way = w;
  const bool hit = way != kWays;
  if (!hit) {
    for (unsigned w = 0; w < kWays; ++w)
      if (s.age[w] == kWays - 1) way = w;
    s.tag[way] = line;
    ++misses_;
  } else {
    ++hits_;
  }
  // Only ways younger than the one used grow older, which keeps the ages distinct: using way 2
  // turns 0, 1, 2, 3 into 1, 2, 0, 3.
  const std::uint8_t old = s.age[way];
  for (unsigned w = 0; w < kWays; ++w)
    if (s.age[w] < old) ++s.age[w];
  s.age[way] = 0;
  return hit;
}

}  // namespace s3cev40
