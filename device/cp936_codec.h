#pragma once
// One character through the platform's CP936 table: glibc's iconv on Linux, Windows' own code
// page 936 on Windows (named explicitly: the ANSI code page of a Western Windows is 1252). The
// rules around it (what becomes "?" or U+FFFD, how far a buffer is filled) live in cp936.cpp,
// the same on every platform.

#include <cstddef>

namespace device {

// The CP936 form (one or two bytes) of one character given as `units` UTF-16 units (one, or two
// for a surrogate pair) into `out` (room for two bytes); 0 when the table has no such character.
std::size_t encodeCp936Character(const char16_t* source, std::size_t units, char* out);

// The UTF-16 form (one or two units) of the character `bytes` bytes (one, or two for a lead and
// a trail byte) stand for, into `out` (room for two units); 0 when they stand for no character.
std::size_t decodeCp936Character(const char* source, std::size_t bytes, char16_t* out);

} // namespace device
