#pragma once
// What the program verb's two ways of running share: its options, and pieces of its output and
// of its loop. program.cpp runs a bench on its own CSV log; program_ledger.cpp a station of a
// line on the shared ledger, in a build with one (ledger_unavailable.cpp in a build without).

#include "cli/json_output.h"
#include "cli/production_run.h"
#include "cli/profile.h"
#include "cli/stop_signals.h"
#include "verbs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli::program {

struct ProgramOptions {
    std::string profile;
    std::string serialTemplate; // "OST-{:06}"
    std::optional<std::string> start;
    std::optional<std::string> count;
    std::optional<std::string> log;
    std::optional<std::string> ledger;
    std::optional<std::string> station;
};

// "A, B, C", the first few of a long list and how many more.
std::string listed(const std::vector<std::string>& serials);
Json serialsJson(const std::vector<std::string>& serials);
// The range as --json gives it.
Json rangeJson(const SerialTemplate& serial, uint64_t first, uint64_t last,
               std::optional<uint64_t> count);
// The chips a dry run finds plugged in, which a run would leave alone.
std::vector<std::string> presentPaths(Session& session);
// Runs the loop until the run ends: the status it ended with, or its failure thrown. `record`
// names where the run records its boards ("the log").
ExitStatus runToTheEnd(Session& session, ProductionRun& run, StopSignals& stopSignals,
                       const std::string& record, bool json);

// The ledger's side. Refuses --ledger and --station, first of all, in a build without a ledger.
void refuseWhereNoLedger(const ProgramOptions& options);
// Refuses a --station name the ledger would not take.
void checkStationName(const ProgramOptions& options);
// A station of a line: its serials from the ledger's series of the template.
ExitStatus runOnLedger(const ProgramOptions& options, VerbContext& context, const Profile& profile,
                       std::optional<uint64_t> start, std::optional<uint64_t> count,
                       const ArrivalFilter& filter);

} // namespace cli::program
