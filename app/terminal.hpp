// The terminal that `s3cev40 run` is started at, shared by the console (what
// the firmware sends, what is typed), the monitor behind the escape key and
// the live view: they take turns writing to it.
#pragma once
#include <string>

#include "board/board.hpp"

namespace s3cev40::app {

struct Terminal {
  bool in_tty = false;   // standard input is a terminal
  bool out_tty = false;  // standard output is one
  bool err_tty = false;  // standard error is one
  bool utf8 = false;     // the locale's character set is UTF-8
  // The console's output has started a line and not ended it (the cursor is
  // not at the start of a line): a message of ours starts a new one first.
  bool line_open = false;
  // The console's last byte was a CR, not shown yet: what follows tells
  // whether it ends a line.
  bool cr_pending = false;
};

Terminal& terminal();

// Ends the console's open line on the terminal, if there is one, so that a
// message written next starts on a line of its own.
void end_console_line();

// The monitor behind the escape key (app/monitor.cpp): the console hands it
// every byte typed at the terminal; what it returns goes to the board.
std::string monitor_filter(Board& b, const std::string& typed);

}  // namespace s3cev40::app
