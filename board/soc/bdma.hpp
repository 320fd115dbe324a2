// Bridge DMA (0x01F80000), channels 0 and 1: BDCONn, BDISRCn, BDIDESn,
// BDICNTn and the current-state registers BDCSRCn, BDCDESn, BDCCNTn.
//
// Either channel serves the IIS when its request source is the IIS (BDICNTn
// bits 31:30 = 01; channel 0 first if both do), channel 0 UART0 and channel
// 1 UART1 when it is the UART (10), and the SIO's request to it when its
// source is the SIO (11): writing BDICNTn with the
// enable bit (20) set loads the current registers from the initial ones and
// arms the channel; each IIS request then moves one unit (BDISRCn bits
// 31:30: byte, half-word or word) from the current source to the current
// destination, stepping each address as its bits 29:28 say (01 increment,
// 10 decrement, 11 fixed) and counting the bytes down. BDCON's command 01
// starts an armed channel without requests instead: it moves every unit
// one after the other, each taking the bus time of its read and its write
// (memory to memory, or to and from the chip's registers through the bus,
// not paced by them); 10 pauses such a transfer. At terminal count (fewer
// bytes left than a unit) the channel raises its interrupt when BDICNTn bits
// 23:22 are 11 (10: after every unit, too), and then either reloads and goes
// on (auto-reload, bit 21; a started transfer waits to be started again) or
// stops with its enable bit cleared. BDCON bits 5:4 read the state (00
// ready, 01 running, 10 terminal count); command 11 cancels the transfer.
// Addresses are 28-bit; memory is reached directly, registers through the
// bus (not traced). Nothing moves while the BDMA clock (CLKCON bit 7) is off.
//
// Requests from source 00, the block mode, transfer modes other
// than 01 and interrupt mode 01 are reported, not modelled; the core is not
// slowed by the DMA's bus use.
//
// In: mclk and the memory controller's timing (the pace of started
// transfers), CLKCON gates, the IIS, UART and SIO request handshakes. Out: the BDMA0 and
// BDMA1 interrupt request lines.
#pragma once
#include <array>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/cpu/timing.hpp"
#include "board/soc/dma_request.hpp"

namespace s3cev40 {

class Bus;

class Bdma : public Device {
 public:
  // Channel 0's registers; channel 1's are kChannelStride above.
  enum : std::uint32_t {
    BDCON = 0x00,
    BDISRC = 0x04,
    BDIDES = 0x08,
    BDICNT = 0x0C,
    BDCSRC = 0x10,
    BDCDES = 0x14,
    BDCCNT = 0x18
  };
  static constexpr std::uint32_t kChannelStride = 0x20;

  // Without `mclk` and `timing`, started transfers (BDCON command 01) are not modelled.
  Bdma(Context& ctx, Bus& bus, Signal<std::uint32_t>& gates, Signal<std::uint64_t>* mclk = nullptr,
       Signal<MemoryTiming>* timing = nullptr);
  void reset() override;
  // Each channel's current addresses, count and state; whether it is clocked.
  void serialize(StateArchive& a) override;

  // Serves the IIS's requests with channel 0.
  void connect_iis(DmaRequest& request);
  // Serves the SIO's requests to channel n (SIOCON's mode 10: channel 0, 11: 1).
  void connect_sio(int n, DmaRequest& request);
  // Serves UART n's requests with channel n.
  void connect_uart(int n, DmaRequest& request);

  std::array<Wire*, 2> irq{};

 private:
  void serve_requests(int n, std::uint32_t source, DmaRequest& request);
  // The state behind the current registers.
  struct Channel {
    std::uint32_t csrc = 0, cdes = 0, ccnt = 0;  // current addresses and bytes left
    bool running = false;
    bool terminal = false;
    bool started = false;  // by BDCON's command, without requests
  };
  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  // Channel n's register `offset` (a channel 0 offset).
  std::uint32_t& chreg(int n, std::uint32_t offset) { return reg(n * kChannelStride + offset); }
  std::uint32_t chreg(int n, std::uint32_t offset) const { return reg(n * kChannelStride + offset); }
  bool clocked() const;
  bool serves(int n, std::uint32_t source) const;  // running, not started, on that request source
  bool serves_iis(int n) const;
  int iis_channel() const;  // the channel serving the IIS, or -1
  unsigned unit_size(int n) const;
  void start(int n);
  void transfer(int n);
  void go(int n);
  void started_unit(int n, Time late);
  Time unit_time(int n) const;
  std::uint32_t bus_read(std::uint32_t addr, unsigned size);
  void bus_write(std::uint32_t addr, std::uint32_t value, unsigned size);
  void peer_sync();
  void peer_changed();

  Bus& bus_;
  Signal<std::uint32_t>& gates_;
  Signal<std::uint64_t>* mclk_;
  Signal<MemoryTiming>* timing_;
  DmaRequest* iis_ = nullptr;
  std::array<DmaRequest*, 2> sio_{};
  std::array<DmaRequest*, 2> uart_{};
  bool clock_on_ = false;
  std::array<Channel, 2> ch_;
  std::array<Event, 2> unit_event_;
};

}  // namespace s3cev40
