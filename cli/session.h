#pragma once
// What every verb works with: the host, the bridge library over it, the streams and the places
// the program looks in, and the chip a command's options choose.

#include "chip.h"
#include "chip_choice.h"
#include "device/access_advice.h"
#include "device/event_loop.h"
#include "device/hid_host.h"
#include "device/ostrel_library.h"
#include "host_facts.h"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// The world a run of ostrelctl sees; tests give it string streams and a temporary rule folder.
struct Environment {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool inputIsTerminal = false;                    // factory-reset may ask on it
    std::vector<std::filesystem::path> udevRuleDirs; // highest priority first; none: no udev
    // Standard error is a terminal that takes escape codes (not TERM=dumb): program rewrites
    // its progress line in place there.
    bool errorIsTerminal = false;
    // Who opens the chips: at a seat or not, and in which groups (main() asks the system).
    device::UserStanding user{true, {}};
    // The loop the host's notices come from, which program runs; none: program cannot wait.
    device::EventLoop* loop = nullptr;
};

// The chip a command acts on (or, for program, the boards it takes) and how long it waits for
// each answer.
struct Target {
    ChipChoice choice;
    uint32_t timeoutMs = device::DEFAULT_TIMEOUT_MS;
};

struct Session {
    Session(device::HidHost& host, Environment& env) : host(host), library(host), env(env) {}

    // The chosen chip (throws when there is none, or no single one), and its path alone.
    Candidate choose(const Target& target);
    // Opens it for `use`; a node this user may not open says what to do about it, and a chip
    // another writer holds says who holds it, where the host can tell (a HeldChip, chip.h).
    Chip open(const Candidate& candidate, uint32_t timeoutMs, ChipUse use);

    // What the installed udev rules grant a chip with these IDs.
    device::InstalledGrants grantsFor(const config::IdPair& ids) const;

    // "ostrelctl: " and the text, on standard error (with --json the object {"warning": TEXT}
    // on a line); nothing with -q, which leaves errors alone.
    void warn(const std::string& text);

    device::HidHost& host;
    device::OstrelLibrary library;
    Environment& env;
    bool quiet = false; // -q: errors only on standard error
    bool json = false;  // --json: standard error's messages as JSON objects, one a line
};

} // namespace cli
