// Base of every memory-mapped block, and the board's diagnostics channel.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "board/base/memory.hpp"
#include "board/base/scheduler.hpp"

namespace s3cev40 {

class StateArchive;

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

// ---- declared registers
//
// A block declares its registers in a table, one `Register` each, in a constexpr
// std::array. The table gives each register's name, reset value, access,
// writable bits and accepted access sizes; `Device` keeps the values, answers
// the bus from them and reports misuse, and the block adds its side effects
// in the hooks (`on_read`, `before_write`, `on_write`).

// A bit field of a register, by name.
struct Field {
  const char* name;
  unsigned lsb, width;
  constexpr std::uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1) << lsb; }
  constexpr std::uint32_t get(std::uint32_t word) const { return (word & mask()) >> lsb; }
};

struct Register {
  enum Access : std::uint8_t {
    kReadWrite,
    kReadOnly,         // a write is ignored (and reported)
    kWriteOnly,        // a read gives 0 (and is reported)
    kWriteOneToClear,  // a 1 written clears that bit, a 0 leaves it
  };
  // Access sizes, as a set: the bit of value n stands for accesses of n bytes.
  static constexpr std::uint8_t kByte = 1, kHalf = 2, kWord = 4, kAnySize = 7;
  // Flags. The registers the skips (board/cpu/poll_skip.hpp, pass_skip.hpp)
  // may read: kSteady, a read has no side effect and only writes and events
  // change what it reads; kTimed, a read has no side effect and the block's
  // predict() knows what it reads over time. kKept: battery-backed, a reset
  // leaves it as it is. kFifo: a FIFO's data port, nothing stored behind it
  // (a narrow store has 0 in the other lanes, as for a write-only register).
  static constexpr std::uint8_t kSteady = 1, kTimed = 2, kKept = 4, kFifo = 8;

  std::uint32_t offset;
  const char* name;
  std::uint32_t reset = 0;
  Access access = kReadWrite;
  std::uint32_t mask = ~0u;  // the bits a write changes; the others keep their value
  std::uint8_t sizes = kWord;
  std::uint8_t flags = 0;
  // Bytes of the block's space the register answers at. A register of 4 is a
  // word: a narrow access reaches the lanes its address selects (a store
  // merges into the word). More is a port on the external bus answering
  // anywhere in a window: every access reaches it whole, on the low lanes.
  std::uint32_t span = 4;
  std::span<const Field> fields = {};
  // Bits stored and read back that the board does not act on: a write that
  // leaves them other than their reset value is reported once as not
  // modelled, naming the fields in them (or the register).
  std::uint32_t inert = 0;
};

// A part of the board with a state of its own: every block, and the board's
// devices. The board keeps them in one registry and resets them together.
class Part {
 public:
  virtual ~Part() = default;
  // Its name, which is also its section in a saved state.
  virtual const std::string& name() const = 0;
  // Back to the state at power-on.
  virtual void reset() = 0;
  // Everything of its state that decides its future, listed once for saving
  // and loading (board/base/state.hpp). Loading sets the fields as they were
  // and nothing more: no event runs, no listener of a signal inside the
  // board is told (each restores what it derived from its own state).
  virtual void serialize(StateArchive& a) = 0;
  // After a whole state was loaded: the part's logs of what happened before
  // (histories, captures), which a state does not hold, start afresh.
  virtual void state_loaded() {}
};

// A block on the bus.
class Device : public Part {
 public:
  Device(Context& ctx, std::string name, std::span<const Register> regs = {});
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const override { return name_; }
  // A bus access at `offset` from the block's base, of `size` 1, 2 or 4
  // bytes, answered from the register table and the block's hooks: an offset
  // with no register goes to bad_offset(); a size the register does not take,
  // a write to a read-only or a read of a write-only register is reported
  // once (a refused write changes nothing); a narrow read gives the lanes
  // its address selects.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size);
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size);
  // Back to the chip's reset values: the table's (but for kKept registers);
  // blocks add their own state.
  void reset() override;
  // The registers' stored values, in the table's order; blocks add their
  // own state after them, as in reset().
  void serialize(StateArchive& a) override;

  std::span<const Register> registers() const { return regs_; }
  // The register answering at `offset`, or nullptr.
  const Register* reg_at(std::uint32_t offset) const;
  // The manual's name of the register at `offset`, or nullptr.
  const char* reg_name(std::uint32_t offset) const;
  // For registers flagged kTimed: what a read of the register at `offset`
  // gives at any time in [t1, t2] lies in [lo, hi], provided no register is
  // written and no event runs in between (t1 at least now; exact for
  // t1 == t2). False if the block cannot tell.
  virtual bool predict(std::uint32_t offset, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi) const {
    return false;
  }

 protected:
  // What a read of `r` gives (the whole word); by default its stored value.
  virtual std::uint32_t on_read(const Register& r) { return reg(r.offset); }
  // Before a write of `r` is stored: brings what depends on the old value up
  // to now. False drops the write (the block has said why).
  virtual bool before_write(const Register& r) { return true; }
  // After a write of `r` was stored: `old` is what it held, `value` the word
  // written (a narrow store merged into the word), before the writable mask.
  virtual void on_write(const Register& r, std::uint32_t old, std::uint32_t value) {}

  // The stored value of the register at table offset `offset`.
  std::uint32_t& reg(std::uint32_t offset) { return values_[slots_[offset >> 2] - 1]; }
  std::uint32_t reg(std::uint32_t offset) const { return values_[slots_[offset >> 2] - 1]; }

  Scheduler& sched() { return ctx_.sched; }
  Time now() const { return ctx_.sched.now(); }
  // An access to an offset where the block has no register.
  void bad_offset(std::uint32_t offset, bool is_write);
  // A register or bit the model accepts but does not act on.
  void unmodelled(const std::string& what);

  Context& ctx_;

 private:
  void inert_written(const Register& r, std::uint32_t bits);
  // Reported once per register and kind, with the PC.
  void misuse(const Register& r, const char* kind, const std::string& text);

  std::string name_;
  std::span<const Register> regs_;
  std::vector<std::uint32_t> values_;
  std::vector<std::uint16_t> slots_;       // per word of the block's space: 1 + index into regs_, 0 none
  std::vector<std::uint32_t> inert_said_;  // per register: the inert bits reported
};

}  // namespace s3cev40
