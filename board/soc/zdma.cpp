/*
 * Moves data for two independent channels, one unit per scheduled event. Setting EN in ZDICNT arms
 * a channel by copying its initial addresses and count into working ones; command 1 in ZDCON then
 * starts it, and unit() moves data and reschedules itself until less than a unit is left. Pausing
 * keeps the working values, while cancelling disarms the channel. A closed clock gate holds a
 * running channel's next unit back until it opens again.
 */
#include "board/soc/zdma.hpp"

#include <cstring>

#include "board/base/state.hpp"
#include "board/soc/bus.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
// Addresses have 28 bits; the top four bits of the address registers hold the transfer fields.
constexpr std::uint32_t kAddrMask = 0x0FFFFFFF;

// ZDICNT
constexpr Field kQsc{"QSC", 30, 2}, kTmd{"TMD", 26, 2}, kOtf{"OTF", 24, 2}, kInts{"INTS", 22, 2},
    kAr{"AR", 21, 1}, kEn{"EN", 20, 1}, kIcnt{"ICNT", 0, 20};
// ZDISRC, ZDIDES
constexpr Field kDst{"DST", 30, 2}, kDir{"DIR", 28, 2}, kAddr{"ADDR", 0, 28}, kOpt{"OPT", 30, 2};
// ZDCON
constexpr Field kSte{"STE", 4, 2}, kQds{"QDS", 2, 2}, kCmd{"CMD", 0, 2};
constexpr std::array kIcntFields{kQsc, kTmd, kOtf, kInts, kAr, kEn, kIcnt};
constexpr std::array kSrcFields{kDst, kDir, kAddr};
constexpr std::array kDesFields{kOpt, kDir, kAddr};
constexpr std::array kConFields{kSte, kQds, kCmd};

constexpr auto kRO = Register::kReadOnly;
constexpr std::uint32_t k1 = Zdma::kChannelStride;
// ZDCON: bits 5:4 read the state, bits 1:0 take commands (read 0).
constexpr std::array<Register, 14> kRegs{{
    {.offset = Zdma::ZDCON, .name = "ZDCON0", .mask = 0xCC, .fields = kConFields},
    {.offset = Zdma::ZDISRC, .name = "ZDISRC0", .fields = kSrcFields},
    {.offset = Zdma::ZDIDES, .name = "ZDIDES0", .fields = kDesFields},
    {.offset = Zdma::ZDICNT, .name = "ZDICNT0", .fields = kIcntFields},
    {.offset = Zdma::ZDCSRC, .name = "ZDCSRC0", .access = kRO},
    {.offset = Zdma::ZDCDES, .name = "ZDCDES0", .access = kRO},
    {.offset = Zdma::ZDCCNT, .name = "ZDCCNT0", .access = kRO},
    {.offset = k1 + Zdma::ZDCON, .name = "ZDCON1", .mask = 0xCC, .fields = kConFields},
    {.offset = k1 + Zdma::ZDISRC, .name = "ZDISRC1", .fields = kSrcFields},
    {.offset = k1 + Zdma::ZDIDES, .name = "ZDIDES1", .fields = kDesFields},
    {.offset = k1 + Zdma::ZDICNT, .name = "ZDICNT1", .fields = kIcntFields},
    {.offset = k1 + Zdma::ZDCSRC, .name = "ZDCSRC1", .access = kRO},
    {.offset = k1 + Zdma::ZDCDES, .name = "ZDCDES1", .access = kRO},
    {.offset = k1 + Zdma::ZDCCNT, .name = "ZDCCNT1", .access = kRO},
}};

// Direction 1 counts up, 2 counts down, and other values hold the address. It wraps within 28
// bits: 0 less 4 gives 0x0FFFFFFC.
std::uint32_t step(std::uint32_t addr, std::uint32_t word, unsigned size) {
  switch (kDir.get(word)) {
    case 1: return (addr + size) & kAddrMask;
    case 2: return (addr - size) & kAddrMask;
    default: return addr;
  }
}
}  // namespace

Zdma::Zdma(Context& ctx, Bus& bus, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates,
           Signal<MemoryTiming>& timing)
    : Device(ctx, "zdma", kRegs),
      bus_(bus),
      mclk_(mclk),
      gates_(gates),
      timing_(timing),
      unit_event_{Event("zdma0 unit", [this](Time late) { unit(0, late); }),
                  Event("zdma1 unit", [this](Time late) { unit(1, late); })} {
  gates_.connect([this](const std::uint32_t&) { update_clock(); });
  reset();
}

void Zdma::reset() {
  Device::reset();
  for (Event& e : unit_event_) sched().cancel(e);
  ch_ = {};
  // update_clock() acts only on a change, so its starting point must match the gates now.
  clock_on_ = gates_.get() & clk::kZdma;
}

void Zdma::serialize(StateArchive& a) {
  Device::serialize(a);
  for (Channel& c : ch_) a(c.csrc, c.cdes, c.ccnt, c.armed, c.running, c.terminal);
  a(clock_on_);
  for (Event& e : unit_event_) a.event(sched(), e);
}

unsigned Zdma::unit_size(int n) const {
  static constexpr unsigned kSizes[4] = {1, 2, 4, 4};
  return kSizes[kDst.get(chreg(n, ZDISRC))];
}

// The bus time of one unit: its read, then its write.
Time Zdma::unit_time(int n) const {
  RegionCosts costs[kRegions];
  region_costs(timing_.get(), costs);
  // The lane indexes the costs by width: sizes 1, 2 and 4 give 0, 1 and 2. The working addresses
  // choose the regions, so the time is worked out anew for the units of a transfer.
  const unsigned size = unit_size(n), lane = size >> 1;
  const Channel& c = ch_[n];
  const unsigned cycles = costs[region_of(c.csrc)].n[lane] + costs[region_of(c.cdes)].n[lane];
  return cycles_to_time(cycles, mclk_.get());
}

void Zdma::update_clock() {
  const bool on = gates_.get() & clk::kZdma;
  // The signal carries other gate bits too; without this test, a change in one of those would
  // restart the time of the unit under way.
  if (on == clock_on_) return;
  clock_on_ = on;
  for (int n = 0; n < 2; ++n) {
    // The channel stays marked as running while its clock is off, which is how it is found again
    // here. The interrupted unit then takes its full time from the start.
    if (!on)
      sched().cancel(unit_event_[n]);
    else if (ch_[n].running)
      sched().schedule_in(unit_event_[n], unit_time(n));
  }
}

// The addresses and count are copies, so rewriting ZDISRC or ZDIDES does not move a transfer under
// way. Unit size and direction are not copied: unit() reads them from the registers as they stand.
void Zdma::arm(int n) {
  Channel& c = ch_[n];
  const std::uint32_t icnt = chreg(n, ZDICNT);
  c.csrc = kAddr.get(chreg(n, ZDISRC));
  c.cdes = kAddr.get(chreg(n, ZDIDES));
  c.ccnt = kIcnt.get(icnt);
  c.terminal = false;
  c.armed = true;
  if (kTmd.get(icnt) == 2) unmodelled("ZDICNT TMD 10 (block transfers)");
  if (kOtf.get(icnt)) unmodelled("ZDICNT OTF (on-the-fly transfers)");
  if (kInts.get(icnt) == 1) unmodelled("ZDICNT INTS 01 (reserved)");
  if (kOpt.get(chreg(n, ZDIDES))) unmodelled("ZDIDES OPT");
  if (kDst.get(chreg(n, ZDISRC)) == 3) unmodelled("ZDISRC DST 11 (reserved): words moved");
  if (kTmd.get(icnt) == 1 && kQds.get(chreg(n, ZDCON)) == 0)
    unmodelled(std::string("requests from ") +
               (kQsc.get(icnt) < 2 ? "nXDREQ (not wired on the board)" : "the UART and SIO") +
               ": the channel moves only when started by ZDCON's command 01");
}

void Zdma::go(int n) {
  Channel& c = ch_[n];
  // A channel already running ignores a second start, which would otherwise delay its unit. A
  // paused one is still armed and goes on from its working addresses.
  if (!c.armed || c.running) return;
  if (c.ccnt < unit_size(n)) {
    unmodelled("a transfer count under one unit");
    return;
  }
  c.running = true;
  // With the clock off, only the running mark is set; update_clock() schedules the unit later.
  if (clock_on_) sched().schedule_in(unit_event_[n], unit_time(n));
}

// One unit, at the end of its bus time; the next one follows it at once
// (its time counted from when this one was due).
void Zdma::unit(int n, Time late) {
  Channel& c = ch_[n];
  const unsigned size = unit_size(n);
  // Starts at 0 because a byte or halfword copy fills only part of it. Addresses without directly
  // accessible memory go over the bus instead.
  std::uint32_t v = 0;
  if (const std::uint8_t* p = ctx_.mem.view(c.csrc, size))
    std::memcpy(&v, p, size);
  else
    v = bus_.master_read(c.csrc, size);
  if (std::uint8_t* p = ctx_.mem.span(c.cdes, size))
    std::memcpy(p, &v, size);
  else
    bus_.master_write(c.cdes, v, size);
  const std::uint32_t icnt = chreg(n, ZDICNT);
  c.csrc = step(c.csrc, chreg(n, ZDISRC), size);
  c.cdes = step(c.cdes, chreg(n, ZDIDES), size);
  // The count is in bytes. With words, 10 goes to 6 and then to 2, which is under one unit: the
  // transfer ends there and the last two bytes are not moved.
  c.ccnt = c.ccnt > size ? c.ccnt - size : 0;
  const unsigned ints = kInts.get(icnt);
  if (c.ccnt >= size) {
    if (ints == 2 && irq[n]) irq[n]->pulse();
    // Taking off the lateness keeps delays from adding up: a unit due at 100 but run at 103, with
    // a unit time of 20, puts the next at 120.
    sched().schedule(unit_event_[n], now() - late + unit_time(n));
    return;
  }
  // Terminal count.
  c.terminal = true;
  c.running = false;
  if ((ints == 3 || ints == 2) && irq[n]) irq[n]->pulse();
  // Auto-reload takes the registers as they are now, so a next block written during the transfer
  // is used. The channel stays armed but stopped until another command 1.
  if (kAr.get(icnt)) {
    c.csrc = kAddr.get(chreg(n, ZDISRC));
    c.cdes = kAddr.get(chreg(n, ZDIDES));
    c.ccnt = kIcnt.get(icnt);
  } else {
    c.armed = false;
    chreg(n, ZDICNT) &= ~kEn.mask();
  }
}

std::uint32_t Zdma::on_read(const Register& r) {
  const int n = static_cast<int>(r.offset / kChannelStride);
  const Channel& c = ch_[n];
  switch (r.offset % kChannelStride) {
    case ZDCON: {
      // Running takes precedence, as the terminal mark stays set until the channel is armed again.
      // A finished channel reads 2 in bits 5:4, that is 0x20.
      const std::uint32_t state = c.running ? 1 : c.terminal ? 2 : 0;
      return (chreg(n, ZDCON) & ~0x33u) | (state << 4);
    }
    case ZDCSRC: return (chreg(n, ZDISRC) & ~kAddrMask) | c.csrc;
    case ZDCDES: return (chreg(n, ZDIDES) & ~kAddrMask) | c.cdes;
    case ZDCCNT: return (chreg(n, ZDICNT) & ~kIcnt.mask()) | c.ccnt;
  }
  return reg(r.offset);
}

void Zdma::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  const int n = static_cast<int>(r.offset / kChannelStride);
  Channel& c = ch_[n];
  switch (r.offset % kChannelStride) {
    case ZDCON:
      switch (kCmd.get(value)) {
        case 1: go(n); break;
        case 2:  // pause
          // The unit under way is dropped unmoved and done in full after a resume.
          if (c.running) {
            c.running = false;
            sched().cancel(unit_event_[n]);
          }
          break;
        case 3:  // cancel
          c.running = c.armed = false;
          sched().cancel(unit_event_[n]);
          chreg(n, ZDICNT) &= ~kEn.mask();
          break;
      }
      break;
    case ZDICNT:
      // EN alone moves nothing. Written during a transfer, it leaves the working count alone, but
      // new INTS and AR bits apply from the next unit.
      if (value & kEn.mask()) {
        if (!c.running) arm(n);
      } else {
        c.running = c.armed = false;
        sched().cancel(unit_event_[n]);
      }
      break;
  }
}

}  // namespace s3cev40
