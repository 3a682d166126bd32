#pragma once
// A file's name as Windows' wide-character calls take it, from the UTF-8 the program carries
// (file_io_windows.cpp, saved_file_windows.cpp).

#include "device/utf8.h"

#include <optional>
#include <string>

namespace cli {

// Nothing when the UTF-8 is not well-formed or holds a zero, which would end the name early.
inline std::optional<std::wstring> windowsFileName(const std::string& file) {
    const auto utf16 = device::utf8ToUtf16Strict(file);
    if (!utf16 || utf16->find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    return std::wstring(utf16->begin(), utf16->end());
}

} // namespace cli
