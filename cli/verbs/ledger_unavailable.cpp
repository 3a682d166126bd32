// The production ledger in a build without it (the Windows build: the ledger speaks to
// PostgreSQL through libpq, which Debian does not build for Windows). ledger init, ledger show
// and program's --ledger and --station stay on the command line, so that the help, the
// completion and a script's call are the same on every platform, and each says plainly that
// this build cannot do it (status 2), whatever it is given, before anything is touched.

#include "program_parts.h"
#include "verbs.h"

#include <string>

namespace cli {

namespace {

std::string ledgerUnavailable(const std::string& what) {
    return what +
           ": this ostrelctl is built without the production ledger (its PostgreSQL client is "
           "not part of the Windows build); run the ledger and the stations of a line on Linux, "
           "or give this bench its own range and CSV log (--start, --count, --log)";
}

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

namespace program {

void refuseWhereNoLedger(const ProgramOptions& options) {
    if (options.ledger || options.station) {
        refuse(ledgerUnavailable(options.ledger ? "--ledger" : "--station"));
    }
}

void checkStationName(const ProgramOptions&) {}

// Not reached: refuseWhereNoLedger has refused --ledger before.
ExitStatus runOnLedger(const ProgramOptions&, VerbContext&, const Profile&, std::optional<uint64_t>,
                       std::optional<uint64_t>, const ArrivalFilter&) {
    refuse(ledgerUnavailable("--ledger"));
}

} // namespace program

} // namespace cli
