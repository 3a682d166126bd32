#pragma once
// What is said on standard error before an identity is written to a chip the user chose
// (identity set, apply): IDs kept from the host's view, which are the chip's stored ones only
// until a write changes them (the chip cannot report what it stores), and new IDs that no
// installed udev rule opens to the user.

#include "profile.h"
#include "profile_write.h"
#include "session.h"

#include <string_view>

namespace cli {

// `howToGive` names the way to give the IDs, e.g. "vid= and pid=".
void warnBeforeIdentityWrite(Session& session, const std::string& path, const Profile& profile,
                             const ReadIdentity& current, std::string_view howToGive);

} // namespace cli
