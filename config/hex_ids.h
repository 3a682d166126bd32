#pragma once
// USB IDs as text where they must be exact: four hex digits, "1209", and a pair of them,
// "1209:0001", as the command line takes them, rules name them and messages show them. (The
// dialog's form reads its fields byte by byte instead: identity_fields.h.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// Exactly four of 0-9, a-f, A-F; nothing else.
std::optional<uint16_t> parseHexId(std::string_view text);

// "1209" for 0x1209, in lower case.
std::string hexId(uint16_t id);

struct IdPair {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    friend bool operator==(const IdPair&, const IdPair&) = default;
};

// "VID:PID", four hex digits each; nothing else.
std::optional<IdPair> parseIdPair(std::string_view text);

// "1209:0001".
std::string idPairText(uint16_t vendorId, uint16_t productId);
inline std::string idPairText(const IdPair& ids) {
    return idPairText(ids.vendorId, ids.productId);
}

} // namespace config
