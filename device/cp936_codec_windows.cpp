#include "cp936_codec.h"

#include <windows.h>

namespace device {

namespace {

// Code page 936 by number: the thread's ANSI code page may be any other.
constexpr UINT CP936 = 936;

} // namespace

std::size_t encodeCp936Character(const char16_t* source, std::size_t units, char* out) {
    // No best fit ("é" is not "e"), and a character the table lacks is no character here.
    BOOL usedDefault = FALSE;
    const int length =
        WideCharToMultiByte(CP936, WC_NO_BEST_FIT_CHARS, reinterpret_cast<LPCWCH>(source),
                            static_cast<int>(units), out, 2, nullptr, &usedDefault);
    return length <= 0 || usedDefault ? 0 : static_cast<std::size_t>(length);
}

std::size_t decodeCp936Character(const char* source, std::size_t bytes, char16_t* out) {
    const int length =
        MultiByteToWideChar(CP936, MB_ERR_INVALID_CHARS, source, static_cast<int>(bytes),
                            reinterpret_cast<LPWSTR>(out), 2);
    return length <= 0 ? 0 : static_cast<std::size_t>(length);
}

} // namespace device
