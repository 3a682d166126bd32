/*
 * Checks the identity form and turns its texts into the values to use. applyIdentityFields takes
 * the fields in a fixed order: IDs go through hexIdFromText, strings through checkString, and the
 * first failure ends the pass. identityErrorText gives that failure its message.
 */
#include "identity_fields.h"

#include "usb_identity.h"

namespace config {

uint8_t hexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    return 0;
}

uint16_t hexIdFromText(std::string_view text) {
    uint16_t value = 0;
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) {
        // Each digit shifts the earlier ones up by four bits. "12G9" gives 0x1209, as G counts as
        // 0, and a shorter "12" gives 0x0012. The cast keeps bytes from 0x80 up from turning
        // negative where char is signed.
        value = static_cast<uint16_t>((value << 4) | hexDigitValue(static_cast<uint8_t>(text[i])));
    }
    return value;
}

std::string_view identityErrorText(IdentityError error) {
    switch (error) {
    case IdentityError::VidLength:
        return "VID长度不对";
    case IdentityError::PidLength:
        return "PID长度不对";
    case IdentityError::ManufacturerEmpty:
        return "厂商字符串长度不对";
    case IdentityError::ManufacturerTooLong:
        return "厂商字符串长度超过30";
    case IdentityError::ProductEmpty:
        return "产品字符串长度不对";
    case IdentityError::ProductTooLong:
        return "产品字符串长度超过30";
    case IdentityError::SerialEmpty:
        return "序列号字符串长度不对";
    case IdentityError::SerialTooLong:
        return "序列号字符串长度超过30";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

namespace {

// Handles one string field: an unticked one is overwritten with `fallback` and passes untested.
// The limit counts CP936 bytes, so 15 two-byte characters fill all 30.
std::optional<IdentityError> checkString(std::string& text, bool ticked, std::string_view fallback,
                                         IdentityError empty, IdentityError tooLong) {
    if (!ticked) {
        text = fallback;
        return std::nullopt;
    }
    if (text.empty()) {
        return empty;
    }
    if (text.size() > MAX_STRING_BYTES) {
        return tooLong;
    }
    return std::nullopt;
}

} // namespace

// Callers must look at `error` before using the IDs: after a PidLength failure vendorId is set but
// productId is only the factory value. A ticked "120" fails for length, while "12095" passes as
// 0x1209.
IdentityOutcome applyIdentityFields(IdentityTexts& texts, const IdentityTicks& ticks) {
    IdentityOutcome outcome;
    outcome.vendorId = FACTORY_VID;
    if (ticks.vid) {
        if (texts.vid.size() < 4) {
            outcome.error = IdentityError::VidLength;
            return outcome;
        }
        outcome.vendorId = hexIdFromText(texts.vid);
    }
    outcome.productId = FACTORY_PID;
    if (ticks.pid) {
        if (texts.pid.size() < 4) {
            outcome.error = IdentityError::PidLength;
            return outcome;
        }
        outcome.productId = hexIdFromText(texts.pid);
    }
    // The assignment is meant: the optional it yields is true when it holds an error.
    if ((outcome.error =
             checkString(texts.manufacturer, ticks.manufacturer, DEFAULT_MANUFACTURER,
                         IdentityError::ManufacturerEmpty, IdentityError::ManufacturerTooLong))) {
        return outcome;
    }
    if ((outcome.error = checkString(texts.product, ticks.product, DEFAULT_PRODUCT,
                                     IdentityError::ProductEmpty, IdentityError::ProductTooLong))) {
        return outcome;
    }
    outcome.error = checkString(texts.serial, ticks.serial, DEFAULT_SERIAL,
                                IdentityError::SerialEmpty, IdentityError::SerialTooLong);
    return outcome;
}

} // namespace config
