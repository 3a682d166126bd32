#pragma once
// Whether the installed udev rules let the user at the seat open an Ostrel with given USB IDs,
// and the rule that would. A chip given IDs no rule covers is locked away from its user after
// the next replug, so the command line warns before writing them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The directories udev reads rules from, highest priority first; none on Windows, which has no
// udev and lets every user open a HID device (platform_*.cpp).
std::vector<std::filesystem::path> systemUdevRuleDirs();

// The rules granting the seat's user access to a chip with these IDs: one for a chip on USB, one
// for a HID device without a USB parent (a uhid device), as the packaged rule file has them.
// Two lines, each ending in a newline, ready for a file of their own.
std::string udevRuleFor(uint16_t vendorId, uint16_t productId);

// True when one rule line (comments and continuations already removed) grants access to the
// hidraw node of a chip with these IDs: it tags it "uaccess" or makes it readable and writable
// by all, and each of its conditions holds for such a node. A condition it cannot judge (an
// environment value, a node name that is no hidraw one) is taken not to hold.
bool ruleGrantsAccess(std::string_view rule, uint16_t vendorId, uint16_t productId);

// True when some "*.rules" file in `dirs` holds such a rule. A file name found in an earlier
// directory hides the same name in later ones, as udev does.
bool udevRulesCover(const std::vector<std::filesystem::path>& dirs, uint16_t vendorId,
                    uint16_t productId);

} // namespace cli
