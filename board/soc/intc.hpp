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

class Intc : public Device {
 public:
  static constexpr int kSources = 26;
  static constexpr std::uint32_t kGlobal = 1u << 26;

  Intc(Context& ctx, Wire& irq_out, Wire& fiq_out);

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  const char* reg_name(std::uint32_t offset) const override;

  // Request lines of the sources, driven by the other blocks.
  Wire& source(int n) { return sources_[n]; }
  // The core fetches the IRQ (FIQ) vector: returns the address it executes.
  std::uint32_t acknowledge_irq();
  std::uint32_t acknowledge_fiq();
  // The vector address of source n in vectored mode.
  static std::uint32_t vector_of(int n);

  std::uint32_t pending() const { return intpnd_; }
  std::uint32_t mask() const { return intmsk_; }

 private:
  void update();
  int highest(std::uint32_t bits) const;

  Wire& irq_out_;
  Wire& fiq_out_;
  std::array<Wire, kSources> sources_;
  std::uint32_t intcon_, intpnd_, intmod_, intmsk_, i_pslv_, i_pmst_, i_ispr_, f_ispr_;
};

}  // namespace s3cev40
