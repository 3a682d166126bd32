#include "permission_notices.h"

namespace device {

std::string permissionDeniedNotice(const std::string& node) {
    return node + ": permission denied; see the udev rule in the README\n";
}

bool PermissionNotices::tell(const std::string& node) {
    if (!told_.insert(node).second) {
        return false;
    }
    const std::string notice = permissionDeniedNotice(node);
    std::fputs(notice.c_str(), out_);
    std::fflush(out_);
    return true;
}

PermissionNotices& stderrPermissionNotices() {
    static PermissionNotices notices(stderr);
    return notices;
}

} // namespace device
