// State of the core's debugging aids (private to UnicornCpu).
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "board/cpu/unicorn_cpu.hpp"

namespace s3cev40 {

struct UnicornCpu::Debug {
  // Breakpoints: a code hook over each address.
  std::map<std::uint32_t, std::size_t> breakpoints;  // address -> hook handle
  // Watchpoints: a write hook over each range, and one code hook over all
  // code while any exists, which stops before a store into a range.
  struct Watch {
    std::uint32_t addr, len;
    std::size_t hook;
  };
  std::vector<Watch> watches;
  std::size_t watch_code = 0;
  // A write that the decoder did not foresee (Thumb code): stop at the next instruction.
  bool late_hit = false;
  std::uint32_t late_addr = 0;

  bool step = false;
  // The last stop, and where it left the core: resuming there runs one
  // instruction without stopping for it.
  DebugStop stop;
  bool resume_exempt = false;
  std::uint32_t resume_pc = 0;

  // Within a one-instruction run: every debug hook lets that instruction go.
  bool single = false;
  bool single_charged = false;
  bool single_stop_wanted = false;  // a breakpoint or watchpoint asked to stop
  Time single_limit = 0;

  bool hit = false;  // a hook asked to stop; `stop` tells why
};

}  // namespace s3cev40
