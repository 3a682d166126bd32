/*
 * Works out who the current user is to udev and words the advice that follows. thisUser collects
 * the seat and the groups, and grantsUser compares them with what the installed rules grant.
 * permissionAdvice and lockOutWarning both ask grantsUser first, then pick their text by what is
 * granted and whether the user has a seat.
 */
#include "access_advice.h"

#include <algorithm>
#include <cstdlib>
#include <grp.h>
#include <unistd.h>

namespace device {

namespace {

constexpr std::string_view NO_SEAT = "this session has no seat (SSH, a CI runner, a headless rig)";

// The result carries its own single quotes, ready to stand inside a sentence. GROUP is left for
// the user to fill in.
std::string installCommand(const std::string& ids, bool group) {
    return "'ostrelctl udev-rule " + ids + (group ? " --group GROUP" : "") + " | sudo tee " +
           std::string(LOCAL_RULE_FILE) + "'";
}

std::string groupRecipe(const std::string& ids) {
    return installCommand(ids, true) +
           " gives a group access; add this user to the group, log in again and replug the chip";
}

std::string listed(const std::vector<std::string>& groups) {
    std::string text = groups.size() == 1 ? "the group " : "the groups ";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Three groups give "the groups a, b and c", two give "the groups a and b".
        text += (i == 0 ? "" : i + 1 == groups.size() ? " and " : ", ") + groups[i];
    }
    return text;
}

} // namespace

std::vector<std::filesystem::path> systemUdevRuleDirs() {
    // In udev's order of precedence: a rule file in /etc hides one of the same name in /run or
    // /usr/lib.
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d"};
}

UserStanding thisUser() {
    UserStanding user;
    const char* seat = std::getenv("XDG_SEAT");
    user.seat = seat != nullptr && *seat != '\0';
    // With a size of 0, getgroups only reports how many groups there are; the second call fetches
    // them. If that one fails or gives another count, the list is dropped and only the effective
    // group remains.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> ids(count > 0 ? std::size_t(count) : 0);
    if (count > 0 && ::getgroups(count, ids.data()) != count) {
        ids.clear();
    }
    // getgroups need not include the effective group, so it is added here. A repeat does no harm,
    // as names already in the list are skipped below.
    ids.push_back(::getegid());
    for (const gid_t id : ids) {
        // getgrgid_r, as the group database may be read on another thread (the dialog's).
        group entry{};
        group* found = nullptr;
        std::vector<char> buffer(16384);
        // An ID with no name in the group database is left out, as the grants are compared by
        // name.
        if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            std::ranges::find(user.groups, found->gr_name) == user.groups.end()) {
            user.groups.emplace_back(found->gr_name);
        }
    }
    return user;
}

std::optional<bool> groupExists(const std::string& name) {
    return ::getgrnam(name.c_str()) != nullptr;
}

bool grantsUser(const InstalledGrants& grants, const UserStanding& user) {
    return grants.everyone || (grants.seat && user.seat) ||
           std::ranges::any_of(grants.groups, [&](const std::string& group) {
               return std::ranges::find(user.groups, group) != user.groups.end();
           });
}

std::string permissionAdvice(const config::IdPair& ids, const InstalledGrants& grants,
                             const UserStanding& user) {
    const std::string id = config::idPairText(ids);
    // The rules already admit this user, yet the node was refused, so the advice is to have udev
    // apply them again.
    if (grantsUser(grants, user)) {
        return "an installed udev rule gives this user access to " + id +
               ", but it has not reached this node yet: replug the chip (or run 'sudo udevadm "
               "trigger')";
    }
    // The user is in none of these groups, or the first test would have returned. Where the rules
    // grant both groups and the seat, this advice wins.
    if (!grants.groups.empty()) {
        return "the installed udev rules give " + id + " to " + listed(grants.groups) +
               ", which this user is not in: 'sudo usermod -aG " + grants.groups.front() +
               " $USER', then log in again";
    }
    // Only a user without a seat gets this far with a seat grant, hence the advice to use a group
    // instead.
    if (grants.seat) {
        return "the installed udev rules give " + id + " to the user at the machine's seat, and " +
               std::string(NO_SEAT) + ": " + groupRecipe(id);
    }
    // From here on the rules grant nothing to anyone, and the seat decides which kind of rule
    // would help.
    if (user.seat) {
        return "no installed udev rule gives access to " + id + ": " + installCommand(id, false) +
               " installs one for the user at the seat; then replug the chip";
    }
    return "no installed udev rule gives access to " + id + ", and " + std::string(NO_SEAT) +
           ", so a rule for the seat's user would not do: " + groupRecipe(id);
}

std::string lockOutWarning(const config::IdPair& ids, const InstalledGrants& grants,
                           const UserStanding& user) {
    if (grantsUser(grants, user)) {
        return {};
    }
    const std::string id = config::idPairText(ids);
    // A plain rule helps only a user at a seat, so its lines are printed for that case alone;
    // others are pointed to the group form.
    if (user.seat) {
        return "no installed udev rule gives the user at the seat access to " + id +
               "; after the replug only root can open the chip. These lines in " +
               std::string(LOCAL_RULE_FILE) + " would:\n" + udevRuleFor(ids);
    }
    return "no installed udev rule gives this user access to " + id +
           "; after the replug only root can open the chip. As " + std::string(NO_SEAT) +
           ", a rule for the seat's user would not do: 'ostrelctl udev-rule " + id +
           " --group GROUP' prints the lines that give a group access\n";
}

} // namespace device
