#pragma once
// The uevents for hidraw nodes from one netlink source, "kernel" (the kernel's own, as it makes
// the node) or "udev" (the udev daemon's, once its rules have run), with the time each "add"
// reached this program's event loop: where a chip's arrival splits into the kernel's part and
// the udev daemon's.

#include <QSocketNotifier>
#include <chrono>
#include <memory>
#include <vector>

struct udev;
struct udev_monitor;

namespace bench {

class HidrawUevents {
public:
    explicit HidrawUevents(const char* source);
    ~HidrawUevents();
    HidrawUevents(const HidrawUevents&) = delete;
    HidrawUevents& operator=(const HidrawUevents&) = delete;

    // False when the source's netlink socket could not be opened.
    bool listening() const { return notifier_ != nullptr; }
    // When each hidraw "add" arrived, in order.
    const std::vector<std::chrono::steady_clock::time_point>& additions() const {
        return additions_;
    }

private:
    void readable();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::chrono::steady_clock::time_point> additions_;
};

} // namespace bench
