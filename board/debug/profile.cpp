/*
 * Attributes the core's cycles to a tree of calls built while the program runs. At each block
 * entry and exception, charge() gives the cycles since the last event to the function on top of
 * the current stack; only then is the stack changed, by decoding how the previous block ended.
 * Context 0 is the ordinary program, and each exception in progress has a context with its own
 * stack above it. Frames point to tree nodes, which outlive them, and the result methods sum the
 * nodes into function totals, callgrind text or folded stacks.
 */
#include "board/debug/profile.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "board/base/output_file.hpp"
#include "board/board.hpp"
#include "board/cpu/arm_decode.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/debug/observers.hpp"
#include "board/debug/source_map.hpp"

namespace s3cev40 {

namespace {

// Deeper stacks than this go on as tail calls (code that calls and never
// returns, or recursion without end, keeps the profile bounded); more
// exceptions nested than this drop the oldest.
constexpr std::size_t kMaxDepth = 256, kMaxContexts = 32;
constexpr std::size_t kCacheSize = 4096;

// Names that are not mangled, or that fail to demangle, come back unchanged. The demangler's
// buffer comes from malloc, hence free().
std::string demangle(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string s = out;
  std::free(out);
  return s;
}

// A name as one frame of a folded stack: no separator, no line break.
std::string frame_name(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == ';' || c == '\n' || c == '\r') c = ':';
  return s;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void write_text(const std::string& path, const std::string& text) {
  OutputFile file(path);
  std::FILE* f = file.stream();
  if (!f) throw std::runtime_error(file.error());
  std::fwrite(text.data(), 1, text.size(), f);
  if (!file.commit()) throw std::runtime_error("cannot write " + file.error());
}

}  // namespace

// Builds the function table and the first frame before registering the observers, as their
// callbacks use both from the first event on.
Profile::Profile(Board& board) : board_(board), cache_(kCacheSize) {
  // Its leaps would land cycles on whatever function the stack holds then.
  board.pass_skip().set_enabled(false);

  SourceMap map;
  if (!board.image().path.empty()) {
    try {
      map = read_source_map(board.image().path);
    } catch (const LoadError&) {
      // Without debug information the profile still has the symbols' names.
    }
  }
  // Points into `map.functions`, which must not change while this is in use.
  std::map<std::uint32_t, const SourceMap::Function*> declared;
  for (const auto& f : map.functions) declared.emplace(f.entry, &f);

  // The function symbols, one per address (the first name of aliases).
  std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> by_addr;
  for (const auto& [name, sym] : board.image().symbols)
    if (sym.function) by_addr.emplace(sym.addr, std::make_pair(name, sym.size));
  // Makes sorted ranges that do not overlap, as the binary search in known_at() needs. A symbol at
  // 0x100 of size 0x40 followed by one at 0x120 is cut to 0x100-0x120; with size 0 it reaches to
  // 0x120 as well. An end that wraps past the top of the address space drops the symbol.
  for (auto it = by_addr.begin(); it != by_addr.end(); ++it) {
    const std::uint32_t begin = it->first;
    std::uint32_t end = begin + it->second.second;
    const auto next = std::next(it);
    if (it->second.second == 0) end = next == by_addr.end() ? begin + 4 : next->first;  // a label
    if (next != by_addr.end()) end = std::min(end, next->first);
    if (end <= begin) continue;
    Fn fn{demangle(it->second.first), "", 0};
    if (const auto d = declared.find(begin); d != declared.end() && d->second->file != SourceMap::kNoFile) {
      fn.file = map.files[d->second->file];
      fn.line = d->second->line;
    } else if (const SourceMap::Line* l = map.line_at(begin)) {
      fn.file = map.files[l->file];
      fn.line = l->line;
    }
    ranges_.push_back({begin, end, static_cast<std::uint32_t>(fns_.size())});
    fns_.push_back(std::move(fn));
  }
  // Symbols come first in `fns_`, then the ROM; entries from `named_` on are added during the run,
  // for code without a symbol and for kinds of exception.
  rom_fn_ = static_cast<std::uint32_t>(fns_.size());
  fns_.push_back({"(boot ROM)", "", 0});
  named_ = static_cast<std::uint32_t>(fns_.size());

  Cpu& cpu = board.cpu();
  // Cycles spent before the profile began are left out. Callers already active are unknown, so the
  // function at the present pc becomes the root.
  last_ = cpu.cycles();
  contexts_.emplace_back();
  const std::uint32_t root = node(kNone, fn_at(cpu.pc()));
  ++nodes_[root].calls;
  contexts_.back().frames.push_back({root, kNone});

  CoreObservers& o = board.observers();
  block_id_ = o.add_block([this](std::uint32_t addr, std::uint32_t size) { on_block(addr, size); });
  exception_id_ = o.add_exception([this](const char* kind, std::uint32_t pc) { on_exception(kind, pc); });
}

Profile::~Profile() {
  board_.observers().remove_block(block_id_);
  board_.observers().remove_exception(exception_id_);
}

// ---------------------------------------------------------------- recording

std::uint32_t Profile::known_at(std::uint32_t addr) {
  // A direct-mapped cache in front of the search, which also remembers addresses with no function.
  // The whole address is compared, so Thumb code at 0x100 and 0x102 shares a slot without mixing
  // up results. It needs no clearing because `ranges_` is fixed after construction.
  CacheEntry& e = cache_[(addr >> 2) % kCacheSize];
  if (e.addr == addr) return e.fn;
  std::uint32_t fn = kNone;
  // Finds the first range beginning after `addr`; the one before it is the only candidate, and its
  // end is checked because there can be gaps. Symbols inside the ROM win over the general ROM
  // entry.
  const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                                   [](std::uint32_t a, const Range& r) { return a < r.begin; });
  if (it != ranges_.begin() && addr < std::prev(it)->end)
    fn = std::prev(it)->fn;
  else if (addr < Board::kRomSize)
    fn = rom_fn_;
  e = {addr, fn};
  return fn;
}

std::uint32_t Profile::fn_at(std::uint32_t addr) {
  const std::uint32_t known = known_at(addr);
  if (known != kNone) return known;
  // Code without a symbol: a function of its own, named by where it was entered.
  const auto [u, added] = unknown_at_.try_emplace(addr, static_cast<std::uint32_t>(fns_.size()));
  if (added) fns_.push_back({hex(addr), "", 0});
  return u->second;
}

// The parent fills the key's upper half and the function the lower, so parent 2 and function 5
// give 0x0000000200000005, and a function has a separate node for each call path. New nodes go at
// the end, so a parent's index is below its children's. Appending may move the vector: keep
// indexes, not references.
std::uint32_t Profile::node(std::uint32_t parent, std::uint32_t fn) {
  const std::uint64_t key = std::uint64_t(parent) << 32 | fn;
  const auto [it, added] = children_.try_emplace(key, static_cast<std::uint32_t>(nodes_.size()));
  if (added) nodes_.push_back({fn, parent});
  return it->second;
}

// Must run before any change to the stack, or the cycles go to the wrong function. Needs a frame
// on the current context. If the cycle counter has gone back, nothing is added and counting
// restarts from its new value.
void Profile::charge() {
  const std::uint64_t now = board_.cpu().cycles();
  if (now > last_) nodes_[contexts_.back().frames.back().node].self += now - last_;
  last_ = now;
}

// `ret` is the address whose arrival ends the frame, or kNone if unknown. At the depth limit the
// call is still counted, but takes the top frame's place.
void Profile::push(std::uint32_t fn, std::uint32_t ret) {
  std::vector<Frame>& frames = contexts_.back().frames;
  if (frames.size() >= kMaxDepth) return replace_top(fn);
  const std::uint32_t n = node(frames.back().node, fn);
  ++nodes_[n].calls;
  frames.push_back({n, ret});
}

// The new function hangs under the same parent and the frame keeps its return address: if A calls
// B and B jumps to C, the stack becomes A, C, and C's return leads back into A.
void Profile::replace_top(std::uint32_t fn) {
  std::vector<Frame>& frames = contexts_.back().frames;
  const std::uint32_t parent = nodes_[frames.back().node].parent;
  const std::uint32_t n = node(parent, fn);
  ++nodes_[n].calls;
  frames.back().node = n;
}

// Control reached `addr` without a call: still the same function, or a
// jump into another one (a tail call). Code of an exception goes under the
// exception's root; unknown code going on in unknown code stays one function.
void Profile::enter(std::uint32_t addr) {
  std::vector<Frame>& frames = contexts_.back().frames;
  if (contexts_.size() > 1 && frames.size() == 1) return push(fn_at(addr), kNone);
  const std::uint32_t top = nodes_[frames.back().node].fn;
  const std::uint32_t known = known_at(addr);
  if (known == kNone) {
    if (!unknown(top)) replace_top(fn_at(addr));
  } else if (known != top) {
    replace_top(known);
  }
}

// Tells whether the previous block ended in a call, a return or something else, by reading its
// last instruction and sometimes the one before. Code that cannot be read counts as something
// else.
Profile::End Profile::ending(std::uint32_t addr) const {
  const std::uint32_t step = prev_.thumb ? 2 : 4;
  const std::uint32_t last = prev_.addr + prev_.size - step;
  // An ARM block at 0x1000 of 12 bytes has its last instruction at 0x1008, so arriving at 0x100C
  // is falling through. Testing this before decoding keeps a conditional call or return that was
  // not taken from counting as one.
  if (addr == last + step || prev_.size < step) return End::kOther;  // fell through
  Cpu& cpu = board_.cpu();
  const auto word_at = [&](std::uint32_t a, std::uint32_t& w) {
    // Code is read as aligned words; bit 1 of a Thumb address picks the upper or lower half.
    if (!cpu.read_code(a & ~3u, w)) return false;
    if (prev_.thumb) w = (a & 2) ? w >> 16 : w & 0xFFFF;
    return true;
  };
  std::uint32_t w = 0, before = 0;
  if (!word_at(last, w)) return End::kOther;
  // The earlier instruction counts only if it lies in the same block.
  const bool has_before = last >= prev_.addr + step && word_at(last - step, before);
  if (prev_.thumb) {
    // BL's second half; BX lr, POP {..., pc}, MOV pc, lr; BX after MOV lr, pc.
    if ((w & 0xF800) == 0xF800) return End::kCall;
    if (w == 0x4770 || (w & 0xFF00) == 0xBD00 || w == 0x46F7) return End::kReturn;
    if ((w & 0xFF87) == 0x4700 && has_before && before == 0x46FE) return End::kCall;
    return End::kOther;
  }
  const arm::Insn i{w};
  // In ARM state pc reads 8 bytes ahead, so MOV lr, pc at 0x1000 sets lr to 0x1008, just past the
  // jump at 0x1004. That makes the jump a call.
  const auto after_mov_lr_pc = [&] {
    const arm::Insn p{before};
    return has_before && arm::classify(before) == arm::Class::kDataProcessing && p.opcode() == 0xD &&
           !p.imm_operand() && !p.shift_by_reg() && p.rd() == 14 && p.rm() == 15 && p.shift_amount() == 0 &&
           p.shift_type() == 0;
  };
  switch (arm::classify(w)) {
    case arm::Class::kBranch: return i.link() && addr == i.target(last) ? End::kCall : End::kOther;
    case arm::Class::kBx:
      if (i.rm() == 14) return End::kReturn;
      return after_mov_lr_pc() ? End::kCall : End::kOther;
    case arm::Class::kBlock: return i.load() && (i.list() & 0x8000) ? End::kReturn : End::kOther;
    case arm::Class::kTransfer:
      // A load of pc from a sp-based address is taken as a return; through another register it is
      // a call after MOV lr, pc and otherwise a plain jump, such as through a table.
      if (!i.load() || i.rd() != 15) return End::kOther;
      if (i.rn() == 13) return End::kReturn;
      return after_mov_lr_pc() ? End::kCall : End::kOther;
    case arm::Class::kDataProcessing:
      // Forms such as SUBS pc, lr, #4 end up as kOther; a return from an exception is recognized
      // in transition() by address and mode instead.
      if (i.rd() != 15 || !i.writes_rd()) return End::kOther;
      if (i.opcode() == 0xD && !i.imm_operand() && !i.shift_by_reg() && i.rm() == 14 &&
          i.shift_amount() == 0 && i.shift_type() == 0)
        return End::kReturn;
      return after_mov_lr_pc() ? End::kCall : End::kOther;
    default: return End::kOther;
  }
}

// Moves the stack from the previous block to `addr`. The check for an exception's end comes first,
// since it does not depend on how the block ended; it asks for the mode too, so a handler reaching
// the same address in its own mode does not end the context.
void Profile::transition(std::uint32_t addr, std::uint32_t mode) {
  // Back in the code an exception interrupted.
  if (contexts_.size() > 1 && addr == contexts_.back().resume && mode == contexts_.back().mode) {
    contexts_.pop_back();
    return enter(addr);
  }
  const End e = ending(addr);
  // The call is the block's last instruction, so the return address is the block's end: 0x100C for
  // a BL at 0x1008.
  if (e == End::kCall) return push(fn_at(addr), prev_.addr + prev_.size);
  std::vector<Frame>& frames = contexts_.back().frames;
  const std::size_t base = contexts_.size() > 1 ? 1 : 0;  // an exception's root stays
  if (e == End::kReturn) {
    // Looks down from the top for the frame that returns here, dropping those above it. With main,
    // f returning to 0x1010 and g to 0x2020, arriving at 0x1010 stops at i = 2 and leaves main
    // alone.
    std::size_t i = frames.size();
    while (i > base && frames[i - 1].ret != addr) --i;
    if (i > base)
      frames.resize(i - 1);  // to the frame it returns to
    else if (frames.size() > base)
      frames.pop_back();  // out of a frame whose call was not seen
  } else if (frames.size() > base && frames.back().ret == addr) {
    // Arriving at the top frame's return address ends it even if the instruction was not
    // recognized as a return.
    frames.pop_back();
  }
  // Happens in context 0 alone, when the program returns out of the outermost function seen; the
  // code it reaches becomes a new root.
  if (frames.empty()) {
    const std::uint32_t n = node(kNone, fn_at(addr));
    ++nodes_[n].calls;
    frames.push_back({n, kNone});
    return;
  }
  // Sets the top right if the code reached belongs to another function than the frame now there.
  enter(addr);
}

// The cycles up to now belong to earlier code, so they are charged before the new block changes
// the stack. With no valid previous block, as at the start of a handler, enter() places the code
// by its address alone.
void Profile::on_block(std::uint32_t addr, std::uint32_t size) {
  charge();
  Cpu& cpu = board_.cpu();
  const std::uint32_t cpsr = cpu.cpsr();
  if (addr == 0) {
    // The reset vector: whatever ran is gone.
    contexts_.resize(1);
    contexts_[0].frames.clear();
    const std::uint32_t n = node(kNone, rom_fn_);
    ++nodes_[n].calls;
    contexts_[0].frames.push_back({n, kNone});
  } else if (prev_.valid) {
    transition(addr, cpsr & 0x1F);
  } else {
    enter(addr);
  }
  // The instruction count at entry lets on_exception() tell whether the block ran to its end.
  prev_ = {true, (cpsr & mode::kT) != 0, addr, size, cpu.instructions()};
}

// Charges the interrupted code, then opens a context that lasts until the core is back at `resume`
// in the interrupted mode.
void Profile::on_exception(const char* kind, std::uint32_t pc) {
  charge();
  Cpu& cpu = board_.cpu();
  const std::uint32_t spsr = cpu.reg(Reg::SPSR);
  const std::uint32_t mode = spsr & 0x1F, step = (spsr & mode::kT) ? 2 : 4;
  std::uint32_t resume = pc;
  if (std::strcmp(kind, "IRQ") == 0 || std::strcmp(kind, "FIQ") == 0) {
    // Taken between blocks: the block before ended, and how (a call) counts.
    if (prev_.valid && cpu.instructions() - prev_.insns == prev_.size / step) transition(pc, mode);
  } else if (std::strcmp(kind, "SWI") == 0 || std::strcmp(kind, "undefined instruction") == 0) {
    // These go on after the instruction: a SWI at 0x1000 in ARM state resumes at 0x1004. For the
    // other kinds the context ends at pc itself.
    resume = pc + step;
  }
  std::string name = std::string("[") + kind + "]";
  std::replace(name.begin(), name.end(), ' ', '_');
  const auto [it, added] = kinds_.try_emplace(name, static_cast<std::uint32_t>(fns_.size()));
  if (added) fns_.push_back({name, "", 0});
  // Drops the oldest exception and keeps context 0, the ordinary program.
  if (contexts_.size() >= kMaxContexts) contexts_.erase(contexts_.begin() + 1);
  Context c;
  c.resume = resume;
  c.mode = mode;
  // The handler's root has no parent, so its cycles do not enter the inclusive time of the
  // function it interrupted.
  const std::uint32_t root = node(kNone, it->second);
  ++nodes_[root].calls;
  c.frames.push_back({root, kNone});
  contexts_.push_back(std::move(c));
  prev_.valid = false;
}

// ---------------------------------------------------------------- results

std::vector<std::uint64_t> Profile::subtree_totals() const {
  // One backward pass is enough: a chain of nodes with own cycles 5, 3 and 2 gives totals 10, 5
  // and 2.
  std::vector<std::uint64_t> t(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) t[i] = nodes_[i].self;
  // A node is made after its parent: children come later.
  for (std::size_t i = nodes_.size(); i-- > 0;)
    if (nodes_[i].parent != kNone) t[nodes_[i].parent] += t[i];
  return t;
}

std::uint64_t Profile::total() {
  charge();
  std::uint64_t sum = 0;
  for (const Node& n : nodes_) sum += n.self;
  return sum;
}

std::vector<Profile::Function> Profile::functions() {
  charge();
  const auto totals = subtree_totals();
  std::vector<Function> out(fns_.size());
  std::vector<bool> ran(fns_.size(), false);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    Function& f = out[n.fn];
    ran[n.fn] = true;
    f.self += n.self;
    f.calls += n.calls;
    // Inclusive once per outermost activation (recursion is not counted twice).
    bool nested = false;
    // If f (5 cycles) calls g (3), which calls f again (2), f gets 7 own and 10 inclusive cycles:
    // the inner f is already within the outer one's total.
    for (std::uint32_t p = n.parent; p != kNone && !nested; p = nodes_[p].parent)
      nested = nodes_[p].fn == n.fn;
    if (!nested) f.inclusive += totals[i];
  }
  std::vector<Function> result;
  for (std::size_t i = 0; i < fns_.size(); ++i) {
    if (!ran[i]) continue;
    out[i].name = fns_[i].name;
    out[i].file = fns_[i].file;
    out[i].line = fns_[i].line;
    result.push_back(std::move(out[i]));
  }
  // Functions with equal cycles keep the table's order, so the result is repeatable.
  std::stable_sort(result.begin(), result.end(),
                   [](const Function& a, const Function& b) { return a.self > b.self; });
  return result;
}

// Merges the tree by function, so different paths with the same caller and callee become one edge.
// Costs are put on the function's own line, as no finer position is recorded.
std::string Profile::callgrind(const std::string& command) {
  charge();
  const auto totals = subtree_totals();
  std::uint64_t sum = 0;
  for (const Node& n : nodes_) sum += n.self;
  // Per function: its own cycles and, per callee, the calls and their inclusive cycles.
  struct Edge {
    std::uint64_t calls = 0, cycles = 0;
  };
  std::map<std::uint32_t, std::uint64_t> self;
  std::map<std::uint32_t, std::map<std::uint32_t, Edge>> calls;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    self[n.fn] += n.self;
    if (n.parent == kNone) continue;
    Edge& e = calls[nodes_[n.parent].fn][n.fn];
    e.calls += n.calls;
    e.cycles += totals[i];
    self.try_emplace(nodes_[n.parent].fn, 0);
  }
  std::string out = "# callgrind format\nversion: 1\ncreator: s3cev40\n";
  if (!command.empty()) out += "cmd: " + command + "\n";
  out += "positions: line\nevents: Cycles\nsummary: " + std::to_string(sum) + "\n\n";
  std::map<std::string, int> file_ids;
  std::vector<bool> named(fns_.size(), false);
  // Writes a file's name with its number the first time, as "(1) main.c", and just "(1)"
  // afterwards; fn_ref() does the same for functions. Callers and callees share the numbering.
  const auto file_ref = [&](const std::string& file) {
    const std::string f = file.empty() ? "???" : file;
    const auto [it, added] = file_ids.try_emplace(f, static_cast<int>(file_ids.size() + 1));
    return "(" + std::to_string(it->second) + ")" + (added ? " " + f : "");
  };
  const auto fn_ref = [&](std::uint32_t fn) {
    const bool first = !named[fn];
    named[fn] = true;
    return "(" + std::to_string(fn + 1) + ")" + (first ? " " + fns_[fn].name : "");
  };
  for (const auto& [fn, cycles] : self) {
    out += "fl=" + file_ref(fns_[fn].file) + "\n";
    out += "fn=" + fn_ref(fn) + "\n";
    const std::string line = std::to_string(fns_[fn].line);
    out += line + " " + std::to_string(cycles) + "\n";
    if (const auto c = calls.find(fn); c != calls.end()) {
      for (const auto& [callee, edge] : c->second) {
        out += "cfl=" + file_ref(fns_[callee].file) + "\n";
        out += "cfn=" + fn_ref(callee) + "\n";
        // The line after "calls=" belongs to it: the caller's line and the inclusive cycles of
        // those calls.
        out += "calls=" + std::to_string(edge.calls) + " " + std::to_string(fns_[callee].line) + "\n";
        out += line + " " + std::to_string(edge.cycles) + "\n";
      }
    }
    out += "\n";
  }
  return out;
}

// Gives a line to each node with cycles of its own, such as "main;f;g 120". The path is collected
// from the leaf up and printed in reverse. Nodes without own cycles still appear as frames in
// their descendants' lines.
std::string Profile::folded() {
  charge();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i].self) continue;
    std::vector<std::uint32_t> path;
    for (std::uint32_t n = static_cast<std::uint32_t>(i); n != kNone; n = nodes_[n].parent) path.push_back(n);
    std::string line;
    for (std::size_t k = path.size(); k-- > 0;) {
      line += frame_name(fns_[nodes_[path[k]].fn].name);
      if (k) line += ';';
    }
    lines.push_back(line + " " + std::to_string(nodes_[i].self));
  }
  // Makes the text independent of the order in which nodes were created.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void Profile::write_callgrind(const std::string& path, const std::string& command) {
  write_text(path, callgrind(command));
}

void Profile::write_folded(const std::string& path) { write_text(path, folded()); }

}  // namespace s3cev40
