/*
 * Splits a path, syncs a folder and writes whole buffers, reporting failures as errno values.
 */
#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

std::string directoryOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    // "log.csv" gives ".", "/log.csv" gives "/" and "a/log.csv" gives "a".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

int syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // Taken before close, which may change errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int writeFully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in and ends the loop.
            return n < 0 ? errno : EIO;
        }
        data.remove_prefix(std::size_t(n));
    }
    return 0;
}

} // namespace cli
