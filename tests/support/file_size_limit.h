#pragma once
// A real short write without root: while a FileSizeLimit lives, the process may write no byte
// of any regular file at or past `bytes` (RLIMIT_FSIZE). A write(2) that crosses the limit
// writes what fits and returns the short count; the next fails with EFBIG, as on a full disk,
// since SIGXFSZ (which would kill the process) is ignored meanwhile. Windows has no such limit
// (available() is false there): tests/windows/windows-tier fills a small file system instead.

#if defined(_WIN32)

#include <cstdint>

namespace test_support {

class FileSizeLimit {
public:
    static constexpr bool available() { return false; }
    explicit FileSizeLimit(std::uint64_t) {}
    bool active() const { return false; }
};

} // namespace test_support

#else

#include <csignal>
#include <sys/resource.h>

namespace test_support {

class FileSizeLimit {
public:
    static constexpr bool available() { return true; }
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        ignored_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, ignored_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set.
    bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*ignored_)(int) = SIG_DFL;
    bool active_ = false;
};

} // namespace test_support

#endif
