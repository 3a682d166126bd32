#pragma once
// The five identity fields as the command line takes them, the same in a profile's [identity]
// table and in identity set's FIELD=VALUE operands: their keys, and each value checked the one
// way. An ID is exactly four hex digits; a string is UTF-8 whose every character CP936 has, 1 to
// 30 bytes once in CP936.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct Profile;

enum class IdentityKey { Vid, Pid, Manufacturer, Product, Serial };

inline constexpr std::array<std::string_view, 5> IDENTITY_KEYS = {"vid", "pid", "manufacturer",
                                                                  "product", "serial"};

// The key of that name, exactly as written in a profile.
std::optional<IdentityKey> identityKey(std::string_view name);
std::string_view keyName(IdentityKey key);
bool isIdKey(IdentityKey key);

struct IdentityValue {
    std::optional<uint16_t> id; // for vid and pid
    std::string bytes;          // for the strings, in CP936
    std::string error;          // why the value is refused; empty when it is taken
    bool guardRail = false;     // refused only as an ID no USB host accepts (0000 or ffff)
};

IdentityValue checkIdentityValue(IdentityKey key, std::string_view text);

// Puts a value that was taken into the profile's identity.
void setIdentityValue(Profile& profile, IdentityKey key, const IdentityValue& value);

} // namespace cli
