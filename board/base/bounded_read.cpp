/*
 * Loads a file into memory under a byte limit, through one descriptor. A regular file over the
 * limit is turned away by its fstat size alone; everything else goes through the growing read
 * loop, whose count decides. A failed open, fstat or read throws FileReadError, and Closer closes
 * the descriptor on each way out.
 */
#include "board/base/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace s3cev40 {

BoundedFile read_bounded(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileReadError(std::string("cannot open: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st {};
  if (::fstat(fd, &st) < 0) throw FileReadError(std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw FileReadError("is a directory");
  BoundedFile f;
  f.regular = S_ISREG(st.st_mode);
  if (f.regular) {
    f.size = static_cast<std::uint64_t>(st.st_size);
    if (f.size > limit) {
      f.too_large = true;
      return f;
    }
  }
  std::size_t got = 0;
  for (;;) {
    if (got == f.bytes.size()) {
      if (f.bytes.size() > limit) break;
      // One byte beyond the limit proves the file too large, even if it grew after fstat. A limit
      // of 100000 gives 65536, then 100001.
      f.bytes.resize(std::min(limit + 1, std::max<std::size_t>(f.bytes.size() * 2, 1 << 16)));
    }
    const ssize_t n = ::read(fd, f.bytes.data() + got, f.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileReadError(std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  f.bytes.resize(got);
  if (got > limit) {
    f.too_large = true;
    f.bytes.clear();
  }
  if (!f.regular) f.size = got;
  return f;
}

}  // namespace s3cev40
