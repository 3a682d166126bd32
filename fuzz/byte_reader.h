#pragma once
// Reads a fuzzer's input front to back: each target takes its parameters and data from it in a
// fixed order, so a seed can be written by hand or by make_seeds. Past the end every read
// yields zeros, which keeps every input, however short, a complete one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - at_; }

    uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    uint16_t le16() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    uint32_t le32() {
        const uint32_t low = le16();
        return low | (static_cast<uint32_t>(le16()) << 16);
    }

    // Fills `out` from the input, zeros once the input is used up; returns the bytes taken.
    std::size_t fill(std::span<uint8_t> out) {
        std::size_t taken = 0;
        for (auto& b : out) {
            if (!empty()) {
                ++taken;
            }
            b = byte();
        }
        return taken;
    }

    // A length byte, then that many bytes (as many as the input still has).
    std::string counted() {
        const std::size_t length = byte();
        std::string text;
        for (std::size_t i = 0; i < length && !empty(); ++i) {
            text.push_back(static_cast<char>(byte()));
        }
        return text;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace fuzz
