#pragma once
// Emulated chips and foreign HID devices plugged into the running kernel through /dev/uhid, for
// the tests that reach them the way the program does: hidraw, sysfs and udev.

#include "chip_device.h"
#include "device/protocol.h"
#include "emulator/ostrel_chip.h"
#include "hidraw_lookup.h"
#include "uhid_device.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <linux/input.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Long enough for a guest kernel under software emulation to add the device and make its node.
inline constexpr auto NODE_TIMEOUT = std::chrono::seconds(10);

// The header of a request in an output report as the kernel hands it to the device (report ID 0,
// then the request), for an unplugOn that picks the request to unplug at.
inline device::protocol::RequestHeader requestHeaderOf(std::span<const uint8_t> report) {
    device::protocol::Report request{};
    const auto after = report.subspan(std::min<std::size_t>(report.size(), 1));
    std::copy_n(after.begin(), std::min(after.size(), request.size()), request.begin());
    return device::protocol::readRequestHeader(request);
}

// One chip as a kernel device. The chip outlives its device, whose thread calls into it.
struct PluggedChip {
    emulator::OstrelChip chip;
    std::unique_ptr<uhid::UhidDevice> device;
    std::string node; // /dev/hidrawN
    // Consulted before the chip sees each output report (as the kernel hands it over, report
    // ID first); when it returns true the device is unplugged instead of answering.
    std::function<bool(std::span<const uint8_t>)> unplugOn;
    std::atomic<uhid::UhidDevice*> self{nullptr}; // the device, as its own thread sees it

    // Plugs the chip in (presenting its stored identity) and waits for its node. False, with
    // the reason in `why`, when either fails.
    bool plug(QString& why) {
        unplug(); // a chip is plugged in once at a time
        std::string error;
        chip.powerOn();
        auto handler = [this, answer = uhid::chipHandler(chip)](std::span<const uint8_t> report) {
            if (unplugOn && unplugOn(report)) {
                self.load()->unplug();
                return std::vector<std::vector<uint8_t>>{};
            }
            return answer(report);
        };
        device = uhid::UhidDevice::create(uhid::describeChip(chip.presentedIdentity(),
                                                             chip.releaseNumber(),
                                                             uhid::uniquePhys("ostrel-e2e")),
                                          handler, error);
        if (!device) {
            why = QString::fromStdString(error);
            return false;
        }
        self = device.get();
        const auto found = uhid::waitForHidrawNode(device->description().phys, NODE_TIMEOUT);
        if (!found) {
            why = QStringLiteral("no hidraw node appeared for the chip");
            return false;
        }
        node = *found;
        return true;
    }

    void unplug() {
        device.reset();
        self = nullptr;
    }
};

// A HID device that is no Ostrel: it answers nothing and keeps the sizes of the output reports
// it is sent.
struct ForeignDevice {
    std::unique_ptr<uhid::UhidDevice> device;
    std::string node;
    std::mutex mutex;
    std::vector<std::size_t> reportSizes;

    bool plug(const std::vector<uint8_t>& reportDescriptor, QString& why) {
        uhid::DeviceDescription description;
        description.name = "DIV Od Evoder"; // the Ostrel's own name and IDs: they do not count
        description.phys = uhid::uniquePhys("foreign-e2e");
        description.uniq = "12345678";
        description.bus = BUS_USB;
        description.vendorId = 0x1209;
        description.productId = 0x0001;
        description.reportDescriptor = reportDescriptor;
        std::string error;
        device = uhid::UhidDevice::create(
            description,
            [this](std::span<const uint8_t> report) {
                std::lock_guard lock(mutex);
                reportSizes.push_back(report.size());
                return std::vector<std::vector<uint8_t>>{};
            },
            error);
        if (!device) {
            why = QString::fromStdString(error);
            return false;
        }
        const auto found = uhid::waitForHidrawNode(description.phys, NODE_TIMEOUT);
        if (!found) {
            why = QStringLiteral("no hidraw node appeared for the foreign device");
            return false;
        }
        node = *found;
        return true;
    }

    std::vector<std::size_t> sizes() {
        std::lock_guard lock(mutex);
        return reportSizes;
    }
};
