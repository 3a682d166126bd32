#pragma once
// A profile written to one open chip: the identity in one record (fields the profile leaves out
// keep the chip's strings and the IDs the host sees), then the serial settings and the pins;
// afterwards whatever the chip can report is read back and compared. identity set, apply and
// program all write this way.

#include "chip.h"
#include "profile.h"

#include <string>
#include <vector>

namespace cli {

// What the chip presents and holds: the IDs the host sees and the three strings (UTF-8).
struct ReadIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

ReadIdentity readIdentity(Chip& chip);
// The same, but only the strings the profile leaves out are read (the others stay empty): what a
// write of the profile keeps.
ReadIdentity readKept(Chip& chip, const Profile& profile);

// "1209:0001 / OstrelIC / DIV Od Evoder / 12345678", as the log and the messages show it.
std::string describeIdentity(const ReadIdentity& identity);

// The identity the chip stores once the profile's is written over `current`.
ReadIdentity identityAfter(const Profile& profile, const ReadIdentity& current);

struct ProfileWrite {
    ReadIdentity written;                 // the identity the chip now stores
    std::vector<std::string> verified;    // what was read back and matched
    std::vector<std::string> notVerified; // what was written but was not or cannot be read back
};

// Throws a CommandFailure at the first call that fails or the first read-back that differs.
// Without `verifyStrings` the identity's strings are not read back.
ProfileWrite writeProfile(Chip& chip, const Profile& profile, const ReadIdentity& current,
                          bool verifyStrings = true);

} // namespace cli
