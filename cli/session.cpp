#include "session.h"

#include "chip.h"
#include "failure.h"
#include "identity_args.h"

#include <ostream>

namespace cli {

Candidate Session::choose(const Target& target) {
    const auto candidates = ostrelCandidates(host);
    const SerialReader readSerial = [&](const std::string& path) -> SerialRead {
        try {
            Chip chip(library, path, target.timeoutMs);
            return {toUtf8(chip.readString(StringField::Serial)), false};
        } catch (const CommandFailure& failure) {
            return {std::nullopt, failure.status() == ExitStatus::Permission};
        }
    };
    return chooseChip(candidates, target.choice, readSerial);
}

void Session::warn(const std::string& text) {
    env.err << "ostrelctl: " << text << '\n';
}

} // namespace cli
