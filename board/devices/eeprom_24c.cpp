/*
 * Models a serial EEPROM as a slave on the bus, moving between states on each START, address, data
 * byte, acknowledge and STOP. Written bytes first collect in latched_, and stop() schedules the
 * event whose finish_write() copies them into data_. While that event is pending the part refuses
 * its address, which also protects the latch from a new transfer. Reads and writes share counter_,
 * so a write that only sets the address positions the read that follows.
 */
#include "board/devices/eeprom_24c.hpp"

#include <algorithm>
#include <stdexcept>

#include "board/base/bounded_read.hpp"
#include "board/base/state.hpp"
#include "board/loader.hpp"

namespace s3cev40 {

Eeprom24c::Eeprom24c(Context& ctx, IicBus& bus, std::size_t size, std::uint8_t pins)
    : pins_(pins & 7), ctx_(ctx), write_event_("eeprom write cycle", [this](Time) { finish_write(); }) {
  if (size != 256 && size != 512 && size != 1024 && size != 2048)
    throw std::invalid_argument("eeprom: a 24C-series part of " + std::to_string(size) +
                                " bytes; the parts are of 256, 512, 1024 or 2048 bytes");
  part_ = "24C" + std::string(size == 256 ? "02" : size == 512 ? "04" : size == 1024 ? "08" : "16");
  data_.assign(size, 0xFF);
  // page_size() is derived from the size of data_, so data_ has to be filled first.
  latched_.assign(page_size(), 0);
  bus.connect(*this);
  reset();
}

// 0 on a 24C02, 1 on a 24C04, 2 on a 24C08, 3 on a 24C16.
unsigned Eeprom24c::block_bits() const {
  // Counts how often 256 must double to reach the size: 1024 bytes give 2. The constructor admits
  // only powers of two, so the match is exact.
  unsigned n = 0;
  while ((256u << n) < data_.size()) ++n;
  return n;
}

void Eeprom24c::reset() {
  if (busy()) {
    // The event is cancelled before the data is committed, so the same cycle cannot finish a
    // second time.
    ctx_.sched.cancel(write_event_);
    finish_write();
  }
  state_ = State::kIdle;
  std::fill(latched_.begin(), latched_.end(), 0);
}

void Eeprom24c::serialize(StateArchive& a) {
  // Taken before loading, since the archive may resize the vectors; a state saved from a part of
  // another size is then rejected.
  const std::size_t size = data_.size(), page = latched_.size();
  a(data_, state_, counter_, block_, page_, latched_);
  a.require(data_.size() == size && latched_.size() == page, "size");
  a.require(state_ <= State::kReading && counter_ < size && page_ < size && page_ % page == 0 &&
                block_ < (1u << block_bits()),
            "bus state");
  a.event(ctx_.sched, write_event_);
}

void Eeprom24c::start() {
  // Data latched but not yet ended by a STOP is abandoned (in the write
  // cycle the latch is what is being written).
  if (!busy()) std::fill(latched_.begin(), latched_.end(), 0);
  state_ = State::kAddress;
}

bool Eeprom24c::address(std::uint8_t byte) {
  if (state_ != State::kAddress) return false;
  // Idle is set up front so that any refusal below leaves the part deaf until the next START.
  state_ = State::kIdle;
  if (busy() || (byte & 0xF0) != kDeviceCode) return false;
  const unsigned blocks = block_bits();
  // Masks out the address bits that select a block. On a 512-byte part the mask is 6, so with pins
  // 0 the byte 0xA2 has sub 1, matches, and selects block 1. On a 2048-byte part the mask is 0 and
  // all eight addresses match.
  const std::uint32_t pin_mask = 7u & ~((1u << blocks) - 1);
  const std::uint32_t sub = (byte >> 1) & 7u;
  if ((sub & pin_mask) != (pins_ & pin_mask)) return false;
  if (byte & 1) {
    state_ = State::kReading;
  } else {
    block_ = sub & ((1u << blocks) - 1);
    state_ = State::kWordAddress;
  }
  return true;
}

bool Eeprom24c::write(std::uint8_t byte) {
  const std::uint32_t page = static_cast<std::uint32_t>(page_size());
  switch (state_) {
    case State::kWordAddress:
      // Block 1 with word address 0x13 gives counter 0x113, and with 16-byte pages page_ becomes
      // 0x110.
      counter_ = (block_ << 8 | byte) % static_cast<std::uint32_t>(data_.size());
      page_ = counter_ & ~(page - 1);
      std::fill(latched_.begin(), latched_.end(), 0);
      state_ = State::kWriting;
      return true;
    case State::kWriting:
      // The 0x100 flag tells a latched data byte of 0x00 from a position that received nothing.
      latched_[counter_ - page_] = static_cast<std::uint16_t>(0x100 | byte);
      // Only the offset inside the page advances: after 0x11F comes 0x110 again, so extra bytes
      // overwrite the earliest ones.
      counter_ = page_ | ((counter_ + 1) & (page - 1));
      return true;
    default: return false;
  }
}

std::uint8_t Eeprom24c::read() {
  if (state_ != State::kReading) return 0xFF;
  const std::uint8_t v = data_[counter_];
  // Reading is not confined to a page or block; after the last byte of the memory it continues at
  // 0.
  counter_ = (counter_ + 1) % static_cast<std::uint32_t>(data_.size());
  return v;
}

void Eeprom24c::ack(bool acked) {
  // Without the master's acknowledge the device stops sending until the next START.
  if (state_ == State::kReading && !acked) state_ = State::kIdle;
}

void Eeprom24c::stop() {
  // An address with no data after it must not start a write cycle, or the read that usually
  // follows would be refused. A STOP during a cycle finds another state than kWriting, so it does
  // not reschedule the event.
  const bool data = state_ == State::kWriting &&
                    std::any_of(latched_.begin(), latched_.end(), [](std::uint16_t v) { return v != 0; });
  state_ = State::kIdle;
  if (data) ctx_.sched.schedule_in(write_event_, kWriteTime);
}

void Eeprom24c::finish_write() {
  for (std::size_t i = 0; i < latched_.size(); ++i)
    if (latched_[i]) data_[page_ + i] = static_cast<std::uint8_t>(latched_[i]);
  std::fill(latched_.begin(), latched_.end(), 0);
}

void Eeprom24c::set_contents(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != data_.size())
    throw std::invalid_argument("eeprom: " + std::to_string(bytes.size()) + " bytes for the " + part_ +
                                "'s " + std::to_string(data_.size()));
  std::copy(bytes.begin(), bytes.end(), data_.begin());
}

void Eeprom24c::write_contents(std::size_t offset, std::span<const std::uint8_t> bytes) {
  // Comparing offset first keeps the subtraction from wrapping. For 512 bytes, 3 bytes at 510 are
  // refused since only 2 remain, while an empty span at 512 is accepted.
  if (offset > data_.size() || bytes.size() > data_.size() - offset)
    throw std::out_of_range("eeprom: " + std::to_string(bytes.size()) + " bytes at " +
                            std::to_string(offset) + " run past the " + part_ + "'s " +
                            std::to_string(data_.size()));
  std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Eeprom24c::erase() { std::fill(data_.begin(), data_.end(), 0xFF); }

// The contents are replaced only after every check has passed, so a failed load leaves the
// previous ones in place.
void Eeprom24c::load(const std::string& path) {
  BoundedFile f;
  try {
    f = read_bounded(path, data_.size());
  } catch (const FileReadError& e) {
    throw LoadError(path + ": " + e.what());
  }
  const std::string want = "; the board's " + part_ + " EEPROM holds exactly " + std::to_string(data_.size());
  // The exact length is reported only for a regular file; otherwise the message just says that the
  // limit was exceeded.
  if (f.too_large)
    throw LoadError(
        path + ": " +
        (f.regular ? std::to_string(f.size) + " bytes" : "more than " + std::to_string(data_.size())) + want);
  if (f.bytes.size() != data_.size())
    throw LoadError(path + ": " + std::to_string(f.bytes.size()) + " bytes" + want);
  set_contents(f.bytes);
}

}  // namespace s3cev40
