#include "board/soc/bdma.hpp"

#include <array>
#include <cstring>

#include "board/base/state.hpp"
#include "board/soc/bus.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint32_t kAddrMask = 0x0FFFFFFF;

namespace cnt {
constexpr std::uint32_t kCount = 0xFFFFF, kEnable = 1u << 20, kReload = 1u << 21;
constexpr unsigned kIntShift = 22, kModeShift = 26, kSourceShift = 30;
constexpr std::uint32_t kIntAtTerminal = 3, kUnitMode = 1, kSourceIis = 1;
}  // namespace cnt

// BDCON: bits 5:4 read the channel's state, bits 1:0 take commands (read 0).
// The current registers read the state behind them.
constexpr auto kRO = Register::kReadOnly;
constexpr std::uint32_t k1 = Bdma::kChannelStride;
constexpr std::array<Register, 14> kRegs{{
    {.offset = Bdma::BDCON, .name = "BDCON0", .mask = 0xCC},
    {.offset = Bdma::BDISRC, .name = "BDISRC0"},
    {.offset = Bdma::BDIDES, .name = "BDIDES0"},
    {.offset = Bdma::BDICNT, .name = "BDICNT0"},
    {.offset = Bdma::BDCSRC, .name = "BDCSRC0", .access = kRO},
    {.offset = Bdma::BDCDES, .name = "BDCDES0", .access = kRO},
    {.offset = Bdma::BDCCNT, .name = "BDCCNT0", .access = kRO},
    {.offset = k1 + Bdma::BDCON, .name = "BDCON1", .mask = 0xCC},
    {.offset = k1 + Bdma::BDISRC, .name = "BDISRC1"},
    {.offset = k1 + Bdma::BDIDES, .name = "BDIDES1"},
    {.offset = k1 + Bdma::BDICNT, .name = "BDICNT1"},
    {.offset = k1 + Bdma::BDCSRC, .name = "BDCSRC1", .access = kRO},
    {.offset = k1 + Bdma::BDCDES, .name = "BDCDES1", .access = kRO},
    {.offset = k1 + Bdma::BDCCNT, .name = "BDCCNT1", .access = kRO},
}};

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
    : Device(ctx, "bdma", kRegs), bus_(bus), gates_(gates) {
  // Transfers due up to the switch happen with the old gate, then the new one applies.
  gates_.connect([this](const std::uint32_t& g) {
    peer_sync();
    clock_on_ = g & clk::kBdma;
    peer_changed();
  });
  reset();
}

void Bdma::reset() {
  Device::reset();
  ch_ = {};
  clock_on_ = gates_.get() & clk::kBdma;
}

void Bdma::serialize(StateArchive& a) {
  Device::serialize(a);
  for (Channel& c : ch_) a(c.csrc, c.cdes, c.ccnt, c.running, c.terminal);
  a(clock_on_);
}

void Bdma::connect_iis(DmaRequest& request) {
  iis_ = &request;
  request.serve = [this] { return transfer(); };
  request.units_to_terminal = [this]() -> std::uint64_t {
    if (!serves_iis()) return 0;
    const unsigned size = unit_size(0);
    return (ch_[0].ccnt + size - 1) / size;
  };
}

bool Bdma::clocked() const { return clock_on_; }

bool Bdma::serves_iis() const {
  const Channel& c = ch_[0];
  return c.running && clocked() && (chreg(0, BDICNT) >> cnt::kSourceShift) == cnt::kSourceIis;
}

unsigned Bdma::unit_size(int n) const {
  static constexpr unsigned kSizes[4] = {1, 2, 4, 4};
  return kSizes[chreg(n, BDISRC) >> 30];
}

void Bdma::peer_sync() {
  if (iis_ && iis_->sync) iis_->sync();
}

void Bdma::peer_changed() {
  if (iis_ && iis_->changed) iis_->changed();
}

void Bdma::start(int n) {
  Channel& c = ch_[n];
  const std::uint32_t bdisrc = chreg(n, BDISRC), bdicnt = chreg(n, BDICNT);
  c.terminal = false;
  c.csrc = bdisrc & kAddrMask;
  c.cdes = chreg(n, BDIDES) & kAddrMask;
  c.ccnt = bdicnt & cnt::kCount;
  c.running = true;
  if (n == 1) {
    unmodelled("channel 1 transfers");
    return;
  }
  if (c.ccnt == 0) {
    unmodelled("a transfer count of 0");
    c.running = false;
    chreg(n, BDICNT) &= ~cnt::kEnable;
    return;
  }
  if ((bdicnt >> cnt::kSourceShift) != cnt::kSourceIis)
    unmodelled("request sources other than IIS");
  if (((bdicnt >> cnt::kModeShift) & 3) != cnt::kUnitMode) unmodelled("transfer modes other than 01");
  const std::uint32_t ints = (bdicnt >> cnt::kIntShift) & 3;
  if (ints == 1 || ints == 2) unmodelled("interrupt modes 01 and 10");
  if ((bdisrc >> 30) == 3) unmodelled("data size 11");
}

// One unit for the IIS request, now.
bool Bdma::transfer() {
  if (!serves_iis()) return false;
  Channel& c = ch_[0];
  const unsigned size = unit_size(0);
  bus_write(c.cdes, bus_read(c.csrc, size), size);
  const std::uint32_t bdisrc = chreg(0, BDISRC), bdides = chreg(0, BDIDES), bdicnt = chreg(0, BDICNT);
  c.csrc = step(c.csrc, bdisrc, size);
  c.cdes = step(c.cdes, bdides, size);
  c.ccnt = c.ccnt > size ? c.ccnt - size : 0;
  if (c.ccnt >= size) return true;

  // Terminal count.
  c.terminal = true;
  if (((bdicnt >> cnt::kIntShift) & 3) == cnt::kIntAtTerminal && irq[0]) irq[0]->pulse();
  if (bdicnt & cnt::kReload) {
    c.csrc = bdisrc & kAddrMask;
    c.cdes = bdides & kAddrMask;
    c.ccnt = bdicnt & cnt::kCount;
  } else {
    c.running = false;
    chreg(0, BDICNT) &= ~cnt::kEnable;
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

std::uint32_t Bdma::on_read(const Register& r) {
  const int n = static_cast<int>(r.offset / kChannelStride);
  peer_sync();
  const Channel& c = ch_[n];
  switch (r.offset % kChannelStride) {
    case BDCON: {
      const std::uint32_t state = c.running ? 1 : c.terminal ? 2 : 0;
      return (chreg(n, BDCON) & ~0x33u) | (state << 4);
    }
    case BDCSRC: return (chreg(n, BDISRC) & ~kAddrMask) | c.csrc;
    case BDCDES: return (chreg(n, BDIDES) & ~kAddrMask) | c.cdes;
    case BDCCNT: return (chreg(n, BDICNT) & ~cnt::kCount) | c.ccnt;
  }
  return reg(r.offset);
}

bool Bdma::before_write(const Register&) {
  peer_sync();
  return true;
}

void Bdma::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  const int n = static_cast<int>(r.offset / kChannelStride);
  Channel& c = ch_[n];
  switch (r.offset % kChannelStride) {
    case BDCON:
      if ((value & 3) == 3) {  // cancel
        c.running = false;
        chreg(n, BDICNT) &= ~cnt::kEnable;
      } else if (value & 3) {
        unmodelled("BDCON commands 01 and 10");
      }
      if (value & 0xCC) unmodelled("BDCON bits 7:6 and 3:2");
      break;
    case BDICNT:
      if (value & cnt::kEnable) start(n);
      else c.running = false;
      break;
  }
  if (n == 0) peer_changed();
}

}  // namespace s3cev40
