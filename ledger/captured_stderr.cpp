/*
 * Points standard error's descriptor at an in-memory file while a CapturedStderr lives, then reads
 * back what landed there. The constructor takes a process-wide mutex and swaps the descriptor;
 * take swaps it back and may be called early, and the destructor calls it again before releasing
 * the mutex. A saved_ of -1 means nothing is being caught, which makes a second take return empty
 * text.
 */
#include "captured_stderr.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace ledger {

namespace {

std::mutex& stderrOwner() {
    static std::mutex owner;
    return owner;
}

} // namespace

CapturedStderr::CapturedStderr() {
    stderrOwner().lock();
    std::fflush(stderr);
    // A file in memory, never a pipe: a writer can never block on it, whatever it writes.
    capture_ = ::memfd_create("ostrel-stderr", MFD_CLOEXEC);
    saved_ = capture_ >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (saved_ < 0 || ::dup2(capture_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) {
            ::close(saved_);
        }
        if (capture_ >= 0) {
            ::close(capture_);
        }
        saved_ = capture_ = -1;
    }
}

CapturedStderr::~CapturedStderr() {
    take();
    stderrOwner().unlock();
}

std::string CapturedStderr::take() {
    if (saved_ < 0) {
        return {};
    }
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    char buffer[1024];
    for (off_t at = 0;;) {
        // pread keeps its own offset, so the file position the writers left at the end does not
        // matter.
        const ssize_t got = ::pread(capture_, buffer, sizeof buffer, at);
        if (got <= 0) {
            break;
        }
        text.append(buffer, std::size_t(got));
        at += got;
    }
    ::close(capture_);
    capture_ = -1;
    return text;
}

} // namespace ledger
