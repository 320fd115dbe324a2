/*
 * Answers bus accesses from a block's register table and reports misuse of it. The constructor
 * turns the table into slots_, a per-word index through which reads and writes find their
 * register, while values_ holds the stored words in table order. A write passes the size and
 * access checks, then before_write, then the merge of lanes and mask, and last on_write, which
 * sees the word already stored. Reports from a block go through warn_once under keys that begin
 * with its name.
 */
#include "board/base/device.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "board/base/state.hpp"

namespace s3cev40 {

std::string hex_addr(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void Diagnostics::warn(const std::string& text) {
  warnings_.push_back(text);
  if (sink)
    sink(text);
  else
    std::cerr << "s3cev40: " << text << '\n';
}

// The key alone decides: a block's text holds the PC, so the same misuse from another PC stays
// silent.
void Diagnostics::warn_once(const std::string& key, const std::string& text) {
  if (seen_.insert(key).second) warn(text);
}

void Device::bad_offset(std::uint32_t offset, bool is_write) {
  ctx_.diag.warn_once(name_ + "/bad/" + std::to_string(offset),
                      name_ + ": " + (is_write ? "write to" : "read of") + " offset " + hex_addr(offset) +
                          " where the block has no register (pc " + hex_addr(ctx_.diag.current_pc()) + ")");
}

void Device::unmodelled(const std::string& what) {
  ctx_.diag.warn_once(name_ + "/unmodelled/" + what,
                      name_ + ": " + what + " is not modelled (pc " + hex_addr(ctx_.diag.current_pc()) + ")");
}

namespace {
const char* size_name(unsigned size) { return size == 1 ? "byte" : size == 2 ? "half-word" : "word"; }

// "words only", "half-words and words"...
std::string sizes_taken(std::uint8_t sizes) {
  std::string out;
  for (unsigned size : {1u, 2u, 4u}) {
    if (!(sizes & size)) continue;
    if (!out.empty()) out += " and ";
    out += size_name(size) + std::string("s");
  }
  const bool one = sizes == Register::kByte || sizes == Register::kHalf || sizes == Register::kWord;
  return one ? out + " only" : out;
}
}  // namespace

Device::Device(Context& ctx, std::string name, std::span<const Register> regs)
    : ctx_(ctx), name_(std::move(name)), regs_(regs), values_(regs.size()), inert_said_(regs.size()) {
  std::uint32_t end = 0;
  for (const Register& r : regs) end = std::max(end, r.offset + r.span);
  // Registers of 4 bytes at 0x0 and 0x8 give an end of 12 and slots 1, 0, 2; the gap at 0x4 stays
  // 0.
  slots_.assign(end / 4, 0);
  for (std::size_t i = 0; i < regs.size(); ++i) {
    const Register& r = regs[i];
    if (r.offset % 4 || r.span % 4 || r.span == 0 || !(r.sizes & Register::kAnySize))
      throw std::logic_error(name_ + ": register " + r.name + " is declared out of shape");
    for (std::uint32_t w = r.offset / 4; w < (r.offset + r.span) / 4; ++w) {
      if (slots_[w]) throw std::logic_error(name_ + ": register " + r.name + " overlaps another");
      slots_[w] = static_cast<std::uint16_t>(i + 1);
    }
    values_[i] = r.reset;
  }
}

// The division drops the low two bits, so 0x06 finds the register at 0x04. Offsets past the last
// register give nullptr instead of indexing beyond slots_.
const Register* Device::reg_at(std::uint32_t offset) const {
  const std::uint32_t w = offset / 4;
  return w < slots_.size() && slots_[w] ? &regs_[slots_[w] - 1] : nullptr;
}

const char* Device::reg_name(std::uint32_t offset) const {
  const Register* r = reg_at(offset);
  return r ? r->name : nullptr;
}

// What was already reported is not forgotten here, so a message given before a reset is not
// repeated after it.
void Device::reset() {
  for (std::size_t i = 0; i < regs_.size(); ++i)
    if (!(regs_[i].flags & Register::kKept)) values_[i] = regs_[i].reset;
}

void Device::serialize(StateArchive& a) {
  for (std::size_t i = 0; i < regs_.size(); ++i) {
    a.note_name(regs_[i].name);
    a(values_[i]);
  }
}

void Device::misuse(const Register& r, const char* kind, const std::string& text) {
  ctx_.diag.warn_once(name_ + "/" + kind + "/" + std::to_string(r.offset),
                      name_ + ": " + text + " (pc " + hex_addr(ctx_.diag.current_pc()) + ")");
}

std::uint32_t Device::read(std::uint32_t offset, unsigned size) {
  const Register* r = reg_at(offset);
  if (!r) {
    bad_offset(offset, false);
    return 0;
  }
  // A wrong size is only reported; the read goes on and still gives a value.
  if (!(r->sizes & size))
    misuse(*r, "size-r",
           std::string(size_name(size)) + " read of " + r->name + ", which takes " + sizes_taken(r->sizes));
  if (r->access == Register::kWriteOnly) {
    misuse(*r, "wo", std::string("read of ") + r->name + ", a write-only register: reads 0");
    return 0;
  }
  const std::uint32_t v = on_read(*r);
  // A byte read at offset 2 of a word holding 0x11223344 gives 0x1122: the lane asked for is
  // lowest, and the lanes above it stay in the result.
  return r->span > 4 ? v : v >> (8 * ((offset - r->offset) & 3));
}

void Device::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const Register* r = reg_at(offset);
  if (!r) {
    bad_offset(offset, true);
    return;
  }
  if (!(r->sizes & size)) {
    const std::string what =
        std::string(size_name(size)) + " write to " + r->name + ", which takes " + sizes_taken(r->sizes);
    if (!(r->sizes & Register::kWord)) {
      misuse(*r, "size-w", what + ": ignored");
      return;
    }
    // The core drives a narrow store's byte or half-word on every lane of
    // the bus, and a register that takes words latches the whole bus.
    value = size == 1 ? (value & 0xFF) * 0x01010101u : (value & 0xFFFF) * 0x00010001u;
    misuse(*r, "size-w",
           what + ": written whole from the bus, where the core repeats it on every lane (" +
               hex_addr(value) + ")");
    // From here on this is a word access at the register's own offset, so the lane merge below is
    // skipped and a byte 0x5A lands as 0x5A5A5A5A.
    offset = r->offset;
    size = 4;
  }
  if (r->access == Register::kReadOnly) {
    misuse(*r, "ro", std::string("write to ") + r->name + ", a read-only register: ignored");
    return;
  }
  if (!before_write(*r)) return;
  // Looked up after before_write, since that hook may bring the stored value up to date and old
  // must show it.
  std::uint32_t& stored = reg(r->offset);
  const std::uint32_t old = stored;
  // The lanes written: all of them for a word, or a port that takes every
  // access whole. The others keep the stored value (0 where nothing is
  // stored behind the register: write-only ones, FIFO ports).
  std::uint32_t lanes = ~0u;
  if (size < 4 && r->span == 4) {
    // Writing byte 0xAB at offset 1 of a word holding 0x11223344 gives shift 8, lanes 0x0000FF00
    // and value 0x1122AB44.
    const unsigned shift = 8 * ((offset - r->offset) & 3);
    lanes = ((1u << (8 * size)) - 1) << shift;
    const bool nothing = r->access == Register::kWriteOnly || (r->flags & Register::kFifo);
    const std::uint32_t kept = nothing ? 0 : old;
    value = (kept & ~lanes) | ((value << shift) & lanes);
  }
  // The merged value carries old ones in the lanes not written, and without lanes they would clear
  // themselves. With 0x0101 stored, a byte 0x01 at offset 0 must leave 0x0100.
  if (r->access == Register::kWriteOneToClear)
    stored = old & ~(value & lanes & r->mask);
  else
    stored = (old & ~r->mask) | (value & r->mask);
  // Judged on the stored word, so bits the mask kept out do not count, and writing the reset value
  // back reports nothing.
  if (const std::uint32_t off = (stored ^ r->reset) & r->inert) inert_written(*r, off);
  on_write(*r, old, value);
}

void Device::inert_written(const Register& r, std::uint32_t bits) {
  // Each bit once (a driver may write the register every period): no message
  // is made for bits already said.
  std::uint32_t& said = inert_said_[static_cast<std::size_t>(&r - regs_.data())];
  // One new bit is enough for a message, which then names every listed field off its reset value,
  // earlier ones included. Two bits of one field make the same text, and warn_once drops the
  // second.
  if (!(bits & ~said)) return;
  said |= bits;
  std::string names;
  for (const Field& f : r.fields)
    if (f.mask() & bits) names += std::string(names.empty() ? "" : ", ") + r.name + "." + f.name;
  if (names.empty()) names = r.name;
  unmodelled(names + " other than its reset value");
}

}  // namespace s3cev40
