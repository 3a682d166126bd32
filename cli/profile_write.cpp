#include "profile_write.h"

#include "config/hex_ids.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"
#include "failure.h"
#include "gpio/pins.h"
#include "strict_cp936.h"

namespace cli {

ReadIdentity readIdentity(Chip& chip) {
    const device::HidAttributes attributes = chip.attributes();
    return {attributes.vendorId, attributes.productId,
            toUtf8(chip.readString(StringField::Manufacturer)),
            toUtf8(chip.readString(StringField::Product)),
            toUtf8(chip.readString(StringField::Serial))};
}

ReadIdentity readKept(Chip& chip, const Profile& profile) {
    const device::HidAttributes attributes = chip.attributes();
    ReadIdentity kept{attributes.vendorId, attributes.productId, {}, {}, {}};
    if (profile.hasIdentity()) {
        const auto read = [&](const std::optional<std::string>& given, StringField field) {
            return given ? std::string() : toUtf8(chip.readString(field));
        };
        kept.manufacturer = read(profile.manufacturer, StringField::Manufacturer);
        kept.product = read(profile.product, StringField::Product);
        kept.serial = read(profile.serial, StringField::Serial);
    }
    return kept;
}

std::string describeIdentity(const ReadIdentity& identity) {
    return config::idPairText(identity.vendorId, identity.productId) + " / " +
           identity.manufacturer + " / " + identity.product + " / " + identity.serial;
}

ReadIdentity identityAfter(const Profile& profile, const ReadIdentity& current) {
    const auto text = [](const std::optional<std::string>& given, const std::string& kept) {
        return given ? toUtf8(device::cp936ToUtf16(*given)) : kept;
    };
    return {profile.vendorId.value_or(current.vendorId),
            profile.productId.value_or(current.productId),
            text(profile.manufacturer, current.manufacturer),
            text(profile.product, current.product), text(profile.serial, current.serial)};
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
                                 current + "' cannot be written back; give a new one");
    }
    return kept;
}

// Reads the field back and throws unless it is what `written` (CP936 bytes) stands for.
void verifyString(Chip& chip, StringField field, const std::string& written) {
    const std::u16string expected = device::cp936ToUtf16(written);
    const std::u16string read = chip.readString(field);
    if (read != expected) {
        throw CommandFailure(ExitStatus::ChipFailed, chip.path() + ": verify failed: the " +
                                                         std::string(fieldName(field)) +
                                                         " string reads back as '" + toUtf8(read) +
                                                         "', not '" + toUtf8(expected) + "'");
    }
}

} // namespace

ProfileWrite writeProfile(Chip& chip, const Profile& profile, const ReadIdentity& current,
                          bool verifyStrings) {
    ProfileWrite result;
    result.written = current;
    if (profile.hasIdentity()) {
        const std::string manufacturer = chosenString(profile.manufacturer, current.manufacturer,
                                                      chip.path(), StringField::Manufacturer);
        const std::string product =
            chosenString(profile.product, current.product, chip.path(), StringField::Product);
        const std::string serial =
            chosenString(profile.serial, current.serial, chip.path(), StringField::Serial);
        const ReadIdentity after = identityAfter(profile, current);
        chip.setIdentity(after.vendorId, after.productId, manufacturer, product, serial);
        result.written = after;
        if (verifyStrings) {
            verifyString(chip, StringField::Manufacturer, manufacturer);
            verifyString(chip, StringField::Product, product);
            verifyString(chip, StringField::Serial, serial);
            result.verified.push_back("the three strings");
        } else {
            result.notVerified.push_back("the three strings (not read back)");
        }
        result.notVerified.push_back("the IDs " +
                                     config::idPairText(after.vendorId, after.productId) +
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
