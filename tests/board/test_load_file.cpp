// Placing a file's bytes in the board's memory (--load, the media): what fits
// from the address to the end of its memory is placed, anything else is
// refused before a byte changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.hpp"

namespace s3cev40 {
namespace {

// Loads temporary files, a device and a directory into a Board's memory and checks either the
// bytes placed or the text of the LoadError. Each test gets a fresh Board and one file path;
// make() must write the file before load_file() is given that path, and the destructor removes it.
// Refusals are matched by a part of the message, so wording around that part may change.
class LoadFile : public ::testing::Test {
 protected:
  Board b;
  // The process id keeps test processes that run at the same time from sharing a file.
  std::string path = ::testing::TempDir() + "load-" + std::to_string(getpid()) + ".bin";
  ~LoadFile() override { std::remove(path.c_str()); }

  // A file of `size` bytes 1, 2, 3...
  void make(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i + 1);
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a load opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
  std::vector<std::uint8_t> memory(std::uint32_t addr, std::size_t len) {
    std::vector<std::uint8_t> out(len);
    b.read_memory(addr, out.data(), len);
    return out;
  }
};

TEST_F(LoadFile, PlacesWhatFitsAndRefusesTheRestUntouched) {
  const std::uint32_t sram_end = Board::kSramBase + Board::kSramSize;
  const std::uint32_t sdram_end = Board::kSdramBase + Board::kSdramSize;
  // The cases run in order on one board. The first leaves 1 to 16 in the last 16 bytes of SRAM,
  // and the refused load at sram_end later checks that those same bytes are unchanged.
  struct Case {
    std::uint32_t addr;
    std::size_t size;
    const char* error;  // nullptr: placed
  } cases[] = {
      {sram_end - 16, 16, nullptr},
      {sram_end - 16, 17,
       "17 bytes do not fit in the 16 bytes from 0x10001FF0 to the end of the board's SRAM"},
      {sdram_end - 1, 1, nullptr},
      {sdram_end - 1, 2, "2 bytes do not fit in the 1 bytes from 0x0C7FFFFF"},
      {Board::kSdramBase, 0, nullptr},  // an empty file places nothing
      {sram_end, 1, "0x10002000 is not in the board's SDRAM or SRAM"},
      {0x00000100, 1, "0x00000100 is not in the board's SDRAM or SRAM"},  // the boot ROM
  };
  for (const Case& c : cases) {
    make(c.size);
    const auto before = memory(c.addr - 16, 16);
    if (c.error) {
      try {
        b.load_file(path, c.addr);
        ADD_FAILURE() << "placed " << c.size << " bytes at " << std::hex << c.addr;
      } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      EXPECT_EQ(memory(c.addr - 16, 16), before) << "nothing placed before the address";
      continue;
    }
    b.load_file(path, c.addr);
    const auto placed = memory(c.addr, c.size);
    for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(placed[i], i + 1) << std::hex << c.addr << "+" << i;
    EXPECT_EQ(memory(c.addr - 16, 16), before);
  }
}

TEST_F(LoadFile, AnEndlessDeviceIsReadNoFurtherThanWhatFits) {
  try {
    // The device has no size to check beforehand, so the refusal has to come from reading; the
    // message can only say "more than" the 8192 bytes of SRAM.
    b.load_file("/dev/zero", Board::kSramBase);
    FAIL() << "placed an endless file";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/zero: more than 8192 bytes do not fit in the 8192 bytes from "
                                         "0x10000000"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(LoadFile, ASparseFileLargerThanTheMemoryIsRefusedByItsSize) {
  // 3 GiB without a byte on the disk: refused by its size, before it is read.
  make(0);
  // truncate() needs an existing file, hence make(0). The `ll` matters: 3 << 30 = 3221225472 does
  // not fit in a 32-bit int.
  ASSERT_EQ(truncate(path.c_str(), 3ll << 30), 0);
  try {
    b.load_file(path, Board::kSdramBase);
    FAIL() << "placed a 3 GiB file";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("3221225472 bytes do not fit in the 8388608 bytes"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(LoadFile, ADirectoryOrAMissingFileIsRefused) {
  struct Case {
    // The directory has a message of its own because Linux lets a directory be opened for reading,
    // so a failed open would not catch it.
    std::string path, error;
  } cases[] = {{::testing::TempDir(), "is a directory"}, {path + ".missing", "cannot open"}};
  for (const Case& c : cases) {
    try {
      b.load_file(c.path, Board::kSdramBase);
      ADD_FAILURE() << c.path;
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace s3cev40
