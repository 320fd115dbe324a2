// Base of every memory-mapped block, and the board's diagnostics channel.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/base/memory.hpp"
#include "board/base/scheduler.hpp"

namespace s3cev40 {

// "0x0C100000": addresses and register values in messages.
std::string hex_addr(std::uint32_t v);

// Guest errors and unmodelled features, each reported once with the PC.
class Diagnostics {
 public:
  std::function<std::uint32_t()> current_pc = [] { return 0u; };
  // Where warnings go; by default standard error. Tests may collect them.
  std::function<void(const std::string&)> sink;

  void warn(const std::string& text);
  // Reports `text` only the first time `key` is seen.
  void warn_once(const std::string& key, const std::string& text);
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> warnings_;
};

// What every block gets from the board.
struct Context {
  Scheduler& sched;
  Diagnostics& diag;
  MemoryMap& mem;
};

class Device {
 public:
  Device(Context& ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  // `offset` from the block's base; `size` is 1, 2 or 4 bytes.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
  // Back to the chip's reset values.
  virtual void reset() = 0;
  // The manual's name of the register at `offset`, or nullptr.
  virtual const char* reg_name(std::uint32_t offset) const { return nullptr; }

 protected:
  Scheduler& sched() { return ctx_.sched; }
  Time now() const { return ctx_.sched.now(); }
  // An access to an offset where the block has no register.
  void bad_offset(std::uint32_t offset, bool is_write);
  // A register or bit the model accepts but does not act on.
  void unmodelled(const std::string& what);

  Context& ctx_;

 private:
  std::string name_;
};

// A block the board does not model beyond storing what is written: every
// register reads back its last value; the first access to each is reported.
class RegisterFile : public Device {
 public:
  RegisterFile(Context& ctx, std::string name, std::uint32_t size);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;

 private:
  std::vector<std::uint32_t> words_;
};

}  // namespace s3cev40
