/*
 * Turns what was read of one hidraw node into list entries, working only on the values handed in
 * and keeping no state. interfacesOf drops a record that lacks a needed part, lets parseHidUevent
 * pick bus, IDs, name and serial out of the uevent text, and drops buses that are not listed. It
 * then fills one entry and copies it for each top-level collection. A missing needed value empties
 * the whole result, while a missing USB string empties just its own field.
 */
#include "hidraw_record.h"

#include "report_descriptor.h"
#include "utf8.h"

#include <linux/input.h>

namespace device {

namespace {

std::optional<uint32_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return uint32_t(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return uint32_t(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return uint32_t(c - 'A' + 10);
    }
    return std::nullopt;
}

// One to eight hex digits, the whole field.
std::optional<uint32_t> hexField(std::string_view text) {
    // Eight digits fill 32 bits exactly, so the shift below never loses one; an empty field would
    // otherwise read as 0.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        const auto digit = hexDigit(c);
        if (!digit) {
            return std::nullopt;
        }
        value = value << 4 | *digit;
    }
    return value;
}

// "bus:vendor:product", the IDs cut to 16 bits as the kernel's own 32-bit fields carry them.
bool parseHidId(std::string_view text, HidUevent& out) {
    const std::size_t first = text.find(':');
    // With no first colon, second becomes npos too, so the one test below covers both. A third
    // colon ends up in the product field, where hexField refuses it.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const auto bus = hexField(text.substr(0, first));
    const auto vendor = hexField(text.substr(first + 1, second - first - 1));
    const auto product = hexField(text.substr(second + 1));
    if (!bus || !vendor || !product) {
        return false;
    }
    // Written only once all three fields have parsed, so a failure leaves out untouched.
    out.bus = *bus;
    out.vendorId = uint16_t(*vendor);
    out.productId = uint16_t(*product);
    return true;
}

// The number the leading hex digits of bcdDevice make, cut to 16 bits; 0 when there are none.
uint16_t releaseFrom(const std::optional<std::string>& text) {
    uint16_t value = 0;
    if (text) {
        for (const char c : *text) {
            const auto digit = hexDigit(c);
            if (!digit) {
                break;
            }
            // "0210" gives 0x0210; with more than four digits the last four remain, so "12345"
            // gives 0x2345.
            value = uint16_t(value << 4 | *digit);
        }
    }
    return value;
}

std::u16string utf16OrEmpty(const std::optional<std::string>& utf8) {
    return utf8 ? utf8ToUtf16(*utf8) : std::u16string();
}

bool listedBus(uint32_t bus) {
    return bus == BUS_USB || bus == BUS_BLUETOOTH || bus == BUS_I2C || bus == BUS_SPI;
}

} // namespace

std::optional<HidUevent> parseHidUevent(std::string_view text) {
    HidUevent uevent;
    bool id = false;
    bool name = false;
    bool uniq = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line break leaves text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // The first of each counts: a name or serial holding a line break cannot stand in for
        // a line the kernel wrote before it.
        if (key == "HID_ID" && !id) {
            if (!parseHidId(value, uevent)) {
                // One malformed HID_ID fails the whole text; a later, valid line is not tried.
                return std::nullopt;
            }
            id = true;
        } else if (key == "HID_NAME" && !name) {
            uevent.name = value;
            name = true;
        } else if (key == "HID_UNIQ" && !uniq) {
            uevent.uniq = value;
            uniq = true;
        }
    }
    // The flags are tested, not the values, so an empty "HID_UNIQ=" still counts as present.
    if (!id || !name || !uniq) {
        return std::nullopt;
    }
    return uevent;
}

std::vector<HidInterfaceInfo> interfacesOf(const HidrawRecord& record) {
    if (!record.devnode || record.devnode->empty() || !record.hidUevent ||
        !record.reportDescriptor) {
        return {};
    }
    const std::optional<HidUevent> uevent = parseHidUevent(*record.hidUevent);
    if (!uevent || !listedBus(uevent->bus)) {
        return {};
    }

    HidInterfaceInfo info;
    info.path = *record.devnode;
    info.vendorId = uevent->vendorId;
    info.productId = uevent->productId;
    info.serialNumber = utf8ToUtf16(uevent->uniq);
    // The location depends on the USB parent alone, not on the bus: a Bluetooth node below a USB
    // device gets that device's location, yet keeps HID_NAME as its product.
    if (record.usbParent) {
        info.location = record.usbName.value_or(std::string());
    }
    if (uevent->bus == BUS_USB && record.usbParent) {
        info.manufacturer = utf16OrEmpty(record.usbManufacturer);
        info.product = utf16OrEmpty(record.usbProduct);
        info.releaseNumber = releaseFrom(record.usbRelease);
    } else {
        info.product = utf8ToUtf16(uevent->name);
    }

    std::vector<CollectionUsage> collections = topLevelCollections(*record.reportDescriptor);
    if (collections.empty()) {
        collections.push_back({}); // the interface is there all the same
    }
    // Each entry starts as a full copy, so two collections give two entries with the same path
    // that differ only in usage page and usage.
    std::vector<HidInterfaceInfo> interfaces(collections.size(), info);
    for (std::size_t i = 0; i < collections.size(); ++i) {
        interfaces[i].usagePage = collections[i].usagePage;
        interfaces[i].usage = collections[i].usage;
    }
    return interfaces;
}

} // namespace device
