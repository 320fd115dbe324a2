// Pin levels as a VCD (value change dump) waveform, the format GTKWave and
// sigrok read.
//
// VcdWriter writes any set of lines and small buses; time is the board's
// virtual time in picoseconds (timescale 1 ps). Changes arrive in time order;
// a line that changes twice at the same instant has its second change
// written 1 ps later, so that no edge is lost.
//
// The file is an OutputFile: written beside the target and renamed over it
// when closed, every write checked.
//
// PinTrace puts the board's observable pins on a VcdWriter: the LEDs (PB9
// left, PB10 right, low = lit), the L3 bus (PB4 L3MODE, PB5 L3CLOCK, PA9
// L3DATA), the keypad's key-down line (PG1, low while a key is down) and the
// seven-segment latch as eight one-bit wires SEG_A .. SEG_G and SEG_DP (low =
// segment lit: one-bit wires load in every viewer). A pin that is not an
// output reads high (pulled up).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/base/output_file.hpp"
#include "board/base/time.hpp"

namespace s3cev40 {

class Board;

class VcdWriter {
 public:
  // Opens `path` for writing, times in steps of `step` (1 ps, 1 ns, 1 us
  // or 1 ms: the file's timescale; times are cut to whole steps);
  // std::runtime_error if it cannot.
  explicit VcdWriter(const std::string& path, Time step = kPicosecond);
  // "1ps", "1ns", "1us", "1ms"; nullptr for another step.
  static const char* timescale(Time step);
  // Without close(), the file is not written (the target left as it was).
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Declares a variable (before start()); returns its index.
  int add(const std::string& name, unsigned width);
  // Writes the header and every variable's value at `now`.
  void start(Time now, const std::vector<std::uint64_t>& values);
  void change(int var, std::uint64_t value, Time t);
  // Ends the file at `end` (the waveform lasts until then) and puts it in
  // place. Empty when written, else why not ("PATH: why").
  std::string close(Time end);
  // Empty while every write went through, else "PATH: why".
  std::string error();
  // Gives the file up: the target is left as it was.
  void discard();

 private:
  struct Var {
    std::string name, id;
    unsigned width;
    std::uint64_t value;
    Time last = 0;
    bool changed = false;
  };
  void emit(const Var& v);
  void stamp(Time t);

  std::unique_ptr<OutputFile> out_;
  std::FILE* f_ = nullptr;
  std::vector<Var> vars_;
  Time step_;
  Time written_ = 0;  // in steps, as every time kept here
  bool started_ = false, stamped_ = false;
};

class PinTrace {
 public:
  // Starts recording the pins of `board` into `path` from now on.
  PinTrace(Board& board, const std::string& path, Time step = kPicosecond);
  // Closes the file (close()) if that has not been done.
  ~PinTrace();
  // Ends the file at the board's current time and puts it in place; nothing
  // is recorded after. Empty when written, else why not.
  std::string close();
  // Empty while every write went through, else "PATH: why".
  std::string error();
  // Gives the file up: the target is left as it was.
  void discard();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace s3cev40
