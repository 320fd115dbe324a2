// The memory controller (0x01C80000: BWSCON, BANKCON0-7, REFRESH, BANKSIZE,
// MRSRB6/7) and the system configuration (0x01C00000: SYSCFG, NCACHBE0/1).
//
// Both only hold what is written and drive it to the core, whose access
// costs and cache follow (board/cpu/timing.hpp):
//   out: timing (bus widths, bank timings, CAS latency), cache (cache mode,
//        write buffer, the two non-cacheable areas).
// BWSCON's DW0 field reads the board's OM pins (bank 0 is 16 bits wide).
// Not modelled: refresh (REFRESH is stored), the SDRAM's power-down and
// self-refresh, BANKSIZE's burst and power-down bits, the stall bits of
// SYSCFG and its data-abort bit (each reported once when set).
#pragma once
#include <cstdint>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/cpu/timing.hpp"

namespace s3cev40 {

class MemoryController : public Device {
 public:
  explicit MemoryController(Context& ctx);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  const char* reg_name(std::uint32_t offset) const override;

  Signal<MemoryTiming> timing;

 private:
  void publish();
  std::uint32_t regs_[13] = {};
};

class SystemConfig : public Device {
 public:
  explicit SystemConfig(Context& ctx);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  const char* reg_name(std::uint32_t offset) const override;

  Signal<CacheConfig> cache;

 private:
  CacheConfig regs_;
};

}  // namespace s3cev40
