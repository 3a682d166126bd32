/*
 * Hands each call straight to the Win32 or hid.dll function it is named after, keeping no state of
 * its own, so the thread's last-error value reaches the caller as the system left it.
 */
#include "windows_hid_io.h"

namespace device {

namespace {

class SystemHidIo : public WindowsHidIo {
public:
    BOOL readFile(HANDLE file, void* buffer, DWORD bytes, OVERLAPPED* overlapped) override {
        // Win32 accepts a null byte count only together with an OVERLAPPED, so callers must pass
        // one and take the count from getOverlappedResult.
        return ReadFile(file, buffer, bytes, nullptr, overlapped);
    }
    BOOL writeFile(HANDLE file, const void* buffer, DWORD bytes, OVERLAPPED* overlapped) override {
        return WriteFile(file, buffer, bytes, nullptr, overlapped);
    }
    BOOL getOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override {
        return GetOverlappedResult(file, overlapped, transferred, wait);
    }
    BOOL cancelIoEx(HANDLE file, OVERLAPPED* overlapped) override {
        return CancelIoEx(file, overlapped);
    }
    DWORD waitForSingleObject(HANDLE object, DWORD milliseconds) override {
        return WaitForSingleObject(object, milliseconds);
    }
    BOOL getAttributes(HANDLE file, HIDD_ATTRIBUTES* attributes) override {
        return HidD_GetAttributes(file, attributes);
    }
    BOOL closeHandle(HANDLE object) override { return CloseHandle(object); }
};

} // namespace

WindowsHidIo& WindowsHidIo::system() {
    // Built on first use and shared by all callers.
    static SystemHidIo io;
    return io;
}

} // namespace device
