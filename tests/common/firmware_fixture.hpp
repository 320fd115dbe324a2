// Shared fixture of the firmware tests: the real image on a fresh board,
// booted to its entry, with sys_init already run (unless a test says not).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/board.hpp"
#include "board/soc/uart.hpp"
#include "common/coverage_report.hpp"

namespace s3cev40::testing {

inline std::string firmware_path() { return S3CEV40_FIRMWARE_DIR "/proyecto.elf"; }

class FirmwareTest : public ::testing::Test {
 protected:
  // Boots the image and parks the core (the image's main never runs); with
  // `init`, runs sys_init and forgets its console output.
  void boot(bool init = true) {
    if (suite_coverage_) coverage_.collect(board.get());
    board = std::make_unique<Board>();
    board->load_elf(firmware_path());
    if (suite_coverage_) SuiteCoverage::start(*board);
    board->boot_to_entry();
    board->park();
    if (init) {
      board->call("sys_init");
      board->run_until([this] { return board->uart0().transmitter_idle(); }, kSecond);
      board->clear_console();
    }
  }
  void SetUp() override { boot(); }
  void TearDown() override {
    if (suite_coverage_) coverage_.collect(board.get());
  }

  std::uint32_t call(const std::string& fn, const std::vector<std::uint32_t>& args = {}) {
    return board->call(fn, args);
  }
  // Runs until the console has been quiet for a character time or two.
  void drain() {
    board->run_until([this] { return board->uart0().transmitter_idle(); }, 5 * kSecond);
  }

  std::unique_ptr<Board> board;
  SuiteCoverage coverage_;
  // Off for tests that record coverage themselves, their own way.
  bool suite_coverage_ = true;
};

}  // namespace s3cev40::testing
