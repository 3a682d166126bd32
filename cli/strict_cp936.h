#pragma once
// Text as the command line takes it for the chip, stricter than the dialog's form: UTF-8 whose
// every character CP936 has (never a "?" in its place); and the chip's UTF-16 back in UTF-8.

#include <string>
#include <string_view>

namespace cli {

struct Cp936Conversion {
    std::string bytes; // the CP936 text, when `error` is empty
    std::string error; // why the text cannot be sent, in words
};

// UTF-8 text to CP936 bytes: invalid UTF-8 and characters CP936 lacks are errors naming the
// first offender. Lengths are not checked here.
Cp936Conversion utf8ToCp936Strict(std::string_view utf8);

// UTF-16 as the chip returns it, in UTF-8 for output.
std::string toUtf8(std::u16string_view text);

} // namespace cli
