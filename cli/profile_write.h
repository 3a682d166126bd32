#pragma once
// A profile written to one open chip: the identity in one record (fields the profile leaves out
// keep the chip's strings and the IDs the host sees), then the serial settings and the pins;
// afterwards whatever the chip can report is read back and compared. identity set, apply and
// program all write this way.

#include "chip.h"
#include "json_output.h"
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
    // The same for --json: what was sent ({"identity": ..., "serialSettings": ..., "directions":
    // ..., "levels": ...}), what was read back (and matched), and what could not be verified
    // ([{"what": ..., "why": ...}]).
    Json sent = Json::object();
    Json readBack = Json::object();
    Json unverified = Json::array();
};

// Throws a CommandFailure at the first call that fails or the first read-back that differs.
// Without `verifyStrings` the identity's strings are not read back. A dry run makes every check
// a real write makes (the chip's own strings must go back as they are) and says what it would
// send, and sends no write: the chip's writes are forbidden for it, and nothing is read back.
ProfileWrite writeProfile(Chip& chip, const Profile& profile, const ReadIdentity& current,
                          bool verifyStrings = true, bool dryRun = false);

// {"vendorId": "1209", "productId": "0001", "manufacturer": ..., "product": ...,
// "serialNumber": ...}
Json identityJson(const ReadIdentity& identity);
// {"text": "115200 8N1", "baud": 115200, "dataBits": 8, "parity": "none", "stopBits": 1}
Json serialSettingsJson(const SerialCodes& codes);
// What a write verb prints: the text line, or with --json one object: {"path", "dryRun",
// "sent", "readBack", "notVerified"}.
void printWrite(std::ostream& out, bool json, const std::string& path, bool dryRun,
                const ProfileWrite& write, const std::string& text);

} // namespace cli
