// Interrupt controller (0x01E00000): INTCON, INTPND, INTMOD, INTMSK, I_PSLV,
// I_PMST, I_CSLV, I_CMST, I_ISPR, I_ISPC, F_ISPR, F_ISPC.
//
// In: 26 source lines (bit n of INTPND); a rising edge makes source n pending.
// Out: the core's IRQ and FIQ requests, derived by update() alone.
// Vectored mode (INTCON bit 2 clear): the answer to the core's fetch of the
// IRQ vector is the pending source's own vector, and the source is marked in
// service (I_ISPR). Caveat: arbitration is the chip's reset order (a higher
// source number wins); the programmable priorities of I_PSLV/I_PMST are stored
// and read back but not applied.
#pragma once
#include <array>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

// The interrupt sources: bit n of INTPND, INTMOD, INTMSK, I_ISPR and I_ISPC.
namespace irq {
enum Source : int {
  kAdc = 0, kRtc = 1, kUtxd1 = 2, kUtxd0 = 3, kSio = 4, kIic = 5, kUrxd1 = 6, kUrxd0 = 7,
  kTimer5 = 8, kTimer4 = 9, kTimer3 = 10, kTimer2 = 11, kTimer1 = 12, kTimer0 = 13, kUerr01 = 14,
  kWdt = 15, kBdma1 = 16, kBdma0 = 17, kZdma1 = 18, kZdma0 = 19, kTick = 20, kEint4567 = 21,
  kEint3 = 22, kEint2 = 23, kEint1 = 24, kEint0 = 25
};
}  // namespace irq

class Intc : public Device {
 public:
  static constexpr int kSources = 26;
  static constexpr std::uint32_t kGlobal = 1u << 26;
  enum : std::uint32_t {
    INTCON = 0x00, INTPND = 0x04, INTMOD = 0x08, INTMSK = 0x0C, I_PSLV = 0x10, I_PMST = 0x14,
    I_CSLV = 0x18, I_CMST = 0x1C, I_ISPR = 0x20, I_ISPC = 0x24, F_ISPR = 0x38, F_ISPC = 0x3C
  };

  Intc(Context& ctx, Wire& irq_out, Wire& fiq_out);
  void reset() override;

  // Request lines of the sources, driven by the other blocks.
  Wire& source(int n) { return sources_[n]; }
  // The core fetches the IRQ (FIQ) vector: returns the address it executes.
  std::uint32_t acknowledge_irq();
  std::uint32_t acknowledge_fiq();
  // The vector address of source n in vectored mode.
  static std::uint32_t vector_of(int n);

  std::uint32_t pending() const { return reg(INTPND); }
  std::uint32_t mask() const { return reg(INTMSK); }

 private:
  std::uint32_t on_read(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void update();
  int highest(std::uint32_t bits) const;

  Wire& irq_out_;
  Wire& fiq_out_;
  std::array<Wire, kSources> sources_;
};

}  // namespace s3cev40
