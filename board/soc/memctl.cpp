#include "board/soc/memctl.hpp"

namespace s3cev40 {

namespace {
constexpr const char* kMemNames[13] = {"BWSCON",   "BANKCON0", "BANKCON1", "BANKCON2", "BANKCON3",
                                       "BANKCON4", "BANKCON5", "BANKCON6", "BANKCON7", "REFRESH",
                                       "BANKSIZE", "MRSRB6",   "MRSRB7"};
constexpr std::uint32_t kMemReset[13] = {0,     0x700,   0x700,   0x700, 0x700, 0x700, 0x700,
                                         0x18008, 0x18008, 0xAC0000, 0, 0, 0};
constexpr std::uint32_t kDw0 = 0x2;  // OM pins: bank 0 is 16 bits wide
}  // namespace

MemoryController::MemoryController(Context& ctx) : Device(ctx, "memctl") { reset(); }

void MemoryController::reset() {
  for (int i = 0; i < 13; ++i) regs_[i] = kMemReset[i];
  publish();
}

const char* MemoryController::reg_name(std::uint32_t offset) const {
  return offset % 4 == 0 && offset / 4 < 13 ? kMemNames[offset / 4] : nullptr;
}

std::uint32_t MemoryController::read(std::uint32_t offset, unsigned) {
  if (offset % 4 || offset / 4 >= 13) {
    bad_offset(offset, false);
    return 0;
  }
  const std::uint32_t v = regs_[offset / 4];
  return offset == 0 ? (v & ~0x6u) | kDw0 : v;
}

void MemoryController::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  if (offset % 4 || offset / 4 >= 13) {
    bad_offset(offset, true);
    return;
  }
  regs_[offset / 4] = value;
  publish();
}

void MemoryController::publish() {
  MemoryTiming t;
  t.bwscon = regs_[0];
  for (int b = 0; b < 8; ++b) t.bankcon[b] = regs_[1 + b];
  t.refresh = regs_[9];
  t.mrsr = {regs_[11], regs_[12]};
  t.bank0_width = kDw0 >> 1;
  timing.set(t);
}

SystemConfig::SystemConfig(Context& ctx) : Device(ctx, "system") { reset(); }

void SystemConfig::reset() {
  regs_ = CacheConfig{};
  cache.set(regs_);
}

const char* SystemConfig::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case 0x0: return "SYSCFG";
    case 0x4: return "NCACHBE0";
    case 0x8: return "NCACHBE1";
    default: return nullptr;
  }
}

std::uint32_t SystemConfig::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case 0x0: return regs_.syscfg;
    case 0x4: return regs_.ncachbe0;
    case 0x8: return regs_.ncachbe1;
    default: bad_offset(offset, false); return 0;
  }
}

void SystemConfig::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case 0x0:
      regs_.syscfg = value & 0x3F;
      if (value & (1u << 5)) unmodelled("SYSCFG.DA (data abort on a bad address)");
      if (((value >> 1) & 3) == 2) unmodelled("SYSCFG.CM = 10 (reserved): the cache stays off");
      break;
    case 0x4: regs_.ncachbe0 = value; break;
    case 0x8: regs_.ncachbe1 = value; break;
    default: bad_offset(offset, true); return;
  }
  cache.set(regs_);
}

}  // namespace s3cev40
