#pragma once
// An emulated Ostrel chip as a kernel HID device: its report descriptor (the vendor usage that
// marks an Ostrel interface, 64-byte input and output reports, no report IDs), the identity it
// presents (product string as the device's name, serial number as its uniq, its IDs and release,
// on the USB bus), and the handler that lets the chip answer what the host writes.

#include "emulator/ostrel_chip.h"
#include "uhid_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace uhid {

// One application collection with the Ostrel's usage (device::protocol::OSTREL_USAGE_PAGE and
// OSTREL_USAGE), with one 64-byte input report and one 64-byte output report, unnumbered.
std::vector<uint8_t> ostrelReportDescriptor();
// The same report layout under another top-level usage: a device that is no Ostrel.
std::vector<uint8_t> bridgeReportDescriptor(uint16_t usagePage, uint8_t usage);

// What the kernel is told about a chip presenting `identity`: bus USB, its vendor and product
// IDs and release number, its product string as the name and its serial number as the uniq.
// The manufacturer has no place in a uhid device's description.
DeviceDescription describeChip(const emulator::ChipIdentity& identity, uint16_t releaseNumber,
                               std::string phys);

// Hands each output report to the chip and returns its replies. The report ID 0 the host writes
// in front of an unnumbered report is taken off (as a USB host controller driver does); the
// chip reads what is left as 64 bytes, zero-filled or cut.
OutputHandler chipHandler(emulator::OstrelChip& chip);

// Plugs the chip in: powers it on, so that it presents its stored identity, and creates its
// device. Null, with the reason in `error`, when the device cannot be made.
std::unique_ptr<UhidDevice> plugChip(emulator::OstrelChip& chip, std::string phys,
                                     std::string& error);

// A phys string no other device of this system has: the prefix, this process's ID and a count.
std::string uniquePhys(std::string_view prefix);

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view text);

} // namespace uhid
