// Running the probe programs (tests/probes/) on a board, for their tests: a
// probe is loaded and booted to its entry, runs to the word `done` written
// with kDone, and leaves each case's result in a word `res_<case>` (kNotStored
// until it is written); the tests compare them with tables of cases. How to
// write a probe: tests/probes/probe.inc.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.hpp"

namespace s3cev40::probe {

inline constexpr std::uint32_t kDone = 0x600DF00D, kNotStored = 0xDEADBEEF;

inline std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// A case's result word is res_<name>; `why` is the rule behind `want`.
struct Case {
  std::string name;
  std::uint32_t want;
  const char* why;
};

inline std::string elf(const std::string& probe) {
  return std::string(S3CEV40_PROBES_DIR) + "/" + probe + ".elf";
}

// Loads the probe and boots it to its entry.
inline void load(Board& b, const std::string& probe) {
  b.load_elf(elf(probe));
  b.boot_to_entry();
}

// Runs the loaded probe until it writes `done`; false if it did not within `timeout`.
inline bool run_to_done(Board& b, Time timeout) {
  const std::uint32_t done = b.symbol("done");
  return b.run_until([&] { return b.read32(done) == kDone; }, timeout);
}

// A fresh board, its diagnostics kept in `warnings`.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() {
    board.diagnostics().sink = [this](const std::string& w) { warnings.push_back(w); };
  }

  std::uint32_t result(const std::string& name) { return board.read32(board.symbol("res_" + name)); }
  std::uint32_t word(const std::string& symbol, int index = 0) {
    return board.read32(board.symbol(symbol) + 4 * index);
  }
  void set(const std::string& symbol, std::uint32_t v) { board.write32(board.symbol(symbol), v); }

  // Each case's result against what it should be; a case never stored fails as such.
  void expect(const std::vector<Case>& cases, std::string (*describe)(std::uint32_t) = hex) {
    for (const Case& c : cases) {
      const std::uint32_t got = result(c.name);
      if (got == kNotStored) {
        ADD_FAILURE() << c.name << ": never stored (the probe stopped before it)";
        continue;
      }
      EXPECT_EQ(describe(got), describe(c.want)) << c.name << ": " << c.why;
    }
  }

  // Whether a diagnostic said `what`.
  bool said(const std::string& what) const {
    for (const std::string& w : warnings)
      if (w.find(what) != std::string::npos) return true;
    return false;
  }

  Board board;
  std::vector<std::string> warnings;
};

}  // namespace s3cev40::probe
