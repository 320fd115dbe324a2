// Board::input, the board's one door for inputs from outside: what a
// recording could not hold is refused before the input hook sees it, and a
// state restored (a debugger's step back) is no input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/input.hpp"
#include "board/state.hpp"

namespace s3cev40 {
namespace {

TEST(BoardInput, WhatARecordingCouldNotHoldIsRefusedBeforeTheHook) {
  constexpr Time kBeyond = std::uint64_t{1} << 62;  // past any run's time
  struct Case {
    const char* what;
    Input in;
    bool taken;
  } cases[] = {
      {"bytes typed", Input::type(0, "15\r"), true},
      {"nothing typed", Input::type(0, ""), false},
      {"a key", Input::key(3, true), true},
      {"a key the keypad lacks", Input::key(16, true), false},
      {"a key due beyond any run", Input::key_schedule(1, kBeyond, kMillisecond), false},
      {"a touch off the panel", Input::touch(320, 10), false},
      {"a host line", Input::host_line(1, 9600, 7, 5, 1), true},
      {"a host line no terminal has", Input::host_line(1, 9600, 9, 0, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    std::vector<Input> seen;
    b.input_hook = [&](const Input& in) {
      seen.push_back(in);
      return true;
    };
    EXPECT_EQ(b.input(c.in), c.taken);
    EXPECT_EQ(seen.size(), c.taken ? 1u : 0u);
  }
}

TEST(BoardInput, ARestoredStateIsNoInput) {
  Board b;
  b.run_for(kMillisecond);
  const BoardState st = b.capture_state();
  b.run_for(kMillisecond);
  int seen = 0;
  b.input_hook = [&](const Input&) {
    ++seen;
    return true;
  };
  b.restore_state(st);
  EXPECT_EQ(seen, 0) << "the loader of a state file tells of it, not the board";
  EXPECT_EQ(b.now(), st.time);
}

}  // namespace
}  // namespace s3cev40
