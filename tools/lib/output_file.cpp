#include "tools/lib/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace media {
namespace {

// The process's umask, read without changing it where /proc allows.
mode_t current_umask()
{
  if (int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n > 0) {
      buf[n] = '\0';
      if (const char *p = std::strstr(buf, "\nUmask:"))
        return mode_t(std::strtoul(p + 7, nullptr, 8)) & 0777;
    }
  }
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

}  // namespace

std::string write_output_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
  // The temporary's name is the target's plus a unique suffix, so it lies
  // in the same directory and the rename stays on one file system.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
    return "cannot create a temporary file for " + path + ": " + std::strerror(errno);

  int err = 0;
  if (::fchmod(fd, 0666 & ~current_umask()) != 0)
    err = errno;
  for (size_t done = 0; !err && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += size_t(n);
  }
  if (!err && ::fsync(fd) != 0)
    err = errno;
  if (::close(fd) != 0 && !err)
    err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0)
    err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + std::strerror(err);
  }
  return {};
}

}  // namespace media
