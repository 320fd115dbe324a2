/*
 * Turns an address into a device and an offset within its block and passes the access on; a read
 * that no block takes gives 0. CPU reads and writes also pass through note() for tracing, while
 * fetches and DMA accesses skip it. Misses of every kind meet in unmapped(), which counts them and
 * warns once per kind and gap. The lookup is linear, so where two blocks overlap the one attached
 * first wins.
 */
#include "board/soc/bus.hpp"

namespace s3cev40 {

void Bus::attach(std::uint32_t base, std::uint32_t size, Device& dev) { maps_.push_back({base, size, &dev}); }

const Bus::Mapping* Bus::find(std::uint32_t addr) const {
  // The unsigned subtraction tests both ends at once, as an address below the base wraps to a huge
  // offset. With base 0x1000 and size 0x100, 0x10FF gives 0xFF and matches; 0xFFC gives 0xFFFFFFFC
  // and does not.
  for (const Mapping& m : maps_)
    if (addr - m.base < m.size) return &m;
  return nullptr;
}

const Device* Bus::device_at(std::uint32_t addr) const {
  const Mapping* m = find(addr);
  return m ? m->dev : nullptr;
}

const char* Bus::reg_name(std::uint32_t addr) const {
  const Mapping* m = find(addr);
  return m ? m->dev->reg_name(addr - m->base) : nullptr;
}

void Bus::note(std::uint32_t addr, std::uint32_t value, unsigned size, bool write) {
  if (!recording_ && !listener_) return;
  const Access a{
      ctx_.sched.now(), addr, value, ctx_.diag.current_pc(), static_cast<std::uint8_t>(size), write};
  if (recording_) recorded_.push_back(a);
  if (listener_) listener_(a);
}

// From the end of the block below `addr` to the start of the block above.
bool Bus::gap(std::uint32_t addr, std::uint64_t& lo, std::uint64_t& hi) const {
  lo = 0;
  hi = std::uint64_t{1} << 32;
  bool mapped = false;
  for (const auto* list : {&maps_, &memories_})
    for (const Mapping& m : *list) {
      // Kept in 64 bits because a block reaching the top of the address space ends at 2^32, which
      // 32 bits would wrap to 0.
      const std::uint64_t end = std::uint64_t{m.base} + m.size;
      if (addr - m.base < m.size) mapped = true;
      if (end <= addr && end > lo) lo = end;
      if (m.base > addr && m.base < hi) hi = m.base;
    }
  return !mapped;
}

void Bus::unmapped(char kind, std::uint32_t addr, const std::function<std::string()>& what) {
  ++unmapped_;
  std::uint64_t lo = 0, hi = 0;
  gap(addr, lo, hi);
  // The gap's start stands for the whole gap: a second read miss there finds its key present and
  // returns before what() builds any text.
  if (!reported_.insert({kind, static_cast<std::uint32_t>(lo)}).second) return;
  ctx_.diag.warn(what() + "; further ones between " + hex_addr(static_cast<std::uint32_t>(lo)) + " and " +
                 hex_addr(static_cast<std::uint32_t>(hi - 1)) + " are counted, not reported");
}

std::uint32_t Bus::read(std::uint32_t addr, unsigned size) {
  const Mapping* m = find(addr);
  std::uint32_t value = 0;
  if (m) {
    value = m->dev->read(addr - m->base, size);
    if (size == 1)
      value &= 0xFF;
    else if (size == 2)
      value &= 0xFFFF;
  } else {
    unmapped('r', addr, [&] {
      return "read of " + hex_addr(addr) + ", where nothing is mapped (pc " +
             hex_addr(ctx_.diag.current_pc()) + ")";
    });
  }
  // Recorded after the device has answered, since the value is known only then; a miss is recorded
  // with 0.
  note(addr, value, size, false);
  return value;
}

void Bus::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
  // Recorded before the device acts on the write, and whether or not a block is mapped.
  note(addr, value, size, true);
  const Mapping* m = find(addr);
  if (m) {
    m->dev->write(addr - m->base, value, size);
  } else {
    unmapped('w', addr, [&] {
      return "write of " + hex_addr(value) + " to " + hex_addr(addr) + ", where nothing is mapped (pc " +
             hex_addr(ctx_.diag.current_pc()) + ")";
    });
  }
}

std::uint32_t Bus::fetch(std::uint32_t addr, unsigned size, std::uint32_t from) {
  if (const Mapping* m = find(addr)) {
    const std::uint32_t value = m->dev->read(addr - m->base, size);
    return size == 2 ? value & 0xFFFF : value;
  }
  unmapped('f', addr, [&] {
    return "fetch from unmapped space at " + hex_addr(addr) + " (pc " + hex_addr(ctx_.diag.current_pc()) +
           ", reached from the code at " + hex_addr(from) + "): the bus returns 0, which the core executes";
  });
  return 0;
}

std::uint32_t Bus::master_read(std::uint32_t addr, unsigned size) {
  const Mapping* m = find(addr);
  if (!m) {
    unmapped('R', addr, [&] { return "DMA read of " + hex_addr(addr) + ", where nothing is mapped"; });
    return 0;
  }
  std::uint32_t value = m->dev->read(addr - m->base, size);
  if (size == 1)
    value &= 0xFF;
  else if (size == 2)
    value &= 0xFFFF;
  return value;
}

void Bus::master_write(std::uint32_t addr, std::uint32_t value, unsigned size) {
  const Mapping* m = find(addr);
  if (!m) {
    unmapped('W', addr, [&] {
      return "DMA write of " + hex_addr(value) + " to " + hex_addr(addr) + ", where nothing is mapped";
    });
    return;
  }
  m->dev->write(addr - m->base, value, size);
}

}  // namespace s3cev40
