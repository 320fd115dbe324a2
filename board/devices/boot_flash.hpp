// The board's boot flash at 0x00000000 (bank 0, 16 bits wide): 1M x 16
// bits (2 MB) of a 3 V CMOS flash with the JEDEC command set, taken as the
// SST39VF160 (manufacturer 0x00BF, device 0x2782; 512 sectors of 2 K words,
// 32 blocks of 32 K words).
//
// The chip's ADDR1 drives the flash's A0: a flash word address is the byte
// address / 2, and the command addresses 0x5555 and 0x2AAA (word address bits
// 14:0) are bytes 0xAAAA and 0x5554. A read or write cycle moves a half-word;
// a word access is two cycles (the lower half-word first), a byte store is a
// cycle with the byte on both lanes (as the core drives it).
//
// Commands (each cycle a write; addresses are word addresses):
//   word program   5555/AA 2AAA/55 5555/A0 then the word: 14 us
//   sector erase   5555/AA 2AAA/55 5555/80 5555/AA 2AAA/55 sector/30: 18 ms
//   block erase    ... block/50: 18 ms;  chip erase  ... 5555/10: 40 ms
//   software ID    5555/AA 2AAA/55 5555/90: reads give 0x00BF where A0 is 0,
//                  0x2782 where it is 1
//   CFI query      5555/AA 2AAA/55 5555/98: reads give the CFI table at word
//                  addresses 0x10-0x34 (0 elsewhere)
//   exit           xxxx/F0, or 5555/AA 2AAA/55 5555/F0: reads give the array
// A cycle out of sequence returns to the mode the sequence started in.
// While a program or an erase runs (the times above, the data sheet's typical
// ones), reads give the status at any address: DQ7 the complement of the
// word's bit 7 being programmed (0 while erasing), DQ6 toggling at every read,
// the other bits 0; writes are ignored. Programming only clears bits: a word
// that was not erased keeps its zeros (reported once).
//
// Reads in the array mode are the array itself, a region of the board's
// memory (`data()`, which the core maps for fetches and reads); in the other
// modes `mode_changed` tells the board, which then brings the core's reads
// here (`read`, `peek`).
#pragma once
#include <cstdint>
#include <functional>

#include "board/base/device.hpp"

namespace s3cev40 {

class BootFlash : public Device {
 public:
  static constexpr std::uint32_t kBase = 0x00000000, kSize = 2u << 20;
  static constexpr std::uint16_t kManufacturer = 0x00BF, kDevice = 0x2782;
  static constexpr Time kProgramTime = 14 * kMicrosecond, kSectorEraseTime = 18 * kMillisecond,
                        kBlockEraseTime = 18 * kMillisecond, kChipEraseTime = 40 * kMillisecond;

  enum class Mode { kArray, kId, kCfi, kBusy };

  // `array`: the memory region holding the flash's cells.
  BootFlash(Context& ctx, std::uint8_t* array);
  // The cells are kept (they are flash); a program or an erase under way is
  // abandoned, the mode back to reading the array.
  void reset() override;
  void serialize(StateArchive& a) override;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  Mode mode() const { return mode_; }
  // What a read cycle of the half-word at `offset` would give, `later`
  // read cycles from now (for the core's reads; no side effect).
  std::uint16_t peek(std::uint32_t offset, unsigned later = 0) const;
  // The read cycles the core made without `read` (the toggle bit counts them).
  void count_reads(unsigned n) { toggles_ += n; }
  // Called whenever mode() changes.
  std::function<void()> mode_changed;

  const std::uint8_t* data() const { return array_; }

 private:
  enum class Step { kIdle, kAa, kAa55, kProgram, kErase, kEraseAa, kEraseAa55 };
  std::uint16_t cell(std::uint32_t word) const;
  std::uint16_t read_cycle(std::uint32_t word);
  void write_cycle(std::uint32_t word, std::uint16_t value);
  void set_mode(Mode m);
  void start(Time duration);
  void finish();

  std::uint8_t* array_;
  Mode mode_ = Mode::kArray;
  Mode base_ = Mode::kArray;  // the mode a command sequence started in
  Step step_ = Step::kIdle;
  unsigned toggles_ = 0;
  // The operation under way: program `data` at `first` (one word), or
  // erase `count` words from `first`.
  bool erasing_ = false;
  std::uint32_t first_ = 0, count_ = 0;
  std::uint16_t data_ = 0;
  Event done_event_;
};

}  // namespace s3cev40
