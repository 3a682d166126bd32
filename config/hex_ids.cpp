/*
 * Converts USB IDs between numbers and exact hex text. Parsing checks the form strictly, then
 * hands the digits to the lenient reader in identity_fields.
 */
#include "hex_ids.h"

#include "identity_fields.h"

#include <algorithm>
#include <cstdio>

namespace config {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::optional<uint16_t> parseHexId(std::string_view text) {
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), isHexDigit)) {
        return std::nullopt;
    }
    // Every byte is a digit, so the form's byte-by-byte reading is the exact value.
    return hexIdFromText(text);
}

std::string hexId(uint16_t id) {
    // Four digits and the terminating zero; a 16-bit value never needs more.
    char text[5];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::optional<IdPair> parseIdPair(std::string_view text) {
    // Four digits, a colon and four digits make 9; the length test comes first, so text[4] exists.
    if (text.size() != 9 || text[4] != ':') {
        return std::nullopt;
    }
    const auto vendorId = parseHexId(text.substr(0, 4));
    const auto productId = parseHexId(text.substr(5));
    if (!vendorId || !productId) {
        return std::nullopt;
    }
    return IdPair{*vendorId, *productId};
}

std::string idPairText(uint16_t vendorId, uint16_t productId) {
    return hexId(vendorId) + ":" + hexId(productId);
}

} // namespace config
