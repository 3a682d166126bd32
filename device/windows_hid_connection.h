#pragma once
// One open HID interface on Windows: a handle opened for overlapped I/O, 64-byte reports written
// with report ID 0 in front (the chip's reports are unnumbered) and read back without it, every
// wait bounded by the caller's time-out. A read or write that has not completed when its time-out
// ends is cancelled, and waited for, before the call returns (a report that completes the read
// meanwhile is taken); the buffers are never left to the system past a call. Dropping the
// connection cancels what may still be pending.

#include "hid_host.h"
#include "windows_hid_io.h"
#include "windows_writer_lock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace device {

class WindowsHidConnection : public HidConnection {
public:
    // A connection on `file`, the interface at `path` opened with FILE_FLAG_OVERLAPPED, whose
    // reports are the given lengths (HIDP_CAPS: report ID included). Takes ownership of the
    // handle whatever happens; nullptr with a last-error value when the connection's events
    // cannot be made.
    static std::unique_ptr<WindowsHidConnection> create(WindowsHidIo& io, HANDLE file,
                                                        std::u16string path,
                                                        uint16_t inputReportLength,
                                                        uint16_t outputReportLength);
    ~WindowsHidConnection() override;
    WindowsHidConnection(const WindowsHidConnection&) = delete;
    WindowsHidConnection& operator=(const WindowsHidConnection&) = delete;

    // HidD_GetAttributes: the IDs and the release as the host sees them now.
    bool attributes(HidAttributes& out) override;

    // One output report of the interface's length: report ID 0, the 64 bytes, zeros after them.
    // An interface whose output reports cannot hold 64 bytes takes none (ERROR_INVALID_PARAMETER).
    bool writeReport(std::span<const uint8_t, REPORT_SIZE> report, int timeoutMs) override;

    // Waits up to `timeoutMs` (0 or less: not at all) for one report. A report the device sent
    // before it left is still delivered; after that the read reports the device gone.
    ReadStatus readReport(std::span<uint8_t, REPORT_SIZE> report, int timeoutMs) override;

    // The interface path's named mutex (windows_writer_lock.h), held until the connection goes.
    bool lockForWriting() override;

private:
    WindowsHidConnection(WindowsHidIo& io, HANDLE file, std::u16string path, HANDLE readEvent,
                         HANDLE writeEvent, uint16_t inputReportLength,
                         uint16_t outputReportLength);

    // Starts a read unless one is pending; false with the system's error when it cannot be.
    bool startRead(DWORD& systemError);
    // The pending read's result once its event is set: Ok with the report copied out, or why not.
    ReadStatus finishRead(std::span<uint8_t, REPORT_SIZE> report);
    // A completed read of `transferred` bytes, report ID first, copied out.
    ReadStatus takeReport(std::span<uint8_t, REPORT_SIZE> report, DWORD transferred);
    // Ends the write in flight: cancels it and waits until the system is done with its buffer.
    // True when it completed whole all the same.
    bool cancelWrite();

    WindowsHidIo& io_;
    HANDLE file_;
    std::u16string path_;
    std::unique_ptr<WindowsWriterLock> writerLock_;
    HANDLE readEvent_;
    HANDLE writeEvent_;
    OVERLAPPED readOverlapped_{};
    OVERLAPPED writeOverlapped_{};
    std::vector<uint8_t> readBuffer_;
    std::vector<uint8_t> writeBuffer_;
    bool readPending_ = false;
};

} // namespace device
