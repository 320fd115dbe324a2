// The system bus as the CPU sees it for I/O: routes each access to the block
// mapped at its address, and records the accesses for traces and tests.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/base/device.hpp"

namespace s3cev40 {

struct Access {
  Time time;
  std::uint32_t addr;
  std::uint32_t value;
  std::uint32_t pc;
  std::uint8_t size;
  bool write;
};

class Bus {
 public:
  explicit Bus(Context& ctx) : ctx_(ctx) {}

  // Maps `dev` at [base, base + size).
  void attach(std::uint32_t base, std::uint32_t size, Device& dev);
  // A memory the core reaches without the bus, at [base, base + size): it
  // bounds the gaps that unmapped accesses are reported by.
  void add_memory(std::uint32_t base, std::uint32_t size) { memories_.push_back({base, size, nullptr}); }
  std::uint32_t read(std::uint32_t addr, unsigned size);
  void write(std::uint32_t addr, std::uint32_t value, unsigned size);
  // An instruction fetch of the core from outside its memories: a block
  // answers as to a read (not recorded: it is no register access of the
  // program's); where nothing is mapped, 0, reported as the reads are, with
  // `from`, the start of the code the core came from.
  std::uint32_t fetch(std::uint32_t addr, unsigned size, std::uint32_t from);
  // Accesses by another bus master (a DMA channel): routed the same way, not
  // recorded, since they happen at the master's pace rather than the CPU's.
  std::uint32_t master_read(std::uint32_t addr, unsigned size);
  void master_write(std::uint32_t addr, std::uint32_t value, unsigned size);

  // The block and register name at `addr` (for traces); either may be null.
  const Device* device_at(std::uint32_t addr) const;
  const char* reg_name(std::uint32_t addr) const;

  // Access recording: in memory (tests) and/or to a listener (trace files).
  void set_recording(bool on) { recording_ = on; }
  std::vector<Access>& recorded() { return recorded_; }
  void set_listener(std::function<void(const Access&)> l) { listener_ = std::move(l); }
  // True while accesses are recorded or listened to.
  bool tracing() const { return recording_ || listener_; }

  // Accesses where nothing is mapped: the first read, write, fetch, DMA read
  // and DMA write in each gap between the mapped blocks is reported (a warning), the
  // rest only counted.
  std::uint64_t unmapped_accesses() const { return unmapped_; }
  std::uint64_t unmapped_reported() const { return reported_.size(); }
  // The gap holding `addr`, [lo, hi) (hi up to 2^32); false if a block or a
  // memory is mapped at `addr`.
  bool gap(std::uint32_t addr, std::uint64_t& lo, std::uint64_t& hi) const;
  // `n` more fetches in a gap already fetched from, which the core made
  // without asking for each (a run of the zeros there): counted as fetch()
  // counts them.
  void count_unmapped_fetches(std::uint64_t n) { unmapped_ += n; }

 private:
  struct Mapping {
    std::uint32_t base, size;
    Device* dev;
  };
  const Mapping* find(std::uint32_t addr) const;
  void note(std::uint32_t addr, std::uint32_t value, unsigned size, bool write);
  // Counts an access of `kind` ('r', 'w', 'f': a fetch, 'R', 'W': DMA) where nothing is
  // mapped; reports it with `what` if it is the first of its kind in its gap.
  void unmapped(char kind, std::uint32_t addr, const std::function<std::string()>& what);

  Context& ctx_;
  std::vector<Mapping> maps_;
  std::vector<Mapping> memories_;
  bool recording_ = false;
  std::vector<Access> recorded_;
  std::function<void(const Access&)> listener_;
  std::uint64_t unmapped_ = 0;
  std::set<std::pair<char, std::uint32_t>> reported_;  // kind, the gap's start
};

}  // namespace s3cev40
