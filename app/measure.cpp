// Measuring the firmware during `s3cev40 run`:
//
//   --coverage FILE.info     the image's source lines and functions that ran,
//                            as an lcov tracefile (genhtml, lcov --list, lcov -a);
//                            its test name is --coverage-name, else the image's;
//                            a line counts 1 when reached, or with
//   --coverage-counts        the times it ran (slower: see board/debug/coverage.hpp)
//   --profile FILE           virtual cycles per function, exclusive and inclusive,
//                            with the calls, in the callgrind format
//                            (callgrind_annotate, KCachegrind)
//   --profile-folded FILE    the same as folded stacks ("main;mostrarLista;lcd_puts 1234")
//
// Recording starts once the board is set up (from the reset vector) and the
// files are written when the run ends, however it ends (also Ctrl-C), each
// beside its target and put in place complete (OutputFile); a failed write
// ends the run with status 2. A profile turns pass skipping off (see
// board/debug/profile.hpp): the run is slower, its results the same.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/feature.hpp"
#include "board/base/output_file.hpp"
#include "board/debug/coverage.hpp"
#include "board/debug/profile.hpp"

namespace s3cev40::app {
namespace {

class Measure : public Feature {
 public:
  // Before the other features set up (the media loaded, the script started):
  // everything that runs is recorded.
  int order() const override { return 5; }

  void add_options(CLI::App& run) override {
    run.add_option("--coverage", coverage_path_,
                   "write the firmware's source lines and functions that ran to FILE (an lcov tracefile)");
    run.add_option("--coverage-name", coverage_name_,
                   "the test name in the --coverage file (default: the image's)");
    run.add_flag("--coverage-counts", coverage_counts_,
                 "count in the --coverage file the times each line ran, not only whether it did (slower)");
    run.add_option("--profile", profile_path_,
                   "write the virtual cycles per function, with the calls, to FILE (callgrind format)");
    run.add_option("--profile-folded", folded_path_,
                   "write the virtual cycles per call stack to FILE (folded stacks)");
  }

  void validate(RunSettings& s) override {
    if (coverage_counts_ && coverage_path_.empty())
      throw CLI::ValidationError("--coverage-counts", "needs --coverage");
    if (!coverage_path_.empty()) check_output("--coverage", coverage_path_);
    if (!profile_path_.empty()) check_output("--profile", profile_path_);
    if (!folded_path_.empty()) check_output("--profile-folded", folded_path_);
    command_ = s.image;
    if (coverage_name_.empty()) coverage_name_ = std::filesystem::path(s.image).stem().string();
  }

  void setup(Board& b, RunSettings&) override {
    // Each target made (or refused) before the run, so that a run that cannot
    // write its results does not start.
    if (!coverage_path_.empty()) {
      coverage_file_ = open("--coverage", coverage_path_);
      try {
        b.coverage(coverage_counts_).lcov();  // the image's line tables, read once now
      } catch (const LoadError& e) {
        throw std::runtime_error(std::string("--coverage: ") + e.what());
      }
    }
    if (!profile_path_.empty()) profile_file_ = open("--profile", profile_path_);
    if (!folded_path_.empty()) folded_file_ = open("--profile-folded", folded_path_);
    if (profile_file_ || folded_file_) b.profile();
  }

  void ending(Board& b, int& code) override {
    if (coverage_file_)
      write(coverage_file_, "--coverage", [&] { return b.coverage(coverage_counts_).lcov(coverage_name_); });
    if (profile_file_) write(profile_file_, "--profile", [&] { return b.profile().callgrind(command_); });
    if (folded_file_) write(folded_file_, "--profile-folded", [&] { return b.profile().folded(); });
    if (failed_) code = kExitUsage;
  }

  // Also after a failed setup: what was not completed is given up.
  void finish(Board&) override {
    coverage_file_.reset();
    profile_file_.reset();
    folded_file_.reset();
  }

 private:
  static std::unique_ptr<OutputFile> open(const char* option, const std::string& path) {
    try {
      return std::make_unique<OutputFile>(path);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(option) + ": " + e.what());
    }
  }

  template <class Text>
  void write(std::unique_ptr<OutputFile>& file, const char* option, Text text) {
    std::string why;
    try {
      const std::string t = text();
      if (std::FILE* f = file->stream()) std::fwrite(t.data(), 1, t.size(), f);
      if (!file->commit()) why = file->error();
    } catch (const std::exception& e) {
      why = e.what();
    }
    file.reset();
    if (why.empty()) return;
    failed_ = true;
    std::fflush(stdout);
    std::cerr << "\ns3cev40: " << option << ": cannot write " << why << '\n';
  }

  std::string coverage_path_, coverage_name_, profile_path_, folded_path_, command_;
  std::unique_ptr<OutputFile> coverage_file_, profile_file_, folded_file_;
  bool coverage_counts_ = false, failed_ = false;
};

Measure g_measure;
Registration g_measure_reg(g_measure, "measure");

}  // namespace
}  // namespace s3cev40::app
