// Source coverage of the firmware over the test suite: with
// S3CEV40_COVERAGE_DIR set in the environment, every board a fixture makes
// records coverage (Board::coverage()), and each is written, when the
// fixture is done with it, as DIR/SUITE.TEST.N.info (an lcov tracefile
// named after the test). scripts/coverage.sh runs the suite so and merges
// them into one report.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "board/board.hpp"
#include "board/debug/coverage.hpp"

namespace s3cev40::testing {

class SuiteCoverage {
 public:
  static const char* dir() {
    const char* d = std::getenv("S3CEV40_COVERAGE_DIR");
    return d && *d ? d : nullptr;
  }
  // A board just made, its image loaded.
  static void start(Board& b) {
    if (dir()) b.coverage();
  }
  // A board the fixture is done with.
  void collect(Board* b) {
    if (!b || !b->covering() || !dir()) return;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "outside_a_test";
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
    const std::string path = std::string(dir()) + "/" + name + "." + std::to_string(boards_++) + ".info";
    try {
      b->coverage().write_lcov(path, name);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "coverage of the suite: " << e.what();
    }
  }

 private:
  int boards_ = 0;
};

}  // namespace s3cev40::testing
