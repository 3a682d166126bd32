// Access to a chip on Windows: there is no udev, and Windows opens a HID device of a vendor's
// own usage to every user whatever its IDs, so no rule is missing and no write of IDs locks a
// user out. A refusal comes from the machine's own policy (device access rules an administrator
// set), which this program cannot mend.

#include "access_advice.h"

namespace device {

std::vector<std::filesystem::path> systemUdevRuleDirs() {
    return {};
}

UserStanding thisUser() {
    return {true, {}};
}

std::optional<bool> groupExists(const std::string&) {
    return std::nullopt;
}

bool grantsUser(const InstalledGrants&, const UserStanding&) {
    return true;
}

std::string permissionAdvice(const config::IdPair& ids, const InstalledGrants&,
                             const UserStanding&) {
    return "Windows opens " + config::idPairText(ids) +
           " to every user unless a policy of this machine's says otherwise: ask its "
           "administrator, who set that policy, or run this as an administrator";
}

std::string lockOutWarning(const config::IdPair&, const InstalledGrants&, const UserStanding&) {
    return {};
}

} // namespace device
