#pragma once
// Who holds a lock on a file, as Linux lists its file locks in /proc/locks: the writer lock a
// hidraw connection takes (flock(2), hidraw_connection.h) shows there with the holder's process
// ID, the file's device and its inode. Kept apart from the host so that it can be tested over
// any text and any /proc-like folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace device {

// A file as /proc/locks names it: the device of its file system (major and minor of st_dev)
// and its inode number.
struct LockedFile {
    unsigned major = 0;
    unsigned minor = 0;
    uint64_t inode = 0;
    friend bool operator==(const LockedFile&, const LockedFile&) = default;
};

// The process holding a lock on `file`, from the text of /proc/locks: the first entry on the
// file that holds its lock (an entry after "->" only waits for one). Lines that do not read
// as entries are passed over; nothing when no entry names a holder of the file.
std::optional<pid_t> lockHolderPid(std::string_view procLocks, const LockedFile& file);

// The holder of a lock on the file at `path` in words: "NAME, process PID", NAME from
// PROC/PID/comm, or "process PID" when that cannot be read; empty when the file cannot be
// looked at, PROC/locks cannot be read, or it names no holder. `proc` is where /proc is.
std::string describeLockHolder(const std::string& path, const std::string& proc = "/proc");

} // namespace device
