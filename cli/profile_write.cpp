#include "profile_write.h"

#include "config/hex_ids.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"
#include "failure.h"
#include "gpio/pins.h"
#include "strict_cp936.h"
#include "text/terminal_text.h"

#include <ostream>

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
    // Without an identity field in the profile writeProfile sends no identity at all, so there is
    // no string to keep and none is read.
    if (profile.hasIdentity()) {
        const auto read = [&](const std::optional<std::string>& given, StringField field) {
            // A string the profile gives can stay empty here: chosenString and identityAfter take
            // the profile's value first and never look at this one.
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

// Works field by field, so a profile with only pid "0002" over 1209:0001 gives 1209:0002 with the
// three current strings. The profile's strings are decoded from CP936 and the current ones are
// UTF-8 already, so the result is UTF-8 throughout.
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
    // The current string was decoded to UTF-8 when it was read and has to become CP936 bytes
    // again. The conversion reports what it cannot carry over as an error, which stops the command
    // instead of storing an altered string.
    const Cp936Conversion converted = utf8ToCp936Strict(current);
    const std::string& kept = converted.bytes;
    // An empty string is refused like one that is too long, so a chip holding one needs a profile
    // that names that field.
    if (!converted.error.empty() || kept.empty() || kept.size() > config::MAX_STRING_BYTES) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             path + ": the chip's " + std::string(fieldName(field)) + " string '" +
                                 current + "' cannot be written back; give a new one",
                             path);
    }
    return kept;
}

// Reads the field back and throws unless it is what `written` (CP936 bytes) stands for.
void verifyString(Chip& chip, StringField field, const std::string& written) {
    const std::u16string expected = device::cp936ToUtf16(written);
    const std::u16string read = chip.readString(field);
    if (read != expected) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             chip.path() + ": verify failed: the " + std::string(fieldName(field)) +
                                 " string reads back as '" + text::printable(toUtf8(read)) +
                                 "', not '" + text::printable(toUtf8(expected)) + "'",
                             chip.path());
    }
}

} // namespace

ProfileWrite writeProfile(Chip& chip, const Profile& profile, const ReadIdentity& current,
                          bool verifyStrings, bool dryRun) {
    // This backs up the dryRun tests around each write below. It is not lifted again here, so the
    // chip object keeps the ban after the return.
    if (dryRun) {
        chip.forbidWrites();
    }
    ProfileWrite result;
    // A profile without identity fields leaves this as it is, so the result still names the
    // identity the chip has.
    result.written = current;
    // Fills the text list and the JSON list together so that the two report the same gaps.
    const auto unverified = [&](const std::string& text, const char* what, const char* why) {
        result.notVerified.push_back(text);
        result.unverified.push_back(Json{{"what", what}, {"why", why}});
    };
    if (profile.hasIdentity()) {
        // All three strings are settled before setIdentity is called, so one that cannot be kept
        // ends the command with nothing written. A dry run passes through the same check.
        const std::string manufacturer = chosenString(profile.manufacturer, current.manufacturer,
                                                      chip.path(), StringField::Manufacturer);
        const std::string product =
            chosenString(profile.product, current.product, chip.path(), StringField::Product);
        const std::string serial =
            chosenString(profile.serial, current.serial, chip.path(), StringField::Serial);
        const ReadIdentity after = identityAfter(profile, current);
        result.sent["identity"] = identityJson(after);
        if (!dryRun) {
            chip.setIdentity(after.vendorId, after.productId, manufacturer, product, serial);
        }
        // On a dry run this is the identity a real write would store.
        result.written = after;
        // A dry run with verifyStrings set takes neither branch: the strings are listed neither as
        // verified nor as unverified.
        if (verifyStrings && !dryRun) {
            verifyString(chip, StringField::Manufacturer, manufacturer);
            verifyString(chip, StringField::Product, product);
            verifyString(chip, StringField::Serial, serial);
            result.verified.push_back("the three strings");
            // verifyString has thrown on any difference, so the expected strings can be reported
            // as read back without asking the chip again.
            result.readBack["manufacturer"] = after.manufacturer;
            result.readBack["product"] = after.product;
            result.readBack["serialNumber"] = after.serial;
        } else if (!verifyStrings) {
            unverified("the three strings (not read back)", "strings", "not read back");
        }
        unverified("the IDs " + config::idPairText(after.vendorId, after.productId) +
                       " (the host sees them once the chip is replugged)",
                   "ids", "the host sees them once the chip is replugged");
    }
    if (profile.serialSettings) {
        const SerialCodes& c = *profile.serialSettings;
        result.sent["serialSettings"] = serialSettingsJson(c);
        if (!dryRun) {
            // Parity and stop bits come before data bits in this call.
            chip.setSerialDefaults(c.baud, c.parity, c.stopBits, c.dataBits, c.baudAux);
        }
        unverified("the serial settings " +
                       config::describeSerialSettings(c.baud, c.parity, c.stopBits, c.dataBits) +
                       " (the chip cannot report them)",
                   "serialSettings", "the chip cannot report them");
    }
    if (profile.directionWord) {
        result.sent["directions"] = directionsJson(*profile.directionWord);
        if (!dryRun) {
            // Directions have to be set before the levels are read back below, because that check
            // trusts the profile's word for which pins are outputs.
            chip.setDirections(*profile.directionWord);
        }
        unverified("the pin directions (the chip cannot report them)", "directions",
                   "the chip cannot report them");
    }
    if (profile.levelWord) {
        result.sent["levels"] = pinsJson(*profile.levelWord);
        if (!dryRun) {
            chip.writeLevels(*profile.levelWord);
        }
        // An output pin reads back as driven; an input pin as whatever holds it from outside.
        if (profile.directionWord) {
            const uint16_t outputs = *profile.directionWord;
            if (!dryRun) {
                const uint16_t read = chip.readLevels();
                // Only output bits count. With outputs 0x0030, levels 0x0010 and a read of 0x0050,
                // both sides mask to 0x0010 and match; bit 6 is an input and is ignored.
                if ((read & outputs) != (*profile.levelWord & outputs)) {
                    throw CommandFailure(ExitStatus::ChipFailed,
                                         chip.path() + ": verify failed: the output pins read "
                                                       "back at other levels than written",
                                         chip.path());
                }
                result.verified.push_back("the levels of the output pins");
                // The unmasked word is reported, so input pins appear with whatever level they had
                // at that moment.
                result.readBack["levels"] = pinsJson(read);
            }
            // Finds levels of 1 asked of inputs: with outputs 0x0030 and levels 0x0050, bit 6
            // remains. The complement also sets bits that belong to no pin, which PIN_BITS
            // removes.
            if ((*profile.levelWord & ~outputs & gpio::PIN_BITS) != 0) {
                unverified("the levels of pins the profile makes inputs", "levels",
                           "pins the profile makes inputs read as held from outside");
            }
        } else {
            unverified("the pin levels (the profile names no directions, so which pins drive "
                       "them is not known)",
                       "levels",
                       "the profile names no directions, so which pins drive them is not known");
        }
    }
    return result;
}

Json identityJson(const ReadIdentity& identity) {
    return Json{{"vendorId", hexIdJson(identity.vendorId)},
                {"productId", hexIdJson(identity.productId)},
                {"manufacturer", identity.manufacturer},
                {"product", identity.product},
                {"serialNumber", identity.serial}};
}

Json serialSettingsJson(const SerialCodes& codes) {
    // Indexed by the parity code less one: code 4 gives PARITY[3], "none". The range test below
    // keeps a code outside 1 to 4 from reading past the table and shows "?" instead.
    static constexpr const char* PARITY[] = {"odd", "even", "space", "none"};
    const std::string text =
        config::describeSerialSettings(codes.baud, codes.parity, codes.stopBits, codes.dataBits);
    Json settings{{"text", text}};
    // The rate is taken from the description, not from the baud code: in "115200 8N1" the space is
    // at index 6, so the first six characters become 115200. This relies on the text starting with
    // the rate in digits, as std::stoul throws otherwise.
    settings["baud"] = std::stoul(text.substr(0, text.find(' ')));
    // The code counts up from four bits, so code 4 means 8 data bits.
    settings["dataBits"] = 4 + codes.dataBits;
    settings["parity"] = codes.parity >= 1 && codes.parity <= 4 ? PARITY[codes.parity - 1] : "?";
    settings["stopBits"] = codes.stopBits;
    return settings;
}

void printWrite(std::ostream& out, bool json, const std::string& path, bool dryRun,
                const ProfileWrite& write, const std::string& text) {
    if (!json) {
        out << text << '\n';
        return;
    }
    // A null readBack marks a dry run, while an empty object means a real write that read nothing
    // back. The text line is not used in this form.
    printJson(out, Json{{"path", path},
                        {"dryRun", dryRun},
                        {"sent", write.sent},
                        {"readBack", dryRun ? Json() : write.readBack},
                        {"notVerified", write.unverified}});
}

} // namespace cli
