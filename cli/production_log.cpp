#include "production_log.h"

#include "failure.h"
#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// What the system would not do with the log, and why: the status of a file that cannot be read
// or written.
[[noreturn]] void ioFault(const std::string& file, const std::string& what, int error) {
    throw CommandFailure(ExitStatus::File, file + ": " + what + ": " + std::strerror(error));
}

std::string readAll(int fd, const std::string& file) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return text;
        }
        if (n < 0 && errno != EINTR) {
            ioFault(file, "cannot read the log", errno);
        }
        if (n > 0) {
            text.append(buffer, std::size_t(n));
        }
    }
}

} // namespace

std::string ProductionLog::openAndRead(int lock) {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        ioFault(file_, "cannot open the log", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        throw CommandFailure(ExitStatus::Usage,
                             file_ + ": not a regular file; the log must be a file that can be "
                                     "read back");
    }
    // One run per log: two runs reading the same last serial would hand out the same serials.
    // The lock goes with the descriptor, so a run that is killed leaves none behind.
    if (::flock(fd_, lock | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw CommandFailure(ExitStatus::Usage,
                                 file_ + ": another run is using this log; one log is written "
                                         "by one run at a time");
        }
        ioFault(file_, "cannot lock the log", errno);
    }
    const std::string text = readAll(fd_, file_);
    ParsedLog parsed = parseLog(text, file_);
    format_ = parsed.format;
    rows_ = std::move(parsed.rows);
    tornLine_ = parsed.tornLine;
    tornBytes_ = parsed.tornBytes;
    completeBytes_ = parsed.completeBytes;
    return text;
}

ProductionLog::ProductionLog(const std::string& file) : file_(file) {
    try {
        bool created = false;
        fd_ = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) {
            fd_ = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            created = fd_ >= 0;
        }
        if (fd_ < 0) {
            ioFault(file, "cannot open the log", errno);
        }
        const std::string text = openAndRead(LOCK_EX);
        // A row cut short never reached a chip (a chip is written only once its "started" row
        // is on disk, and a "done" row cut short leaves the "started" one): it is cut off, so
        // that the next row starts on a line of its own.
        if (completeBytes_ < text.size() &&
            (::ftruncate(fd_, off_t(completeBytes_)) != 0 || ::fsync(fd_) != 0)) {
            ioFault(file, "cannot cut off the row cut short", errno);
        }
        if (completeBytes_ == 0) {
            writeAll(headerLine(format_));
        }
        if (created) {
            if (const int error = syncDirectory(directoryOf(file))) {
                ioFault(file, "cannot sync the log's folder", error);
            }
        }
    } catch (...) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw;
    }
}

ProductionLog::ProductionLog(const std::string& file, ReadOnly) : file_(file), readOnly_(true) {
    try {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) {
            exists_ = false;
            return;
        }
        if (fd_ < 0) {
            ioFault(file, "cannot open the log", errno);
        }
        openAndRead(LOCK_SH);
    } catch (...) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw;
    }
}

ProductionLog::~ProductionLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ProductionLog::writeAll(const std::string& text) {
    // One write(2) but where a full disk or a file size limit makes it short: the rest is then
    // tried, and fails with the reason.
    int error = writeFully(fd_, text);
    if (!error && ::fsync(fd_) != 0) {
        error = errno;
    }
    if (error) {
        broken_ = true;
        ioFault(file_, "cannot write the log", error);
    }
}

void ProductionLog::append(const LogRow& row) {
    if (readOnly_) {
        throw std::logic_error(file_ + ": a read-only log came to be written");
    }
    if (fd_ >= 0) {
        if (broken_) {
            throw CommandFailure(ExitStatus::File,
                                 file_ + ": cannot write the log: an earlier row failed to");
        }
        writeAll(csvLine(row, format_));
    }
    rows_.push_back(row);
}

} // namespace cli
