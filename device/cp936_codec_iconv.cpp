#include "cp936_codec.h"

#include <bit>
#include <cstring>
#include <iconv.h>

namespace device {

namespace {

// Longest form of one character: two bytes of CP936, or two UTF-16 units (four bytes).
constexpr std::size_t kMaxCharBytes = 4;

// The UTF-16 that char16_t holds in memory on this machine.
constexpr const char* kNativeUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One iconv descriptor, opened once and closed with its owner. Each thread keeps its own
// (iconv descriptors carry state and must not be shared between threads).
class Converter {
public:
    Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(descriptor_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `inBytes` bytes that form exactly one character into `out`. Returns the number of
    // bytes written, or 0 when the input is not one whole character the target code page has.
    std::size_t convertOne(const void* in, std::size_t inBytes, char* out, std::size_t outBytes) {
        if (!valid() || inBytes > kMaxCharBytes) {
            return 0;
        }
        char input[kMaxCharBytes];
        std::memcpy(input, in, inBytes);
        char* inPtr = input;
        std::size_t inLeft = inBytes;
        char* outPtr = out;
        std::size_t outLeft = outBytes;
        iconv(descriptor_, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        if (iconv(descriptor_, &inPtr, &inLeft, &outPtr, &outLeft) ==
                static_cast<std::size_t>(-1) ||
            inLeft != 0) {
            return 0;
        }
        return outBytes - outLeft;
    }

private:
    bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t descriptor_;
};

Converter& encoder() {
    thread_local Converter converter("CP936", kNativeUtf16);
    return converter;
}

Converter& decoder() {
    thread_local Converter converter(kNativeUtf16, "CP936");
    return converter;
}

} // namespace

std::size_t encodeCp936Character(const char16_t* source, std::size_t units, char* out) {
    return encoder().convertOne(source, units * sizeof(char16_t), out, 2);
}

std::size_t decodeCp936Character(const char* source, std::size_t bytes, char16_t* out) {
    char buffer[kMaxCharBytes];
    const std::size_t length = decoder().convertOne(source, bytes, buffer, sizeof buffer);
    std::memcpy(out, buffer, length);
    return length / sizeof(char16_t);
}

} // namespace device
