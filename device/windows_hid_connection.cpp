#include "windows_hid_connection.h"

#include "last_error.h"
#include "windows_host_support.h"

#include <algorithm>

namespace device {

namespace {

DWORD waitTime(int timeoutMs) {
    return static_cast<DWORD>(std::max(timeoutMs, 0));
}

ReadStatus readFailure(DWORD systemError) {
    const uint32_t code = ioErrorFor(systemError);
    setLastError(code);
    return code == ERROR_DEVICE_NOT_CONNECTED ? ReadStatus::Gone : ReadStatus::Error;
}

} // namespace

std::unique_ptr<WindowsHidConnection> WindowsHidConnection::create(WindowsHidIo& io, HANDLE file,
                                                                   std::u16string path,
                                                                   uint16_t inputReportLength,
                                                                   uint16_t outputReportLength) {
    // Manual-reset events, one for each direction: the system sets them when an operation
    // completes and clears them when the next one starts.
    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (readEvent == nullptr || writeEvent == nullptr) {
        setLastError(ERROR_GEN_FAILURE);
        for (HANDLE handle : {readEvent, writeEvent, file}) {
            if (handle != nullptr) {
                io.closeHandle(handle);
            }
        }
        return nullptr;
    }
    return std::unique_ptr<WindowsHidConnection>(new WindowsHidConnection(
        io, file, std::move(path), readEvent, writeEvent, inputReportLength, outputReportLength));
}

WindowsHidConnection::WindowsHidConnection(WindowsHidIo& io, HANDLE file, std::u16string path,
                                           HANDLE readEvent, HANDLE writeEvent,
                                           uint16_t inputReportLength, uint16_t outputReportLength)
    : io_(io), file_(file), path_(std::move(path)), readEvent_(readEvent), writeEvent_(writeEvent),
      readBuffer_(std::max<std::size_t>(inputReportLength, 1)), writeBuffer_(outputReportLength) {}

WindowsHidConnection::~WindowsHidConnection() {
    if (readPending_) {
        // The system writes into the buffer until the read is over, cancelled or not.
        io_.cancelIoEx(file_, &readOverlapped_);
        DWORD transferred = 0;
        io_.getOverlappedResult(file_, &readOverlapped_, &transferred, TRUE);
    }
    io_.closeHandle(file_);
    io_.closeHandle(readEvent_);
    io_.closeHandle(writeEvent_);
    // Only once the handle is closed may the next writer have the chip.
    writerLock_.reset();
}

bool WindowsHidConnection::lockForWriting() {
    if (!writerLock_) {
        writerLock_ = WindowsWriterLock::take(path_);
    }
    return writerLock_ != nullptr;
}

bool WindowsHidConnection::attributes(HidAttributes& out) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!io_.getAttributes(file_, &attributes)) {
        setLastError(ioErrorFor(GetLastError()));
        return false;
    }
    out.vendorId = attributes.VendorID;
    out.productId = attributes.ProductID;
    out.versionNumber = attributes.VersionNumber;
    return true;
}

bool WindowsHidConnection::writeReport(std::span<const uint8_t, REPORT_SIZE> report,
                                       int timeoutMs) {
    if (writeBuffer_.size() < REPORT_SIZE + 1) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::fill(writeBuffer_.begin(), writeBuffer_.end(), uint8_t{0}); // [0]: report ID 0
    std::copy(report.begin(), report.end(), writeBuffer_.begin() + 1);
    writeOverlapped_ = OVERLAPPED{};
    writeOverlapped_.hEvent = writeEvent_;
    const auto length = static_cast<DWORD>(writeBuffer_.size());
    if (!io_.writeFile(file_, writeBuffer_.data(), length, &writeOverlapped_)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            setLastError(ioErrorFor(error));
            return false;
        }
        const DWORD waited = io_.waitForSingleObject(writeEvent_, waitTime(timeoutMs));
        if (waited != WAIT_OBJECT_0) {
            if (cancelWrite()) {
                return true;
            }
            // The reason the write ended, unless it was the cancel itself.
            const DWORD ended = GetLastError();
            setLastError(waited == WAIT_TIMEOUT && ended == ERROR_OPERATION_ABORTED
                             ? ERROR_TIMEOUT
                             : ioErrorFor(ended));
            return false;
        }
    }
    DWORD transferred = 0;
    if (!io_.getOverlappedResult(file_, &writeOverlapped_, &transferred, FALSE)) {
        setLastError(ioErrorFor(GetLastError()));
        return false;
    }
    if (transferred != length) {
        setLastError(ERROR_GEN_FAILURE); // a part of a report is not a report sent
        return false;
    }
    return true;
}

bool WindowsHidConnection::cancelWrite() {
    io_.cancelIoEx(file_, &writeOverlapped_);
    DWORD transferred = 0;
    // Waits for the write to end: until then the system may still read the buffer.
    if (!io_.getOverlappedResult(file_, &writeOverlapped_, &transferred, TRUE)) {
        return false;
    }
    if (transferred != writeBuffer_.size()) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

bool WindowsHidConnection::startRead(DWORD& systemError) {
    if (readPending_) {
        return true;
    }
    readOverlapped_ = OVERLAPPED{};
    readOverlapped_.hEvent = readEvent_;
    // Done at once or pending, the event is set when the report is in.
    if (!io_.readFile(file_, readBuffer_.data(), static_cast<DWORD>(readBuffer_.size()),
                      &readOverlapped_)) {
        systemError = GetLastError();
        if (systemError != ERROR_IO_PENDING) {
            return false;
        }
    }
    readPending_ = true;
    return true;
}

ReadStatus WindowsHidConnection::readReport(std::span<uint8_t, REPORT_SIZE> report, int timeoutMs) {
    DWORD systemError = 0;
    if (!startRead(systemError)) {
        return readFailure(systemError);
    }
    if (io_.waitForSingleObject(readEvent_, waitTime(timeoutMs)) == WAIT_OBJECT_0) {
        return finishRead(report);
    }
    // Not in time: the read is cancelled, and waited for, as the system may still be writing
    // into the buffer. A report that came in the meantime is taken all the same.
    io_.cancelIoEx(file_, &readOverlapped_);
    readPending_ = false;
    DWORD transferred = 0;
    if (io_.getOverlappedResult(file_, &readOverlapped_, &transferred, TRUE)) {
        return takeReport(report, transferred);
    }
    if (GetLastError() == ERROR_OPERATION_ABORTED) {
        setLastError(ERROR_TIMEOUT);
        return ReadStatus::Timeout;
    }
    return readFailure(GetLastError());
}

ReadStatus WindowsHidConnection::finishRead(std::span<uint8_t, REPORT_SIZE> report) {
    readPending_ = false;
    DWORD transferred = 0;
    if (!io_.getOverlappedResult(file_, &readOverlapped_, &transferred, FALSE)) {
        return readFailure(GetLastError());
    }
    return takeReport(report, transferred);
}

ReadStatus WindowsHidConnection::takeReport(std::span<uint8_t, REPORT_SIZE> report,
                                            DWORD transferred) {
    if (transferred == 0 || transferred > readBuffer_.size()) {
        setLastError(ERROR_GEN_FAILURE);
        return ReadStatus::Error;
    }
    // The report ID byte goes; a shorter report is zero-padded, a longer one cut.
    const std::size_t length = std::min<std::size_t>(transferred - 1, REPORT_SIZE);
    std::copy_n(readBuffer_.begin() + 1, length, report.begin());
    std::fill(report.begin() + static_cast<std::ptrdiff_t>(length), report.end(), uint8_t{0});
    return ReadStatus::Ok;
}

} // namespace device
