// The jukebox firmware's fatal-error path: it sends "*** ERROR FATAL: " and
// a message on its console (UART0), then stops there. The runner, the crash
// report and the debugger stub watch for it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "board/board.hpp"
#include "board/soc/uart.hpp"

namespace s3cev40::app {

inline constexpr std::string_view kFatalMarker = "*** ERROR FATAL: ";

// The message after the marker once the firmware has sent it and the line is
// quiet again; nullopt before.
inline std::optional<std::string> fatal_message(Board& b) {
  const std::string& console = b.console();
  const auto at = console.find(kFatalMarker);
  if (at == std::string::npos || !b.uart0().transmitter_idle()) return std::nullopt;
  return console.substr(at + kFatalMarker.size());
}

}  // namespace s3cev40::app
