#pragma once
// A chip's strings as a write carries them: one kept from the chip, and one read back after a
// write and compared with what was sent.

#include "chip.h"

#include <string>

namespace cli {

// A string the chip holds, in CP936, to be written back unchanged; throws when CP936 cannot
// carry it unchanged.
std::string keptString(const std::u16string& text, const std::string& path, StringField field);

// Reads the field back and throws unless it is what `written` (CP936 bytes) stands for.
void verifyString(Chip& chip, StringField field, const std::string& written);

} // namespace cli
