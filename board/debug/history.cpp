/*
 * Keeps a ring of the code blocks the core entered last and, when the core takes an exception,
 * copies that ring and the interrupted registers into one snapshot, which the next exception
 * replaces. The core's observers drive the recording; report() later turns a snapshot, or the
 * present state from current(), into text. Blocks hold just addresses and sizes, so report() reads
 * the instructions from the board's memory when it is called: code overwritten since then shows
 * its new contents.
 */
#include "board/debug/history.hpp"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstring>

#include "board/board.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/debug/observers.hpp"

namespace s3cev40 {

namespace {

// Masks the mode bits itself, so a whole CPSR value can be passed.
const char* mode_name(std::uint32_t m) {
  switch (m & 0x1F) {
    case mode::USR: return "USR";
    case mode::FIQ: return "FIQ";
    case mode::IRQ: return "IRQ";
    case mode::SVC: return "SVC";
    case mode::ABT: return "ABT";
    case mode::UND: return "UND";
    case mode::SYS: return "SYS";
    default: return "?";
  }
}

// Owns one Capstone handle, opened for ARM or Thumb at construction. line() must be given the same
// `thumb`, since that sets how many bytes are read while the handle sets how they are decoded. If
// the handle could not be opened, lines still carry address and code word, followed by
// "(undefined)".
struct Disassembler {
  csh handle = 0;
  bool ok = false;
  explicit Disassembler(bool thumb) {
    ok = cs_open(CS_ARCH_ARM, thumb ? CS_MODE_THUMB : CS_MODE_ARM, &handle) == CS_ERR_OK;
  }
  ~Disassembler() {
    if (ok) cs_close(&handle);
  }
  std::string line(Board& board, std::uint32_t addr, bool thumb) {
    std::uint8_t code[4] = {};
    const unsigned size = thumb ? 2 : 4;
    std::string out = hex_addr(addr) + "  ";
    if (!board.memory().span(addr, size)) return out + "(no memory here)";
    board.read_memory(addr, code, size);
    char word[16];
    // Puts the bytes together little-endian, whatever the host's order: 00 20 83 e5 prints as
    // e5832000. The cast on the top byte keeps the shift by 24 out of an int's sign bit.
    if (thumb)
      std::snprintf(word, sizeof word, "%04x    ", code[0] | code[1] << 8);
    else
      std::snprintf(word, sizeof word, "%08x",
                    code[0] | code[1] << 8 | code[2] << 16 | unsigned(code[3]) << 24);
    out += word;
    cs_insn* insn = nullptr;
    // Capstone allocates `insn` when it decodes something, so it is freed on that path alone.
    if (ok && cs_disasm(handle, code, size, addr, 1, &insn) == 1) {
      out += std::string("  ") + insn->mnemonic + (insn->op_str[0] ? " " : "") + insn->op_str;
      cs_free(insn, 1);
    } else {
      out += "  (undefined)";
    }
    const std::string sym = board.image().symbolize(addr);
    if (!sym.empty()) out += "    <" + sym + ">";
    return out;
  }
};

}  // namespace

std::string disassemble_one(Board& board, std::uint32_t addr, bool thumb) {
  Disassembler d(thumb);
  return d.line(board, addr, thumb);
}

// A depth of 0 becomes 1, because record() and recent() take remainders by the ring's size.
ExecutionHistory::ExecutionHistory(Board& board, std::size_t depth)
    : board_(board), ring_(depth ? depth : 1) {
  CoreObservers& o = board.observers();
  block_id_ = o.add_block([this](std::uint32_t addr, std::uint32_t size) { record(addr, size); });
  // Blocks leapt over by pass skipping would be missing from the ring.
  board.pass_skip().set_enabled(false);
  exception_id_ = o.add_exception([this](const char* kind, std::uint32_t pc) { on_exception(kind, pc); });
}

// Both callbacks hold `this`, so they have to be gone before the ring is.
ExecutionHistory::~ExecutionHistory() {
  board_.observers().remove_block(block_id_);
  board_.observers().remove_exception(exception_id_);
}

// `next_` is the slot to write, which is also the oldest entry once the ring is full; `filled_`
// stops growing at the ring's size.
void ExecutionHistory::record(std::uint32_t addr, std::uint32_t size) {
  ring_[next_] = {addr, size};
  next_ = (next_ + 1) % ring_.size();
  if (filled_ < ring_.size()) ++filled_;
}

std::vector<ExecutionHistory::Block> ExecutionHistory::recent() const {
  std::vector<Block> out;
  out.reserve(filled_);
  // Adding the size before subtracting keeps the unsigned sum from wrapping. With 4 slots, next_ 1
  // and filled_ 4 the oldest is slot 1; with next_ 2 and filled_ 2 it is slot 0.
  const std::size_t start = (next_ + ring_.size() - filled_) % ring_.size();
  for (std::size_t i = 0; i < filled_; ++i) out.push_back(ring_[(start + i) % ring_.size()]);
  return out;
}

void ExecutionHistory::on_exception(const char* kind, std::uint32_t pc) {
  // Called just after the core entered the exception: r0-r12 are the
  // interrupted code's (FIQ banks r8-r12, read here as the FIQ mode's),
  // SPSR holds its CPSR; its own sp and lr are read in its mode.
  Cpu& cpu = board_.cpu();
  Snapshot s;
  s.valid = true;
  s.kind = kind;
  s.pc = pc;
  s.time = board_.now();
  s.blocks = recent();
  const std::uint32_t now_cpsr = cpu.cpsr();
  // Has to be read before the mode switch below, because each exception mode has its own SPSR.
  s.cpsr = cpu.reg(Reg::SPSR);
  for (int i = 0; i <= 12; ++i) s.regs[i] = cpu.reg(static_cast<Reg>(i));
  // Only the mode bits change, to bring the interrupted mode's sp and lr into view. USR is
  // replaced by SYS, which shares its registers but stays privileged. The CPSR must be put back
  // before the core goes on, or the handler would run in the wrong mode.
  cpu.set_reg(Reg::CPSR, (now_cpsr & ~0x1Fu) | ((s.cpsr & 0x1F) == mode::USR ? mode::SYS : (s.cpsr & 0x1F)));
  s.regs[13] = cpu.reg(Reg::SP);
  s.regs[14] = cpu.reg(Reg::LR);
  cpu.set_reg(Reg::CPSR, now_cpsr);
  // The core's own pc already belongs to the exception entry, so the reported one is stored.
  s.regs[15] = pc;
  last_ = std::move(s);
}

ExecutionHistory::Snapshot ExecutionHistory::current(const std::string& why) const {
  Cpu& cpu = board_.cpu();
  Snapshot s;
  s.valid = true;
  s.kind = why;
  s.pc = cpu.pc();
  s.time = board_.now();
  s.blocks = recent();
  s.cpsr = cpu.cpsr();
  for (int i = 0; i < 16; ++i) s.regs[i] = cpu.reg(static_cast<Reg>(i));
  return s;
}

std::string ExecutionHistory::report(const Snapshot& s, std::size_t max_insns) const {
  std::string out;
  char line[160];
  if (!s.valid) return "no exception was taken\n";
  std::snprintf(line, sizeof line, "%s at %s, virtual time %s\n", s.kind.c_str(), hex_addr(s.pc).c_str(),
                format_time(s.time).c_str());
  out += line;
  static const char* const names[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                        "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  for (int i = 0; i < 16; ++i) {
    std::snprintf(line, sizeof line, "  %-3s %s%s", names[i], hex_addr(s.regs[i]).c_str(),
                  i % 4 == 3 ? "\n" : "");
    out += line;
  }
  std::snprintf(line, sizeof line, "  cpsr %s (%s mode, IRQ %s, FIQ %s, %s state, flags %c%c%c%c)\n",
                hex_addr(s.cpsr).c_str(), mode_name(s.cpsr), (s.cpsr & mode::kI) ? "off" : "on",
                (s.cpsr & mode::kF) ? "off" : "on", (s.cpsr & mode::kT) ? "Thumb" : "ARM",
                (s.cpsr >> 31 & 1) ? 'N' : '-', (s.cpsr >> 30 & 1) ? 'Z' : '-',
                (s.cpsr >> 29 & 1) ? 'C' : '-', (s.cpsr >> 28 & 1) ? 'V' : '-');
  out += line;

  // The instructions of the recorded blocks, the last one up to the exception.
  std::vector<std::uint32_t> insns;
  // Blocks do not record their instruction set; the whole list is decoded in the state given by
  // the snapshot's cpsr.
  const bool thumb = s.cpsr & mode::kT;
  const std::uint32_t step = thumb ? 2 : 4;
  for (std::size_t b = 0; b < s.blocks.size(); ++b) {
    const Block& blk = s.blocks[b];
    const bool last = b + 1 == s.blocks.size();
    for (std::uint32_t a = blk.addr; a < blk.addr + blk.size; a += step) {
      insns.push_back(a);
      // The last block may have been cut short. For an ARM block at 0x0C100000 of 16 bytes and pc
      // 0x0C100008, the addresses ending in 0, 4 and 8 are listed and the one ending in C is not.
      // If pc lies outside the block, all of it is listed.
      if (last && a == s.pc) break;
    }
  }
  if (insns.size() > max_insns) insns.erase(insns.begin(), insns.end() - static_cast<long>(max_insns));
  out += "last instructions executed (oldest first):\n";
  Disassembler d(thumb);
  // Stays false when s.pc is not among the listed instructions, as when an interrupt arrives
  // before the block at pc is entered; a closing line then names the address instead of an arrow.
  bool marked = false;
  for (std::uint32_t a : insns) {
    out += "  " + d.line(board_, a, thumb);
    if (a == s.pc) {
      out += "    <-- " + s.kind;
      marked = true;
    }
    out += "\n";
  }
  if (!marked) out += "  (" + s.kind + " taken before " + hex_addr(s.pc) + ")\n";
  return out;
}

}  // namespace s3cev40
