/*
 * Writes a permission-denied notice with its advice to a stream, at most once per node for each
 * PermissionNotices object.
 */
#include "permission_notices.h"

#include "access_advice.h"

namespace device {

std::string permissionDeniedNotice(const std::string& node, const std::string& advice) {
    return node + ": permission denied; " + advice + "\n";
}

std::string systemPermissionAdvice(const config::IdPair& ids) {
    return permissionAdvice(ids, installedGrants(systemUdevRuleDirs(), ids), thisUser());
}

bool PermissionNotices::tell(const std::string& node, const config::IdPair& ids) {
    // The node is recorded before the advice is built, so a repeat costs only the set lookup.
    if (!told_.insert(node).second) {
        return false;
    }
    const std::string notice = permissionDeniedNotice(node, advice_(ids));
    std::fputs(notice.c_str(), out_);
    std::fflush(out_);
    return true;
}

PermissionNotices& stderrPermissionNotices() {
    static PermissionNotices notices(stderr);
    return notices;
}

} // namespace device
