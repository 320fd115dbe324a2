/*
 * Writes a byte vector through an OutputFile, committing after the write loop, and returns
 * failures as text instead of throwing.
 */
#include "tools/lib/output_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "board/base/output_file.hpp"

namespace media {

std::string write_output_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  try {
    s3cev40::OutputFile out(path);
    // write may take fewer bytes than asked, so each pass continues from done.
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(out.fd(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out.fail();
        break;
      }
      done += size_t(n);
    }
    if (!out.commit()) return "cannot write " + out.error();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace media
