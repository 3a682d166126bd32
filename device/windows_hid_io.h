#pragma once
// The system calls an open Windows HID interface makes, behind one small interface: the system's
// own in the programs, a fake in the tests of what no real HID stack here can be made to do (a
// write that never completes, a read that completes while it is being cancelled). Each call has
// the meaning, arguments and results of the Win32 function it is named after, the thread's
// last-error value included.

#include "windows_api.h"

namespace device {

class WindowsHidIo {
public:
    virtual ~WindowsHidIo() = default;

    virtual BOOL readFile(HANDLE file, void* buffer, DWORD bytes, OVERLAPPED* overlapped) = 0;
    virtual BOOL writeFile(HANDLE file, const void* buffer, DWORD bytes,
                           OVERLAPPED* overlapped) = 0;
    virtual BOOL getOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                     BOOL wait) = 0;
    virtual BOOL cancelIoEx(HANDLE file, OVERLAPPED* overlapped) = 0;
    virtual DWORD waitForSingleObject(HANDLE object, DWORD milliseconds) = 0;
    virtual BOOL getAttributes(HANDLE file, HIDD_ATTRIBUTES* attributes) = 0;
    virtual BOOL closeHandle(HANDLE object) = 0;

    // The system's own calls.
    static WindowsHidIo& system();
};

} // namespace device
