// Writing a converter's output so that the target is either left as it was
// or replaced whole, through an OutputFile (board/base/output_file.hpp): a
// fresh temporary beside the target (mkstemp, O_EXCL: nothing already at any
// name is opened or followed), flushed and renamed over the target; on any
// failure the temporary is removed and the target untouched. The result has
// the mode a new file would get (0666 less the umask).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Empty on success, otherwise why the file could not be written (the
// message names the path).
std::string write_output_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace media
