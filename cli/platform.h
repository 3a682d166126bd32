#pragma once
// What ostrelctl needs of the operating system beyond the HID host, in one seam: whether the
// standard streams are terminals, shell-style matching for udev's patterns, writing a file
// through to the disk, and the user's request to stop the production loop. platform_posix.cpp
// and platform_windows.cpp hold the two sides; the build picks one.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace cli {

bool standardInputIsTerminal();
bool standardOutputIsTerminal();

// fnmatch(3) without flags, or with FNM_CASEFOLD: '*' any run of characters, '?' one, "[...]" one
// of a set (ranges, '!' or '^' in front to negate), '\' takes the next character as it is.
bool globMatches(const std::string& pattern, const std::string& text, bool ignoreCase);

// Flushes the stream and has the system write the file to the disk; false (errno set) when
// either fails.
bool flushToDisk(std::FILE* stream);

// While it lives, the user's interrupt (Ctrl+C and SIGTERM on Linux; Ctrl+C and Ctrl+Break in a
// Windows console) calls `stop` on this thread's event loop instead of ending the program, so
// that the production loop ends between chips.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cli
