#pragma once
// One open hidraw node: 64-byte reports written with report ID 0 in front (the chip's reports
// are unnumbered) and read back without it, every wait bounded by poll(2). The descriptor is
// non-blocking and owned by the connection, which closes it when dropped.

#include "hid_host.h"

#include <cstdint>

namespace device {

class HidrawConnection : public HidConnection {
public:
    // Takes ownership of `fd`, an open, non-blocking descriptor of the node. `releaseNumber` is
    // the device's release as enumeration reported it (the node itself does not tell it).
    HidrawConnection(int fd, uint16_t releaseNumber);
    ~HidrawConnection() override;
    HidrawConnection(const HidrawConnection&) = delete;
    HidrawConnection& operator=(const HidrawConnection&) = delete;

    // Vendor and product ID from HIDIOCGRAWINFO, and the remembered release number.
    bool attributes(HidAttributes& out) override;

    // Writes report ID 0 and the 64 bytes in one write(2). A full queue is waited out with
    // poll(2) up to `timeoutMs` (negative counts as 0). The kernel itself may hold a write to a
    // USB device for its own transfer time-out, which this cannot shorten.
    bool writeReport(std::span<const uint8_t, REPORT_SIZE> report, int timeoutMs) override;

    // Waits up to `timeoutMs` for one report. A report the device sent before it left is still
    // delivered; after that the read reports the device gone. A time-out of 0 or less does not
    // wait: one read(2), no poll(2), as for setting aside what is queued before each request.
    ReadStatus readReport(std::span<uint8_t, REPORT_SIZE> report, int timeoutMs) override;

    // flock(2) LOCK_EX | LOCK_NB on the descriptor: the lock belongs to this open of the node
    // and goes when the connection closes it (or the process ends). Another open of the node
    // holding it, in this process or any other, refuses it (ERROR_LOCK_VIOLATION); the kernel
    // lists the holder in /proc/locks (proc_locks.h).
    bool lockForWriting() override;

private:
    ReadStatus readQueued(std::span<uint8_t, REPORT_SIZE> report);

    int fd_;
    uint16_t releaseNumber_;
};

// The last-error value for an errno from read(2), write(2), poll(2) or ioctl(2) on an open node:
// the device having left (ENODEV, EIO, ENXIO, ESHUTDOWN) is ERROR_DEVICE_NOT_CONNECTED, a
// transfer that timed out in the kernel is ERROR_TIMEOUT, anything else ERROR_GEN_FAILURE.
uint32_t lastErrorForIoErrno(int error);

} // namespace device
