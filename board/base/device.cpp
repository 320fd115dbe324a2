#include "board/base/device.hpp"

#include <cstdio>
#include <iostream>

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

void Diagnostics::warn_once(const std::string& key, const std::string& text) {
  if (seen_.insert(key).second) warn(text);
}

void Device::bad_offset(std::uint32_t offset, bool is_write) {
  ctx_.diag.warn_once(name_ + "/bad/" + std::to_string(offset),
                      name_ + ": " + (is_write ? "write to" : "read of") +
                          " offset " + hex_addr(offset) + " where the block has no register (pc " +
                          hex_addr(ctx_.diag.current_pc()) + ")");
}

void Device::unmodelled(const std::string& what) {
  ctx_.diag.warn_once(name_ + "/unmodelled/" + what,
                      name_ + ": " + what + " is not modelled (pc " + hex_addr(ctx_.diag.current_pc()) + ")");
}

RegisterFile::RegisterFile(Context& ctx, std::string name, std::uint32_t size)
    : Device(ctx, std::move(name)), words_(size / 4, 0) {}

std::uint32_t RegisterFile::read(std::uint32_t offset, unsigned size) {
  if (offset / 4 >= words_.size()) {
    bad_offset(offset, false);
    return 0;
  }
  unmodelled("register " + hex_addr(offset));
  return words_[offset / 4] >> ((offset & 3) * 8);
}

void RegisterFile::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (offset / 4 >= words_.size()) {
    bad_offset(offset, true);
    return;
  }
  unmodelled("register " + hex_addr(offset));
  words_[offset / 4] = value;
}

void RegisterFile::reset() { std::fill(words_.begin(), words_.end(), 0); }

}  // namespace s3cev40
