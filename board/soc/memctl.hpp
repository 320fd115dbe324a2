// The memory controller (0x01C80000: BWSCON, BANKCON0-7, REFRESH, BANKSIZE,
// MRSRB6/7) and the system configuration (0x01C00000: SYSCFG, NCACHBE0/1).
//
// Both only hold what is written and drive it to the core, whose access
// costs and cache follow (board/cpu/timing.hpp):
//   out: timing (bus widths, bank timings, CAS latency), cache (cache mode,
//        write buffer, the two non-cacheable areas).
// BWSCON's ENDIAN bit and DW0 field read the board's pins (little-endian,
// bank 0 16 bits wide for the boot flash) and take no writes; every other
// field keeps the bits the chip has (reserved bits read 0).
// Settings the board's memories cannot follow are reported once: a bus width
// other than 16 bits for bank 6 (the SDRAM's; data move as if it were 16
// bits), BANKCON6 not in SDRAM mode, BK76MAP giving bank 6 less than the
// board's 8 MB (all of it stays reachable), nWAIT (WSn), and refresh turned
// off or self-refresh (the contents are kept).
// Not modelled: refresh (REFRESH is stored), the SDRAM's power-down,
// BANKSIZE's other bits, the stall bits of SYSCFG and its data-abort bit
// (each reported once when set).
#pragma once
#include <cstdint>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/cpu/timing.hpp"

namespace s3cev40 {

class MemoryController : public Device {
 public:
  enum : std::uint32_t {
    BWSCON = 0x00,
    BANKCON0 = 0x04,
    REFRESH = 0x24,
    BANKSIZE = 0x28,
    MRSRB6 = 0x2C,
    MRSRB7 = 0x30
  };
  explicit MemoryController(Context& ctx);
  void reset() override;
  void serialize(StateArchive& a) override;

  Signal<MemoryTiming> timing;

 private:
  std::uint32_t on_read(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void check(const Register& r);
  void publish();
};

class SystemConfig : public Device {
 public:
  enum : std::uint32_t { SYSCFG = 0x0, NCACHBE0 = 0x4, NCACHBE1 = 0x8 };
  explicit SystemConfig(Context& ctx);
  void reset() override;
  void serialize(StateArchive& a) override;

  Signal<CacheConfig> cache;

 private:
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void publish();
};

}  // namespace s3cev40
