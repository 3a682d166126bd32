#pragma once
// Which chip a command acts on: every Ostrel interface the host reports, and the one a choice
// on the command line (--device, --serial, --location, --id) picks among them; and, for the
// production loop, which arriving boards --location and --id let it take.

#include "config/hex_ids.h"
#include "device/hid_host.h"
#include "host_facts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// One Ostrel interface as a listing shows it.
struct Candidate {
    device::HidInterfaceInfo info;
    InterfaceFacts facts;
};

// Every Ostrel interface, once per node, in the host's order; foreign devices are left out
// and never opened.
std::vector<Candidate> ostrelCandidates(device::HidHost& host);

// At most one of the four is set (the command line refuses more).
struct ChipChoice {
    std::optional<std::string> device;   // a node path, compared without regard to case
    std::optional<std::string> serial;   // the serial number the chip holds
    std::optional<std::string> location; // the USB location, "1-4.2"
    std::optional<std::string> id;       // "VID:PID" or "VID:PID:N", N counting from 1

    bool any() const { return device || serial || location || id; }
};

// The node a --device value names: "hidraw3" is taken as "/dev/hidraw3"; a path ("/dev/hidraw3",
// Windows' "\\?\HID#VID_1209&PID_0001#...") as it is.
std::string devicePath(const std::string& given);

// The serial number a chip holds, as far as it could be read.
struct SerialRead {
    std::optional<std::string> serial; // nullopt when it could not be read
    bool permissionDenied = false;     // and that because the node may not be opened
};
using SerialReader = std::function<SerialRead(const std::string& path)>;

// The chosen chip. Throws a CommandFailure with status NoChip when nothing
// matches, when no chip is plugged, or when several are and no choice was made (the message
// then lists them, one per line, each with the option that chooses it); Usage for a malformed
// --id; Permission when no serial number matched and some chip could not be read for want of
// permission.
Candidate chooseChip(const std::vector<Candidate>& candidates, const ChipChoice& choice,
                     const SerialReader& readSerial);

// The option that chooses exactly this one among the candidates: "--location 1-4.2" where its
// location is its own, else "--device /dev/hidraw3".
std::string selectorFor(const Candidate& candidate, const std::vector<Candidate>& candidates);

// The boards the production loop takes as they arrive: at a USB location, with given IDs, or
// both; any board when neither is given.
struct ArrivalFilter {
    std::optional<std::string> location;
    std::optional<config::IdPair> ids;

    // Empty when the board may be taken; else why it is left alone ("not at USB location 1-4").
    std::string mismatch(const Candidate& candidate) const;
    // "at USB location 1-4.2 with IDs 1209:0001", or empty for any board.
    std::string describe() const;
};

// The filter from --location and --id ("VID:PID"); a CommandFailure (Usage) for --device,
// --serial or an --id with an ordinal, which choose among chips present, not arriving ones.
ArrivalFilter arrivalFilter(const ChipChoice& choice);

} // namespace cli
