#pragma once
// The rules of the identity form: hex digits read byte by byte, the length tests of the five
// fields in their fixed order, and the factory values that replace unticked fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// The value of one hex digit byte: '0'-'9', 'A'-'F' and 'a'-'f' give 0-15; every other byte,
// including every byte from 0x80 up, gives 0.
uint8_t hexDigitValue(uint8_t c);

// A 16-bit ID from the first four bytes of `text` (which must have at least four), most
// significant digit first. Bytes after the fourth are ignored; none is rejected.
uint16_t hexIdFromText(std::string_view text);

// The form's texts, as CP936 bytes; lengths are byte counts.
struct IdentityTexts {
    std::string vid;
    std::string pid;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

struct IdentityTicks {
    bool vid = false;
    bool pid = false;
    bool manufacturer = false;
    bool product = false;
    bool serial = false;
};

enum class IdentityError {
    VidLength,
    PidLength,
    ManufacturerEmpty,
    ManufacturerTooLong,
    ProductEmpty,
    ProductTooLong,
    SerialEmpty,
    SerialTooLong,
};

// The message a failed test shows (UTF-8).
std::string_view identityErrorText(IdentityError error);

struct IdentityOutcome {
    std::optional<IdentityError> error; // the first test that failed, if any
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Runs the tests in order: vendor ID, product ID, manufacturer, product, serial number, and
// stops at the first failure. A ticked ID needs four bytes at least; a ticked string 1 to 30
// bytes. An unticked ID is the factory one; an unticked string field's text becomes its default
// in `texts` as its turn comes, so fields tested before a failure keep their default.
IdentityOutcome applyIdentityFields(IdentityTexts& texts, const IdentityTicks& ticks);

} // namespace config
