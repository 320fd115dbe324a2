// Runs a host command as a user would, for the tests of the command line.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace s3cev40::testing {

// Exit status and everything the command wrote (stdout and stderr).
struct CommandResult {
  int status;
  std::string output;
};

// Runs `command` through the shell with `input` on its standard input.
inline CommandResult run_command(const std::string& command, const std::string& input = "") {
  const std::string in_file = ::testing::TempDir() + "stdin-" + std::to_string(::getpid());
  if (std::FILE* f = std::fopen(in_file.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  std::FILE* p = popen((command + " 2>&1 <'" + in_file + "'").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int st = pclose(p);
  std::remove(in_file.c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// `s3cev40 run IMAGE` headless and fast, with `extra` options.
inline std::string board_run(const std::string& image, const std::string& extra = "") {
  return quoted(S3CEV40_BINARY_DIR "/s3cev40") + " run " + quoted(image) +
         " --headless --no-sound --speed fast " + extra;
}

}  // namespace s3cev40::testing
