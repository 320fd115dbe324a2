/*
 * Moves data one unit at a time on two channels, paced by a peripheral's requests or by the
 * channel's own scheduled event. Writing BDICNT with its enable bit arms a channel in start().
 * From there a connected peer calls its serve callback, or BDCON's command 01 leads through go()
 * to a chain of started_unit() events; both paths meet in transfer(), which steps the addresses,
 * counts down and handles terminal count. The running and started flags decide which path may move
 * a channel. The IIS is synchronised before a register or the gate changes, and the connected
 * peers are notified afterwards.
 */
#include "board/soc/bdma.hpp"

#include <array>
#include <cstring>

#include "board/base/state.hpp"
#include "board/soc/bus.hpp"
#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
// The address part of BDISRC and BDIDES; the bits above it hold the unit size and the stepping
// mode.
constexpr std::uint32_t kAddrMask = 0x0FFFFFFF;

namespace cnt {
constexpr std::uint32_t kCount = 0xFFFFF, kEnable = 1u << 20, kReload = 1u << 21;
constexpr unsigned kIntShift = 22, kModeShift = 26, kSourceShift = 30;
constexpr std::uint32_t kIntAtTerminal = 3, kUnitMode = 1, kWholeService = 3, kSourceIis = 1, kSourceUart = 2,
                        kSourceSio = 3;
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
  // Addresses wrap within 28 bits, so 0x0FFFFFFC stepped up by 4 gives 0 and never spills into the
  // mode bits. Modes 0 and 3 both leave the address fixed.
  switch ((word >> 28) & 3) {
    case 1: return (addr + size) & kAddrMask;
    case 2: return (addr - size) & kAddrMask;
    default: return addr;
  }
}
}  // namespace

Bdma::Bdma(Context& ctx, Bus& bus, Signal<std::uint32_t>& gates, Signal<std::uint64_t>* mclk,
           Signal<MemoryTiming>* timing)
    : Device(ctx, "bdma", kRegs),
      bus_(bus),
      gates_(gates),
      mclk_(mclk),
      timing_(timing),
      unit_event_{Event("bdma0 unit", [this](Time late) { started_unit(0, late); }),
                  Event("bdma1 unit", [this](Time late) { started_unit(1, late); })} {
  // Transfers due up to the switch happen with the old gate, then the new one applies.
  gates_.connect([this](const std::uint32_t& g) {
    // Must come before clock_on_ changes, because serves() tests that flag when the IIS catches up
    // on overdue units.
    peer_sync();
    clock_on_ = g & clk::kBdma;
    for (int n = 0; n < 2; ++n) {
      // Stopping the clock drops the wait for the current unit but keeps running and started set,
      // so the transfer resumes when the clock returns, with a full unit time. The pending() test
      // keeps a change of some other gate bit from postponing a unit already due.
      if (!clock_on_)
        sched().cancel(unit_event_[n]);
      else if (ch_[n].started && ch_[n].running && !unit_event_[n].pending())
        sched().schedule_in(unit_event_[n], unit_time(n));
    }
    peer_changed();
  });
  reset();
}

void Bdma::reset() {
  Device::reset();
  for (Event& e : unit_event_) sched().cancel(e);
  ch_ = {};
  // Taken from the signal, since the gate callback runs on changes and the gates may already be
  // open at reset.
  clock_on_ = gates_.get() & clk::kBdma;
}

void Bdma::serialize(StateArchive& a) {
  Device::serialize(a);
  // The current addresses and counts cannot be rebuilt from the registers once a transfer has
  // moved, so they are saved separately. The peer connections are wiring and are not part of the
  // state.
  for (Channel& c : ch_) a(c.csrc, c.cdes, c.ccnt, c.running, c.terminal, c.started);
  a(clock_on_);
  for (Event& e : unit_event_) a.event(sched(), e);
}

void Bdma::connect_iis(DmaRequest& request) {
  iis_ = &request;
  request.serve = [this] {
    // Looked up at each request, since software may move the IIS from one channel to the other by
    // rewriting BDICNT. False tells the requester that nothing was moved.
    const int n = iis_channel();
    if (n < 0) return false;
    transfer(n);
    return true;
  };
  request.units_to_terminal = [this]() -> std::uint64_t {
    const int n = iis_channel();
    if (n < 0) return 0;
    const unsigned size = unit_size(n);
    return (ch_[n].ccnt + size - 1) / size;
  };
}

void Bdma::connect_sio(int n, DmaRequest& request) {
  sio_[n] = &request;
  serve_requests(n, cnt::kSourceSio, request);
}

void Bdma::connect_uart(int n, DmaRequest& request) {
  uart_[n] = &request;
  serve_requests(n, cnt::kSourceUart, request);
}

// Channel n answers `request` while its request source is `source`.
void Bdma::serve_requests(int n, std::uint32_t source, DmaRequest& request) {
  // The channel and source are fixed at connection, but whether the channel is armed for that
  // source is tested at each request. The callbacks hold this, so the Bdma must stay in place
  // while the peer can call them.
  request.serve = [this, n, source] {
    if (!serves(n, source)) return false;
    transfer(n);
    return true;
  };
  request.units_to_terminal = [this, n]() -> std::uint64_t {
    const unsigned size = unit_size(n);
    return ch_[n].running ? (ch_[n].ccnt + size - 1) / size : 0;
  };
}

bool Bdma::clocked() const { return clock_on_; }

bool Bdma::serves(int n, std::uint32_t source) const {
  const Channel& c = ch_[n];
  // A started transfer is excluded: it is paced by its own event, and a request served as well
  // would move extra units.
  return c.running && !c.started && clocked() && (chreg(n, BDICNT) >> cnt::kSourceShift) == source;
}

bool Bdma::serves_iis(int n) const { return serves(n, cnt::kSourceIis); }

int Bdma::iis_channel() const { return serves_iis(0) ? 0 : serves_iis(1) ? 1 : -1; }

unsigned Bdma::unit_size(int n) const {
  static constexpr unsigned kSizes[4] = {1, 2, 4, 4};
  // Size code 3 moves words as code 2 does; start() reports it.
  return kSizes[chreg(n, BDISRC) >> 30];
}

void Bdma::peer_sync() {
  // Connecting a peer is optional, and so is its sync callback.
  if (iis_ && iis_->sync) iis_->sync();
}

void Bdma::peer_changed() {
  if (iis_ && iis_->changed) iis_->changed();
  for (DmaRequest* r : sio_)
    if (r && r->changed) r->changed();
  for (DmaRequest* u : uart_)
    if (u && u->changed) u->changed();
}

void Bdma::start(int n) {
  Channel& c = ch_[n];
  const std::uint32_t bdisrc = chreg(n, BDISRC), bdicnt = chreg(n, BDICNT);
  // Re-arming discards a started transfer still in progress; its old event would otherwise move a
  // unit of the new one.
  sched().cancel(unit_event_[n]);
  c.terminal = false;
  c.started = false;
  c.csrc = bdisrc & kAddrMask;
  c.cdes = chreg(n, BDIDES) & kAddrMask;
  c.ccnt = bdicnt & cnt::kCount;
  c.running = true;
  // Nothing can be moved, so the channel is disarmed and the enable bit cleared as at the end of a
  // transfer.
  if (c.ccnt == 0) {
    unmodelled("a transfer count of 0");
    c.running = false;
    chreg(n, BDICNT) &= ~cnt::kEnable;
    return;
  }
  // The checks from here on report settings without refusing them: the channel stays armed and
  // still moves single units.
  const std::uint32_t mode = (bdicnt >> cnt::kModeShift) & 3;
  const std::uint32_t source = bdicnt >> cnt::kSourceShift;
  if (mode == cnt::kUnitMode && source == 0)
    unmodelled("requests from source 00: the channel moves only when started by BDCON's command 01");
  if (mode != cnt::kUnitMode && mode != cnt::kWholeService) unmodelled("transfer modes other than 01 and 11");
  const std::uint32_t ints = (bdicnt >> cnt::kIntShift) & 3;
  if (ints == 1) unmodelled("interrupt mode 01");
  if ((bdisrc >> 30) == 3) unmodelled("data size 11");
}

// One unit of channel n, now.
void Bdma::transfer(int n) {
  Channel& c = ch_[n];
  const unsigned size = unit_size(n);
  bus_write(c.cdes, bus_read(c.csrc, size), size);
  const std::uint32_t bdisrc = chreg(n, BDISRC), bdides = chreg(n, BDIDES), bdicnt = chreg(n, BDICNT);
  c.csrc = step(c.csrc, bdisrc, size);
  c.cdes = step(c.cdes, bdides, size);
  // Stops at 0 so that the unsigned count cannot wrap.
  c.ccnt = c.ccnt > size ? c.ccnt - size : 0;
  const std::uint32_t ints = (bdicnt >> cnt::kIntShift) & 3;
  // Terminal count is fewer bytes left than one unit. A count of 10 with words goes 10, 6, 2 and
  // ends after two units, as 2 is less than 4.
  if (c.ccnt >= size) {
    if (ints == 2 && irq[n]) irq[n]->pulse();
    return;
  }

  // Terminal count.
  c.terminal = true;
  // Interrupt mode 2 pulses here too: the return above skips this line, so each unit gives one
  // pulse, the last included.
  if ((ints == cnt::kIntAtTerminal || ints == 2) && irq[n]) irq[n]->pulse();
  if (bdicnt & cnt::kReload) {
    c.csrc = bdisrc & kAddrMask;
    c.cdes = bdides & kAddrMask;
    c.ccnt = bdicnt & cnt::kCount;
    // The enable bit stays set, so a further command 01 can start the reloaded transfer. A channel
    // driven by requests simply keeps running.
    if (c.started) c.running = false;  // reloaded, to be started again
  } else {
    c.running = false;
    chreg(n, BDICNT) &= ~cnt::kEnable;
  }
}

// BDCON's command 01: an armed channel moves its units without requests.
void Bdma::go(int n) {
  Channel& c = ch_[n];
  // Repeating the command during a started transfer does nothing, so it cannot disturb the unit
  // being timed. An armed channel waiting for requests is taken over.
  if (!(chreg(n, BDICNT) & cnt::kEnable) || (c.running && c.started)) return;
  if (!mclk_ || !timing_) {
    unmodelled("BDCON command 01");
    return;
  }
  // Less than one unit left means there is nothing to start. A paused transfer continues from its
  // current addresses and count, which are not reloaded here.
  if (c.ccnt < unit_size(n)) return;
  c.started = true;
  c.running = true;
  c.terminal = false;
  // With the clock off the channel is just marked; the gate callback schedules its first unit when
  // the clock comes on.
  if (clocked()) sched().schedule_in(unit_event_[n], unit_time(n));
}

// One unit of a started transfer; the next one follows it at once (its
// time counted from when this one was due).
void Bdma::started_unit(int n, Time late) {
  transfer(n);
  // Counting from the due time keeps lateness from accumulating: a unit due at 1000 but run at
  // 1030 has late 30, and with a unit time of 200 the next is due at 1200. The transfer comes
  // first, so the time is that of the next unit's addresses.
  if (ch_[n].running) sched().schedule(unit_event_[n], now() - late + unit_time(n));
}

// The bus time of one unit: its read, then its write.
Time Bdma::unit_time(int n) const {
  RegionCosts costs[kRegions];
  region_costs(timing_->get(), costs);
  // Maps unit sizes 1, 2 and 4 to cost indices 0, 1 and 2.
  const unsigned lane = unit_size(n) >> 1;
  const Channel& c = ch_[n];
  // Both pointers are set whenever this is reached through go(), which refuses to start a transfer
  // without them.
  return cycles_to_time(costs[region_of(c.csrc)].n[lane] + costs[region_of(c.cdes)].n[lane], mclk_->get());
}

std::uint32_t Bdma::bus_read(std::uint32_t addr, unsigned size) {
  if (const std::uint8_t* p = ctx_.mem.view(addr, size)) {
    // Zeroed first, because a byte or half-word fills just part of the value.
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
  // Units the IIS is already owed must be moved first, or the state and current registers would
  // read stale.
  peer_sync();
  const Channel& c = ch_[n];
  switch (r.offset % kChannelStride) {
    case BDCON: {
      // Running takes precedence, since terminal stays set when an auto-reloading channel carries
      // on after terminal count.
      const std::uint32_t state = c.running ? 1 : c.terminal ? 2 : 0;
      return (chreg(n, BDCON) & ~0x33u) | (state << 4);
    }
    // The upper bits come from the initial register and the address from the live state: BDISRC
    // 0x9C000000 with csrc at 0x0C000010 reads 0x9C000010.
    case BDCSRC: return (chreg(n, BDISRC) & ~kAddrMask) | c.csrc;
    case BDCDES: return (chreg(n, BDIDES) & ~kAddrMask) | c.cdes;
    case BDCCNT: return (chreg(n, BDICNT) & ~cnt::kCount) | c.ccnt;
  }
  return reg(r.offset);
}

bool Bdma::before_write(const Register&) {
  // Overdue IIS units are moved under the old settings, before the new value can change their
  // size, direction or count.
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
        sched().cancel(unit_event_[n]);
        chreg(n, BDICNT) &= ~cnt::kEnable;
      } else if ((value & 3) == 1) {
        go(n);
      } else if ((value & 3) == 2 && c.started && c.running) {  // pause
        // started stays set, so requests cannot move a paused channel, and command 01 resumes it
        // where it stopped.
        c.running = false;
        sched().cancel(unit_event_[n]);
      }
      if (value & 0xCC) unmodelled("BDCON bits 7:6 and 3:2");
      break;
    case BDICNT:
      if (value & cnt::kEnable)
        start(n);
      else {
        // Disabling leaves the current addresses and count as they are, so software can still read
        // how far the transfer got.
        c.running = false;
        sched().cancel(unit_event_[n]);
      }
      break;
  }
  // Told after any register write, once the channel state is settled, because the source, unit
  // size and count all affect what a peer can expect from its channel.
  peer_changed();
}

}  // namespace s3cev40
