/*
 * Finds a device's hidraw node by scanning sysfs for its phys string, either once or repeatedly up
 * to a deadline. No state is kept between calls, and an unreadable sysfs directory gives the same
 * empty result as a device that is not there yet.
 */
#include "hidraw_lookup.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace uhid {

namespace {

bool hasPhys(const std::filesystem::path& uevent, const std::string& phys) {
    std::ifstream in(uevent);
    const std::string wanted = "HID_PHYS=" + phys;
    for (std::string line; std::getline(in, line);) {
        // The whole line has to match, so a phys ending in /1 is not taken for one ending in /12.
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> findHidrawNode(const std::string& phys) {
    std::error_code error;
    std::filesystem::directory_iterator entries("/sys/class/hidraw", error);
    if (error) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        if (!hasPhys(entry.path() / "device" / "uevent", phys)) {
            continue;
        }
        const std::string node = "/dev/" + entry.path().filename().string();
        if (::access(node.c_str(), F_OK) == 0) {
            return node;
        }
    }
    return std::nullopt;
}

std::optional<std::string> waitForHidrawNode(const std::string& phys,
                                             std::chrono::milliseconds timeout) {
    // The steady clock keeps the wait unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto node = findHidrawNode(phys)) {
            return node;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace uhid
