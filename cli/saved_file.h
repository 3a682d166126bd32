#pragma once
// A file a command saves (a backup's profile): written whole or not at all, and nothing but a
// regular file is ever replaced.

#include <string>

namespace cli {

// Writes `text`, which is `what` ("the profile"), to `file`:
// - a regular file, or a name where there is nothing yet, gets a new file: written beside it
//   under a name nobody can foresee (created exclusively), synced, renamed over the name, and
//   the folder synced, so that a crash leaves the old content or the new; a file replaced keeps
//   its permissions;
// - a character device (a terminal, /dev/null) or a pipe, or a symbolic link to one, such as
//   /dev/stdout, is written through, as a shell's ">" would;
// - anything else is refused and left as it is: a folder, a block device, a socket, a symbolic
//   link to nothing, and a symbolic link to a regular file (renaming over the link would break
//   it, writing through it would lose the whole-or-nothing).
// On Windows the same in its terms (saved_file_windows.cpp): a disk file is replaced whole
// through MoveFileEx (write-through; a new name is never put over a file that appeared meanwhile),
// a character device (NUL, CON, a COM port) or a pipe is written through, and a folder, a
// symbolic link or a junction is refused.
// Throws a CommandFailure naming the file and why: status Usage for what is at the name, File
// with the system's reason when a call fails.
void saveFile(const std::string& file, const std::string& text, const std::string& what);

// Whether a regular file (itself, not a symbolic link to one) is at the name: what saveFile
// would replace.
bool regularFileAt(const std::string& file);

} // namespace cli
