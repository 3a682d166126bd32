#pragma once
// Telling the user why an interface is missing from the device list when the reason is theirs to
// fix: a node this user may not open. The list leaves such a node out without a word, and a
// program started from the desktop has no terminal, so the notice goes to stderr, which systemd
// desktops keep in the user's journal. Once per node, so that every rebuild of the list does not
// repeat it.

#include "config/hex_ids.h"

#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace device {

// The notice for one node, newline included: "/dev/hidraw3: permission denied; " and the advice
// (access_advice.h).
std::string permissionDeniedNotice(const std::string& node, const std::string& advice);

// The advice for a chip with these IDs, from the system's udev rules and this process's user.
std::string systemPermissionAdvice(const config::IdPair& ids);

class PermissionNotices {
public:
    using Advice = std::function<std::string(const config::IdPair& ids)>;
    explicit PermissionNotices(std::FILE* out, Advice advice = systemPermissionAdvice)
        : out_(out), advice_(std::move(advice)) {}

    // Writes the node's notice unless this object has written it before. True when written now.
    bool tell(const std::string& node, const config::IdPair& ids);

private:
    std::FILE* out_;
    Advice advice_;
    std::set<std::string> told_;
};

// The program's notices on stderr: once per node for the whole run, whichever dialog asks.
PermissionNotices& stderrPermissionNotices();

} // namespace device
