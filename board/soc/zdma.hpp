// General DMA (0x01E80000), channels ZDMA0 and ZDMA1 (0x20 apart): ZDCONn,
// ZDISRCn, ZDIDESn, ZDICNTn and the current-state registers ZDCSRCn,
// ZDCDESn, ZDCCNTn.
//
// Writing ZDICNT with EN (bit 20) set loads the current registers from the
// initial ones and arms the channel; ZDCON's command 01 then starts it, and
// it moves every unit (ZDISRC bits 31:30: byte, half-word or word) from the
// current source to the current destination, one after the other, stepping
// each address as bits 29:28 of ZDISRC and ZDIDES say (01 increment, 10
// decrement, 11 fixed) and counting the bytes down; memory to memory, or to
// and from the chip's registers and the board's devices (through the bus:
// a write to a peripheral's data register is not paced by it). Each unit
// takes the bus time of its read and its write (the memory controller's
// settings; the chip's registers 2 clocks). At terminal count (fewer bytes
// left than a unit) the channel raises its interrupt when ZDICNT bits 23:22
// are 11 (10: after every unit), and then either reloads its current
// registers (auto-reload, bit 21) and waits to be started again, or stops
// with EN cleared. ZDCON bits 5:4 read the state (00 ready, 01 running, 10
// terminal count); command 10 pauses, 01 goes on, 11 cancels. Addresses are
// 28-bit. Nothing moves while the ZDMA clock (CLKCON bit 4) is off.
//
// Not modelled (reported once): requests from nXDREQ0/1 (not wired on the
// board) and from the UART and SIO (the unit or block handshake with a
// peripheral), the block (4-word burst) and on-the-fly modes, ZDIDES's
// option bits, data size 11; the core is not slowed by the DMA's bus use.
//
// In: mclk, CLKCON gates, the memory controller's timing. Out: the ZDMA0 and
// ZDMA1 interrupt request lines.
#pragma once
#include <array>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/cpu/timing.hpp"

namespace s3cev40 {

class Bus;

class Zdma : public Device {
 public:
  // Channel 0's registers; channel 1's are kChannelStride above.
  enum : std::uint32_t {
    ZDCON = 0x00,
    ZDISRC = 0x04,
    ZDIDES = 0x08,
    ZDICNT = 0x0C,
    ZDCSRC = 0x10,
    ZDCDES = 0x14,
    ZDCCNT = 0x18
  };
  static constexpr std::uint32_t kChannelStride = 0x20;

  Zdma(Context& ctx, Bus& bus, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates,
       Signal<MemoryTiming>& timing);
  void reset() override;
  // Each channel's current addresses, count and state, its next unit; whether it is clocked.
  void serialize(StateArchive& a) override;

  std::array<Wire*, 2> irq{};

 private:
  struct Channel {
    std::uint32_t csrc = 0, cdes = 0, ccnt = 0;
    bool armed = false;    // EN set, current registers loaded
    bool running = false;  // started, not paused
    bool terminal = false;
  };
  std::uint32_t on_read(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  std::uint32_t& chreg(int n, std::uint32_t offset) { return reg(n * kChannelStride + offset); }
  std::uint32_t chreg(int n, std::uint32_t offset) const { return reg(n * kChannelStride + offset); }
  unsigned unit_size(int n) const;
  Time unit_time(int n) const;
  void arm(int n);
  void go(int n);
  void unit(int n, Time late);
  void update_clock();

  Bus& bus_;
  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  Signal<MemoryTiming>& timing_;
  bool clock_on_ = false;
  std::array<Channel, 2> ch_;
  std::array<Event, 2> unit_event_;
};

}  // namespace s3cev40
