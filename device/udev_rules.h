#pragma once
// What the installed udev rules grant on the hidraw node of an Ostrel with given USB IDs, and the
// rule lines that would. A chip given IDs no rule covers is locked away from its user after the
// next replug, and a node a user cannot open needs a rule for that user: the command line and the
// dialog say so (access_advice.h), from what this file finds.

#include "config/hex_ids.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// The directories udev reads rules from, highest priority first; none on Windows, which has no
// udev (access_advice_*.cpp, with the platform's other answers about access).
std::vector<std::filesystem::path> systemUdevRuleDirs();

// Whom one rule opens a node to.
struct RuleGrant {
    bool seat = false;     // TAG+="uaccess": the user at the machine's seat
    bool everyone = false; // a MODE readable and writable by all
    std::string group;     // GROUP="g" with a MODE readable and writable by the group
    bool any() const { return seat || everyone || !group.empty(); }
};

// What one rule line (comments and continuations already removed) grants on the hidraw node of
// a chip with these IDs; nothing unless each of its conditions holds for such a node. A
// condition it cannot judge (an environment value, a node name that is no hidraw one) is taken
// not to hold.
RuleGrant ruleGrant(std::string_view rule, const config::IdPair& ids);

// Everything the installed rules grant such a node.
struct InstalledGrants {
    bool seat = false;
    bool everyone = false;
    std::vector<std::string> groups;
    bool any() const { return seat || everyone || !groups.empty(); }
};

// The grants of the "*.rules" files in `dirs`. A file name found in an earlier directory hides
// the same name in later ones, as udev does.
InstalledGrants installedGrants(const std::vector<std::filesystem::path>& dirs,
                                const config::IdPair& ids);

// A group name udev and the system take: a letter or '_', then letters, digits, '_' or '-', 32
// characters at most (lower case, as useradd wants them).
bool isGroupName(std::string_view name);

// The rules opening such a chip's node: one for a chip on USB, one for a HID device without a USB
// parent (a uhid device), as the packaged rule file has them. To the user at the seat, or, given
// a group (which must pass isGroupName), to that group (GROUP, MODE 0660), for machines without
// a seat. Two lines, each ending in a newline, ready for a file of their own.
std::string udevRuleFor(const config::IdPair& ids, const std::optional<std::string>& group = {});

// The file such lines go to, beside the packaged rule and sorting before the seat's own rules.
inline constexpr std::string_view LOCAL_RULE_FILE = "/etc/udev/rules.d/70-ostrel-local.rules";

} // namespace device
