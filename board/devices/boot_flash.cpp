/*
 * Models the flash chip as a state machine driven by write cycles. write() splits an access into
 * half-word cycles, write_cycle() follows the command sequence through step_, and a finished
 * sequence either switches the read mode or records an operation and hands it to start(). The
 * cells change only later, when the scheduled event runs finish(). Reads go through peek(), which
 * picks array, identification, query table or status by mode_. Mode changes pass through
 * set_mode(), which notifies the listener in mode_changed.
 */
#include "board/devices/boot_flash.hpp"

#include <array>
#include <cstring>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr std::uint32_t kWords = BootFlash::kSize / 2;
constexpr std::uint32_t kSectorWords = 2048, kBlockWords = 32768;
constexpr std::uint32_t kCommandMask = 0x7FFF;  // A14-A0 decode the command addresses
constexpr std::uint32_t k5555 = 0x5555, k2AAA = 0x2AAA;

// The CFI query table from word address 0x10 on: "QRY", the primary command
// set, the voltages, the typical and maximal times (2^n us / ms), the size
// (2^21 bytes), the x16 interface and the two erase regions (512 sectors of
// 4 KB, 32 blocks of 64 KB).
constexpr std::array<std::uint16_t, 0x25> kCfi{
    0x0051, 0x0052, 0x0059, 0x0001, 0x0007, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0027, 0x0036,
    0x0000, 0x0000, 0x0004, 0x0000, 0x0004, 0x0006, 0x0001, 0x0000, 0x0001, 0x0001, 0x0015, 0x0001, 0x0000,
    0x0000, 0x0000, 0x0002, 0x00FF, 0x0001, 0x0010, 0x0000, 0x001F, 0x0000, 0x0000, 0x0001};
constexpr std::uint32_t kCfiFirst = 0x10;
}  // namespace

BootFlash::BootFlash(Context& ctx, std::uint8_t* array)
    : Device(ctx, "flash"), array_(array), done_event_("flash done", [this](Time) { finish(); }) {}

// The operation fields keep their old values, which is harmless because write_cycle() sets the
// ones finish() needs before it calls start(). set_mode() comes last so that the listener finds
// the sequence state already cleared.
void BootFlash::reset() {
  sched().cancel(done_event_);
  step_ = Step::kIdle;
  base_ = Mode::kArray;
  toggles_ = 0;
  set_mode(Mode::kArray);
}

void BootFlash::serialize(StateArchive& a) {
  Device::serialize(a);
  a(mode_, base_, step_, toggles_, erasing_, first_, count_, data_);
  a.require(mode_ <= Mode::kBusy && base_ <= Mode::kBusy && step_ <= Step::kEraseAa55, "mode");
  // finish() uses this range without checking it. Testing first_ beforehand keeps kWords - first_
  // from wrapping below zero.
  a.require(first_ <= kWords && count_ <= kWords - first_, "operation");
  a.event(sched(), done_event_);
}

std::uint16_t BootFlash::cell(std::uint32_t word) const {
  std::uint16_t v;
  std::memcpy(&v, array_ + 2 * word, 2);
  return v;
}

std::uint16_t BootFlash::peek(std::uint32_t offset, unsigned later) const {
  const std::uint32_t word = (offset / 2) % kWords;
  switch (mode_) {
    case Mode::kArray: return cell(word);
    case Mode::kId: return (word & 1) ? kDevice : kManufacturer;
    case Mode::kCfi: {
      const std::uint32_t a = word & 0xFF;
      // The unsigned subtraction folds both bounds into one test: 0x10 gives index 0, 0x34 gives
      // the last index 0x24, and 0x0F wraps to a huge number and so reads 0. Only the low 8 bits
      // of the word address count, so the table repeats every 256 words.
      return a - kCfiFirst < kCfi.size() ? kCfi[a - kCfiFirst] : 0;
    }
    case Mode::kBusy: break;
  }
  // While a word with bit 7 set is programmed this gives 0, and with bit 7 clear it gives 0x80, so
  // polling software sees the true bit only once the array is readable again.
  const std::uint16_t dq7 = erasing_ ? 0 : (~data_ & 0x80);
  const std::uint16_t dq6 = ((toggles_ + later) & 1) ? 0x40 : 0;
  return dq7 | dq6;
}

std::uint16_t BootFlash::read_cycle(std::uint32_t word) {
  // The value is taken before the count goes up, so the first status read after start() has DQ6 at
  // 0 and the second has it at 0x40.
  const std::uint16_t v = peek(2 * word);
  if (mode_ == Mode::kBusy) ++toggles_;
  return v;
}

std::uint32_t BootFlash::read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = (offset / 2) % kWords;
  if (size == 4) {
    // Two separate cycles, so in the busy mode the halves of one 32-bit read differ in DQ6.
    const std::uint32_t lo = read_cycle(word & ~1u);
    return lo | (std::uint32_t(read_cycle(word | 1)) << 16);
  }
  const std::uint16_t v = read_cycle(word);
  return size == 1 ? (offset & 1 ? v >> 8 : v & 0xFF) : v;
}

void BootFlash::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const std::uint32_t word = (offset / 2) % kWords;
  if (size == 4) {
    write_cycle(word & ~1u, static_cast<std::uint16_t>(value));
    write_cycle(word | 1, static_cast<std::uint16_t>(value >> 16));
    return;
  }
  if (size == 1) {
    const std::uint16_t b = value & 0xFF;
    // With the byte on both lanes, a command byte is recognised at an odd address too, and a
    // programmed byte lands in both halves of the word.
    write_cycle(word, static_cast<std::uint16_t>(b | (b << 8)));
    return;
  }
  write_cycle(word, static_cast<std::uint16_t>(value));
}

void BootFlash::write_cycle(std::uint32_t word, std::uint16_t value) {
  if (mode_ == Mode::kBusy) return;  // the flash takes no command while it works
  // Higher address bits are ignored for commands: word 0xD555 also counts as 0x5555.
  const std::uint32_t a = word & kCommandMask;
  const std::uint8_t v = value & 0xFF;         // commands are the low byte
  // In the program step the value is data, so a word ending in 0xF0 must reach the cells and not
  // be taken as an exit.
  if (v == 0xF0 && step_ != Step::kProgram) {  // exit to reading the array, from any step
    step_ = Step::kIdle;
    base_ = Mode::kArray;
    set_mode(Mode::kArray);
    return;
  }
  // The step falls back to idle first and a case sets it again only on a match. A wrong cycle
  // therefore drops the sequence and is not reconsidered as the start of a new one.
  const Step was = step_;
  step_ = Step::kIdle;
  switch (was) {
    case Step::kIdle:
      if (a == k5555 && v == 0xAA) {
        base_ = mode_;
        step_ = Step::kAa;
      }
      return;
    case Step::kAa:
      if (a == k2AAA && v == 0x55) step_ = Step::kAa55;
      return;
    case Step::kAa55:
      if (a != k5555) return;
      // Program and erase are accepted only if the sequence began in array mode; the
      // identification and query commands work from either of those modes as well.
      if (v == 0xA0 && base_ == Mode::kArray)
        step_ = Step::kProgram;
      else if (v == 0x80 && base_ == Mode::kArray)
        step_ = Step::kErase;
      else if (v == 0x90)
        set_mode(Mode::kId);
      else if (v == 0x98)
        set_mode(Mode::kCfi);
      return;
    case Step::kProgram: {
      const std::uint16_t old = cell(word);
      // Finds bits asked to be 1 where the cell holds 0. With old 0x00FF and value 0x0F0F this is
      // 0x0F00, so it warns, and finish() stores 0x000F.
      if (value & ~old)
        ctx_.diag.warn_once("flash/unerased", "flash: a word programmed at " + hex_addr(2 * word) +
                                                  " that was not erased keeps its 0 bits (pc " +
                                                  hex_addr(ctx_.diag.current_pc()) + ")");
      erasing_ = false;
      first_ = word;
      count_ = 1;
      data_ = value;
      start(kProgramTime);
      return;
    }
    case Step::kErase:
      if (a == k5555 && v == 0xAA) step_ = Step::kEraseAa;
      return;
    case Step::kEraseAa:
      if (a == k2AAA && v == 0x55) step_ = Step::kEraseAa55;
      return;
    case Step::kEraseAa55:
      erasing_ = true;
      if (v == 0x30) {
        // Uses the full word address, as the masked one would lose the upper sectors. Word 0x1234
        // rounds down to 0x1000, and the erase covers 0x1000 to 0x17FF.
        first_ = word & ~(kSectorWords - 1);
        count_ = kSectorWords;
        start(kSectorEraseTime);
      } else if (v == 0x50) {
        first_ = word & ~(kBlockWords - 1);
        count_ = kBlockWords;
        start(kBlockEraseTime);
      } else if (v == 0x10 && a == k5555) {
        first_ = 0;
        count_ = kWords;
        start(kChipEraseTime);
      }
      return;
  }
}

// The caller must have set erasing_, first_ and count_, and data_ for a program, since the status
// reads and finish() depend on them.
void BootFlash::start(Time duration) {
  toggles_ = 0;
  set_mode(Mode::kBusy);
  sched().schedule_in(done_event_, duration);
}

// The cells are updated before the mode returns to kArray, so a listener that maps the array again
// finds the final contents.
void BootFlash::finish() {
  std::uint8_t* p = ctx_.mem.span(kBase + 2 * first_, 2 * std::size_t{count_});
  if (erasing_) {
    std::memset(p, 0xFF, 2 * std::size_t{count_});
  } else {
    const std::uint16_t v = cell(first_) & data_;
    std::memcpy(p, &v, 2);
  }
  base_ = Mode::kArray;
  set_mode(Mode::kArray);
}

void BootFlash::set_mode(Mode m) {
  // Calls that change nothing stay silent, so the listener runs once per real transition, with
  // mode_ already updated.
  if (m == mode_) return;
  mode_ = m;
  if (mode_changed) mode_changed();
}

}  // namespace s3cev40
