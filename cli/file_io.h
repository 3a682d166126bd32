#pragma once
// The file handling the production log and the files a command saves need of the system, in one
// seam: the log held open (a descriptor on Linux, a handle on Windows), locked against a second
// run, read, cut and appended to with every byte on disk before a call returns; a folder synced
// so that a new name survives a power cut; and the system's own words for a failure.
// file_io_posix.cpp and file_io_windows.cpp hold the two sides; the build picks one.

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// A failure as the system names it: an errno value on Linux, a GetLastError() value on Windows;
// 0 for none.
using SystemError = int;

// The system's description of the failure ("No space left on device").
std::string systemErrorText(SystemError error);

// The folder a path names its file in: "." for a bare name.
std::string directoryOf(const std::string& file);

// Syncs the folder, so that a file just created or renamed in it keeps its name after a power
// cut. 0, or the failure.
SystemError syncDirectory(const std::string& directory);

// Reads the whole of a file (a profile) into `text`. 0, or the failure; a folder is one.
SystemError readWholeFile(const std::string& file, std::string& text);

// The production log's file, open for as long as this lives.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    enum class Opened { Existing, Created, Missing };
    // Opens `file` for reading and for writing at its end only, creating it where there is none
    // (exclusively: a file that appears meanwhile is not taken for one created).
    SystemError openForAppending(const std::string& file, Opened& opened);
    // Opens `file` for reading only; Missing (and no failure) where there is none.
    SystemError openForReading(const std::string& file, Opened& opened);
    bool isOpen() const;

    // Whether what was opened is a regular file (not a folder, a device or a pipe).
    SystemError isRegularFile(bool& regular) const;

    enum class Lock { Shared, Exclusive };
    // Takes the lock without waiting: `taken` false when another run holds one that conflicts.
    // The lock goes with the open file, so a run that is killed leaves none behind, and it
    // keeps only another run out: anybody may read the file meanwhile.
    SystemError tryLock(Lock lock, bool& taken);

    // Everything from the start of the file to its end.
    SystemError readAll(std::string& text);
    // Cuts the file to its first `size` bytes and has the cut on disk before returning.
    SystemError cutTo(uint64_t size);
    // Writes all of `data` at the end of the file, going on after a short write, and has it on
    // disk before returning. A write that takes nothing fails (EIO, ERROR_WRITE_FAULT).
    SystemError append(std::string_view data);

private:
    // The descriptor on Linux, the HANDLE on Windows; -1 (INVALID_HANDLE_VALUE) when closed.
    std::intptr_t native_ = -1;
};

} // namespace cli
