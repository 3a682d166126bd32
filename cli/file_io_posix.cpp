/*
 * Does the log's and the profiles' file work through POSIX calls, giving back 0 or the errno value
 * of the call that failed. A LogFile holds one descriptor: an open call sets it, the other members
 * work on it, and the destructor closes it, which also drops the lock.
 */
#include "file_io.h"
#include "posix_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::string systemErrorText(SystemError error) {
    return std::strerror(error);
}

std::string directoryOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    // The root is kept as "/", since cutting "/log.csv" at its slash would leave an empty name.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

SystemError syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // The result is saved before close can overwrite errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int writeFully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        // A signal came before any byte was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        // After a short write only the rest is sent: 10 bytes with 4 taken leaves 6 for the next
        // turn.
        data.remove_prefix(std::size_t(n));
    }
    return 0;
}

SystemError readWholeFile(const std::string& file, std::string& text) {
    LogFile opened;
    LogFile::Opened how{};
    if (const SystemError error = opened.openForReading(file, how)) {
        return error;
    }
    // openForReading does not count a missing file as a failure, but here there is no text to
    // give, so it becomes ENOENT. A folder opens for reading and then fails in readAll.
    return how == LogFile::Opened::Missing ? ENOENT : opened.readAll(text);
}

LogFile::~LogFile() {
    if (native_ >= 0) {
        ::close(int(native_));
    }
}

bool LogFile::isOpen() const {
    return native_ >= 0;
}

SystemError LogFile::openForAppending(const std::string& file, Opened& opened) {
    opened = Opened::Existing;
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail with EEXIST if another process created the file since the first
        // open, so Created is true whenever 0 is returned.
        fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        opened = Opened::Created;
    }
    if (fd < 0) {
        return errno;
    }
    native_ = fd;
    return 0;
}

SystemError LogFile::openForReading(const std::string& file, Opened& opened) {
    opened = Opened::Existing;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        opened = Opened::Missing;
        return 0;
    }
    if (fd < 0) {
        return errno;
    }
    native_ = fd;
    return 0;
}

SystemError LogFile::isRegularFile(bool& regular) const {
    struct stat status {};
    // Asks about the open descriptor, not the path, which could name another file by now.
    if (::fstat(int(native_), &status) != 0) {
        return errno;
    }
    regular = S_ISREG(status.st_mode);
    return 0;
}

SystemError LogFile::tryLock(Lock lock, bool& taken) {
    // flock(2): advisory, so readers are never kept out.
    taken = ::flock(int(native_), (lock == Lock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    // A conflicting lock is an answer, not a failure: it gives 0 with `taken` false.
    return taken || errno == EWOULDBLOCK ? 0 : errno;
}

SystemError LogFile::readAll(std::string& text) {
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(int(native_), buffer, sizeof buffer);
        if (n == 0) {
            return 0;
        }
        // An interrupted read falls through both tests and is repeated.
        if (n < 0 && errno != EINTR) {
            return errno;
        }
        if (n > 0) {
            text.append(buffer, std::size_t(n));
        }
    }
}

SystemError LogFile::cutTo(uint64_t size) {
    // The sync runs only if the cut worked, so errno belongs to whichever call failed.
    if (::ftruncate(int(native_), off_t(size)) != 0 || ::fsync(int(native_)) != 0) {
        return errno;
    }
    return 0;
}

SystemError LogFile::append(std::string_view data) {
    // One write(2) (O_APPEND puts it at the end) but where a full disk or a file size limit
    // makes it short: the rest is then tried, and fails with the reason.
    if (const int error = writeFully(int(native_), data)) {
        // Bytes written before the failure stay in the file; nothing is cut back here.
        return error;
    }
    return ::fsync(int(native_)) == 0 ? 0 : errno;
}

} // namespace cli
