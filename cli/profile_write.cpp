#include "profile_write.h"

#include "chip_strings.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"
#include "failure.h"
#include "gpio/pins.h"
#include "identity_args.h"

namespace cli {

ReadIdentity readIdentity(Chip& chip) {
    const device::HidAttributes attributes = chip.attributes();
    return {attributes.vendorId, attributes.productId,
            toUtf8(chip.readString(StringField::Manufacturer)),
            toUtf8(chip.readString(StringField::Product)),
            toUtf8(chip.readString(StringField::Serial))};
}

std::string describeIdentity(const ReadIdentity& identity) {
    return hexId(identity.vendorId) + ":" + hexId(identity.productId) + " / " +
           identity.manufacturer + " / " + identity.product + " / " + identity.serial;
}

namespace {

// The string to write: the profile's, or the chip's own kept as it is (and judged by the same
// length rule, as the write carries it).
std::string chosenString(const std::optional<std::string>& given, const std::string& current,
                         const std::string& path, StringField field) {
    if (given) {
        return *given;
    }
    const Cp936Conversion converted = utf8ToCp936Strict(current);
    const std::string& kept = converted.bytes;
    if (!converted.error.empty() || kept.empty() || kept.size() > config::MAX_STRING_BYTES) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             path + ": the chip's " + std::string(fieldName(field)) + " string '" +
                                 current + "' cannot be written back; give it in the profile");
    }
    return kept;
}

} // namespace

ProfileWrite writeProfile(Chip& chip, const Profile& profile, const ReadIdentity& current) {
    ProfileWrite result;
    result.written = current;
    if (profile.hasIdentity()) {
        const std::string manufacturer = chosenString(profile.manufacturer, current.manufacturer,
                                                      chip.path(), StringField::Manufacturer);
        const std::string product =
            chosenString(profile.product, current.product, chip.path(), StringField::Product);
        const std::string serial =
            chosenString(profile.serial, current.serial, chip.path(), StringField::Serial);
        const uint16_t vendorId = profile.vendorId.value_or(current.vendorId);
        const uint16_t productId = profile.productId.value_or(current.productId);
        chip.setIdentity(vendorId, productId, manufacturer, product, serial);
        result.written = {vendorId, productId, toUtf8(device::cp936ToUtf16(manufacturer)),
                          toUtf8(device::cp936ToUtf16(product)),
                          toUtf8(device::cp936ToUtf16(serial))};
        verifyString(chip, StringField::Manufacturer, manufacturer);
        verifyString(chip, StringField::Product, product);
        verifyString(chip, StringField::Serial, serial);
        result.verified.push_back("the three strings");
        result.notVerified.push_back("the IDs " + hexId(vendorId) + ":" + hexId(productId) +
                                     " (the host sees them once the chip is replugged)");
    }
    if (profile.serialSettings) {
        const SerialCodes& c = *profile.serialSettings;
        chip.setSerialDefaults(c.baud, c.parity, c.stopBits, c.dataBits, c.baudAux);
        result.notVerified.push_back(
            "the serial settings " +
            config::describeSerialSettings(c.baud, c.parity, c.stopBits, c.dataBits) +
            " (the chip cannot report them)");
    }
    if (profile.directionWord) {
        chip.setDirections(*profile.directionWord);
        result.notVerified.push_back("the pin directions (the chip cannot report them)");
    }
    if (profile.levelWord) {
        chip.writeLevels(*profile.levelWord);
        // An output pin reads back as driven; an input pin as whatever holds it from outside.
        if (profile.directionWord) {
            const uint16_t outputs = *profile.directionWord;
            const uint16_t read = chip.readLevels();
            if ((read & outputs) != (*profile.levelWord & outputs)) {
                throw CommandFailure(ExitStatus::ChipFailed,
                                     chip.path() + ": verify failed: the output pins read back "
                                                   "at other levels than written");
            }
            result.verified.push_back("the levels of the output pins");
            if ((*profile.levelWord & ~outputs & gpio::PIN_BITS) != 0) {
                result.notVerified.push_back("the levels of pins the profile makes inputs");
            }
        } else {
            result.notVerified.push_back(
                "the pin levels (the profile names no directions, so which pins drive them is "
                "not known)");
        }
    }
    return result;
}

} // namespace cli
