#include "linux_hid_host.h"

#include "hidraw_connection.h"
#include "hidraw_enumeration.h"
#include "last_error.h"
#include "proc_locks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <new>
#include <unistd.h>

namespace device {

namespace {

// Flags of every open of a device node: read-write for reports, non-blocking so that a wait is
// always a bounded poll(2), close-on-exec, and never a controlling terminal.
constexpr int NODE_OPEN_FLAGS = O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A monitor on the hidraw subsystem from the given netlink source, receiving; null when any
// step fails.
udev_monitor* openMonitor(struct udev* context, const char* source) {
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
    if (!monitor) {
        return nullptr;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
        udev_monitor_unref(monitor);
        return nullptr;
    }
    return monitor;
}

} // namespace

// ---- Pieces that need no device -------------------------------------------------------------

std::optional<uint32_t> deviceEventForUdevAction(const char* action) {
    if (!action) {
        return std::nullopt;
    }
    if (std::strcmp(action, "add") == 0) {
        return DBT_DEVICEARRIVAL;
    }
    if (std::strcmp(action, "remove") == 0) {
        return DBT_DEVICEREMOVECOMPLETE;
    }
    return std::nullopt;
}

uint32_t lastErrorForErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool udevDaemonRunning() {
    return ::access("/run/udev/control", F_OK) == 0;
}

bool probePath(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        setLastError(ERROR_FILE_NOT_FOUND); // no file has a name with a zero byte in it
        return false;
    }
    const int fd = ::open(path.c_str(), NODE_OPEN_FLAGS);
    if (fd < 0) {
        setLastError(lastErrorForErrno(errno));
        return false;
    }
    ::close(fd);
    setLastError(ERROR_SUCCESS);
    return true;
}

// ---- The host -------------------------------------------------------------------------------

LinuxHidHost::LinuxHidHost(EventLoop& loop) : loop_(&loop) {}

LinuxHidHost::LinuxHidHost() = default;

LinuxHidHost::~LinuxHidHost() {
    watch_.reset();
    if (monitor_) {
        udev_monitor_unref(monitor_);
    }
    if (udev_) {
        udev_unref(udev_);
    }
}

std::vector<HidInterfaceInfo> LinuxHidHost::enumerate() {
    struct udev* context = udevContext();
    if (context == nullptr) {
        setLastError(ERROR_GEN_FAILURE);
        return {};
    }
    return enumerateHidraw(context);
}

bool LinuxHidHost::probe(const std::string& path) {
    return probePath(path);
}

std::unique_ptr<HidConnection> LinuxHidHost::open(const std::string& path) {
    // Only a node the system reports as a HID interface right now is opened; the release number
    // comes from that report, as the node does not tell it.
    std::optional<uint16_t> releaseNumber;
    for (const HidInterfaceInfo& info : enumerate()) {
        if (info.path == path) {
            releaseNumber = info.releaseNumber;
            break;
        }
    }
    if (!releaseNumber) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return openNode(path, *releaseNumber);
}

std::unique_ptr<HidConnection> LinuxHidHost::openEnumerated(const HidInterfaceInfo& info) {
    if (info.path.find('\0') != std::string::npos) {
        setLastError(ERROR_FILE_NOT_FOUND); // no file has a name with a zero byte in it
        return nullptr;
    }
    return openNode(info.path, info.releaseNumber);
}

std::string LinuxHidHost::lockHolder(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return {};
    }
    return describeLockHolder(path);
}

std::unique_ptr<HidConnection> LinuxHidHost::openNode(const std::string& path,
                                                      uint16_t releaseNumber) {
    const int fd = ::open(path.c_str(), NODE_OPEN_FLAGS);
    if (fd < 0) {
        setLastError(lastErrorForErrno(errno));
        return nullptr;
    }
    std::unique_ptr<HidrawConnection> connection(new (std::nothrow)
                                                     HidrawConnection(fd, releaseNumber));
    if (!connection) {
        ::close(fd);
        setLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    // A node that does not answer HIDIOCGRAWINFO is no hidraw interface (or has just left); the
    // connection closes it as it goes.
    HidAttributes attributes;
    if (!connection->attributes(attributes)) {
        return nullptr;
    }
    return connection;
}

bool LinuxHidHost::subscribe(const DevBroadcastDeviceInterface& filter,
                             DeviceChangeHandler handler) {
    if (!isValidInterfaceFilter(filter) || !handler) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!monitor_ && !createMonitor()) {
        setLastError(ERROR_GEN_FAILURE);
        return false;
    }
    subscriptions_.push_back({filter.dbcc_classguid, std::move(handler)});
    return true;
}

struct udev* LinuxHidHost::udevContext() {
    if (udev_ == nullptr) {
        udev_ = udev_new();
    }
    return udev_;
}

bool LinuxHidHost::createMonitor() {
    // Without a loop to read them on, notices could never arrive, which is as good as no
    // subscription.
    if (loop_ == nullptr) {
        return false;
    }
    struct udev* context = udevContext();
    if (!context) {
        return false;
    }
    // The udev daemon's events come after its rules have run (the node has its permissions);
    // where no daemon runs, its source would stay silent, so the kernel's is taken instead.
    const char* source = nullptr;
    udev_monitor* monitor = nullptr;
    if (udevDaemonRunning()) {
        source = "udev";
        monitor = openMonitor(context, source);
    }
    if (!monitor) {
        source = "kernel";
        monitor = openMonitor(context, source);
    }
    if (!monitor) {
        return false;
    }
    watch_ = loop_->watchReadable(udev_monitor_get_fd(monitor), [this] { onMonitorReadable(); });
    if (!watch_) {
        udev_monitor_unref(monitor);
        return false;
    }
    monitor_ = monitor;
    monitorSource_ = source;
    return true;
}

void LinuxHidHost::onMonitorReadable() {
    // The socket is non-blocking: receiving stops with a null device once nothing is waiting.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        dispatch(udev_device_get_action(device), udev_device_get_devnode(device));
        udev_device_unref(device);
    }
}

void LinuxHidHost::dispatch(const char* action, const char* devnode) {
    const std::optional<uint32_t> event = deviceEventForUdevAction(action);
    if (!event) {
        return;
    }
    DeviceInterfaceNotice notice{};
    notice.record.header.dbch_size = sizeof(DevBroadcastDeviceInterface);
    notice.record.header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice.record.dbcc_classguid = HID_INTERFACE_CLASS;
    notice.name = devnode ? devnode : "";
    // Subscriptions made by a handler hear from the next event on. Each handler is called from a
    // copy, since a subscription it makes may move the list.
    const std::size_t count = subscriptions_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (subscriptions_[i].classGuid == HID_INTERFACE_CLASS) {
            const DeviceChangeHandler handler = subscriptions_[i].handler;
            handler(*event, notice.header());
        }
    }
}

} // namespace device
