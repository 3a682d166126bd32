/*
 * Carries chip strings between the chip's UTF-16 and the CP936 bytes a write sends. Both functions
 * throw ChipFailed with the node's path and the field's name in the message, and return normally
 * only when the text converted or matched.
 */
#include "chip_strings.h"

#include "device/cp936.h"
#include "failure.h"
#include "identity_args.h"

namespace cli {

// A chip string in CP936, to be written back unchanged.
std::string keptString(const std::u16string& text, const std::string& path, StringField field) {
    // The strict conversion reports what CP936 cannot hold, so a string that would change on
    // rewriting stops here.
    Cp936Conversion converted = utf8ToCp936Strict(toUtf8(text));
    if (!converted.error.empty()) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             path + ": the chip's " + std::string(fieldName(field)) + " string " +
                                 converted.error + "; give it with its option");
    }
    return std::move(converted.bytes);
}

void verifyString(Chip& chip, StringField field, const std::string& written) {
    // Both sides are compared as UTF-16, the form readString gives.
    const std::u16string expected = device::cp936ToUtf16(written);
    const std::u16string read = chip.readString(field);
    if (read != expected) {
        throw CommandFailure(ExitStatus::ChipFailed, chip.path() + ": verify failed: the " +
                                                         std::string(fieldName(field)) +
                                                         " string reads back as '" + toUtf8(read) +
                                                         "', not '" + toUtf8(expected) + "'");
    }
}

} // namespace cli
