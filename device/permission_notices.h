#pragma once
// Telling the user why an interface is missing from the device list when the reason is theirs to
// fix: a node this user may not open. The list leaves such a node out without a word, and a
// program started from the desktop has no terminal, so the notice goes to stderr, which systemd
// desktops keep in the user's journal. Once per node, so that every rebuild of the list does not
// repeat it.

#include <cstdio>
#include <set>
#include <string>

namespace device {

// The notice for one node, newline included:
// "/dev/hidraw3: permission denied; see the udev rule in the README".
std::string permissionDeniedNotice(const std::string& node);

class PermissionNotices {
public:
    explicit PermissionNotices(std::FILE* out) : out_(out) {}

    // Writes the node's notice unless this object has written it before. True when written now.
    bool tell(const std::string& node);

private:
    std::FILE* out_;
    std::set<std::string> told_;
};

// The program's notices on stderr: once per node for the whole run, whichever dialog asks.
PermissionNotices& stderrPermissionNotices();

} // namespace device
