// A profile of the firmware in virtual cycles: the cycles of the board's cost
// model (timing.hpp) that the core spent in each function, exclusive and
// inclusive, with the calls between functions and the stacks they ran on;
// written in the callgrind format (callgrind_annotate, KCachegrind) and as
// folded stacks ("main;mostrarLista;lcd_puts 1234", for flame graphs).
//
// Recording: at every block the core enters (board/debug/observers.hpp) the
// cycles since the block before go to the function on top of a shadow call
// stack, then the way the block before ended moves the stack (ARM, with the
// board's decoder):
//   - a call: BL, or BX / MOV pc / LDR pc right after `mov lr, pc`, landing
//     anywhere but on the next instruction (Thumb: the BL pair);
//   - a return: BX lr, LDM or POP with PC, MOV pc, lr, LDR pc, [sp]
//     (Thumb: BX lr, POP {pc}, MOV pc, lr) -- back to the frame whose return
//     address it lands on, or out of the top one; any jump that lands on the
//     top frame's return address is one too;
//   - any other jump into another function: a tail call (the top frame
//     becomes that function's).
// Each exception taken (IRQ, FIQ, SWI, ...) starts a stack of its own, with
// the exception's kind ("[IRQ]") as its root and the handler under it, so
// handlers are roots of their own and never part of what they interrupted;
// it ends when the code comes back to the interrupted instruction in the
// interrupted mode. Functions are the image's function symbols; code in the
// boot ROM is "(boot ROM)", other code without a symbol is named by the
// address it was entered at.
//
// Every cycle the core counts goes to exactly one function, so the
// functions' exclusive cycles add up to the core's cycle count over the
// recording, exactly. Pass skipping is turned off while a profile exists
// (it leaps over passes without telling their blocks); the run's results are
// the same either way (only slower). Polls skipped by PollSkip and the idle
// mode count no cycles, as in the core's count.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace s3cev40 {

class Board;

class Profile {
 public:
  // Starts recording `board`'s core; must not outlive the board. The
  // image's symbols and debug information are read now.
  explicit Profile(Board& board);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  struct Function {
    std::string name;  // demangled
    std::string file;  // the source declaring it, empty if unknown
    unsigned line = 0;
    std::uint64_t self = 0;       // cycles in its own code
    std::uint64_t inclusive = 0;  // and in what it called
    std::uint64_t calls = 0;      // times it was called (or entered as a root)
  };
  // Every function that ran, the most exclusive cycles first.
  std::vector<Function> functions();
  // Cycles recorded so far: the sum of every function's exclusive cycles.
  std::uint64_t total();

  // The profile in the callgrind format (event "Cycles"; `command` is
  // written as its cmd: line) and as folded stacks, one line per stack.
  std::string callgrind(const std::string& command = "");
  std::string folded();
  // Each written complete or not at all (OutputFile); std::runtime_error
  // naming the file when it cannot be written.
  void write_callgrind(const std::string& path, const std::string& command = "");
  void write_folded(const std::string& path);

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Fn {
    std::string name, file;
    unsigned line;
  };
  struct Node {  // a function reached by one path of calls from a root
    std::uint32_t fn, parent;
    std::uint64_t self = 0, calls = 0;
  };
  struct Frame {
    std::uint32_t node;
    std::uint32_t ret;  // the address a return from it lands on; kNone if not known
  };
  struct Context {  // the code that runs, or an exception being handled
    std::vector<Frame> frames;
    std::uint32_t resume = kNone, mode = 0;  // where and in which mode the interrupted code goes on
  };
  enum class End { kOther, kCall, kReturn };

  void on_block(std::uint32_t addr, std::uint32_t size);
  void on_exception(const char* kind, std::uint32_t pc);
  void charge();
  void transition(std::uint32_t addr, std::uint32_t mode);
  End ending(std::uint32_t addr) const;
  // The function of the symbol holding `addr`, the boot ROM's, or kNone.
  std::uint32_t known_at(std::uint32_t addr);
  // The same, or the function of unknown code entered at `addr`.
  std::uint32_t fn_at(std::uint32_t addr);
  std::uint32_t node(std::uint32_t parent, std::uint32_t fn);
  void push(std::uint32_t fn, std::uint32_t ret);
  void replace_top(std::uint32_t fn);
  void enter(std::uint32_t addr);
  bool unknown(std::uint32_t fn) const { return fn >= named_; }
  std::vector<std::uint64_t> subtree_totals() const;

  Board& board_;
  int block_id_ = 0, exception_id_ = 0;
  std::vector<Fn> fns_;
  std::uint32_t named_ = 0;  // fns_[0, named_) are symbols and the boot ROM; the rest unknown code
  std::uint32_t rom_fn_ = 0;
  struct Range {
    std::uint32_t begin, end, fn;
  };
  std::vector<Range> ranges_;  // of the function symbols, sorted
  struct CacheEntry {
    std::uint32_t addr = kNone, fn = 0;
  };
  std::vector<CacheEntry> cache_;
  std::unordered_map<std::uint32_t, std::uint32_t> unknown_at_;  // entry address -> fn
  std::unordered_map<std::string, std::uint32_t> kinds_;         // "[IRQ]" -> fn
  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::uint32_t> children_;  // parent << 32 | fn -> node
  std::vector<Context> contexts_;
  std::uint64_t last_ = 0;
  // The block before: where it started, its bytes, its state, and the
  // core's instruction count when it started.
  struct Prev {
    bool valid = false, thumb = false;
    std::uint32_t addr = 0, size = 0;
    std::uint64_t insns = 0;
  } prev_;
};

}  // namespace s3cev40
