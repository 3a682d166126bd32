#pragma once
// The pieces of file handling the production log and the files a command saves share: every
// byte written or the reason why not, and a new name made durable with its folder.

#include <string>
#include <string_view>

namespace cli {

// The folder a path names its file in: "." for a bare name.
std::string directoryOf(const std::string& file);

// Syncs the folder, so that a file just created or renamed in it keeps its name after a power
// cut. 0, or the errno of the failure.
int syncDirectory(const std::string& directory);

// Writes all of `data` to `fd`, going on after a short write or an interrupted call, until it is
// written or a call fails. 0, or the errno of the failure (EIO when a write takes nothing).
int writeFully(int fd, std::string_view data);

} // namespace cli
