// IIC bus interface (0x01D60000): IICCON, IICSTAT, IICADD, IICDS, the bus
// master of the board's IIC bus (`bus`, where the serial EEPROM sits).
//
// Clock: SCL = IICCLK / (IICCON[3:0] + 1), IICCLK = MCLK / 16 (IICCON bit 6
// clear) or MCLK / 512 (set), both taken when a byte starts. A byte (the
// START and the address byte, or a data byte) takes 9 SCL periods, eight
// bits and the acknowledge; a STOP one period. The devices see each byte at
// the end of its acknowledge clock (board/base/iic_bus.hpp).
// Master transmit and receive, as the manual's flow has them:
//  - IICSTAT written with a master mode (bits 7:6 11 transmit, 10 receive),
//    busy (bit 5) and serial output (bit 4) set, the bus idle: a START, then
//    IICDS as the address byte;
//  - at the end of every byte, acknowledged or not, the interrupt pending
//    flag (IICCON bit 4) is set, with the INT_IIC request if IICCON bit 5
//    allows it, and SCL is held low: the bus waits until the flag is
//    cleared (a 0 written to it; a 1 changes nothing);
//  - when it is cleared: the next byte in IICSTAT's mode, transmit sending
//    IICDS, receive clocking a byte into IICDS and acknowledging it if
//    IICCON bit 7 is set; or, if IICSTAT was written meanwhile, a STOP
//    (busy 0) or a repeated START (busy 1, IICDS the address);
//  - IICSTAT reads the mode and output enable as written, bit 5 busy from the
//    START until the STOP has completed, bit 0 the last acknowledge bit on
//    the bus (0 acknowledged, 1 not; after a byte received, the controller's
//    own), bits 3:1 (arbitration lost, addressed as slave, address zero) 0.
// IICDS can be written only with serial output on, IICADD only with it off
// (a write otherwise is lost, reported once). In: mclk, the IIC clock gate
// (CLKCON bit 13: a byte or STOP that would begin while it is off waits for
// it; one under way completes), port F's pins: PF0 and PF1 must be in their
// IICSCL and IICSDA functions (PCONF fields 10) for the controller's lines
// to reach the bus; otherwise (reported once) no byte is acknowledged and
// every byte read is 0xFF. Out: the INT_IIC request line.
// Slave modes (IICSTAT bits 7:6 00, 01): a slave waits for another master
// to address it, and the board's bus has none, so in them nothing happens,
// as on the board; the slave's side (IICADD matched, IICSTAT bits 2:1, its
// transfers) is not modelled, and a START written in a slave mode or a
// slave mode taken during a transfer is reported once. Arbitration lost
// cannot happen with the controller as the bus's one master. Not modelled:
// IICCON bit 5 clear, with which the manual says the pending flag does not work
// reliably, is reported once and the flag works; the lines as levels (PF0
// and PF1 as plain outputs, an IIC bus driven by software, reach no device).
#pragma once
#include <cstdint>

#include "board/base/device.hpp"
#include "board/base/iic_bus.hpp"
#include "board/base/signal.hpp"
#include "board/soc/gpio.hpp"

namespace s3cev40 {

class Iic : public Device {
 public:
  enum : std::uint32_t { IICCON = 0x0, IICSTAT = 0x4, IICADD = 0x8, IICDS = 0xC };

  Iic(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates, Signal<PortPins>& port_f);
  void reset() override;
  void serialize(StateArchive& a) override;

  // The bus the controller masters; the board's devices connect to it.
  IicBus bus;
  Wire* irq = nullptr;  // out: INT_IIC, wired by the board

  // One SCL period at the current settings.
  Time scl_period() const;

 private:
  // What the bus does: nothing, a byte (or a STOP) under way or waiting for
  // the clock, or held after a byte until the pending flag is cleared.
  enum class Phase : std::uint8_t { kIdle, kRunning, kHeld };
  enum class Op : std::uint8_t { kNone, kAddress, kSend, kReceive, kStop };
  // A START or STOP written while a transfer is under way, taken when the
  // pending flag is next cleared (or when a STOP under way completes).
  enum class Request : std::uint8_t { kNone, kStart, kStop };

  std::uint32_t on_read(const Register& r) override;
  bool before_write(const Register& r) override;
  void on_write(const Register& r, std::uint32_t old, std::uint32_t value) override;
  bool clocked() const;
  bool connected();
  void start();
  void begin(Op op);
  void schedule();
  void release();
  void done();

  Signal<std::uint64_t>& mclk_;
  Signal<std::uint32_t>& gates_;
  Signal<PortPins>& port_f_;
  Event event_;

  Phase phase_ = Phase::kIdle;
  Op op_ = Op::kNone;
  bool waiting_ = false;  // op_ waits for the clock gate
  Request request_ = Request::kNone;
  std::uint8_t shift_ = 0;  // the byte being sent
  bool last_bit_ = false;   // IICSTAT bit 0
};

}  // namespace s3cev40
