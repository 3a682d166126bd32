// The top-level collections of a report descriptor, on any bytes: the descriptor comes from the
// device, through sysfs.
//
// Input: a cut position (LE16, taken modulo the descriptor's size plus one), then the
// descriptor's bytes.

#include "byte_reader.h"
#include "check.h"
#include "device/report_descriptor.h"

#include <algorithm>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    const std::size_t cutAt = in.le16();
    const std::size_t length = in.left();
    // A heap buffer of exactly the descriptor's size: ASan reports any read past it.
    const auto bytes = std::make_unique<uint8_t[]>(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = in.byte();
    }
    const std::span<const uint8_t> descriptor(bytes.get(), length);
    const std::vector<device::CollectionUsage> found = device::topLevelCollections(descriptor);

    // Each entry is opened by a Collection item, whose prefix is one of four bytes.
    const auto prefixes = std::count_if(descriptor.begin(), descriptor.end(),
                                        [](uint8_t b) { return (b & 0xFC) == 0xA0; });
    FUZZ_CHECK(found.size() <= std::size_t(prefixes));

    // Read front to back: a descriptor cut short (a device leaving mid-read) gives the entries
    // of the whole one up to the cut, in order, and none it does not have.
    const std::size_t cut = cutAt % (length + 1);
    const std::vector<device::CollectionUsage> head =
        device::topLevelCollections(descriptor.first(cut));
    FUZZ_CHECK(head.size() <= found.size());
    FUZZ_CHECK(std::equal(head.begin(), head.end(), found.begin()));
    return 0;
}
