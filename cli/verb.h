#pragma once
// One verb of ostrelctl as its file defines it: what it takes beside its own options and
// operands (a chip choice, a time-out, --json), declared once, and its run. The command line
// (verb_set.h) adds the options a verb takes, refuses those it does not, and hands the run what
// was given.

#include "failure.h"
#include "session.h"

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
    bool json = false;    // --json
};

// What a verb's run is given.
struct VerbContext {
    Session& session;
    Target target;     // the choice (for program, the arrival filters) and the time-out
    bool json = false; // --json
};

// A verb's run: it writes its result on standard output and returns the status (Done, or for
// program how it stopped), or throws a CommandFailure.
using VerbRun = std::function<ExitStatus(VerbContext& context)>;

} // namespace cli
