// A 24C-series serial EEPROM on the board's IIC bus: 24C02 (256 bytes,
// 8-byte pages), 24C04 (512), 24C08 (1 KB) or 24C16 (2 KB, 16-byte pages),
// by its size. The S3CEV40's is taken as a 24C04 with its address pins low:
// device address 1010 A2 A1 P0 R/W, 0xA0 and 0xA2 for its two blocks of 256.
// The device address is 1010 and three bits: the address pins A2 A1 A0 on a
// 24C02, A2 A1 and the block bit P0 on a 24C04, A2 and P1 P0 on a 24C08,
// P2 P1 P0 on a 24C16; the block bits are the high bits of the memory
// address.
//
// Operations, as the data sheets give them (acknowledging each byte):
//  - byte write: START, address (W), word address, data, STOP;
//  - page write: up to a page of data after the word address; more wraps
//    to the page's start, over what was sent before;
//  - the write cycle: the data is written when the STOP comes, taking tWR
//    (kWriteTime, the class's data sheet maximum of 5 ms); meanwhile the
//    device acknowledges nothing, its address included, so a master can
//    poll for the end (acknowledge polling). A START before the STOP
//    abandons the data; a word address alone (a dummy write) writes
//    nothing;
//  - current address read: START, address (R), then bytes from the address
//    counter (the last address written or read, plus one);
//  - random read: a dummy write setting the address, a repeated START, a
//    current address read;
//  - sequential read: the master acknowledging each byte gets the next; the
//    address wraps from the end of the memory to 0; no acknowledge ends it.
// The counter advances inside the page while writing (a page write leaves
// it after the last byte written, wrapped), through the whole memory while
// reading; a current address read uses the counter whole, whatever the
// block bits of its device address. Erased, every byte is 0xFF.
// The write-protect pin is taken low (writes allowed).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/iic_bus.hpp"

namespace s3cev40 {

class Eeprom24c : public Part, public IicDevice {
 public:
  static constexpr Time kWriteTime = 5 * kMillisecond;
  static constexpr std::uint8_t kDeviceCode = 0xA0;

  // `size`: 256, 512, 1024 or 2048 bytes (std::invalid_argument otherwise);
  // `pins`: the levels of its address pins A2 A1 A0 (bits 2:0; those that
  // are block bits on the larger parts are not there). Connects to `bus`.
  Eeprom24c(Context& ctx, IicBus& bus, std::size_t size = 512, std::uint8_t pins = 0);
  Eeprom24c(const Eeprom24c&) = delete;
  Eeprom24c& operator=(const Eeprom24c&) = delete;
  const std::string& name() const override { return name_; }
  // Its contents stay (they are non-volatile); a write cycle under way is
  // completed at once; the bus side back to waiting for a START.
  void reset() override;
  // The contents, the bus side, the page of data latched and the write cycle.
  void serialize(StateArchive& a) override;

  // ---- the bus
  void start() override;
  bool address(std::uint8_t byte) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void ack(bool acked) override;
  void stop() override;

  // ---- contents
  std::size_t size() const { return data_.size(); }
  std::size_t page_size() const { return data_.size() <= 256 ? 8 : 16; }
  // "24C04" and the like.
  const std::string& part_name() const { return part_; }
  const std::vector<std::uint8_t>& contents() const { return data_; }
  // The whole contents (std::invalid_argument unless exactly size() bytes),
  // or `bytes` from `offset` (std::out_of_range past the end); a write
  // cycle under way still writes its data when it ends.
  void set_contents(std::span<const std::uint8_t> bytes);
  void write_contents(std::size_t offset, std::span<const std::uint8_t> bytes);
  // Every byte 0xFF.
  void erase();
  // The contents from a file of exactly size() bytes: LoadError naming the
  // file when it cannot be read or has another size.
  void load(const std::string& path);
  // In its write cycle (acknowledging nothing).
  bool busy() const { return write_event_.pending(); }
  // The address counter.
  std::uint32_t counter() const { return counter_; }

 private:
  enum class State : std::uint8_t { kIdle, kAddress, kWordAddress, kWriting, kReading };
  unsigned block_bits() const;
  void finish_write();

  std::string name_ = "eeprom", part_;
  std::uint8_t pins_;
  std::vector<std::uint8_t> data_;
  State state_ = State::kIdle;
  std::uint32_t counter_ = 0;
  std::uint32_t block_ = 0;  // the block bits of the address byte of a write
  // The page being written: its first address and, per byte, 0x100 | data
  // when a byte was latched there (0 when not).
  std::uint32_t page_ = 0;
  std::vector<std::uint16_t> latched_;
  Context& ctx_;
  Event write_event_;
};

}  // namespace s3cev40
