#include "hidraw_connection.h"

#include "last_error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <linux/hidraw.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace device {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(int timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
}

// Whole milliseconds left until `deadline`, rounded up so that a wait never ends just short of
// it and then spins on a zero time-out.
int remainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

enum class Wait { Ready, Hangup, Timeout, Failed };

// Waits until `fd` is ready for `events` or the deadline passes. An interrupted wait goes on for
// the time that is left. With `hangupFirst`, a hang-up outranks readiness (a write to a node whose
// device has left cannot succeed); without it, readiness wins, so that a report the device sent
// before it left can still be read. On Failed, errno holds the reason.
Wait waitFor(int fd, short events, Clock::time_point deadline, bool hangupFirst) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::Failed;
        }
        if (ready == 0) {
            return Wait::Timeout;
        }
        if (entry.revents & POLLNVAL) {
            errno = EBADF;
            return Wait::Failed;
        }
        const bool hangup = (entry.revents & (POLLHUP | POLLERR)) != 0;
        const bool wanted = (entry.revents & events) != 0;
        if (hangup && (hangupFirst || !wanted)) {
            return Wait::Hangup;
        }
        if (wanted) {
            return Wait::Ready;
        }
    }
}

ReadStatus readFailure(uint32_t code) {
    setLastError(code);
    return code == ERROR_DEVICE_NOT_CONNECTED ? ReadStatus::Gone : ReadStatus::Error;
}

} // namespace

uint32_t lastErrorForIoErrno(int error) {
    switch (error) {
    case ENODEV:
    case EIO:
    case ENXIO:
    case ESHUTDOWN:
        return ERROR_DEVICE_NOT_CONNECTED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

HidrawConnection::HidrawConnection(int fd, uint16_t releaseNumber)
    : fd_(fd), releaseNumber_(releaseNumber) {}

HidrawConnection::~HidrawConnection() {
    if (fd_ >= 0) {
        // Not retried on EINTR: Linux releases the descriptor whatever close(2) returns.
        ::close(fd_);
    }
}

bool HidrawConnection::attributes(HidAttributes& out) {
    hidraw_devinfo info{};
    if (::ioctl(fd_, HIDIOCGRAWINFO, &info) < 0) {
        setLastError(lastErrorForIoErrno(errno));
        return false;
    }
    out.vendorId = static_cast<uint16_t>(info.vendor);
    out.productId = static_cast<uint16_t>(info.product);
    out.versionNumber = releaseNumber_;
    return true;
}

bool HidrawConnection::lockForWriting() {
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        setLastError(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : lastErrorForIoErrno(errno));
        return false;
    }
}

bool HidrawConnection::writeReport(std::span<const uint8_t, REPORT_SIZE> report, int timeoutMs) {
    std::array<uint8_t, REPORT_SIZE + 1> frame{}; // frame[0]: report ID 0, "unnumbered"
    std::copy(report.begin(), report.end(), frame.begin() + 1);
    const auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        const ssize_t written = ::write(fd_, frame.data(), frame.size());
        if (written == static_cast<ssize_t>(frame.size())) {
            return true;
        }
        if (written >= 0) {
            // hidraw takes a report whole or not at all; a part is not a report sent.
            setLastError(ERROR_GEN_FAILURE);
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            setLastError(lastErrorForIoErrno(errno));
            return false;
        }
        switch (waitFor(fd_, POLLOUT, deadline, true)) {
        case Wait::Ready:
            // A node that reports itself writable yet refuses the write again must not hold
            // the caller past the deadline.
            if (remainingMs(deadline) == 0) {
                setLastError(ERROR_TIMEOUT);
                return false;
            }
            continue;
        case Wait::Timeout:
            setLastError(ERROR_TIMEOUT);
            return false;
        case Wait::Hangup:
            setLastError(ERROR_DEVICE_NOT_CONNECTED);
            return false;
        case Wait::Failed:
            setLastError(lastErrorForIoErrno(errno));
            return false;
        }
    }
}

namespace {

// One read(2) of a report: Ok with the report (hidraw hands out one report per read and drops
// what does not fit the buffer; the rest of the buffer is zeroed), Gone at end of file (nothing
// will ever come from this node again), or nothing, with errno saying why.
std::optional<ReadStatus> readOnce(int fd, std::span<uint8_t, REPORT_SIZE> report) {
    const ssize_t got = ::read(fd, report.data(), report.size());
    if (got > 0) {
        std::fill(report.begin() + got, report.end(), uint8_t{0});
        return ReadStatus::Ok;
    }
    if (got == 0) {
        setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return ReadStatus::Gone;
    }
    return std::nullopt;
}

} // namespace

ReadStatus HidrawConnection::readReport(std::span<uint8_t, REPORT_SIZE> report, int timeoutMs) {
    if (timeoutMs <= 0) {
        return readQueued(report);
    }
    const auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        switch (waitFor(fd_, POLLIN, deadline, false)) {
        case Wait::Ready:
            break;
        case Wait::Timeout:
            setLastError(ERROR_TIMEOUT);
            return ReadStatus::Timeout;
        case Wait::Hangup:
            setLastError(ERROR_DEVICE_NOT_CONNECTED);
            return ReadStatus::Gone;
        case Wait::Failed:
            return readFailure(lastErrorForIoErrno(errno));
        }
        if (const auto status = readOnce(fd_, report)) {
            return *status;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            continue; // someone else took the report; wait for the next within the time left
        }
        return readFailure(lastErrorForIoErrno(errno));
    }
}

ReadStatus HidrawConnection::readQueued(std::span<uint8_t, REPORT_SIZE> report) {
    // The descriptor is non-blocking: read(2) alone tells whether a report waits, and hidraw
    // answers it with EIO once the device has left and nothing is queued.
    for (;;) {
        if (const auto status = readOnce(fd_, report)) {
            return *status;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            setLastError(ERROR_TIMEOUT);
            return ReadStatus::Timeout;
        }
        return readFailure(lastErrorForIoErrno(errno));
    }
}

} // namespace device
