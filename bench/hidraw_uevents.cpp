/*
 * Timestamps hidraw "add" events from a libudev monitor. The constructor builds the context, the
 * filtered monitor and then a socket notifier, whose activation in the Qt event loop drains the
 * queued events.
 */
#include "hidraw_uevents.h"

#include <cstring>
#include <libudev.h>

namespace bench {

HidrawUevents::HidrawUevents(const char* source) : udev_(udev_new()) {
    if (!udev_) {
        return;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, source);
    if (!monitor_ ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        // The notifier stays null, which is how listening() reports the failure; the destructor
        // releases what was created.
        return;
    }
    notifier_ =
        std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { readable(); });
}

HidrawUevents::~HidrawUevents() {
    // The notifier watches the monitor's descriptor, so it goes first.
    notifier_.reset();
    if (monitor_) {
        udev_monitor_unref(monitor_);
    }
    if (udev_) {
        udev_unref(udev_);
    }
}

void HidrawUevents::readable() {
    // Read once before draining, so additions queued together share one time.
    const auto now = std::chrono::steady_clock::now();
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        if (action && std::strcmp(action, "add") == 0) {
            additions_.push_back(now);
        }
        udev_device_unref(device);
    }
}

} // namespace bench
