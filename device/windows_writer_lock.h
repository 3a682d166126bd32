#pragma once
// The writer lock of a Windows HID interface (HidConnection::lockForWriting): a named mutex in
// the Global namespace, so that programs of every session on the machine see it, named after the
// interface path as Windows compares paths, without regard to case (a device notice and a
// listing may spell one path differently). A mutex owned by a program that ends, however it
// ends, is given to the next that asks (abandoned), so a crash never leaves a chip locked.
//
// A named mutex is owned by a thread, and a thread that owns it may take it again; so this
// process also keeps a record of the paths it holds, and a second connection of this process to
// a held path is refused as another program's is. The lock is released by the thread that took
// it (the bridge library is meant for one thread).
//
// The handle's share mode is left open: a share mode of 0 would lock out readers and the
// system's own probes too, and the dialog lists only interfaces its probe can open.

#include <memory>
#include <string>
#include <string_view>

namespace device {

class WindowsWriterLock {
public:
    // Takes the lock on the interface at `path` without waiting. Null with a last-error value
    // when it cannot: ERROR_LOCK_VIOLATION while another connection, of this process or of any
    // other, holds it; ERROR_GEN_FAILURE when the system fails otherwise.
    static std::unique_ptr<WindowsWriterLock> take(std::u16string_view path);
    ~WindowsWriterLock();
    WindowsWriterLock(const WindowsWriterLock&) = delete;
    WindowsWriterLock& operator=(const WindowsWriterLock&) = delete;

private:
    WindowsWriterLock(void* mutex, std::u16string folded);

    void* mutex_;
    std::u16string folded_;
};

// The path as Windows compares it: upper-cased as the invariant locale upper-cases.
std::u16string foldedInterfacePath(std::u16string_view path);

// The mutex's name for the interface at `path`: "Global\OstrelSetCfg.writer." and 16 hex digits
// of a 64-bit FNV-1a hash of the folded path (a path holds backslashes, which a name may not).
std::u16string writerLockName(std::u16string_view path);

// Whether a connection of this process holds the lock on the interface at `path`.
bool writerLockHeldHere(std::u16string_view path);

} // namespace device
