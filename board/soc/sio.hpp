// SIO, the synchronous serial interface (0x01D14000): SIOCON, SIODAT, SBRDR,
// ITVCNT, DCNTZ; interrupt INT_SIO.
//
// SIODAT is the 8-bit shift register itself. Writing SIOCON with bit 3 (start,
// read 0) set clears the bit counter and starts a transfer of the 8 bits of
// SIODAT, one bit per period of the internal clock, MCLK / 2 / (SBRDR + 1):
// out on SIOTXD, most significant bit first (SIOCON bit 6 clear) or least
// (set), while as many bits come in on SIORXD at the other end of the
// register; after 8 bits SIODAT holds the byte received. A read of SIODAT
// during a transfer gives the register as far as it has shifted. Bit 5
// selects transmit/receive (1) or receive only (0: SIOTXD stays idle).
// SIOCON bits 1:0 say what the end of a transfer does: 00 nothing happens
// (the SIO does not operate, a start does nothing), 01 raises INT_SIO, 10
// and 11 request BDMA0 and BDMA1 (source 11 in BDICNT): a DMA run. In a DMA
// run the SIO asks the channel for a byte (a write of SIODAT) before each
// transfer in transmit/receive mode, and for a read of SIODAT after each
// transfer in receive-only mode; after each transfer, and after each read,
// it waits 4 * (ITVCNT + 1) MCLK cycles before the next; a request no channel
// serves stands until one does (the channel is started or reprogrammed),
// so a run ends when the channel reaches its terminal count and stops.
// SBRDR is taken at the start of each transfer. Nothing shifts while the SIO
// clock (CLKCON bit 5) is off or MCLK stands; the transfer goes on when it
// is back, the bits so far kept.
//
// The S3CEV40 leaves the SIO's pins on an expansion connector with nothing
// attached: what comes in on SIORXD is the idle line, high (port F's
// pull-up, on at reset), so a transfer receives 0xFF. A `SioPeer` attached
// in its place (a test's loop-back) sees each transfer's byte as it goes out
// on the line and gives the byte that comes in.
//
// Caveats: the interval's count (4 MCLK cycles per step of ITVCNT) is as
// this model reads the manual. Not modelled, reported once by name: the
// external clock (SIOCON bit 7: nothing drives SIOCLK on the board, so
// nothing shifts), SIOCON bit 2 (the shift-operation select), DCNTZ, a write
// of SIODAT during a transfer (the transfer goes on with the byte it started
// with). The clock edge (bit 4) moves the sampling by half a bit, which
// changes no byte a peer exchanges; port F's pin functions are not looked at.
//
// In: mclk, CLKCON gates (bit 5), the BDMA channels' handshake (`dma`).
// Out: INT_SIO (`irq`).
#pragma once
#include <array>
#include <cstdint>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"
#include "board/soc/dma_request.hpp"

namespace s3cev40 {

// What is on the other end of the SIO's lines.
class SioPeer {
 public:
  virtual ~SioPeer() = default;
  // One transfer at time `t`: `out` as it goes out on SIOTXD, its bit 7
  // first (0xFF while the SIO receives only, `transmitting` false); returns
  // the byte that comes in on SIORXD meanwhile, bit 7 first.
  virtual std::uint8_t exchange(std::uint8_t out, bool transmitting, Time t) = 0;
};

class Sio : public Device {
 public:
  enum : std::uint32_t { SIOCON = 0x00, SIODAT = 0x04, SBRDR = 0x08, ITVCNT = 0x0C, DCNTZ = 0x10 };
  // SIORXD with nothing attached: the idle line, high.
  static constexpr std::uint8_t kIdleLine = 0xFF;

  Sio(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates);
  void reset() override;
  // The transfer or interval in progress (its cycles so far), the byte going
  // out and the one coming in, a standing DMA request.
  void serialize(StateArchive& a) override;

  // The other end of the lines; nullptr: nothing attached (the default).
  void attach(SioPeer* peer) { peer_ = peer; }

  Wire* irq = nullptr;  // INT_SIO
  // The request lines toward BDMA0 and BDMA1.
  std::array<DmaRequest, 2> dma;

  bool busy() const { return phase_ == kShift; }
  std::uint64_t transfers() const { return transfers_; }
  // When the last transfer ended (its last bit's clock).
  Time last_end() const { return last_end_; }

 private:
  enum Phase : std::uint8_t { kIdle, kShift, kInterval, kRequest };
  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  bool clocked() const;
  int dma_channel() const;  // 0 or 1 in a DMA run, else -1
  // Brings the phase's cycles up to now (while counting).
  void catch_up();
  // catch_up(), then counts on from `at` at the clock as it now is and
  // schedules the phase's end. `at` is now, or when an event was due.
  void recount(Time at);
  void start_transfer(Time at);
  void start_interval(Time at);
  void request(Time at);
  void phase_done(Time at);
  std::uint8_t shifted() const;  // SIODAT as far as the transfer has gone

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  Event done_;
  SioPeer* peer_ = nullptr;

  std::uint8_t phase_ = kIdle;
  std::uint64_t length_ = 0;  // MCLK cycles of the phase
  std::uint64_t done_cycles_ = 0;
  Time since_ = 0;         // when done_cycles_ was counted
  bool counting_ = false;  // clocked since `since_`, at hz_
  std::uint64_t hz_ = 0;
  std::uint8_t out_ = 0, in_ = 0;  // the byte going out and the one coming in, in register order
  bool lsb_ = false;               // least significant bit first
  std::uint64_t transfers_ = 0;
  Time last_end_ = 0;
};

}  // namespace s3cev40
