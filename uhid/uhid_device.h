#pragma once
// One HID device made in the running kernel through /dev/uhid: the kernel sees it as a device on
// the bus the description names, binds its HID drivers to it and makes its hidraw node. Output
// reports the host writes to it reach a handler on the device's own thread, and the input reports
// the handler returns go back to the host. Feature reports are refused (with EIO), so that a
// host's HIDIOCGFEATURE or HIDIOCSFEATURE ends at once instead of waiting for the kernel's
// time-out.
//
// Dropping the object removes the device, as unplugging it would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace uhid {

// What the kernel is told about the device. The strings are UTF-8 and cut to what the kernel
// keeps (name 127 bytes, phys and uniq 63).
struct DeviceDescription {
    std::string name; // HID_NAME: the product name hidraw users see without a USB parent
    std::string phys; // HID_PHYS: where it is attached; also how its hidraw node is found
    std::string uniq; // HID_UNIQ: the serial number
    uint16_t bus = 0; // BUS_USB, BUS_BLUETOOTH, ... from <linux/input.h>
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t version = 0;
    std::vector<uint8_t> reportDescriptor;
};

// Receives one output report exactly as the kernel hands it over (for a device without report
// IDs, the 0 the host wrote in front is still there) and returns the input reports to answer
// with, in order. Called on the device's thread, one report at a time.
using OutputHandler =
    std::function<std::vector<std::vector<uint8_t>>(std::span<const uint8_t> report)>;

class UhidDevice {
public:
    // Opens /dev/uhid and creates the device; the kernel adds it (and its hidraw node) shortly
    // after. Null, with the reason in `error`, when /dev/uhid cannot be opened or the kernel
    // refuses the description.
    static std::unique_ptr<UhidDevice> create(const DeviceDescription& description,
                                              OutputHandler handler, std::string& error);

    // Unplugs the device, stops its thread and closes /dev/uhid. Not to be called from the
    // handler.
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Removes the device from the kernel at once: its hidraw node goes and every open handle on
    // it fails from now on. Safe from any thread, the handler's own included; later calls do
    // nothing. From then on the handler is given no more reports, and what it returns is
    // dropped.
    void unplug();
    bool plugged() const { return plugged_.load(); }

    const DeviceDescription& description() const { return description_; }

    // Output reports handed to the handler since creation.
    uint64_t outputReports() const { return outputReports_.load(); }
    // Input reports the kernel has taken from this side since creation.
    uint64_t inputReports() const { return inputReports_.load(); }

private:
    UhidDevice(int fd, int wakeFd, DeviceDescription description, OutputHandler handler);

    // The device's thread: reads /dev/uhid until it is told to stop.
    void run();
    void handleEvent(const void* event);
    void sendInput(std::span<const uint8_t> report);
    // Writes one event to /dev/uhid whole; false on failure.
    bool writeEvent(const void* event, std::size_t size);

    const int fd_;
    const int wakeFd_; // an eventfd that tells the thread to stop
    const DeviceDescription description_;
    const OutputHandler handler_;
    std::mutex writeMutex_; // orders replies against the removal
    std::atomic<bool> plugged_{true};
    std::atomic<uint64_t> outputReports_{0};
    std::atomic<uint64_t> inputReports_{0};
    std::thread thread_;
};

} // namespace uhid
