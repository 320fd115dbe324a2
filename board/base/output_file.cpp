/*
 * Fills an output file through a raw descriptor or a stdio stream made over it. The constructor
 * picks the route: a non-empty temp_ means a rename is still owed, an empty one that the target
 * itself is open. commit() and discard() both set done_, so the first to run decides and the
 * destructor then does nothing. A message kept by fail() blocks the rename.
 */
#include "board/base/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace s3cev40 {

namespace {

// The mode a file created now would get: 0666 less the umask.
mode_t new_file_mode() {
  // The umask can only be read by setting it, so it is cleared and put back at once, a single
  // time. A umask of 022 gives 0644.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_.empty()) throw std::runtime_error("an output file needs a name");
  struct stat st {};
  const bool exists = ::lstat(path_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    return;
  }
  std::vector<char> name(path_.begin(), path_.end());
  for (char c : std::string(".XXXXXX")) name.push_back(c);
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  temp_ = name.data();
  ::fchmod(fd_, new_file_mode());
}

OutputFile::~OutputFile() { discard(); }

std::FILE* OutputFile::stream() {
  if (!stream_ && fd_ >= 0) {
    stream_ = ::fdopen(fd_, "w");
    if (!stream_) {
      fail();
      return nullptr;
    }
    std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
  }
  return stream_;
}

const std::string& OutputFile::error() {
  if (error_.empty() && stream_ && std::ferror(stream_)) {
    // Cleared so that a flush that sets no errno is reported as EIO, not with a stale reason.
    errno = 0;
    std::fflush(stream_);  // writes what is buffered again, for the reason
    fail();
  }
  return error_;
}

void OutputFile::fail(const std::string& why) {
  if (!error_.empty()) return;
  error_ = path_ + ": " + (why.empty() ? std::string(std::strerror(errno ? errno : EIO)) : why);
}

void OutputFile::close_all() {
  if (stream_) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail();
    if (std::fclose(stream_) != 0) fail();
    stream_ = nullptr;
    // fclose closed the descriptor as well, so it must not be closed again.
    fd_ = -1;
  } else if (fd_ >= 0) {
    if (::close(fd_) != 0) fail();
    fd_ = -1;
  }
}

bool OutputFile::commit() {
  if (done_) return error_.empty();
  done_ = true;
  if (stream_) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail();
  }
  // The data has to reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (error_.empty() && !temp_.empty() && ::fsync(fd_) != 0) fail();
  close_all();
  if (temp_.empty()) return error_.empty();
  if (error_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) fail();
  if (!error_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  return error_.empty();
}

void OutputFile::discard() {
  if (done_) return;
  done_ = true;
  close_all();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace s3cev40
