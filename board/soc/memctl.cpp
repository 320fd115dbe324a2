#include "board/soc/memctl.hpp"

#include <array>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
using MC = MemoryController;
constexpr std::array<Register, 13> kMemRegs{{
    // DW0 (bits 2:1) reads the board's OM pins: bank 0 is 16 bits wide.
    {.offset = MC::BWSCON, .name = "BWSCON"},
    {.offset = MC::BANKCON0, .name = "BANKCON0", .reset = 0x700},
    {.offset = MC::BANKCON0 + 0x04, .name = "BANKCON1", .reset = 0x700},
    {.offset = MC::BANKCON0 + 0x08, .name = "BANKCON2", .reset = 0x700},
    {.offset = MC::BANKCON0 + 0x0C, .name = "BANKCON3", .reset = 0x700},
    {.offset = MC::BANKCON0 + 0x10, .name = "BANKCON4", .reset = 0x700},
    {.offset = MC::BANKCON0 + 0x14, .name = "BANKCON5", .reset = 0x700},
    {.offset = MC::BANKCON0 + 0x18, .name = "BANKCON6", .reset = 0x18008},
    {.offset = MC::BANKCON0 + 0x1C, .name = "BANKCON7", .reset = 0x18008},
    {.offset = MC::REFRESH, .name = "REFRESH", .reset = 0xAC0000},
    {.offset = MC::BANKSIZE, .name = "BANKSIZE"},
    {.offset = MC::MRSRB6, .name = "MRSRB6"},
    {.offset = MC::MRSRB7, .name = "MRSRB7"},
}};
constexpr std::uint32_t kDw0 = 0x2;  // OM pins: bank 0 is 16 bits wide

constexpr std::array<Register, 3> kSysRegs{{
    {.offset = SystemConfig::SYSCFG, .name = "SYSCFG", .reset = 0x1, .mask = 0x3F},
    {.offset = SystemConfig::NCACHBE0, .name = "NCACHBE0"},
    {.offset = SystemConfig::NCACHBE1, .name = "NCACHBE1"},
}};
}  // namespace

MemoryController::MemoryController(Context& ctx) : Device(ctx, "memctl", kMemRegs) { reset(); }

void MemoryController::reset() {
  Device::reset();
  publish();
}

// The registers and the timing they drive (the core keeps its own copy).
void MemoryController::serialize(StateArchive& a) {
  Device::serialize(a);
  MemoryTiming t = timing.get();
  a(t.bwscon, t.bankcon, t.refresh, t.mrsr, t.bank0_width);
  if (a.loading()) timing.restore(t);
}

std::uint32_t MemoryController::on_read(const Register& r) {
  const std::uint32_t v = reg(r.offset);
  return r.offset == BWSCON ? (v & ~0x6u) | kDw0 : v;
}

void MemoryController::on_write(const Register&, std::uint32_t, std::uint32_t) { publish(); }

void MemoryController::publish() {
  MemoryTiming t;
  t.bwscon = reg(BWSCON);
  for (std::uint32_t b = 0; b < 8; ++b) t.bankcon[b] = reg(BANKCON0 + 4 * b);
  t.refresh = reg(REFRESH);
  t.mrsr = {reg(MRSRB6), reg(MRSRB7)};
  t.bank0_width = kDw0 >> 1;
  timing.set(t);
}

SystemConfig::SystemConfig(Context& ctx) : Device(ctx, "system", kSysRegs) { reset(); }

void SystemConfig::reset() {
  Device::reset();
  publish();
}

void SystemConfig::serialize(StateArchive& a) {
  Device::serialize(a);
  CacheConfig c = cache.get();
  a(c.syscfg, c.ncachbe0, c.ncachbe1);
  if (a.loading()) cache.restore(c);
}

void SystemConfig::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  if (r.offset == SYSCFG) {
    if (value & (1u << 5)) unmodelled("SYSCFG.DA (data abort on a bad address)");
    if (((value >> 1) & 3) == 2) unmodelled("SYSCFG.CM = 10 (reserved): the cache stays off");
  }
  publish();
}

void SystemConfig::publish() {
  CacheConfig c;
  c.syscfg = reg(SYSCFG);
  c.ncachbe0 = reg(NCACHBE0);
  c.ncachbe1 = reg(NCACHBE1);
  cache.set(c);
}

}  // namespace s3cev40
