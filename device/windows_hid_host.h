#pragma once
// The real host on Windows: HID interfaces enumerated through SetupAPI (the HID device-interface
// class) and described through hid.dll (attributes, capabilities, strings), the USB location
// from the device tree (cfgmgr32), opened with CreateFile for overlapped I/O, and device-change
// notices through RegisterDeviceNotification on a message-only window of the host's own, created
// on the thread that subscribes (see WindowsDeviceNotices). No toolkit is needed.

#include "hid_host.h"

#include <memory>
#include <string>
#include <vector>

namespace device {

class WindowsDeviceNotices;
class WindowsHidIo;

class WindowsHidHost : public HidHost {
public:
    WindowsHidHost();
    // A host whose open interfaces make their system calls through `io` (tests give a fake).
    explicit WindowsHidHost(WindowsHidIo& io);
    ~WindowsHidHost() override;
    WindowsHidHost(const WindowsHidHost&) = delete;
    WindowsHidHost& operator=(const WindowsHidHost&) = delete;

    // Every present interface of the HID class, each one top-level collection (Windows makes
    // one interface for each), with its IDs, usage page and usage, strings and USB location.
    // An interface that cannot be opened even for its attributes (gone since the list was made)
    // is left out.
    std::vector<HidInterfaceInfo> enumerate() override;
    // CreateFile for reading and writing, shared, then CloseHandle.
    bool probe(const std::string& path) override;
    // Opens only a path a fresh enumeration reports exactly; ERROR_FILE_NOT_FOUND for any other.
    std::unique_ptr<HidConnection> open(const std::string& path) override;
    // Opens the entry's path without enumerating again; it must still answer as a HID
    // interface.
    std::unique_ptr<HidConnection> openEnumerated(const HidInterfaceInfo& info) override;
    // A named mutex does not tell its owner: only a holder in this process is named.
    std::string lockHolder(const std::string& path) override;
    // The first subscription makes the notice window, on this thread; every subscription
    // registers its class with the system.
    bool subscribe(const DevBroadcastDeviceInterface& filter, DeviceChangeHandler handler) override;

private:
    std::vector<HidInterfaceInfo> collect(bool withDetails);

    WindowsHidIo& io_;
    std::unique_ptr<WindowsDeviceNotices> notices_;
};

} // namespace device
