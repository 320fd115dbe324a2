// Watchdog timer (0x01D30000): WTCON, WTDAT, WTCNT.
//
// On at reset, as on the chip (WTCON 0x8021: prescaler 128, divider 16, timer
// and reset enabled; WTCNT 0x8000). It counts down at mclk / (prescaler + 1) /
// divider; at zero it reloads from WTDAT, requests the WDT interrupt when
// enabled and pulses `reset_out` when its reset is enabled. The count is
// derived from virtual time when read. In: mclk. Out: the WDT line, reset_out.
#pragma once
#include "board/base/device.hpp"
#include "board/base/signal.hpp"

namespace s3cev40 {

class Watchdog : public Device {
 public:
  Watchdog(Context& ctx, Signal<std::uint64_t>& mclk);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  const char* reg_name(std::uint32_t offset) const override;

  Wire* irq = nullptr;
  Wire reset_out;

 private:
  bool running() const { return wtcon_ & 0x20; }
  Time tick() const;
  std::uint32_t count_now() const;
  void restart(std::uint32_t count);
  void expire();

  Signal<std::uint64_t>& mclk_;
  Event expire_event_;
  std::uint32_t wtcon_, wtdat_, count_;
  Time count_since_ = 0;
};

// Registers the board accepts and keeps but that change nothing it models:
// SYSCFG, SBUSCON and the memory controller.
class PlainRegisters : public Device {
 public:
  struct Reg {
    std::uint32_t offset;
    const char* name;
    std::uint32_t reset;
  };
  PlainRegisters(Context& ctx, std::string name, std::vector<Reg> regs);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  const char* reg_name(std::uint32_t offset) const override;

 private:
  std::vector<Reg> regs_;
  std::vector<std::uint32_t> values_;
};

}  // namespace s3cev40
