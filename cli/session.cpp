/*
 * Finds the chip a command's options point at, opens it, and prints warnings in the form the run
 * asked for. choose() returns only a candidate and keeps no chip open; open() then takes that
 * candidate's path.
 */
#include "session.h"

#include "failure.h"
#include "json_output.h"
#include "strict_cp936.h"

#include <ostream>

namespace cli {

Candidate Session::choose(const Target& target) {
    const auto candidates = ostrelCandidates(host);
    const SerialReader readSerial = [&](const std::string& path) -> SerialRead {
        try {
            // A look at the chip, which a writer holding it does not keep out.
            Chip chip(library, host, path, target.timeoutMs, ChipUse::Read);
            return {toUtf8(chip.readString(StringField::Serial)), false};
        } catch (const CommandFailure& failure) {
            // A chip that cannot be read does not end the search: it counts as having no known
            // serial, with a flag telling whether permission was the cause.
            return {std::nullopt, failure.status() == ExitStatus::Permission};
        }
    };
    return chooseChip(candidates, target.choice, readSerial);
}

Chip Session::open(const Candidate& candidate, uint32_t timeoutMs, ChipUse use) {
    try {
        return Chip(library, host, candidate.info.path, timeoutMs, use);
    } catch (const ChipFailure& failure) {
        if (failure.access() != Access::Permission) {
            // Rethrown as it is, so a more specific failure type reaches the caller whole; only a
            // permission failure is rebuilt, with advice added to its text.
            throw;
        }
        const config::IdPair ids{candidate.info.vendorId, candidate.info.productId};
        throw ChipFailure(failure.status(),
                          std::string(failure.what()) + "; " +
                              device::permissionAdvice(ids, grantsFor(ids), env.user),
                          failure.access(), failure.device());
    }
}

device::InstalledGrants Session::grantsFor(const config::IdPair& ids) const {
    return device::installedGrants(env.udevRuleDirs, ids);
}

void Session::warn(const std::string& text) {
    // Quiet is tested first, so it silences JSON warnings too.
    if (quiet) {
        return;
    }
    if (json) {
        printJsonLine(env.err, Json{{"warning", text}});
    } else {
        env.err << "ostrelctl: " << text << '\n';
    }
}

} // namespace cli
