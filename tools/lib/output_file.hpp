// Writing a converter's output so that the target is either left as it was
// or replaced whole.
//
// The bytes go to a fresh temporary file created beside the target with
// mkstemp (O_EXCL: a file or symlink already at any name is never opened or
// followed), are flushed to disk, and the temporary is renamed over the
// target. On any failure the temporary is removed and the target untouched.
// The result has the mode a new file would get (0666 less the umask).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Empty on success, otherwise why the file could not be written (the
// message names the path).
std::string write_output_file(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace media
