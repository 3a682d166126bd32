#pragma once
// What every verb works with: the host, the bridge library over it, the streams and the places
// the program looks in, and the chip a command's options choose.

#include "chip_choice.h"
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
    bool outputIsTerminal = false;                   // program rewrites its progress line
};

// The chip a command acts on and how long it waits for each answer.
struct Target {
    ChipChoice choice;
    uint32_t timeoutMs = device::DEFAULT_TIMEOUT_MS;
};

struct Session {
    Session(device::HidHost& host, Environment& env) : host(host), library(host), env(env) {}

    // The chosen chip (throws when there is none, or no single one), and its path alone.
    Candidate choose(const Target& target);
    std::string choosePath(const Target& target) { return choose(target).info.path; }
    // "ostrelctl: " and the text, on standard error.
    void warn(const std::string& text);

    device::HidHost& host;
    device::OstrelLibrary library;
    Environment& env;
};

} // namespace cli
