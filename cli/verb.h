#pragma once
// One verb of ostrelctl as its file defines it: what it takes beside its own options and
// operands (a chip choice, a time-out, --dry-run), declared once, its own options, and its run.
// The command line (verb_set.h) adds the options a verb takes, refuses those it does not, and
// hands the run what was given. Every verb takes --json.

#include "failure.h"
#include "session.h"

#include <CLI/CLI.hpp>
#include <functional>

namespace cli {

enum class ChipTakes {
    None,     // acts on no one chip (list, udev-rule, help)
    One,      // acts on the one chip --device, --serial, --location or --id chooses
    Arrivals, // takes boards as they are plugged in; --location and --id filter them (program)
};

struct VerbTakes {
    ChipTakes chip = ChipTakes::None;
    bool timeout = false; // --timeout MS; a verb that takes a chip takes it too
    bool dryRun = false;  // --dry-run: a verb that writes checks and tells, and sends no write
};

// What a verb's run is given.
struct VerbContext {
    Session& session;
    Target target;       // the choice (for program, the arrival filters) and the time-out
    bool json = false;   // --json
    bool dryRun = false; // --dry-run
};

// Adds a verb's own options and operands to its subcommand; called only for a verb the command
// line may name, as building every verb's options would cost more than the rest of a run.
using VerbOptions = std::function<void(CLI::App& verb)>;

// A verb's run: it writes its result on standard output and returns the status (Done, or for
// program how it stopped), or throws a CommandFailure.
using VerbRun = std::function<ExitStatus(VerbContext& context)>;

} // namespace cli
