#pragma once
// What the POSIX side of the file handling shares (file_io_posix.cpp, saved_file_posix.cpp).

#include <string_view>

namespace cli {

// Writes all of `data` to `fd`, going on after a short write or an interrupted call, until it is
// written or a call fails. 0, or the errno of the failure (EIO when a write takes nothing).
int writeFully(int fd, std::string_view data);

} // namespace cli
