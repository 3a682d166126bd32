/*
 * Gives an emulated chip the shape of a kernel HID device and carries reports between the two.
 * plugChip ties the steps together: it powers the chip on, turns the identity then presented into
 * a device description, and hands UhidDevice the handler that answers the host's writes. That
 * handler keeps a reference to the chip, so the chip has to outlive its device. The chip's strings
 * are UTF-16 and the description's are UTF-8, so name and serial are converted on the way.
 */
#include "chip_device.h"

#include <atomic>
#include <linux/input.h>
#include <unistd.h>

namespace uhid {

std::vector<uint8_t> ostrelReportDescriptor() {
    // The usage goes out as a one-byte item, and the cast below would silently cut a wider value.
    static_assert(device::protocol::OSTREL_USAGE <= 0xFF, "a one-byte usage item");
    return bridgeReportDescriptor(device::protocol::OSTREL_USAGE_PAGE,
                                  static_cast<uint8_t>(device::protocol::OSTREL_USAGE));
}

std::vector<uint8_t> bridgeReportDescriptor(uint16_t usagePage, uint8_t usage) {
    const auto pageLow = static_cast<uint8_t>(usagePage & 0xFF);
    const auto pageHigh = static_cast<uint8_t>(usagePage >> 8);
    // Report size and count are global items, so Output reuses 8 bits by 64 without restating
    // them; Usage is a local item that Input uses up, so it is given again. The maximum takes two
    // bytes because a lone 0xFF would read as -1.
    return {
        0x06, pageLow, pageHigh, // Usage Page (two bytes)
        0x09, usage,             // Usage (one byte)
        0xA1, 0x01,              // Collection (Application)
        0x09, 0x01,              //   Usage (0x01)
        0x15, 0x00,              //   Logical Minimum (0)
        0x26, 0xFF,    0x00,     //   Logical Maximum (255)
        0x75, 0x08,              //   Report Size (8)
        0x95, 0x40,              //   Report Count (64)
        0x81, 0x02,              //   Input (Data, Variable, Absolute)
        0x09, 0x01,              //   Usage (0x01)
        0x91, 0x02,              //   Output (Data, Variable, Absolute)
        0xC0,                    // End Collection
    };
}

DeviceDescription describeChip(const emulator::ChipIdentity& identity, uint16_t releaseNumber,
                               std::string phys) {
    DeviceDescription description;
    description.name = utf8FromUtf16(identity.product);
    description.phys = std::move(phys);
    description.uniq = utf8FromUtf16(identity.serialNumber);
    description.bus = BUS_USB;
    description.vendorId = identity.vendorId;
    description.productId = identity.productId;
    description.version = releaseNumber;
    description.reportDescriptor = ostrelReportDescriptor();
    return description;
}

OutputHandler chipHandler(emulator::OstrelChip& chip) {
    return [&chip](std::span<const uint8_t> data) {
        std::vector<std::vector<uint8_t>> replies;
        if (!data.empty() && data[0] == 0) {
            data = data.subspan(1);
        }
        for (const auto& reply : chip.handleOutputReport(data)) {
            replies.emplace_back(reply.begin(), reply.end());
        }
        return replies;
    };
}

std::unique_ptr<UhidDevice> plugChip(emulator::OstrelChip& chip, std::string phys,
                                     std::string& error) {
    chip.powerOn();
    return UhidDevice::create(
        describeChip(chip.presentedIdentity(), chip.releaseNumber(), std::move(phys)),
        chipHandler(chip), error);
}

std::string uniquePhys(std::string_view prefix) {
    static std::atomic<unsigned> count{0};
    // fetch_add returns the old count, hence the + 1: the first call in process 4321 with prefix
    // "ostrel-uhid" gives "ostrel-uhid/4321/1".
    return std::string(prefix) + "/" + std::to_string(::getpid()) + "/" +
           std::to_string(count.fetch_add(1) + 1);
}

std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t codePoint = text[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // which leaves below as F0 9F 98 80.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            // A high half without its partner, or a low half alone; the unit after it is not
            // consumed and is decoded in its own right.
            codePoint = 0xFFFD;
        }
        if (codePoint < 0x80) {
            out.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
    return out;
}

} // namespace uhid
