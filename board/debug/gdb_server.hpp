// The GDB remote protocol over the board: what each packet does to the core
// and the memory, and the replies. No sockets here (app/gdb_stub.cpp has
// them); continuing is left to the caller, which runs the board and then
// sends stop_reply().
//
// Registers: r0-r15 and cpsr, numbered as GDB's ARM core feature does
// (0-15, 25), and the current mode's spsr (26), described by a target XML.
// Memory: SDRAM, SRAM and ROM directly (ROM read-only), chip registers through
// the bus (aligned words as word accesses); anything else is an error.
// Breakpoints (Z0, Z1) and watchpoints (Z2, Z3, Z4) are the core's.
// With a RunHistory (set_history), reverse execution: `bs` steps back one
// instruction, `bc` goes back to the latest breakpoint or watchpoint hit;
// at the start of history the stop reply says `replaylog:begin`. A write of
// registers or memory, or a reset, drops the history after that point.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "board/board.hpp"
#include "board/debug/run_history.hpp"

namespace s3cev40 {

class GdbServer {
 public:
  // Largest packet payload accepted, and offered in qSupported.
  static constexpr std::size_t kMaxPacket = 0x4000;

  enum class Action { None, Continue, Detach, Kill };
  struct Reply {
    std::string payload;
    bool send = true;  // false: nothing to send now (continue: the stop reply follows)
    Action action = Action::None;
  };
  // Why the core is stopped, for the stop reply.
  enum class Why { Halted, Interrupted, Debug, Fatal, Error, HistoryBegin };

  explicit GdbServer(Board& board) : board_(board) {}

  Reply handle(std::string_view packet);
  std::string stop_reply(Why why) const;
  bool no_ack() const { return no_ack_; }
  // Removes every breakpoint and watchpoint and stops stepping (detach, disconnect).
  void forget_points();
  // Reverse execution through `h` (nullptr: none, the default), which must
  // outlive its use here.
  void set_history(RunHistory* h) { history_ = h; }

  static const std::string& target_xml();

 private:
  Reply step();
  std::string read_registers();
  bool write_registers(std::string_view hex);
  std::optional<std::uint32_t> read_register(unsigned n);
  bool write_register(unsigned n, std::uint32_t value);
  // Reads up to `len` bytes; fewer when the range runs into nothing.
  std::string read_memory(std::uint32_t addr, std::size_t len);
  bool write_memory(std::uint32_t addr, std::string_view bytes);
  Reply breakpoint(std::string_view packet, bool insert);
  Reply resume(char action, std::string_view addr);
  Reply vcont(std::string_view actions);
  Reply query(std::string_view packet);
  std::string monitor(const std::string& command);
  Reply reverse(bool step);
  std::string stop_reply(Why why, const Cpu::DebugStop& stop) const;
  void changed();

  Board& board_;
  bool no_ack_ = false;
  std::set<std::uint32_t> soft_, hard_;
  std::set<std::tuple<std::uint32_t, std::uint32_t, Cpu::WatchKind>> watches_;
  RunHistory* history_ = nullptr;
};

}  // namespace s3cev40
