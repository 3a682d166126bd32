#include "production_log.h"

#include "failure.h"

#include <stdexcept>

namespace cli {

namespace {

// What the system would not do with the log, and why: the status of a file that cannot be read
// or written.
[[noreturn]] void ioFault(const std::string& file, const std::string& what, SystemError error) {
    throw CommandFailure(ExitStatus::File, file + ": " + what + ": " + systemErrorText(error));
}

} // namespace

std::string ProductionLog::checkAndRead(LogFile::Lock lock) {
    bool regular = false;
    if (const SystemError error = log_.isRegularFile(regular)) {
        ioFault(file_, "cannot open the log", error);
    }
    if (!regular) {
        throw CommandFailure(ExitStatus::Usage,
                             file_ + ": not a regular file; the log must be a file that can be "
                                     "read back");
    }
    // One run per log: two runs reading the same last serial would hand out the same serials.
    bool taken = false;
    if (const SystemError error = log_.tryLock(lock, taken)) {
        ioFault(file_, "cannot lock the log", error);
    }
    if (!taken) {
        throw CommandFailure(ExitStatus::Usage,
                             file_ + ": another run is using this log; one log is written by one "
                                     "run at a time");
    }
    std::string text;
    if (const SystemError error = log_.readAll(text)) {
        ioFault(file_, "cannot read the log", error);
    }
    ParsedLog parsed = parseLog(text, file_);
    format_ = parsed.format;
    rows_ = std::move(parsed.rows);
    tornLine_ = parsed.tornLine;
    tornBytes_ = parsed.tornBytes;
    completeBytes_ = parsed.completeBytes;
    return text;
}

ProductionLog::ProductionLog(const std::string& file) : file_(file) {
    LogFile::Opened opened{};
    if (const SystemError error = log_.openForAppending(file, opened)) {
        ioFault(file, "cannot open the log", error);
    }
    const std::string text = checkAndRead(LogFile::Lock::Exclusive);
    // A row cut short never reached a chip (a chip is written only once its "started" row is on
    // disk, and a "done" row cut short leaves the "started" one): it is cut off, so that the
    // next row starts on a line of its own.
    if (completeBytes_ < text.size()) {
        if (const SystemError error = log_.cutTo(completeBytes_)) {
            ioFault(file, "cannot cut off the row cut short", error);
        }
    }
    if (completeBytes_ == 0) {
        writeAll(headerLine(format_));
    }
    if (opened == LogFile::Opened::Created) {
        if (const SystemError error = syncDirectory(directoryOf(file))) {
            ioFault(file, "cannot sync the log's folder", error);
        }
    }
}

ProductionLog::ProductionLog(const std::string& file, ReadOnly) : file_(file), readOnly_(true) {
    LogFile::Opened opened{};
    if (const SystemError error = log_.openForReading(file, opened)) {
        ioFault(file, "cannot open the log", error);
    }
    if (opened == LogFile::Opened::Missing) {
        exists_ = false;
        return;
    }
    checkAndRead(LogFile::Lock::Shared);
}

ProductionLog::~ProductionLog() = default;

void ProductionLog::writeAll(const std::string& text) {
    if (const SystemError error = log_.append(text)) {
        broken_ = true;
        ioFault(file_, "cannot write the log", error);
    }
}

void ProductionLog::append(const LogRow& row) {
    if (readOnly_) {
        throw std::logic_error(file_ + ": a read-only log came to be written");
    }
    if (log_.isOpen()) {
        if (broken_) {
            throw CommandFailure(ExitStatus::File,
                                 file_ + ": cannot write the log: an earlier row failed to");
        }
        writeAll(csvLine(row, format_));
    }
    rows_.push_back(row);
}

} // namespace cli
