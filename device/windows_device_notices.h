#pragma once
// Device-interface notices on Windows: a message-only window of the host's own, created on the
// thread that subscribes, receives WM_DEVICECHANGE for each class registered with
// RegisterDeviceNotification and hands each arrival and removal to the subscribers of its class
// as a DeviceInterfaceNotice, the path in UTF-8, as every host delivers them. The window needs
// no toolkit: whatever message loop that thread runs (Qt's event dispatcher, a modal dialog's
// loop, a plain GetMessage loop) dispatches its messages.

#include "hid_host.h"

#include <memory>
#include <vector>

namespace device {

class WindowsDeviceNotices {
public:
    // The window, on this thread; nullptr with a last-error value when it cannot be made.
    static std::unique_ptr<WindowsDeviceNotices> create();
    ~WindowsDeviceNotices();
    WindowsDeviceNotices(const WindowsDeviceNotices&) = delete;
    WindowsDeviceNotices& operator=(const WindowsDeviceNotices&) = delete;

    // Registers for the class's interfaces; false with the system's reason when the system
    // refuses.
    bool add(const Guid& classGuid, DeviceChangeHandler handler);

    // Hands one WM_DEVICECHANGE to the subscribers of the notice's class (the window procedure
    // calls it; so do the tests, with notices of their own making). Only device-interface
    // notices are passed on, and their names are read within the size the notice gives.
    void deliver(uint32_t eventCode, const void* broadcast);

private:
    struct Subscription {
        Guid classGuid;
        DeviceChangeHandler handler;
        void* registration; // HDEVNOTIFY
    };

    explicit WindowsDeviceNotices(void* window) : window_(window) {}

    void* window_; // HWND
    std::vector<Subscription> subscriptions_;
};

} // namespace device
