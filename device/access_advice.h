#pragma once
// What a user is told about access to a chip's node: why a node cannot be opened and what to do,
// and the warning before a write of IDs that no installed udev rule opens to them. The dialog and
// the command line take these texts from here, from what the installed rules grant
// (udev_rules.h) and who the user is.

#include "udev_rules.h"

#include <optional>
#include <string>
#include <vector>

namespace device {

// Who the user is to udev's rules: whether the session sits at a seat (a rule's "uaccess" tag
// reaches only such a session; SSH, a CI runner and a headless rig have none), and the groups
// the user is in.
struct UserStanding {
    bool seat = false;
    std::vector<std::string> groups;
};

// This process's user: a seat when logind named one (XDG_SEAT), and its groups by name.
UserStanding thisUser();

// Whether this machine has a group of that name for a udev rule to give a node to; nullopt on a
// system without udev's groups (Windows), where the rule is for another machine.
std::optional<bool> groupExists(const std::string& name);

// Whether the grants open the node to this user.
bool grantsUser(const InstalledGrants& grants, const UserStanding& user);

// What follows "permission denied; " for the node of a chip with these IDs: the rule that is
// missing, or why an installed one does not reach this user, and what to do about it.
std::string permissionAdvice(const config::IdPair& ids, const InstalledGrants& grants,
                             const UserStanding& user);

// The warning before IDs are written that the installed rules do not open to this user: lines
// ending in newlines, the first to follow "warning: ". Empty when the rules do open them.
std::string lockOutWarning(const config::IdPair& ids, const InstalledGrants& grants,
                           const UserStanding& user);

} // namespace device
