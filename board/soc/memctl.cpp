/*
 * Turns register writes into two complete settings structures, timing and cache, that other blocks
 * read as signals. A write to the memory controller first passes check(), which only reports
 * settings the model does not follow, and then publish(), which rebuilds the structure from all
 * the registers; SystemConfig does the same with its reports inside on_write(). Both constructors
 * end in reset(), so each signal carries the reset settings from the start.
 */
#include "board/soc/memctl.hpp"

#include <array>
#include <string>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
using MC = MemoryController;
// BWSCON: ENDIAN (0) and DW0 (2:1) read the pins, bit 3 is reserved; then
// DWn (4n+1:4n), WSn (4n+2) and STn (4n+3) for banks 1 to 7.
constexpr std::uint32_t kBwsconPins = 0xF, kDw0 = 0x2;  // little-endian, bank 0 16 bits wide
// DW6 follows the rule above: 4 * 6 = bit 24.
constexpr Field kDw6{"DW6", 24, 2}, kBk76map{"BK76MAP", 0, 3}, kMt{"MT", 15, 2}, kRefen{"REFEN", 23, 1},
    kTrefmd{"TREFMD", 22, 1};
// Bit 4n+2 for n = 1 to 7, that is bits 6, 10 ... 30. Bit 2 is left out because it belongs to DW0.
constexpr std::uint32_t kWaitBits = 0x44444440;  // WS1..WS7
constexpr std::array kBankcon6Fields{kMt};
constexpr std::array kRefreshFields{kRefen, kTrefmd};
constexpr std::array kBanksizeFields{kBk76map};
constexpr std::uint32_t kRomBank = 0x7FFF, kDramBank = 0x1FFFF, kMrsr = 0x3FF;
// The reset values satisfy check(): BANKCON6 0x18008 has MT = 3, and REFRESH 0xAC0000 has REFEN
// set and TREFMD clear.
constexpr std::array<Register, 13> kMemRegs{{
    {.offset = MC::BWSCON, .name = "BWSCON", .mask = ~kBwsconPins},
    {.offset = MC::BANKCON0, .name = "BANKCON0", .reset = 0x700, .mask = kRomBank},
    {.offset = MC::BANKCON0 + 0x04, .name = "BANKCON1", .reset = 0x700, .mask = kRomBank},
    {.offset = MC::BANKCON0 + 0x08, .name = "BANKCON2", .reset = 0x700, .mask = kRomBank},
    {.offset = MC::BANKCON0 + 0x0C, .name = "BANKCON3", .reset = 0x700, .mask = kRomBank},
    {.offset = MC::BANKCON0 + 0x10, .name = "BANKCON4", .reset = 0x700, .mask = kRomBank},
    {.offset = MC::BANKCON0 + 0x14, .name = "BANKCON5", .reset = 0x700, .mask = kRomBank},
    {.offset = MC::BANKCON0 + 0x18,
     .name = "BANKCON6",
     .reset = 0x18008,
     .mask = kDramBank,
     .fields = kBankcon6Fields},
    {.offset = MC::BANKCON0 + 0x1C, .name = "BANKCON7", .reset = 0x18008, .mask = kDramBank},
    // REFEN, TREFMD, Trp, Trc (23:18) and REFCNT (10:0).
    {.offset = MC::REFRESH, .name = "REFRESH", .reset = 0xAC0000, .mask = 0xFC07FF, .fields = kRefreshFields},
    {.offset = MC::BANKSIZE, .name = "BANKSIZE", .fields = kBanksizeFields},
    // WBL, TM, CL, BT, BL (9:0).
    {.offset = MC::MRSRB6, .name = "MRSRB6", .mask = kMrsr},
    {.offset = MC::MRSRB7, .name = "MRSRB7", .mask = kMrsr},
}};

constexpr std::array<Register, 3> kSysRegs{{
    {.offset = SystemConfig::SYSCFG, .name = "SYSCFG", .reset = 0x1, .mask = 0x3F},
    {.offset = SystemConfig::NCACHBE0, .name = "NCACHBE0"},
    {.offset = SystemConfig::NCACHBE1, .name = "NCACHBE1"},
}};
}  // namespace

MemoryController::MemoryController(Context& ctx) : Device(ctx, "memctl", kMemRegs) { reset(); }

void MemoryController::reset() {
  Device::reset();
  // After Device::reset(), because publish() reads the registers.
  publish();
}

// The registers and the timing they drive (the core keeps its own copy).
void MemoryController::serialize(StateArchive& a) {
  Device::serialize(a);
  MemoryTiming t = timing.get();
  a(t.bwscon, t.bankcon, t.refresh, t.mrsr, t.bank0_width);
  // The loaded timing is put back directly; publish() does not run on a load.
  if (a.loading()) timing.restore(t);
}

std::uint32_t MemoryController::on_read(const Register& r) {
  const std::uint32_t v = reg(r.offset);
  // The pin bits are never stored but filled in on reading: after a write of 0x11110101 the
  // register reads 0x11110102.
  return r.offset == BWSCON ? (v & ~kBwsconPins) | kDw0 : v;
}

void MemoryController::on_write(const Register& r, std::uint32_t, std::uint32_t) {
  // A report does not block the write: the setting is stored and published all the same.
  check(r);
  publish();
}

// Settings the board's memories cannot follow (bank 6 holds the board's
// 8 MB of 16-bit SDRAM), reported once each.
void MemoryController::check(const Register& r) {
  // The stored value, with the bits outside the register's mask already dropped.
  const std::uint32_t v = reg(r.offset);
  switch (r.offset) {
    case BWSCON:
      // Width code 1 means 16 bits, as in DW0.
      if (kDw6.get(v) != 1) unmodelled("BWSCON DW6 other than 16 bits (the board's SDRAM is 16 bits wide)");
      if (v & kWaitBits) unmodelled("BWSCON WSn (nWAIT)");
      break;
    case BANKCON0 + 0x18:
      if (kMt.get(v) != 3) unmodelled("BANKCON6 MT other than SDRAM (the board's SDRAM stays reachable)");
      break;
    case REFRESH:
      if (!kRefen.get(v)) unmodelled("REFRESH with REFEN off (the SDRAM keeps its contents)");
      if (kTrefmd.get(v)) unmodelled("REFRESH TREFMD (self-refresh)");
      break;
    case BANKSIZE: {
      const std::uint32_t map = kBk76map.get(v);
      // 0, 6 and 7 pass without a report.
      if (map == 4 || map == 5)
        unmodelled("BANKSIZE BK76MAP under 8 MB (all of the SDRAM stays reachable)");
      else if (map != 0 && map < 4)
        unmodelled("BANKSIZE BK76MAP " + std::to_string(map) + " (reserved)");
      break;
    }
  }
}

void MemoryController::publish() {
  MemoryTiming t;
  // The stored value, without the pin bits that on_read() adds; a receiver gets bank 0's width
  // from bank0_width instead.
  t.bwscon = reg(BWSCON);
  // BANKCON0 to BANKCON7 lie at 0x04 to 0x20, one word each, ending just before REFRESH at 0x24.
  for (std::uint32_t b = 0; b < 8; ++b) t.bankcon[b] = reg(BANKCON0 + 4 * b);
  t.refresh = reg(REFRESH);
  // Index 0 is bank 6 and index 1 is bank 7.
  t.mrsr = {reg(MRSRB6), reg(MRSRB7)};
  // Drops the ENDIAN bit to leave the DW0 code: 0x2 >> 1 = 1, 16 bits.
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
  // When saving, c carries the current settings out; when loading, the archive overwrites it
  // before restore().
  CacheConfig c = cache.get();
  a(c.syscfg, c.ncachbe0, c.ncachbe1);
  if (a.loading()) cache.restore(c);
}

void SystemConfig::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  if (r.offset == SYSCFG) {
    if (value & (1u << 5)) unmodelled("SYSCFG.DA (data abort on a bad address)");
    // CM is bits 2:1, so 0x4 or 0x5 is reported. The value is still published as written, and
    // whoever receives it has to treat code 2 as cache off.
    if (((value >> 1) & 3) == 2) unmodelled("SYSCFG.CM = 10 (reserved): the cache stays off");
  }
  publish();
}

// Sends all three registers together, so a receiver never sees a new SYSCFG beside outdated
// non-cacheable areas.
void SystemConfig::publish() {
  CacheConfig c;
  c.syscfg = reg(SYSCFG);
  c.ncachbe0 = reg(NCACHBE0);
  c.ncachbe1 = reg(NCACHBE1);
  cache.set(c);
}

}  // namespace s3cev40
