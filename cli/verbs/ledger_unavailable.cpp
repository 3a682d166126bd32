// ledger init and ledger show in a build without the production ledger (the Windows build: the
// ledger speaks to PostgreSQL through libpq, which Debian does not build for Windows). The verbs
// stay on the command line, so that the help, the completion and a script's call are the same on
// every platform, and each says plainly that this build cannot do it (status 2), whatever it is
// given, before anything is touched.

#include "cli/ledger_unavailable.h"

#include "verbs.h"

#include <string>

namespace cli {

std::string ledgerUnavailable(const std::string& what) {
    return what +
           ": this ostrelctl is built without the production ledger (its PostgreSQL client is "
           "not part of the Windows build); run the ledger and the stations of a line on Linux, "
           "or give this bench its own range and CSV log (--start, --count, --log)";
}

namespace {

void addUnavailable(VerbSet& verbs, const std::string& name, const std::string& summary) {
    verbs.add(
        name, summary, "Not in this build: " + ledgerUnavailable(name) + ". Exit status: 2.",
        {.chip = ChipTakes::None}, [](CLI::App& verb) { verb.allow_extras(); },
        [name](VerbContext&) -> ExitStatus { refuse(ledgerUnavailable(name)); });
}

} // namespace

void setupLedgerInit(VerbSet& verbs) {
    addUnavailable(verbs, "ledger init",
                   "create or upgrade the production ledger's schema (not in this build)");
}

void setupLedgerShow(VerbSet& verbs) {
    addUnavailable(verbs, "ledger show", "what the production ledger holds (not in this build)");
}

} // namespace cli
