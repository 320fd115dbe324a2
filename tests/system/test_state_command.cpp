// `s3cev40 run --save-state TIME:FILE` and `--load-state FILE`: a state
// saved by one run starts another, and what cannot be a state is refused
// before the run with one line and status 2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "board/board.hpp"
#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

// Adjacent string literals are joined by the compiler, so the directory macro has to expand to a
// quoted string.
const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";
const std::string kAnswers = "--type '15\\r6\\r24\\r12\\r0\\r0\\r'";

// The process id keeps test processes that run at the same time from writing over each other's
// files. Callers add any extension themselves.
std::string temp(const std::string& name) {
  return ::testing::TempDir() + name + "-" + std::to_string(getpid());
}

// A file that cannot be opened gives an empty vector and no error, so callers that need content
// check the size themselves.
std::vector<char> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The jukebox's image with one byte of its code changed.
std::string other_image() {
  const std::string path = temp("other") + ".elf";
  std::vector<char> elf = read_all(kImage);
  Board b;
  b.load_elf(kImage);
  const std::vector<std::uint8_t>& code = b.image().segments.at(0).data;
  // The code is found in the ELF file by its first 64 bytes, so the first segment must hold at
  // least that many. The cast matters where char is signed: a byte 0xE5 would read as -27 and
  // never equal 229.
  const auto at = std::search(elf.begin(), elf.end(), code.begin(), code.begin() + 64,
                              [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  // With at least 200 bytes left from the match, the write at offset 100 stays inside the buffer.
  if (at == elf.end() || elf.end() - at < 200) {
    ADD_FAILURE() << "the image's code is not in its file";
    return kImage;
  }
  // Flipping one bit always changes the byte, and the ELF headers and the file's size stay as they
  // were.
  at[100] ^= 1;
  std::ofstream(path, std::ios::binary).write(elf.data(), static_cast<std::streamsize>(elf.size()));
  return path;
}

// One run saves a good state, and the cases then pair it, or files made from it, with arguments
// that must be refused.
TEST(StateCommand, WhatCannotBeAStateIsOneClearLineAndStatusTwo) {
  const std::string saved = temp("saved") + ".state";
  const CommandResult r = run_command(board_run(kImage, "--no-stdin --for 100ms --save-state 50ms:" + saved));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<char> file = read_all(saved);
  ASSERT_GT(file.size(), 1000u);
  const std::string text = temp("text"), cut = temp("cut") + ".state";
  std::ofstream(text) << "15\n6\n24\n";
  // Half of the file ends inside the SDRAM section, which the truncation case below names.
  std::ofstream(cut, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size() / 2));
  const std::string other = other_image();
  // The message is searched for anywhere in the output, so it can stop before a part that varies,
  // such as the system's error text, a byte count or a hash.
  struct Case {
    std::string image, args, message;
  } cases[] = {
      {kImage, "--load-state /nonexistent.state", "s3cev40: --load-state: /nonexistent.state: cannot open: "},
      {kImage, "--load-state " + text,
       "s3cev40: --load-state: " + text + ": not a state of the virtual S3CEV40 board"},
      {kImage, "--load-state " + ::testing::TempDir(), "is a directory"},
      {kImage, "--load-state " + cut,
       "s3cev40: --load-state: " + cut + ": truncated: section 'memory SDRAM' ends after "},
      {other, "--load-state " + saved,
       "s3cev40: --load-state: " + saved + ": a state of another image (proyecto.elf, hash "},
      {kImage, "--load-state " + saved + " --rtc '2024-01-01 00:00:00'",
       "s3cev40: --rtc: sets the clock at power-on: a run from --load-state keeps its state's clock"},
      {kImage, "--load-state " + saved + " --flash " + text,
       "s3cev40: --flash: boots the board from the flash: a run from --load-state has its state's flash"},
      {kImage, "--save-state 1s", "s3cev40: --save-state: expected TIME:FILE, got 1s"},
      {kImage, "--save-state soon:x.state", "s3cev40: --save-state: not a time: soon"},
      {kImage, "--save-state 10ms:/nonexistent/dir/x.state",
       "s3cev40: --save-state: /nonexistent/dir/x.state: no directory /nonexistent/dir"},
  };
  for (const Case& c : cases) {
    const CommandResult run = run_command(board_run(c.image, "--no-stdin --for 1s " + c.args));
    EXPECT_EQ(run.status, 2) << c.args << ":\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << ":\n" << run.output;
  }
  EXPECT_EQ(read_all(saved), file) << "a refused load leaves the file as it was";
  for (const std::string& f : {saved, text, cut}) std::remove(f.c_str());
  // When no changed copy was made, other is the firmware image itself and must not be deleted.
  if (other != kImage) std::remove(other.c_str());
}

// A save due after the run's end is not written, and the run says so.
TEST(StateCommand, ASaveWhoseTimeNeverComesIsReported) {
  const std::string late = temp("late") + ".state";
  // The run lasts 100 ms and the save is due at 2 s, so its time is never reached.
  const CommandResult r = run_command(board_run(kImage, "--no-stdin --for 100ms --save-state 2s:" + late));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("s3cev40: the run ended at 0.100000s, before the state " + late +
                          " due at 2.000000s: not written"),
            std::string::npos)
      << r.output;
  // A missing file reads as empty here.
  EXPECT_TRUE(read_all(late).empty());
}

}  // namespace
}  // namespace s3cev40::testing
