// An output file of a run (a trace, a waveform, a recording, a picture),
// there whole or not at all.
//
// The bytes go to a fresh temporary created beside the target with mkstemp
// (O_EXCL: nothing already there is opened or followed), named TARGET.XXXXXX;
// commit() completes it and renames it over the target, so the target is
// either left as it was or replaced by the finished file. A run that is
// killed leaves the temporary, as far as it got. A target that is something
// other than a regular file (a device, a pipe, a symbolic link) is written
// in place: there is nothing beside it to rename over it.
//
// Every write is checked: the first failure is kept, with the path, and the
// file is then never committed (the temporary is removed).
#pragma once
#include <cstdio>
#include <string>

namespace s3cev40 {

class OutputFile {
 public:
  // std::runtime_error naming `path` when it cannot be created.
  explicit OutputFile(std::string path);
  // Not committed: the temporary is removed, the target left as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // Where the bytes go until commit() (the temporary, or the target itself).
  const std::string& writing_to() const { return temp_.empty() ? path_ : temp_; }
  int fd() const { return fd_; }
  // A buffered stream on fd() (made on first use).
  std::FILE* stream();

  // Empty while every write went through, else "PATH: why" (a failed write
  // on the stream is noticed here).
  const std::string& error();
  // Records a failure of a write made on fd() by someone else (errno's reason if `why` is empty).
  void fail(const std::string& why = "");

  // Flushes and closes, then renames the temporary over the target. False
  // (with error()) when anything failed; the temporary is removed then.
  bool commit();
  // Gives up: closes and removes the temporary.
  void discard();

 private:
  void close_all();

  std::string path_, temp_, error_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  bool done_ = false;
};

}  // namespace s3cev40
