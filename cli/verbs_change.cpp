// identity set, serial set, gpio direction and write, factory-reset, udev-rule: what changes a
// chip, each checked in full before the chip is touched.

#include "chip.h"
#include "chip_strings.h"
#include "config/identity_fields.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"
#include "failure.h"
#include "identity_args.h"
#include "pin_args.h"
#include "udev_rules.h"
#include "verbs.h"

#include <istream>
#include <ostream>

namespace cli {

namespace {

// Carries out the changes to a chip, and prints udev rule lines. Each change checks its arguments,
// then chooses a path, opens the chip, writes and reports on the session's output; bad arguments
// leave through usage as a CommandFailure. Setting the identity has a second round of checks after
// the open, because values not given are filled in from the chip. A factory reset may ask for
// confirmation between the open and the write.
[[noreturn]] void usage(const std::string& message) {
    throw CommandFailure(ExitStatus::Usage, message);
}

// An absent option gives nullopt, which setIdentity later reads as \"keep the chip's value\". A
// returned 0 is therefore a real ID, let through by force, and not a sign of absence.
std::optional<uint16_t> checkedId(const std::optional<std::string>& text, std::string_view option,
                                  bool force) {
    if (!text) {
        return std::nullopt;
    }
    const auto id = parseHexId(*text);
    if (!id) {
        usage(std::string(option) + " " + *text + ": not four hex digits (0-9, a-f, A-F)");
    }
    // Well-formed is not enough: 0000 and FFFF parse, but pass only with force.
    if ((*id == 0x0000 || *id == 0xFFFF) && !force) {
        usage(std::string(option) + " " + *text +
              ": no USB host accepts this ID; give --force to write it all the same");
    }
    return id;
}

// Returns the text as CP936 bytes, the unit in which the length rules count. An empty text is not
// singled out here; the field rules that follow judge lengths.
std::optional<std::string> checkedString(const std::optional<std::string>& text,
                                         std::string_view option) {
    if (!text) {
        return std::nullopt;
    }
    Cp936Conversion converted = utf8ToCp936Strict(*text);
    if (!converted.error.empty()) {
        usage(std::string(option) + " " + converted.error);
    }
    // The move is spelled out because a member of a local variable is not moved implicitly on
    // return.
    return std::move(converted.bytes);
}

// The length rules the dialog's form applies, in English and naming the option.
std::string identityErrorMessage(config::IdentityError error, std::size_t bytes) {
    using config::IdentityError;
    const std::string range =
        "1 to " + std::to_string(config::MAX_STRING_BYTES) + " bytes in CP936";
    const std::string size = std::to_string(bytes) + " bytes";
    // There is no default case, so a compiler can warn when a new error has no message. The return
    // after the switch serves only a value outside the listed ones.
    switch (error) {
    case IdentityError::VidLength:
        return "--vid: not four hex digits";
    case IdentityError::PidLength:
        return "--pid: not four hex digits";
    case IdentityError::ManufacturerEmpty:
        return "--manufacturer: empty; it takes " + range;
    case IdentityError::ManufacturerTooLong:
        return "--manufacturer: " + size + "; it takes " + range;
    case IdentityError::ProductEmpty:
        return "--product: empty; it takes " + range;
    case IdentityError::ProductTooLong:
        return "--product: " + size + "; it takes " + range;
    case IdentityError::SerialEmpty:
        return "--serial: empty; it takes " + range;
    case IdentityError::SerialTooLong:
        return "--serial: " + size + "; it takes " + range;
    }
    return {};
}

// Finds the byte count that identityErrorMessage quotes. It must be given the same texts that were
// judged, or the number would not match the error.
std::size_t offendingLength(config::IdentityError error, const config::IdentityTexts& texts) {
    using config::IdentityError;
    switch (error) {
    case IdentityError::ManufacturerEmpty:
    case IdentityError::ManufacturerTooLong:
        return texts.manufacturer.size();
    case IdentityError::ProductEmpty:
    case IdentityError::ProductTooLong:
        return texts.product.size();
    case IdentityError::SerialEmpty:
    case IdentityError::SerialTooLong:
        return texts.serial.size();
    // The two ID errors land here; their messages quote no size, so 0 is never shown.
    default:
        return 0;
    }
}

// Runs the form's field rules over the fields ticked; those not ticked are not judged.
void applyFieldRules(config::IdentityTexts texts, const config::IdentityTicks& ticks) {
    // The texts came in by value, so the caller's copy stays as it was whatever happens here.
    const config::IdentityOutcome outcome = config::applyIdentityFields(texts, ticks);
    if (outcome.error) {
        usage(identityErrorMessage(*outcome.error, offendingLength(*outcome.error, texts)));
    }
}

std::string ids(uint16_t vendorId, uint16_t productId) {
    return hexId(vendorId) + ":" + hexId(productId);
}

} // namespace

void setIdentity(Session& session, const Target& target, const IdentityRequest& request) {
    // Everything given is checked before any chip is looked for.
    const auto vendorId = checkedId(request.vendorId, "--vid", request.force);
    const auto productId = checkedId(request.productId, "--pid", request.force);
    const auto manufacturer = checkedString(request.manufacturer, "--manufacturer");
    const auto product = checkedString(request.product, "--product");
    const auto serial = checkedString(request.serial, "--serial");
    // Tests presence, not content: \"--serial\" with an empty text counts as given and goes on to
    // the field rules.
    if (!vendorId && !productId && !manufacturer && !product && !serial) {
        usage("identity set: nothing to set; give --vid, --pid, --manufacturer, --product or "
              "--serial");
    }
    // First round: only the given fields are ticked, so the 0 and \"\" standing in for the others
    // are not judged. The ticks come from the optionals themselves, so a forced ID of 0000 is
    // still ticked.
    applyFieldRules(
        {hexId(vendorId.value_or(0)), hexId(productId.value_or(0)), manufacturer.value_or(""),
         product.value_or(""), serial.value_or("")},
        {bool(vendorId), bool(productId), bool(manufacturer), bool(product), bool(serial)});

    const std::string path = session.choosePath(target);
    Chip chip(session.library, path, target.timeoutMs);
    // From here on the chip is open. Its present values fill the gaps, as setIdentity on the chip
    // takes both IDs and all three strings at once.
    const device::HidAttributes current = chip.attributes();
    config::IdentityTexts texts;
    texts.vid = hexId(vendorId.value_or(current.vendorId));
    texts.pid = hexId(productId.value_or(current.productId));
    // The chip's string is read only when no new one was given; keptString gets the path and field
    // along with it.
    texts.manufacturer = manufacturer ? *manufacturer
                                      : keptString(chip.readString(StringField::Manufacturer), path,
                                                   StringField::Manufacturer);
    texts.product =
        product ? *product
                : keptString(chip.readString(StringField::Product), path, StringField::Product);
    texts.serial =
        serial ? *serial
               : keptString(chip.readString(StringField::Serial), path, StringField::Serial);
    // The strings kept from the chip are judged too: the write carries all five values.
    applyFieldRules(texts, {true, true, true, true, true});
    // Dereferenced without a test because both texts were made by hexId from 16-bit values and
    // have just passed the field rules.
    const uint16_t newVendorId = *parseHexId(texts.vid);
    const uint16_t newProductId = *parseHexId(texts.pid);

    // Only a change of ID can take the chip out of reach of an installed rule, so new strings
    // alone skip this check, as does an empty list of rule directories. A missing rule warns but
    // does not stop the write.
    if ((vendorId || productId) && !session.env.udevRuleDirs.empty() &&
        !udevRulesCover(session.env.udevRuleDirs, newVendorId, newProductId)) {
        session.warn("warning: no installed udev rule gives the seat's user access to " +
                     ids(newVendorId, newProductId) +
                     "; after the replug only root can open the chip. These lines in "
                     "/etc/udev/rules.d/70-ostrel-local.rules would:");
        // Sent to the error stream beside the warning, which keeps standard output to the result
        // line.
        session.env.err << udevRuleFor(newVendorId, newProductId);
    }

    chip.setIdentity(newVendorId, newProductId, texts.manufacturer, texts.product, texts.serial);
    // Only the strings are compared after the write. The IDs are not, and the message below says
    // \"its strings read back\" for that reason.
    if (request.verify) {
        verifyString(chip, StringField::Manufacturer, texts.manufacturer);
        verifyString(chip, StringField::Product, texts.product);
        verifyString(chip, StringField::Serial, texts.serial);
    }
    session.env.out << path << ": identity " << ids(newVendorId, newProductId) << " stored"
                    << (request.verify ? " and its strings read back" : " (not read back)")
                    << "; the host sees it once the chip is replugged\n";
}

void setSerialDefaults(Session& session, const Target& target, const SerialWords& words) {
    // The words are turned into codes before a chip is chosen, so a wrong word is reported even
    // with no chip plugged in.
    const SerialOutcome outcome = serialCodes(words);
    if (!outcome.error.empty()) {
        usage(outcome.error);
    }
    const std::string path = session.choosePath(target);
    Chip chip(session.library, path, target.timeoutMs);
    const SerialCodes& c = outcome.codes;
    // baudAux goes to the chip with the other codes but has no part in the description printed
    // below.
    chip.setSerialDefaults(c.baud, c.parity, c.stopBits, c.dataBits, c.baudAux);
    session.env.out << path << ": default serial settings "
                    << config::describeSerialSettings(c.baud, c.parity, c.stopBits, c.dataBits)
                    << " stored\n";
}

void setPinDirections(Session& session, const Target& target,
                      const std::vector<std::string>& assignments) {
    // All assignments are combined into one word first, so one bad assignment stops the whole
    // command and no part of it is applied.
    const PinWord word = directionWord(assignments);
    if (!word.error.empty()) {
        usage(word.error);
    }
    const std::string path = session.choosePath(target);
    Chip chip(session.library, path, target.timeoutMs);
    chip.setDirections(word.mask);
    session.env.out << path << ": pin directions set\n";
}

void writePins(Session& session, const Target& target,
               const std::vector<std::string>& assignments) {
    // Same order as for directions: the complete level word exists before the chip is opened, and
    // goes out in a single call.
    const PinWord word = levelWord(assignments);
    if (!word.error.empty()) {
        usage(word.error);
    }
    const std::string path = session.choosePath(target);
    Chip chip(session.library, path, target.timeoutMs);
    chip.writeLevels(word.mask);
    session.env.out << path << ": pin levels written\n";
}

void factoryReset(Session& session, const Target& target, bool confirmed) {
    // Without a terminal nobody could answer the question, so the run is refused before a chip is
    // chosen. With --yes neither this test nor the question applies.
    if (!confirmed && !session.env.inputIsTerminal) {
        usage("factory-reset asks for confirmation on a terminal; give --yes to reset without "
              "asking");
    }
    const std::string path = session.choosePath(target);
    Chip chip(session.library, path, target.timeoutMs);
    if (!confirmed) {
        // Asked after the open, so the question names a chip that could be opened. The values
        // shown are the constants for the factory state, not the chip's present ones. The flush is
        // needed because the prompt ends without a newline.
        session.env.err << "Restore the factory settings of " << path << " (identity "
                        << ids(config::FACTORY_VID, config::FACTORY_PID) << ", serial "
                        << config::describeSerialSettings(
                               config::DEFAULT_BAUD_CODE, config::DEFAULT_PARITY_CODE,
                               config::DEFAULT_STOP_BITS_CODE, config::DEFAULT_DATA_BITS_CODE)
                        << ")? [y/N] " << std::flush;
        std::string answer;
        // At end of input the answer stays empty, which counts as no.
        std::getline(session.env.in, answer);
        // Exactly \"y\", \"Y\" or \"yes\" goes ahead. Any other answer throws before factoryReset
        // is called.
        if (answer != "y" && answer != "Y" && answer != "yes") {
            throw CommandFailure(ExitStatus::ChipFailed, path + ": factory reset not confirmed; "
                                                                "nothing changed");
        }
    }
    chip.factoryReset();
    session.env.out << path << ": factory settings restored; the host sees the identity "
                    << ids(config::FACTORY_VID, config::FACTORY_PID)
                    << " once the chip is replugged\n";
}

void printUdevRule(Session& session, const std::string& text) {
    // Nine characters are four digits, a colon and four digits, as in \"1234:ABCD\". The size is
    // tested first, so text[4] and both substr calls stay within the text.
    const auto vendorId = text.size() == 9 && text[4] == ':'
                              ? parseHexId(std::string_view(text).substr(0, 4))
                              : std::nullopt;
    // Parsed only after a good first half, so a single message covers a wrong shape and a wrong
    // digit in either half.
    const auto productId = vendorId ? parseHexId(std::string_view(text).substr(5)) : std::nullopt;
    if (!vendorId || !productId) {
        usage("udev-rule " + text + ": expected VID:PID, four hex digits each");
    }
    session.env.out << udevRuleFor(*vendorId, *productId);
}

} // namespace cli
