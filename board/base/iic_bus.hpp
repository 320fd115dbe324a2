// The board's IIC bus (SCL and SDA), byte by byte: what the chip's IIC
// controller, the one master, does on it, and what each device on it answers.
// The controller calls these at the end of each byte's nine clocks (the
// acknowledge bit's), and start/stop when those conditions are on the lines;
// the devices never see the controller, the controller never sees a device.
// The lines are open-drain: a byte the master reads is the AND of what the
// devices drive (0xFF when none does), a byte is acknowledged if any device
// pulls SDA low in the acknowledge clock.
#pragma once
#include <cstdint>
#include <vector>

namespace s3cev40 {

class IicDevice {
 public:
  virtual ~IicDevice() = default;
  // A START (or repeated START) condition.
  virtual void start() = 0;
  // The address byte after a START (7-bit address, R/W in bit 0): true to
  // acknowledge it.
  virtual bool address(std::uint8_t byte) = 0;
  // A byte the master sent: true to acknowledge it.
  virtual bool write(std::uint8_t byte) = 0;
  // A byte the master clocks in: what the device drives (0xFF: nothing).
  virtual std::uint8_t read() = 0;
  // The master's acknowledge bit after a byte it read (false: no acknowledge).
  virtual void ack(bool acked) = 0;
  // A STOP condition.
  virtual void stop() = 0;
};

class IicBus {
 public:
  void connect(IicDevice& d) { devices_.push_back(&d); }

  void start() {
    for (IicDevice* d : devices_) d->start();
  }
  bool address(std::uint8_t byte) {
    bool acked = false;
    for (IicDevice* d : devices_) acked = d->address(byte) || acked;
    return acked;
  }
  bool write(std::uint8_t byte) {
    bool acked = false;
    for (IicDevice* d : devices_) acked = d->write(byte) || acked;
    return acked;
  }
  std::uint8_t read() {
    std::uint8_t v = 0xFF;
    for (IicDevice* d : devices_) v &= d->read();
    return v;
  }
  void ack(bool acked) {
    for (IicDevice* d : devices_) d->ack(acked);
  }
  void stop() {
    for (IicDevice* d : devices_) d->stop();
  }

 private:
  std::vector<IicDevice*> devices_;
};

}  // namespace s3cev40
