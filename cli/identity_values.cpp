/*
 * Checks one identity value as typed and puts it into a Profile. A name is looked up as an
 * IdentityKey, checkIdentityValue turns the text into an ID or CP936 bytes, and setIdentityValue
 * copies the result into the matching field. The caller must look at the error between the last
 * two steps, as setIdentityValue does not.
 */
#include "identity_values.h"

#include "config/hex_ids.h"
#include "config/usb_identity.h"
#include "profile.h"
#include "strict_cp936.h"

namespace cli {

std::optional<IdentityKey> identityKey(std::string_view name) {
    for (std::size_t i = 0; i < IDENTITY_KEYS.size(); ++i) {
        if (IDENTITY_KEYS[i] == name) {
            // The index is the enum value, so IDENTITY_KEYS and IdentityKey must keep the same
            // order: "product" is found at 3, which is IdentityKey::Product. keyName relies on the
            // same match.
            return static_cast<IdentityKey>(i);
        }
    }
    return std::nullopt;
}

std::string_view keyName(IdentityKey key) {
    return IDENTITY_KEYS[static_cast<std::size_t>(key)];
}

bool isIdKey(IdentityKey key) {
    return key == IdentityKey::Vid || key == IdentityKey::Pid;
}

IdentityValue checkIdentityValue(IdentityKey key, std::string_view text) {
    IdentityValue value;
    if (isIdKey(key)) {
        value.id = config::parseHexId(text);
        if (!value.id) {
            value.error = "not four hex digits (0-9, a-f, A-F)";
        } else if (*value.id == 0x0000 || *value.id == 0xFFFF) {
            value.error = "no USB host accepts this ID";
            // Lets a caller tell a well-formed ID that is refused from a typing error; the ID
            // itself stays in the value.
            value.guardRail = true;
        }
        return value;
    }
    Cp936Conversion converted = utf8ToCp936Strict(text);
    const std::string range =
        "it takes 1 to " + std::to_string(config::MAX_STRING_BYTES) + " bytes in CP936";
    if (!converted.error.empty()) {
        value.error = converted.error;
    } else if (converted.bytes.empty()) {
        value.error = "empty; " + range;
    } else if (converted.bytes.size() > config::MAX_STRING_BYTES) {
        value.error = std::to_string(converted.bytes.size()) + " bytes; " + range;
    }
    // Moved last, as the checks above read the bytes. An overlong text hands them over too, so
    // only an empty error means the value was taken.
    value.bytes = std::move(converted.bytes);
    return value;
}

void setIdentityValue(Profile& profile, IdentityKey key, const IdentityValue& value) {
    switch (key) {
    case IdentityKey::Vid:
        profile.vendorId = value.id;
        break;
    case IdentityKey::Pid:
        profile.productId = value.id;
        break;
    case IdentityKey::Manufacturer:
        profile.manufacturer = value.bytes;
        break;
    case IdentityKey::Product:
        profile.product = value.bytes;
        break;
    case IdentityKey::Serial:
        profile.serial = value.bytes;
        break;
    }
}

} // namespace cli
