/*
 * Answers the packets of GDB's remote protocol by acting on the board. handle picks the operation
 * from the first character and returns a Reply with the text and, where needed, an action for the
 * caller. Register and memory writes go through board_.input, and changed then tells the history,
 * if one is kept, that the state was altered from outside. The sets soft_, hard_ and watches_
 * mirror the points set in the core, so that reverse can take them out and put them back. Single
 * steps and reverse runs finish inside the call, while a continue is only handed back as an
 * action.
 */
#include "board/debug/gdb_server.hpp"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "board/debug/rsp.hpp"

namespace s3cev40 {

namespace {

// These numbers must agree with the regnum attributes in target_xml, because GDB uses them in its
// p and P packets and reads them in stop replies.
constexpr unsigned kCpsrRegnum = 25, kSpsrRegnum = 26;
// GDB's signal numbers.
constexpr int kSigInt = 2, kSigTrap = 5, kSigAbrt = 6, kSigSegv = 11;

std::string hex2(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}

// Gives a number with the highest digit first and no padding, as the protocol wants for addresses
// and lengths; register values go through rsp::le32_hex instead.
std::string hex32(std::uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "ADDR,LEN" with both in hexadecimal, LEN at most `max_len`.
bool parse_addr_len(std::string_view s, std::uint32_t& addr, std::uint32_t& len, std::uint64_t max_len) {
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = rsp::parse_hex_number(s.substr(0, comma), 0xFFFFFFFFu);
  const auto l = rsp::parse_hex_number(s.substr(comma + 1), max_len);
  if (!a || !l) return false;
  // The outputs are set only once both numbers have parsed, so a failed call leaves the caller's
  // values alone.
  addr = static_cast<std::uint32_t>(*a);
  len = static_cast<std::uint32_t>(*l);
  return true;
}

const GdbServer::Reply kError{"E01"};
const GdbServer::Reply kOk{"OK"};
// An empty reply is the protocol's way of saying that a packet is not supported, and GDB then
// falls back or stops using it.
const GdbServer::Reply kUnsupported{""};

}  // namespace

// The text is built on the first call and kept, so the pieces GDB fetches by offset all come from
// the same string.
const std::string& GdbServer::target_xml() {
  static const std::string xml = [] {
    std::string s =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.core\">\n";
    // The registers are listed in the order read_registers sends them: r0 to r12, sp, lr, pc, then
    // cpsr and spsr. Reordering one without the other would make GDB mix them up.
    for (int i = 0; i <= 12; ++i)
      s += "    <reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
    s += "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
         "    <reg name=\"lr\" bitsize=\"32\"/>\n"
         "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
         "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
         "  </feature>\n"
         "  <feature name=\"org.s3cev40.arm.exception\">\n"
         "    <reg name=\"spsr\" bitsize=\"32\" regnum=\"26\" group=\"system\"/>\n"
         "  </feature>\n"
         "</target>\n";
    return s;
  }();
  return xml;
}

// The core's points and the sets kept here are cleared together; if they differed, a later reverse
// would put back points that were meant to be gone.
void GdbServer::forget_points() {
  board_.cpu().clear_debug_points();
  board_.cpu().set_single_step(false);
  soft_.clear();
  hard_.clear();
  watches_.clear();
}

std::string GdbServer::stop_reply(Why why) const { return stop_reply(why, board_.cpu().debug_stop()); }

// The stop is passed in because one found by running backwards comes from the history and not from
// the core's last stop. Only Why::Debug looks at it.
std::string GdbServer::stop_reply(Why why, const Cpu::DebugStop& s) const {
  Cpu& cpu = board_.cpu();
  int sig = kSigTrap;
  std::string extra;
  switch (why) {
    case Why::Halted: break;
    case Why::Interrupted: sig = kSigInt; break;
    case Why::Fatal: sig = kSigAbrt; break;
    case Why::Error: sig = kSigSegv; break;
    case Why::HistoryBegin: extra = "replaylog:begin;"; break;
    case Why::Debug: {
      if (s.kind == Cpu::DebugStop::Watchpoint)
        extra = std::string(s.read ? "rwatch:" : "watch:") + hex32(s.addr) + ";";
      else if (s.kind == Cpu::DebugStop::Breakpoint)
        extra = hard_.count(s.addr) && !soft_.count(s.addr) ? "hwbreak:;" : "swbreak:;";
      break;
    }
  }
  // A stop at a software breakpoint gives T05swbreak:; followed by pairs of register number and
  // value, starting with 0d: for r13.
  std::string out = "T" + hex2(sig) + extra;
  // The registers GDB wants first, so that it need not ask.
  for (unsigned n : {13u, 14u, 15u})
    out += hex2(static_cast<int>(n)) + ":" + rsp::le32_hex(cpu.reg(static_cast<Reg>(n))) + ";";
  out += hex2(kCpsrRegnum) + ":" + rsp::le32_hex(cpu.cpsr()) + ";";
  return out;
}

std::optional<std::uint32_t> GdbServer::read_register(unsigned n) {
  Cpu& cpu = board_.cpu();
  if (n <= 15) return cpu.reg(static_cast<Reg>(n));
  if (n == kCpsrRegnum) return cpu.cpsr();
  if (n == kSpsrRegnum) return cpu.reg(Reg::SPSR);
  return std::nullopt;
}

// The debugger's writes are inputs from outside the board (board/input.hpp).
bool GdbServer::write_register(unsigned n, std::uint32_t value) {
  const auto set = [this](Reg r, std::uint32_t v) {
    return board_.input(Input::reg(static_cast<std::uint32_t>(r), v));
  };
  // Bit 0 of the PC is dropped, so an odd address does not reach the core; ARM or Thumb state is
  // chosen through the T bit of the CPSR.
  if (n <= 15) return set(static_cast<Reg>(n), n == 15 ? value & ~1u : value);
  if (n == kCpsrRegnum) return set(Reg::CPSR, value);  // refused: a mode the core lacks
  if (n == kSpsrRegnum) return set(Reg::SPSR, value);
  return false;
}

std::string GdbServer::read_registers() {
  std::string out;
  // Dereferencing is sound here because read_register has a value for every number asked for in
  // this function.
  for (unsigned n = 0; n <= 15; ++n) out += rsp::le32_hex(*read_register(n));
  out += rsp::le32_hex(*read_register(kCpsrRegnum));
  out += rsp::le32_hex(*read_register(kSpsrRegnum));
  return out;
}

bool GdbServer::write_registers(std::string_view hex) {
  // r0-r15 and cpsr at least; spsr if given. The mode changes first, so that
  // sp and lr land in the banked registers of the mode written.
  if (hex.size() != 17 * 8 && hex.size() != 18 * 8) return false;
  std::uint32_t v[18] = {};
  // Each register takes 8 hex digits, so 136 digits are 17 registers and 144 are 18, the last
  // being spsr.
  const std::size_t count = hex.size() / 8;
  for (std::size_t i = 0; i < count; ++i) {
    // All values are parsed before the first write, so malformed digits leave the registers as
    // they were.
    const auto w = rsp::parse_le32_hex(hex.substr(i * 8, 8));
    if (!w) return false;
    v[i] = *w;
  }
  if (!write_register(kCpsrRegnum, v[16])) return false;  // nothing written
  for (unsigned n = 0; n <= 15; ++n) write_register(n, v[n]);
  // SPSR is banked by mode too, so it is written after the CPSR has selected the mode.
  if (count == 18) write_register(kSpsrRegnum, v[17]);
  return true;
}

// Reads up to `len` bytes and stops early at the first address that is neither memory nor a
// device, so the result may be short. Memory is copied directly; device registers are read through
// the bus.
std::string GdbServer::read_memory(std::uint32_t addr, std::size_t len) {
  std::string out;
  while (out.size() < len) {
    const std::uint32_t a = addr + static_cast<std::uint32_t>(out.size());
    if (a < addr) break;  // wrapped past the top of the address space
    const std::size_t left = len - out.size();
    if (const MemoryMap::Region* r = board_.memory().region_of(a)) {
      // One pass copies no further than the end of the region, and the loop then looks up whatever
      // follows: 0x20 bytes asked for 0x10 before the end take two lookups.
      const std::size_t n = std::min<std::size_t>(left, r->size - (a - r->base));
      out.append(reinterpret_cast<const char*>(r->data() + (a - r->base)), n);
      continue;
    }
    if (!board_.bus().device_at(a)) break;
    // Aligned device reads use whole words while four bytes are left; anything else goes byte by
    // byte. The word is split lowest byte first, so 0x11223344 gives 44 33 22 11.
    if (a % 4 == 0 && left >= 4) {
      const std::uint32_t w = board_.bus().read(a, 4);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(w >> (8 * i)));
    } else {
      out.push_back(static_cast<char>(board_.bus().read(a, 1)));
    }
  }
  return out;
}

bool GdbServer::write_memory(std::uint32_t addr, std::string_view bytes) {
  // The sum is made in 64 bits so that it cannot wrap: 4 bytes at 0xFFFFFFFE would end at
  // 0x100000002 and are refused, while a write ending exactly at 0x100000000 is allowed.
  if (static_cast<std::uint64_t>(addr) + bytes.size() > 0x100000000ull) return false;
  // Check first, so that a write is done wholly or not at all.
  for (std::size_t done = 0; done < bytes.size();) {
    const std::uint32_t a = addr + static_cast<std::uint32_t>(done);
    if (const MemoryMap::Region* r = board_.memory().region_of(a)) {
      if (r->base == Board::kRomBase) return false;  // the boot ROM is not writable
      done += std::min<std::size_t>(bytes.size() - done, r->size - (a - r->base));
    } else if (board_.bus().device_at(a)) {
      ++done;
    } else {
      return false;
    }
  }
  // Memory directly, the chip's registers through the bus (Board::apply_input).
  if (!bytes.empty()) board_.input(Input::memory(addr, std::string(bytes)));
  return true;
}

GdbServer::Reply GdbServer::breakpoint(std::string_view p, bool insert) {
  // Z<type>,<addr>,<kind or length>[;conditions]
  if (p.size() < 4 || p[2] != ',') return kError;
  const char type = p[1];
  std::string_view rest = p.substr(3);
  // Conditions after the semicolon are dropped, so the core stops each time and GDB is left to
  // decide.
  if (const auto semi = rest.find(';'); semi != std::string_view::npos) rest = rest.substr(0, semi);
  std::uint32_t addr = 0, len = 0;
  if (!parse_addr_len(rest, addr, len, 0xFFFFFFFFu)) return kError;
  Cpu& cpu = board_.cpu();
  switch (type) {
    case '0':
    case '1': {
      if (len != 2 && len != 4 && len != 3) return kError;  // Thumb, ARM, Thumb-2
      // Software and hardware breakpoints end up as the same kind of breakpoint in the core; the
      // two sets only remember which kind GDB asked for.
      auto& mine = type == '0' ? soft_ : hard_;
      const auto& other = type == '0' ? hard_ : soft_;
      if (insert) {
        mine.insert(addr);
        cpu.add_breakpoint(addr);
      } else {
        mine.erase(addr);
        // The core's breakpoint stays while the other set still holds the address. Otherwise
        // removing a software breakpoint would silently disable a hardware one at the same place.
        if (!other.count(addr)) cpu.remove_breakpoint(addr);
      }
      return kOk;
    }
    case '2':
    case '3':
    case '4': {
      // Write, read and access watchpoints (watch, rwatch, awatch).
      if (len == 0 || len > 0x10000) return kError;
      const Cpu::WatchKind kind = type == '2' ? Cpu::kWrite : type == '3' ? Cpu::kRead : Cpu::kAccess;
      if (insert) {
        watches_.insert({addr, len, kind});
        cpu.add_watchpoint(addr, len, kind);
      } else {
        watches_.erase({addr, len, kind});
        cpu.remove_watchpoint(addr, len, kind);
      }
      return kOk;
    }
    default: return kUnsupported;
  }
}

// Runs one instruction to completion and returns its stop reply, so no action is left for the
// caller.
GdbServer::Reply GdbServer::step() {
  if (board_.halted() || !board_.error().empty()) return {stop_reply(Why::Error)};
  Cpu& cpu = board_.cpu();
  // The stop counter tells a new stop from an old one: if it has not moved after the run, the core
  // never stopped, for instance because it slept throughout, and a plain halt is reported.
  const std::uint64_t before = cpu.debug_stop().count;
  cpu.set_single_step(true);
  board_.run_for(kSecond);  // at once, unless the core sleeps until an interrupt
  // Single stepping is switched off before any return below, so that a later continue is not
  // stopped after one instruction.
  cpu.set_single_step(false);
  if (!board_.error().empty()) return {stop_reply(Why::Error)};
  // With a history, a stop stands where re-execution puts the board: with
  // the events due at that time run (they would run first on resuming).
  if (history_) board_.scheduler().run_due();
  return {stop_reply(cpu.debug_stop().count != before ? Why::Debug : Why::Halted)};
}

void GdbServer::changed() {
  if (history_) history_->changed();
}

// Moves the board back by one step, or to the last earlier hit of a point. When the history has
// nothing further back, the reply carries replaylog:begin so that GDB knows it reached the start.
GdbServer::Reply GdbServer::reverse(bool step) {
  if (!history_) return kUnsupported;
  if (!board_.error().empty()) return {stop_reply(Why::Error)};
  // History moves the board with no points of the debugger's set; they go
  // back afterwards.
  Cpu& cpu = board_.cpu();
  cpu.clear_debug_points();
  cpu.set_single_step(false);
  RunHistory::Points points;
  // Both kinds go into one set, so an address held by both is searched for, and put back below,
  // once.
  for (std::uint32_t a : soft_) points.breakpoints.insert(a);
  for (std::uint32_t a : hard_) points.breakpoints.insert(a);
  points.watchpoints.insert(watches_.begin(), watches_.end());
  std::string reply;
  if (step) {
    reply = stop_reply(history_->step_back() ? Why::Halted : Why::HistoryBegin);
  } else if (const auto hit = history_->continue_back(points)) {
    // A DebugStop is filled in from the hit so that stop_reply words it like a stop met running
    // forwards.
    Cpu::DebugStop s;
    s.kind = hit->kind;
    s.addr = hit->addr;
    s.read = hit->read;
    reply = stop_reply(Why::Debug, s);
  } else {
    reply = stop_reply(Why::HistoryBegin);
  }
  // soft_, hard_ and watches_ were not touched during the move, so the core ends up with the same
  // points as before it.
  for (std::uint32_t a : points.breakpoints) cpu.add_breakpoint(a);
  for (const auto& [addr, len, kind] : watches_) cpu.add_watchpoint(addr, len, kind);
  return {reply};
}

GdbServer::Reply GdbServer::resume(char action, std::string_view addr) {
  if (!addr.empty()) {
    const auto a = rsp::parse_hex_number(addr, 0xFFFFFFFFu);
    if (!a) return kError;
    // An address given with the packet moves the PC first, and since that is a change by the
    // debugger the history is told before the run.
    board_.input(Input::reg(static_cast<std::uint32_t>(Reg::PC), static_cast<std::uint32_t>(*a) & ~1u));
    changed();
  }
  if (history_) history_->note();  // a change just made is kept before the run
  if (action == 's') return step();
  // Unlike a step, a continue may run for any length of time, so it is returned as an action and
  // its stop is not known here.
  return {"", false, Action::Continue};
}

GdbServer::Reply GdbServer::vcont(std::string_view actions) {
  // vCont;ACTION[:thread][;ACTION[:thread]]...: one thread here, so the first
  // action decides.
  if (actions.empty() || actions[0] != ';') return kError;
  actions.remove_prefix(1);
  // For ;s:1;c this takes s:1, and only its first letter is used; the thread and any signal number
  // after it are ignored.
  const std::string_view first = actions.substr(0, actions.find(';'));
  if (first.empty()) return kError;
  switch (first[0]) {
    case 'c':
    case 'C': return resume('c', {});
    case 's':
    case 'S': return resume('s', {});
    case 't': return {stop_reply(Why::Interrupted)};
    default: return kError;
  }
}

std::string GdbServer::monitor(const std::string& command) {
  std::string c = command;
  while (!c.empty() && std::isspace(static_cast<unsigned char>(c.back()))) c.pop_back();
  if (c == "reset" || c == "reset halt") {
    board_.input(Input::reset());
    changed();
    // gdb keeps the registers it read before: `maintenance flush
    // register-cache` (tools/gdb/s3cev40.gdb does it after every monitor
    // command) makes it read them again.
    return "The board was reset: the core waits at the reset vector (gdb: registers read before are "
           "refreshed by 'maintenance flush register-cache'; tools/gdb/s3cev40.gdb does it).\n";
  }
  if (c == "time") {
    std::ostringstream s;
    s << "virtual time " << format_time(board_.now()) << ", " << board_.cpu().instructions()
      << " instructions, " << board_.cpu().cycles() << " cycles\n";
    return s.str();
  }
  if (c == "history") {
    if (!history_) return "no history is kept (reverse execution is off)\n";
    std::ostringstream s;
    // Adding half a megabyte before the division rounds to the nearest one: 1.5 MB shows as 2, and
    // anything below half a megabyte as 0.
    s << "history from " << format_time(history_->begin()) << " to " << format_time(history_->reached())
      << ": " << history_->snapshots() << " snapshots in " << (history_->bytes() + (1u << 19)) / (1u << 20)
      << " MB\n";
    return s.str();
  }
  if (c == "help" || c.empty()) {
    return "monitor reset     reset the board (memory kept); the core waits at address 0\n"
           "monitor time      virtual time and instructions so far\n"
           "monitor history   the span of the history kept for reverse execution\n";
  }
  return "unknown monitor command '" + c + "' (try: monitor help)\n";
}

GdbServer::Reply GdbServer::query(std::string_view p) {
  if (starts_with(p, "qSupported")) {
    // The reverse features are offered only when a history is kept, matching reverse, which
    // answers unsupported without one.
    return {"PacketSize=" + hex32(kMaxPacket) +
            ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+" +
            (history_ ? ";ReverseStep+;ReverseContinue+" : "")};
  }
  if (starts_with(p, "qXfer:features:read:")) {
    std::string_view rest = p.substr(20);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return kError;
    if (rest.substr(0, colon) != "target.xml") return {"E00"};
    std::uint32_t offset = 0, len = 0;
    if (!parse_addr_len(rest.substr(colon + 1), offset, len, 0xFFFFFFFFu)) return kError;
    const std::string& xml = target_xml();
    if (offset >= xml.size()) return {"l"};
    // The piece is cut to what was asked for, what is left and what fits in a packet with room for
    // the framing. The prefix m tells GDB to ask again at the next offset, and l marks the last
    // piece.
    const std::size_t n = std::min<std::size_t>({len, xml.size() - offset, kMaxPacket - 16});
    return {(offset + n >= xml.size() ? "l" : "m") + xml.substr(offset, n)};
  }
  if (p == "qAttached") return {"1"};
  if (p == "qC") return {"QC1"};
  // The board is shown as a single thread with id 1, and the l that follows ends the list.
  if (p == "qfThreadInfo") return {"m1"};
  if (p == "qsThreadInfo") return {"l"};
  if (starts_with(p, "qSymbol")) return kOk;
  // The monitor command arrives as hex digits and its output goes back the same way.
  if (starts_with(p, "qRcmd,")) {
    const auto command = rsp::from_hex(p.substr(6));
    if (!command) return kError;
    return {rsp::to_hex(monitor(*command))};
  }
  if (p == "QStartNoAckMode") {
    no_ack_ = true;
    return kOk;
  }
  return kUnsupported;
}

// The packet arrives here as bare content. Cases that alter registers or memory call changed only
// after the write succeeded, so a refused packet does not disturb the history.
GdbServer::Reply GdbServer::handle(std::string_view p) {
  if (p.empty()) return kUnsupported;
  switch (p[0]) {
    case '?': return {stop_reply(Why::Halted)};
    case 'g': return p.size() == 1 ? Reply{read_registers()} : kError;
    case 'G':
      if (!write_registers(p.substr(1))) return kError;
      changed();
      return kOk;
    case 'p': {
      const auto n = rsp::parse_hex_number(p.substr(1), 0xFFFF);
      if (!n) return kError;
      const auto v = read_register(static_cast<unsigned>(*n));
      return v ? Reply{rsp::le32_hex(*v)} : kError;
    }
    case 'P': {
      const auto eq = p.find('=');
      if (eq == std::string_view::npos) return kError;
      const auto n = rsp::parse_hex_number(p.substr(1, eq - 1), 0xFFFF);
      const auto v = rsp::parse_le32_hex(p.substr(eq + 1));
      if (!n || !v) return kError;
      if (!write_register(static_cast<unsigned>(*n), *v)) return kError;
      changed();
      return kOk;
    }
    case 'm': {
      std::uint32_t addr = 0, len = 0;
      if (!parse_addr_len(p.substr(1), addr, len, 0xFFFFFFFFu)) return kError;
      // Each byte becomes two hex digits in the reply, so half the packet size is the most that
      // fits; GDB asks again for the rest.
      len = std::min<std::uint32_t>(len, kMaxPacket / 2);
      const std::string bytes = read_memory(addr, len);
      // A short read is still answered with the bytes obtained; it is an error only when nothing
      // could be read and something was asked for.
      if (bytes.empty() && len) return kError;
      return {rsp::to_hex(bytes)};
    }
    case 'M': {
      const auto colon = p.find(':');
      std::uint32_t addr = 0, len = 0;
      if (colon == std::string_view::npos || !parse_addr_len(p.substr(1, colon - 1), addr, len, kMaxPacket))
        return kError;
      const auto bytes = rsp::from_hex(p.substr(colon + 1));
      // The decoded data must have exactly the announced length, so a truncated packet writes
      // nothing.
      if (!bytes || bytes->size() != len || !write_memory(addr, *bytes)) return kError;
      changed();
      return kOk;
    }
    case 'X': {
      const auto colon = p.find(':');
      std::uint32_t addr = 0, len = 0;
      if (colon == std::string_view::npos || !parse_addr_len(p.substr(1, colon - 1), addr, len, kMaxPacket))
        return kError;
      const auto bytes = rsp::unescape_binary(p.substr(colon + 1));
      if (!bytes || bytes->size() != len || !write_memory(addr, *bytes)) return kError;
      // GDB sends an empty X packet to find out whether binary writes are supported. That gets OK
      // but changes nothing, so the history is not told.
      if (len) changed();
      return kOk;
    }
    case 'Z': return breakpoint(p, true);
    case 'z': return breakpoint(p, false);
    case 'c':
    case 's': return resume(p[0], p.substr(1));
    case 'b':
      if (p == "bs") return reverse(true);
      if (p == "bc") return reverse(false);
      return kUnsupported;
    case 'C':
    case 'S': {
      // Continue or step with a signal: the board has no signals; the address may follow ';'.
      const auto semi = p.find(';');
      // The signal number is skipped: C05;8000 becomes a continue from address 0x8000, and C05 a
      // continue from the current PC.
      return resume(static_cast<char>(std::tolower(p[0])),
                    semi == std::string_view::npos ? std::string_view{} : p.substr(semi + 1));
    }
    case 'v':
      // This has to come before the prefix test below, which would match it too and pass a lone ?
      // to vcont, giving an error.
      if (p == "vCont?") return {"vCont;c;C;s;S;t"};
      if (starts_with(p, "vCont")) return vcont(p.substr(5));
      if (p == "vMustReplyEmpty") return kUnsupported;
      if (starts_with(p, "vKill")) return {"OK", true, Action::Kill};
      return kUnsupported;
    case 'H':  // one thread: any thread selection is that one
    case 'T':  // the one thread is alive
      return kOk;
    case 'D': return {"OK", true, Action::Detach};
    // The k packet has no reply in the protocol, unlike vKill, which is answered with OK.
    case 'k': return {"", false, Action::Kill};
    case 'q':
    case 'Q': return query(p);
    default: return kUnsupported;
  }
}

}  // namespace s3cev40
