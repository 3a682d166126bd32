#include "report_descriptor.h"

namespace device {

namespace {

// Item types (bits 2-3 of a short item's prefix) and the tags (bits 4-7) read here.
constexpr unsigned TYPE_MAIN = 0;
constexpr unsigned TYPE_GLOBAL = 1;
constexpr unsigned TYPE_LOCAL = 2;
constexpr unsigned MAIN_COLLECTION = 0xA;
constexpr unsigned MAIN_END_COLLECTION = 0xC;
constexpr unsigned GLOBAL_USAGE_PAGE = 0x0;
constexpr unsigned GLOBAL_PUSH = 0xA;
constexpr unsigned GLOBAL_POP = 0xB;
constexpr unsigned LOCAL_USAGE = 0x0;

constexpr uint8_t LONG_ITEM_PREFIX = 0xFE;
// How deep the kernel lets Push go (HID_GLOBAL_STACK_SIZE); it refuses a deeper descriptor.
constexpr std::size_t MAX_PUSH_DEPTH = 4;

} // namespace

std::vector<CollectionUsage> topLevelCollections(std::span<const uint8_t> descriptor) {
    std::vector<CollectionUsage> found;
    uint16_t usagePage = 0;
    std::vector<uint16_t> pushed;
    // The first Usage since the last main item, and the page a four-byte one names.
    bool haveUsage = false;
    uint16_t usage = 0;
    bool usageHasPage = false;
    uint16_t usageOwnPage = 0;
    std::size_t depth = 0;

    std::size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at];
        if (prefix == LONG_ITEM_PREFIX) {
            // Prefix, data size, tag, then the data; no long item is defined, so none matters.
            if (descriptor.size() - at < 3 || descriptor.size() - at - 3 < descriptor[at + 1]) {
                break;
            }
            at += 3 + std::size_t(descriptor[at + 1]);
            continue;
        }
        const std::size_t size = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        if (descriptor.size() - at - 1 < size) {
            break; // the item's data runs past the end
        }
        uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= uint32_t(descriptor[at + 1 + i]) << (8 * i);
        }
        at += 1 + size;

        const unsigned type = (prefix >> 2) & 0x3;
        const unsigned tag = prefix >> 4;
        if (type == TYPE_MAIN) {
            if (tag == MAIN_COLLECTION) {
                if (depth == 0 && haveUsage) {
                    found.push_back({usageHasPage ? usageOwnPage : usagePage, usage});
                }
                ++depth;
            } else if (tag == MAIN_END_COLLECTION) {
                if (depth == 0) {
                    break; // closes nothing
                }
                --depth;
            }
            // Local items last until the next main item, whatever it is.
            haveUsage = false;
            usageHasPage = false;
        } else if (type == TYPE_GLOBAL) {
            if (tag == GLOBAL_USAGE_PAGE) {
                usagePage = uint16_t(value);
            } else if (tag == GLOBAL_PUSH) {
                if (pushed.size() == MAX_PUSH_DEPTH) {
                    break;
                }
                pushed.push_back(usagePage);
            } else if (tag == GLOBAL_POP) {
                if (pushed.empty()) {
                    break;
                }
                usagePage = pushed.back();
                pushed.pop_back();
            }
        } else if (type == TYPE_LOCAL && tag == LOCAL_USAGE && !haveUsage) {
            haveUsage = true;
            usage = uint16_t(value);
            usageHasPage = size == 4; // an extended usage: page and usage
            usageOwnPage = uint16_t(value >> 16);
        }
    }
    return found;
}

} // namespace device
