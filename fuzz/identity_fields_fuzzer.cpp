// The identity form's tests on any texts and ticks, against the rules written out here: the
// first failing field in order is the error, fields before it that are unticked hold their
// defaults, fields after it are untouched, and with no error every ticked string is 1-30 bytes.
//
// Input: a byte of ticks (bits 0-4: VID, PID, manufacturer, product, serial number), then the
// five texts in that order, each a length byte and its bytes.

#include "byte_reader.h"
#include "check.h"
#include "config/identity_fields.h"
#include "config/usb_identity.h"

#include <array>

namespace {

using config::IdentityError;

// A hex digit's value as the form reads it: digits and letters a-f either case, else 0.
uint16_t digit(char c) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c;
    const auto at = kDigits.find(lower);
    return at == std::string_view::npos ? 0 : static_cast<uint16_t>(at);
}

uint16_t hexId(const std::string& text) {
    return static_cast<uint16_t>(digit(text[0]) << 12 | digit(text[1]) << 8 | digit(text[2]) << 4 |
                                 digit(text[3]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t tickBits = in.byte();
    const config::IdentityTicks ticks{(tickBits & 1) != 0, (tickBits & 2) != 0, (tickBits & 4) != 0,
                                      (tickBits & 8) != 0, (tickBits & 16) != 0};
    const config::IdentityTexts given{in.counted(), in.counted(), in.counted(), in.counted(),
                                      in.counted()};
    config::IdentityTexts texts = given;
    const auto outcome = config::applyIdentityFields(texts, ticks);

    // The fields in test order: ticked, text, error when empty (or short), error when long.
    struct Field {
        bool ticked;
        const std::string& text;
        std::string_view fallback;
        IdentityError shortError;
        std::optional<IdentityError> longError;
    };
    const std::array<Field, 5> fields = {{
        {ticks.vid, given.vid, {}, IdentityError::VidLength, std::nullopt},
        {ticks.pid, given.pid, {}, IdentityError::PidLength, std::nullopt},
        {ticks.manufacturer, given.manufacturer, config::DEFAULT_MANUFACTURER,
         IdentityError::ManufacturerEmpty, IdentityError::ManufacturerTooLong},
        {ticks.product, given.product, config::DEFAULT_PRODUCT, IdentityError::ProductEmpty,
         IdentityError::ProductTooLong},
        {ticks.serial, given.serial, config::DEFAULT_SERIAL, IdentityError::SerialEmpty,
         IdentityError::SerialTooLong},
    }};
    std::optional<IdentityError> expected;
    std::size_t failedAt = fields.size();
    for (std::size_t i = 0; i < fields.size() && !expected; ++i) {
        const Field& f = fields[i];
        if (!f.ticked) {
            continue;
        }
        if (!f.longError) {
            expected = f.text.size() < 4 ? std::optional(f.shortError) : std::nullopt;
        } else if (f.text.empty()) {
            expected = f.shortError;
        } else if (f.text.size() > 30) {
            expected = f.longError;
        }
        if (expected) {
            failedAt = i;
        }
    }
    FUZZ_CHECK(outcome.error == expected);
    if (expected) {
        FUZZ_CHECK(!config::identityErrorText(*expected).empty());
    }

    // The IDs: never changed; read from the first four bytes when ticked, else the factory's.
    FUZZ_CHECK(texts.vid == given.vid && texts.pid == given.pid);
    if (failedAt > 0) {
        FUZZ_CHECK(outcome.vendorId == (ticks.vid ? hexId(given.vid) : config::FACTORY_VID));
    }
    if (failedAt > 1) {
        FUZZ_CHECK(outcome.productId == (ticks.pid ? hexId(given.pid) : config::FACTORY_PID));
    }
    // The strings: a default once their turn came and they were unticked, else as given.
    const std::string* results[] = {&texts.manufacturer, &texts.product, &texts.serial};
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const std::string& now = *results[i - 2];
        if (i <= failedAt && !fields[i].ticked) {
            FUZZ_CHECK(now == fields[i].fallback);
        } else {
            FUZZ_CHECK(now == fields[i].text);
        }
        if (!expected && fields[i].ticked) {
            FUZZ_CHECK(!now.empty() && now.size() <= config::MAX_STRING_BYTES);
        }
    }
    return 0;
}
