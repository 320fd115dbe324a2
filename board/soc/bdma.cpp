#include "board/soc/bdma.hpp"

#include <cstring>

#include "board/soc/bus.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
enum : std::uint32_t {
  BDCON = 0x00, BDISRC = 0x04, BDIDES = 0x08, BDICNT = 0x0C, BDCSRC = 0x10, BDCDES = 0x14,
  BDCCNT = 0x18
};
constexpr std::uint32_t kChannelStride = 0x20;
constexpr std::uint32_t kAddrMask = 0x0FFFFFFF;

namespace cnt {
constexpr std::uint32_t kCount = 0xFFFFF, kEnable = 1u << 20, kReload = 1u << 21;
constexpr unsigned kIntShift = 22, kModeShift = 26, kSourceShift = 30;
constexpr std::uint32_t kIntAtTerminal = 3, kUnitMode = 1, kSourceIis = 1;
}  // namespace cnt

const char* const kNames[2][7] = {
    {"BDCON0", "BDISRC0", "BDIDES0", "BDICNT0", "BDCSRC0", "BDCDES0", "BDCCNT0"},
    {"BDCON1", "BDISRC1", "BDIDES1", "BDICNT1", "BDCSRC1", "BDCDES1", "BDCCNT1"}};

// Next address of a 28-bit address field stepped as bits 29:28 say.
std::uint32_t step(std::uint32_t addr, std::uint32_t word, unsigned size) {
  switch ((word >> 28) & 3) {
    case 1: return (addr + size) & kAddrMask;
    case 2: return (addr - size) & kAddrMask;
    default: return addr;
  }
}
}  // namespace

Bdma::Bdma(Context& ctx, Bus& bus, Signal<std::uint32_t>& gates)
    : Device(ctx, "bdma"), bus_(bus), gates_(gates) {
  // Transfers due up to the switch happen with the old gate, then the new one applies.
  gates_.connect([this](const std::uint32_t& g) {
    peer_sync();
    clock_on_ = g & clk::kBdma;
    peer_changed();
  });
  reset();
}

void Bdma::reset() {
  ch_ = {};
  clock_on_ = gates_.get() & clk::kBdma;
}

void Bdma::connect_iis(DmaRequest& request) {
  iis_ = &request;
  request.serve = [this] { return transfer(); };
  request.units_to_terminal = [this]() -> std::uint64_t {
    if (!serves_iis()) return 0;
    const unsigned size = unit_size(ch_[0]);
    return (ch_[0].ccnt + size - 1) / size;
  };
}

const char* Bdma::reg_name(std::uint32_t offset) const {
  const std::uint32_t n = offset / kChannelStride, reg = offset % kChannelStride;
  if (n < 2 && reg <= BDCCNT && reg % 4 == 0) return kNames[n][reg / 4];
  return nullptr;
}

bool Bdma::clocked() const { return clock_on_; }

bool Bdma::serves_iis() const {
  const Channel& c = ch_[0];
  return c.running && clocked() && (c.bdicnt >> cnt::kSourceShift) == cnt::kSourceIis;
}

unsigned Bdma::unit_size(const Channel& c) const {
  static constexpr unsigned kSizes[4] = {1, 2, 4, 4};
  return kSizes[c.bdisrc >> 30];
}

void Bdma::peer_sync() {
  if (iis_ && iis_->sync) iis_->sync();
}

void Bdma::peer_changed() {
  if (iis_ && iis_->changed) iis_->changed();
}

void Bdma::start(int n) {
  Channel& c = ch_[n];
  c.terminal = false;
  c.csrc = c.bdisrc & kAddrMask;
  c.cdes = c.bdides & kAddrMask;
  c.ccnt = c.bdicnt & cnt::kCount;
  c.running = true;
  if (n == 1) {
    unmodelled("channel 1 transfers");
    return;
  }
  if (c.ccnt == 0) {
    unmodelled("a transfer count of 0");
    c.running = false;
    c.bdicnt &= ~cnt::kEnable;
    return;
  }
  if ((c.bdicnt >> cnt::kSourceShift) != cnt::kSourceIis)
    unmodelled("request sources other than IIS");
  if (((c.bdicnt >> cnt::kModeShift) & 3) != cnt::kUnitMode) unmodelled("transfer modes other than 01");
  const std::uint32_t ints = (c.bdicnt >> cnt::kIntShift) & 3;
  if (ints == 1 || ints == 2) unmodelled("interrupt modes 01 and 10");
  if ((c.bdisrc >> 30) == 3) unmodelled("data size 11");
}

// One unit for the IIS request, now.
bool Bdma::transfer() {
  if (!serves_iis()) return false;
  Channel& c = ch_[0];
  const unsigned size = unit_size(c);
  bus_write(c.cdes, bus_read(c.csrc, size), size);
  c.csrc = step(c.csrc, c.bdisrc, size);
  c.cdes = step(c.cdes, c.bdides, size);
  c.ccnt = c.ccnt > size ? c.ccnt - size : 0;
  if (c.ccnt >= size) return true;

  // Terminal count.
  c.terminal = true;
  if (((c.bdicnt >> cnt::kIntShift) & 3) == cnt::kIntAtTerminal && irq[0]) irq[0]->pulse();
  if (c.bdicnt & cnt::kReload) {
    c.csrc = c.bdisrc & kAddrMask;
    c.cdes = c.bdides & kAddrMask;
    c.ccnt = c.bdicnt & cnt::kCount;
  } else {
    c.running = false;
    c.bdicnt &= ~cnt::kEnable;
  }
  return true;
}

std::uint32_t Bdma::bus_read(std::uint32_t addr, unsigned size) {
  if (const std::uint8_t* p = ctx_.mem.view(addr, size)) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, size);
    return v;
  }
  return bus_.master_read(addr, size);
}

void Bdma::bus_write(std::uint32_t addr, std::uint32_t value, unsigned size) {
  if (std::uint8_t* p = ctx_.mem.span(addr, size)) {
    std::memcpy(p, &value, size);
    return;
  }
  bus_.master_write(addr, value, size);
}

std::uint32_t Bdma::read(std::uint32_t offset, unsigned) {
  const std::uint32_t n = offset / kChannelStride, reg = offset % kChannelStride;
  if (n >= 2) {
    bad_offset(offset, false);
    return 0;
  }
  peer_sync();
  const Channel& c = ch_[n];
  switch (reg) {
    case BDCON: {
      const std::uint32_t state = c.running ? 1 : c.terminal ? 2 : 0;
      return (c.bdcon & ~0x33u) | (state << 4);
    }
    case BDISRC: return c.bdisrc;
    case BDIDES: return c.bdides;
    case BDICNT: return c.bdicnt;
    case BDCSRC: return (c.bdisrc & ~kAddrMask) | c.csrc;
    case BDCDES: return (c.bdides & ~kAddrMask) | c.cdes;
    case BDCCNT: return (c.bdicnt & ~cnt::kCount) | c.ccnt;
  }
  bad_offset(offset, false);
  return 0;
}

void Bdma::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  const std::uint32_t n = offset / kChannelStride, reg = offset % kChannelStride;
  if (n >= 2) {
    bad_offset(offset, true);
    return;
  }
  peer_sync();
  Channel& c = ch_[n];
  switch (reg) {
    case BDCON:
      c.bdcon = value & 0xFF & ~0x33u;
      if ((value & 3) == 3) {  // cancel
        c.running = false;
        c.bdicnt &= ~cnt::kEnable;
      } else if (value & 3) {
        unmodelled("BDCON commands 01 and 10");
      }
      if (value & 0xCC) unmodelled("BDCON bits 7:6 and 3:2");
      break;
    case BDISRC: c.bdisrc = value; break;
    case BDIDES: c.bdides = value; break;
    case BDICNT:
      c.bdicnt = value;
      if (value & cnt::kEnable) start(static_cast<int>(n));
      else c.running = false;
      break;
    case BDCSRC:
    case BDCDES:
    case BDCCNT:
      return;  // read-only
    default:
      bad_offset(offset, true);
      return;
  }
  if (n == 0) peer_changed();
}

}  // namespace s3cev40
