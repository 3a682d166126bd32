#pragma once
// The real host: HID interfaces enumerated from the hidraw nodes udev and sysfs describe, probed
// and opened as /dev/hidrawN nodes with open(2), reports exchanged with poll(2) time-outs, and
// device-change notices from a libudev monitor on the hidraw subsystem, read from the event loop
// the host is given (Qt's for the dialog, a poll(2) loop for ostrelctl).

#include "event_loop.h"
#include "hid_host.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;
class LinuxHidHostTest;

namespace device {

class LinuxHidHost : public HidHost {
public:
    // Notices are read from `loop`, which must outlive the host.
    explicit LinuxHidHost(EventLoop& loop);
    // For listing and opening only: subscribe() fails, as there is no loop to read notices on.
    LinuxHidHost();
    ~LinuxHidHost() override;
    LinuxHidHost(const LinuxHidHost&) = delete;
    LinuxHidHost& operator=(const LinuxHidHost&) = delete;

    // One entry per top-level collection of each hidraw node (enumerateHidraw), so one node may
    // appear more than once; a node that leaves while it is read is not listed. Choosing among
    // them is the library's matter. The location is the USB device's name in sysfs above the
    // node.
    std::vector<HidInterfaceInfo> enumerate() override;
    bool probe(const std::string& path) override;
    // Opens only a node that a fresh enumeration reports under exactly this path, and only if it
    // answers as a hidraw node; ERROR_FILE_NOT_FOUND for any other path.
    std::unique_ptr<HidConnection> open(const std::string& path) override;
    // Opens the entry's node with the entry's release number, without enumerating again; the
    // node must still answer as a hidraw node.
    std::unique_ptr<HidConnection> openEnumerated(const HidInterfaceInfo& info) override;
    // The process whose lock /proc/locks lists on the node, and its name: "ostrelctl, process
    // 1234" (describeLockHolder). A holder in this process is named as any other.
    std::string lockHolder(const std::string& path) override;
    // The first subscription creates the monitor (and fails if it cannot, or if the host has no
    // event loop that can watch it); later ones share it. A filter naming another class than
    // HID_INTERFACE_CLASS subscribes, but no hidraw event concerns it.
    bool subscribe(const DevBroadcastDeviceInterface& filter, DeviceChangeHandler handler) override;

    // The netlink source the monitor listens on: "udev" when a udev daemon runs (its events come
    // after the device node has its permissions), "kernel" otherwise. Empty before subscribe().
    const std::string& monitorSource() const { return monitorSource_; }

private:
    // Its tests hand events to dispatch() directly: no hidraw device can be made for them.
    friend class ::LinuxHidHostTest;

    struct Subscription {
        Guid classGuid;
        DeviceChangeHandler handler;
    };

    // Opens a node and checks that it is a hidraw one; nullptr and a last-error value if not.
    static std::unique_ptr<HidConnection> openNode(const std::string& path, uint16_t releaseNumber);
    // The udev context enumeration and the monitor share, made on first use; null if it cannot be.
    struct udev* udevContext();
    // Creates the monitor and its watch on the loop; false (and nothing left behind) when it
    // cannot.
    bool createMonitor();
    // Takes every device event waiting on the monitor.
    void onMonitorReadable();
    // Hands one device event to the subscribers of the HID interface class.
    void dispatch(const char* action, const char* devnode);

    EventLoop* loop_ = nullptr;
    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    std::unique_ptr<EventLoop::Handle> watch_;
    std::vector<Subscription> subscriptions_;
    std::string monitorSource_;
};

// ---- Pieces that need no device, kept apart so they can be tested ---------------------------

// The device-change event a udev action stands for: "add" is an arrival, "remove" a completed
// removal; every other action (bind, change, ...) is not reported.
std::optional<uint32_t> deviceEventForUdevAction(const char* action);

// The last-error value for an errno from open(2) on a device node.
uint32_t lastErrorForErrno(int error);

// Whether a udev daemon is running, so that its monitor source will deliver events.
bool udevDaemonRunning();

// Opens a path read-write and non-blocking and closes it again. True with the last-error value
// ERROR_SUCCESS, or false with the value lastErrorForErrno gives for the failure.
bool probePath(const std::string& path);

} // namespace device
