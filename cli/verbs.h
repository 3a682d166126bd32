#pragma once
// The verbs of ostrelctl, one function each over a Session. Each either completes, writing its
// result on standard output, or throws a CommandFailure before changing anything it was not
// asked to (bad input is refused before the chip is touched).

#include "serial_args.h"
#include "session.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// Every Ostrel interface: path, IDs, release, location, whether it opens (and why not), and the
// three strings read from each chip that does.
void listChips(Session& session, uint32_t timeoutMs, bool json);

// The chosen chip: IDs, release, location, the three strings and the pin levels.
void showChip(Session& session, const Target& target, bool json);

struct IdentityRequest {
    std::optional<std::string> vendorId; // four hex digits
    std::optional<std::string> productId;
    std::optional<std::string> manufacturer; // UTF-8
    std::optional<std::string> product;
    std::optional<std::string> serial;
    bool force = false; // allow the IDs 0000 and ffff
    bool verify = true; // read the strings back after writing
};

// Writes the identity; fields not given keep the chip's strings and the IDs the host sees.
void setIdentity(Session& session, const Target& target, const IdentityRequest& request);

void setSerialDefaults(Session& session, const Target& target, const SerialWords& words);

void readPins(Session& session, const Target& target, bool json);
void setPinDirections(Session& session, const Target& target,
                      const std::vector<std::string>& assignments);
void writePins(Session& session, const Target& target, const std::vector<std::string>& assignments);

// Asks on a terminal unless `confirmed`; refuses without a terminal to ask on.
void factoryReset(Session& session, const Target& target, bool confirmed);

// Saves the chosen chip's IDs and strings as a profile, saying what the chip cannot report.
void backupProfile(Session& session, const Target& target, const std::string& file);
// Writes a profile (checked in full first) to the chosen chip and reads back what it can.
void applyProfile(Session& session, const Target& target, const std::string& file);

struct ProgramRequest {
    std::string profile;
    std::string serialTemplate; // "OST-{:06}"
    uint64_t start = 0;
    std::optional<uint64_t> count;
    std::optional<std::string> log;
};

// The production loop until the range is used up or SIGINT/SIGTERM; throws with status 1 when
// any chip of this run failed.
void programChips(Session& session, const Target& target, const ProgramRequest& request);

// The rule lines for "VID:PID", alone.
void printUdevRule(Session& session, const std::string& ids);

} // namespace cli
