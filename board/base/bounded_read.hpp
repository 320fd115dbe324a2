// Reading a file whose size nobody vouched for: at most so many bytes of it.
//
// A regular file's size is looked at before anything is read; anything else
// (a device, a pipe) is read up to one byte more than the limit. The file
// is opened non-blocking, so that a FIFO without a writer reads as empty
// rather than waiting for ever; a directory is refused.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace s3cev40 {

// Why a file could not be read: "cannot open: why", "cannot read: why",
// "is a directory" (without the path: callers name it their way).
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BoundedFile {
  std::vector<std::uint8_t> bytes;  // empty when the file holds more than the limit
  bool too_large = false;
  bool regular = false;
  std::uint64_t size = 0;  // a regular file's size, else the bytes read
};

BoundedFile read_bounded(const std::string& path, std::size_t limit);

}  // namespace s3cev40
