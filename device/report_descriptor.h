#pragma once
// The top-level collections of a HID report descriptor, as the host lists an interface: one
// entry per collection that is not inside another, with the usage page and usage it was opened
// under. The bytes come from the device (through sysfs), so any of them may be malformed.

#include <cstdint>
#include <span>
#include <vector>

namespace device {

struct CollectionUsage {
    uint16_t usagePage = 0;
    uint16_t usage = 0;

    friend bool operator==(const CollectionUsage&, const CollectionUsage&) = default;
};

// The kernel never hands out a report descriptor longer than this (HID_MAX_DESCRIPTOR_SIZE).
inline constexpr std::size_t MAX_REPORT_DESCRIPTOR_SIZE = 4096;

// Each top-level collection that was given a usage, in the order they are opened. The usage is
// the first Usage item before the Collection item (a four-byte one carries its own page);
// otherwise the page is the Usage Page in force there (Push and Pop included). Nested
// collections belong to their top-level one and are not listed. Long items are skipped.
// Parsing stops at the first item that runs past the end, an End Collection or Pop without its
// opening item, or a Push past the kernel's depth; what was found before it is kept.
std::vector<CollectionUsage> topLevelCollections(std::span<const uint8_t> descriptor);

} // namespace device
