// Interrupt controller (0x01E00000): INTCON, INTPND, INTMOD, INTMSK, I_PSLV,
// I_PMST, I_CSLV, I_CMST, I_ISPR, I_ISPC, F_ISPR, F_ISPC.
//
// In: 26 source lines (bit n of INTPND); a rising edge makes source n pending.
// Out: the core's IRQ and FIQ requests, derived by update() alone.
// A source stays pending (INTPND) until I_ISPC/F_ISPC clears it; a source
// whose line is still high when its bit is cleared (a level-triggered external
// interrupt whose level holds) is pending again at once.
// Priorities: when the core takes an IRQ, the arbiters choose one of the
// pending, unmasked IRQ sources and mark it in service (I_ISPR); in vectored
// mode (INTCON bit 2 clear) the core's fetch of the IRQ vector gives that
// source's own vector, in non-vectored mode the fetch goes to 0x18 and the
// handler finds the source in I_ISPR. Four slave arbiters of four sources
// each (mGA: EINT0-3; mGB: EINT4567, TICK, ZDMA0, ZDMA1; mGC: BDMA0, BDMA1,
// WDT, UERR01; mGD: TIMER0-3) and the master arbiter over them; the ten
// sources from TIMER4 down to ADC come after every group, in that fixed order.
// I_PSLV holds a byte per slave (mGA in bits 31:24 ... mGD in 7:0) and I_PMST
// bits 7:0 one for the master (mGA in 7:6 ... mGD in 1:0): in a byte, the two
// bits of input k (bits 7:6 for k = 0, the first source listed) are its
// priority, 0 the highest. I_PMST bits 11:8 set mGA..mGD (bit 11 mGA) and
// bit 12 the master to fixed (1) or rotating (0) order: after serving input
// k a rotating arbiter gives k the lowest priority and the input after it
// the highest. I_CSLV and I_CMST read the priorities now in force; writing
// I_PSLV or I_PMST loads them. FIQ has no priority logic (the manual allows
// one FIQ source): among several the highest source number is served, and
// INTMOD with more than one is reported.
// Caveat: the bit layout of I_PSLV/I_PMST's fields and the fixed place of the
// last ten sources are as this model reads the chip's manual; a byte of
// I_PSLV/I_PMST that gives two inputs the same priority is reported, and
// among equals the first input wins.
#pragma once
#include <array>

#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

// The interrupt sources: bit n of INTPND, INTMOD, INTMSK, I_ISPR and I_ISPC.
namespace irq {
enum Source : int {
  kAdc = 0,
  kRtc = 1,
  kUtxd1 = 2,
  kUtxd0 = 3,
  kSio = 4,
  kIic = 5,
  kUrxd1 = 6,
  kUrxd0 = 7,
  kTimer5 = 8,
  kTimer4 = 9,
  kTimer3 = 10,
  kTimer2 = 11,
  kTimer1 = 12,
  kTimer0 = 13,
  kUerr01 = 14,
  kWdt = 15,
  kBdma1 = 16,
  kBdma0 = 17,
  kZdma1 = 18,
  kZdma0 = 19,
  kTick = 20,
  kEint4567 = 21,
  kEint3 = 22,
  kEint2 = 23,
  kEint1 = 24,
  kEint0 = 25
};
}  // namespace irq

class Intc : public Device {
 public:
  static constexpr int kSources = 26;
  static constexpr std::uint32_t kGlobal = 1u << 26;
  enum : std::uint32_t {
    INTCON = 0x00,
    INTPND = 0x04,
    INTMOD = 0x08,
    INTMSK = 0x0C,
    I_PSLV = 0x10,
    I_PMST = 0x14,
    I_CSLV = 0x18,
    I_CMST = 0x1C,
    I_ISPR = 0x20,
    I_ISPC = 0x24,
    F_ISPR = 0x38,
    F_ISPC = 0x3C
  };

  Intc(Context& ctx, Wire& irq_out, Wire& fiq_out);
  void reset() override;
  void serialize(StateArchive& a) override;

  // Request lines of the sources, driven by the other blocks.
  Wire& source(int n) { return sources_[n]; }
  // The core fetches the IRQ (FIQ) vector: returns the address it executes.
  std::uint32_t acknowledge_irq();
  std::uint32_t acknowledge_fiq();
  // The vector address of source n in vectored mode.
  static std::uint32_t vector_of(int n);

  std::uint32_t pending() const { return reg(INTPND); }
  std::uint32_t mask() const { return reg(INTMSK); }
  // The IRQ source the arbiters would serve now (-1 if none).
  int winner() const;

 private:
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  void update();
  int highest(std::uint32_t bits) const;
  // Pending sources cleared while their line is still high request again.
  void rerequest(std::uint32_t cleared);
  // The arbiters after serving source n: rotating ones rotate.
  void rotate(int n);

  Wire& irq_out_;
  Wire& fiq_out_;
  std::array<Wire, kSources> sources_;
};

}  // namespace s3cev40
