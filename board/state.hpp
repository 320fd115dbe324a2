// A saved state of the whole board: everything that decides its future, so
// that a board put in it runs on exactly as the board it came from — the
// same console bytes, LCD and codec frames, times, cycle and instruction
// counts, bit for bit.
//
// What a state holds, one section each, in this order: "board" (virtual
// time, a halt, a reset or a call in progress), every part under its name
// (its registers from its table, then its inner state: FIFOs, counters and
// their time bases, its events with their due times, shifters, decoders,
// the keypad's contacts and bounce generator, the panel's picture), the
// memories ("memory flash", "memory SDRAM", "memory SRAM"), "core"
// (registers, banks, counts, clock, cache tags) and the skippers' tracking.
// What it does not hold: the loaded image (a state is of one image: its
// hash is checked), the run's settings (speed-ups, translation, frame
// reuse), debug points, traces, and the logs of what happened before it
// (console text, L3 bytes, LED and segment histories, captured audio),
// which start afresh when a state is loaded.
//
// The file: the header — the magic "s3cev40 state\n", the format version
// (kFormat), the board's version (a hash of its state's layout, so that a
// board whose models list their state differently refuses the file), the
// image's hash and name, the virtual time, the section count, a checksum of
// the header — then the sections, each its name, how it is stored (zstd,
// blocks of 16-bit samples as the residuals of a prediction where that
// compresses better; or as is), its size, a checksum of its bytes and the
// bytes. A file that is
// not such a state, of another format, truncated or corrupt is refused by
// decode(); a state of another board version or image by
// Board::restore_state; either way with one line saying why, and the board
// as it was.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/base/state.hpp"
#include "board/base/time.hpp"

namespace s3cev40 {

struct BoardState {
  static constexpr std::uint32_t kFormat = 2;
  // zstd's level for files: about as fast as level 1, a few per cent smaller.
  static constexpr int kLevel = 2;

  struct Section {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::string board_version;
  std::uint64_t image_hash = 0;
  std::string image_name;
  Time time = 0;
  std::vector<Section> sections;

  // The sections' bytes together, as held in memory.
  std::size_t size() const;
  // The file's bytes: the sections compressed with zstd at `level`, or
  // stored as they are with `level` 0.
  std::vector<std::uint8_t> encode(int level = kLevel) const;
  // A file's bytes back; StateError if they are not a state file of this
  // format, or are truncated or corrupt.
  static BoardState decode(std::span<const std::uint8_t> bytes);
};

}  // namespace s3cev40
