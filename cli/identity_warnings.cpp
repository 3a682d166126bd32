/*
 * Composes up to two warnings before an identity is written: one naming the IDs the profile leaves
 * out, one when the identity after the write would lock the user out. Both go through session.warn
 * and neither stops the write.
 */
#include "identity_warnings.h"

#include "config/hex_ids.h"
#include "device/access_advice.h"

#include <ostream>

namespace cli {

namespace {

// "the IDs the host sees, 1209:0001", or one of them; empty when both are given.
std::string keptIds(const Profile& profile, const ReadIdentity& current) {
    // Both missing is tested first, since the later tests look at one ID each and would name only
    // that one. The comma at the end belongs to the caller's sentence, which runs on after it.
    if (!profile.vendorId && !profile.productId) {
        return "the IDs the host sees, " + config::idPairText(current.vendorId, current.productId) +
               ",";
    }
    if (!profile.vendorId) {
        return "the vendor ID the host sees, " + config::hexId(current.vendorId) + ",";
    }
    if (!profile.productId) {
        return "the product ID the host sees, " + config::hexId(current.productId) + ",";
    }
    return {};
}

} // namespace

void warnBeforeIdentityWrite(Session& session, const std::string& path, const Profile& profile,
                             const ReadIdentity& current, std::string_view howToGive) {
    if (!profile.hasIdentity()) {
        return;
    }
    const std::string kept = keptIds(profile, current);
    if (!kept.empty()) {
        session.warn("warning: " + path + ": this write keeps " + kept +
                     " as the chip cannot report the IDs it stores; IDs written since it was "
                     "plugged in are undone unless you give " +
                     std::string(howToGive));
    }
    if (profile.vendorId || profile.productId) {
        // Access depends on the pair, so one given ID is enough to check again, with the pair that
        // results from the profile and the current identity.
        const ReadIdentity after = identityAfter(profile, current);
        const config::IdPair ids{after.vendorId, after.productId};
        const std::string warning =
            device::lockOutWarning(ids, session.grantsFor(ids), session.env.user);
        if (!warning.empty()) {
            // One message, without the line break the text ends in.
            session.warn("warning: " + warning.substr(0, warning.find_last_not_of('\n') + 1));
        }
    }
}

} // namespace cli
