// program --ledger: a station of a line, its serials drawn from the ledger's series of the
// template; with --dry-run, what the ledger holds and what the station would draw.

#include "cli/ledger_record.h"
#include "ledger/report.h"
#include "ledger/schema.h"
#include "ledger/text.h"
#include "program_parts.h"
#include "text/terminal_text.h"

#include <ostream>
#include <string>
#include <vector>

namespace cli::program {

namespace {

// How many serials a range holds; none for the whole of 0 to 2^64-1, which no count can say.
std::optional<uint64_t> rangeCount(const ledger::Range& range) {
    if (range.last - range.first == UINT64_MAX) {
        return std::nullopt;
    }
    return range.last - range.first + 1;
}

// The status of a run stopped before it began, while the ledger was away.
ExitStatus statusOf(StopReason reason) {
    // Only Terminate is told apart; every other reason, None included, counts as an interrupt.
    return reason == StopReason::Terminate ? ExitStatus::Terminated : ExitStatus::Interrupted;
}

// What a station's run draws from, as --json gives it: the ledger (never with a password), the
// station, its boards of the series so far.
struct LedgerPlan {
    std::string address; // the description, for messages
    std::string station;
    SerialTemplate serial;
    ledger::Range range;
    // The --count of this command line, not the size of the series: it stays empty when the
    // station gave none, even though range has both its ends.
    std::optional<uint64_t> count;
    // Empty when the series has no serial left; JSON then shows null.
    std::optional<std::string> next;
    uint64_t done = 0;
    uint64_t failed = 0;
    std::vector<std::string> unconfirmed;
};

// Shared by the dry run and the start event of a real run, so both have the same keys. The dry run
// adds its own keys to the returned object afterwards.
Json ledgerPlanJson(const char* event, const LedgerPlan& plan, const ArrivalFilter& filter,
                    bool dryRun) {
    const std::string only = filter.describe();
    return Json{{"event", event},
                {"dryRun", dryRun},
                {"range", rangeJson(plan.serial, plan.range.first, plan.range.last, plan.count)},
                {"next", plan.next ? Json(*plan.next) : Json()},
                {"only", textOrNull(only)},
                {"ledger", Json{{"address", plan.address},
                                {"station", plan.station},
                                {"done", plan.done},
                                {"failed", plan.failed},
                                {"unconfirmed", serialsJson(plan.unconfirmed)}}}};
}

// program --ledger --dry-run: what the ledger holds of the series and the station, and the
// serial a run would draw next; nothing reserved, the station's name not taken.
ExitStatus ledgerDryRun(const ProgramOptions& options, VerbContext& context,
                        const SerialTemplate& serial, std::optional<ledger::Range> range,
                        std::optional<uint64_t> count, const std::string& station,
                        const ArrivalFilter& filter) {
    Session& session = context.session;
    const auto connection = openLedgerConnection(
        *options.ledger, "program --dry-run", [&](const std::string& text) { session.warn(text); });
    onLedger([&] { ledger::checkSchema(*connection); });
    ledger::Report report(*connection);
    const ledger::Filter only{options.serialTemplate, station};
    const auto series = onLedger([&] { return report.series(only); });
    LedgerPlan plan{connection->address().description, station, serial, {}, count, {}, 0, 0, {}};
    bool begins = false;
    if (series.empty()) {
        if (!range) {
            refuse("the ledger has no series " + options.serialTemplate +
                   " yet: the first station to run it gives its range");
        }
        begins = true;
        plan.range = *range;
        plan.count = rangeCount(*range);
        plan.next = formatSerial(serial, range->first);
    } else {
        const ledger::SeriesState& held = series.front();
        if (range && *range != held.range) {
            refuse("the ledger's series " + options.serialTemplate + " runs from " +
                   std::to_string(held.range.first) + " to " + std::to_string(held.range.last) +
                   " (begun by station " + text::printable(held.createdBy) + " at " +
                   held.createdAt + "), not " + std::to_string(range->first) + " to " +
                   std::to_string(range->last) + "; every station of a series runs its one range");
        }
        plan.range = held.range;
        plan.count = rangeCount(held.range);
        if (held.next) {
            plan.next = formatSerial(serial, *held.next);
        }
        for (const ledger::StationTally& tally : onLedger([&] { return report.stations(only); })) {
            plan.done = tally.tally.done;
            plan.failed = tally.tally.failed;
        }
        plan.unconfirmed =
            onLedger([&] { return report.unconfirmed(options.serialTemplate, station); });
    }
    const bool inUse = onLedger([&] { return report.stationAtWork(station); });
    const auto present = presentPaths(session);
    if (context.json) {
        Json object = ledgerPlanJson("plan", plan, filter, true);
        object["ledger"]["beginsTheSeries"] = begins;
        object["ledger"]["stationInUse"] = inUse;
        object["presentLeftAlone"] = present;
        printJson(session.env.out, object);
        return ExitStatus::Done;
    }
    std::ostream& out = session.env.out;
    const std::string rangeText =
        formatSerial(serial, plan.range.first) + " to " + formatSerial(serial, plan.range.last);
    const std::string onlyText = filter.describe();
    out << "dry run: station " << station << " would "
        << (plan.next ? "draw " + *plan.next + " next" : std::string("find no serial left"))
        << " from the ledger (" << plan.address << "), range " << rangeText
        << (onlyText.empty() ? std::string() : ", only boards " + onlyText) << '\n';
    if (begins) {
        out << "ledger: no series " << options.serialTemplate
            << " yet; this station would begin it with its range\n";
    } else {
        out << "ledger: station " << station << " has " << plan.done << " done, " << plan.failed
            << " failed, " << plan.unconfirmed.size()
            << (plan.unconfirmed.empty()
                    ? std::string(" started, not confirmed")
                    : " started, not confirmed (" + listed(plan.unconfirmed) + ")")
            << " in this series\n";
    }
    if (inUse) {
        out << "station " << station
            << " is in use by another run now: a run under this name would be refused\n";
    }
    out << present.size() << " Ostrel chip(s) plugged in now would be left alone\n"
        << "nothing written, nothing reserved; no board waited for\n";
    return ExitStatus::Done;
}

} // namespace

// This build has the ledger, so --ledger and --station pass on to the checks that follow in run.
void refuseWhereNoLedger(const ProgramOptions&) {}

// Called before the profile is loaded and before the ledger is contacted, so a bad name costs
// nothing. Only a name given with --station is looked at; an empty problem text means it is
// acceptable.
void checkStationName(const ProgramOptions& options) {
    if (options.station) {
        if (const std::string problem = ledger::stationNameProblem(*options.station);
            !problem.empty()) {
            refuse("--station: " + problem);
        }
    }
}

ExitStatus runOnLedger(const ProgramOptions& options, VerbContext& context, const Profile& profile,
                       std::optional<uint64_t> start, std::optional<uint64_t> count,
                       const ArrivalFilter& filter) {
    Session& session = context.session;
    const std::string station = options.station.value_or(ledger::hostName());
    // The template, and the range when this station gives one, before the ledger is asked.
    SerialTemplate serial;
    std::optional<ledger::Range> range;
    if (start) {
        const RunPlan plan = planRange(options.serialTemplate, *start, count);
        serial = plan.serial;
        range = ledger::Range{plan.first, plan.last};
    } else {
        const TemplateOutcome parsed = parseSerialTemplate(options.serialTemplate);
        if (!parsed.error.empty()) {
            refuse(parsed.error);
        }
        serial = parsed.serial;
    }
    if (context.dryRun) {
        return ledgerDryRun(options, context, serial, range, count, station, filter);
    }

    StopSignals stopSignals;
    // What the ledger says while the station waits for it; on the run's own lines once it runs.
    ProductionRun* running = nullptr;
    const auto say = [&](const std::string& text) {
        if (running) {
            running->note(text);
        } else {
            session.warn(text);
        }
    };
    try {
        const auto ledger = openLedgerStation(*options.ledger, station, say, stopSignals.stopFd());
        LedgerRecord record(*ledger, options.serialTemplate, serial, range);
        const ledger::Range& held = record.range();
        const std::string rangeText =
            formatSerial(serial, held.first) + " to " + formatSerial(serial, held.last);
        if (!start) {
            // A later station runs the ledger's range: it must fit this chip as the first
            // station's did.
            if (const std::string tooLong = checkSerialRange(serial, held.first, held.last);
                !tooLong.empty()) {
                refuse("--template: " + tooLong);
            }
        }
        const auto next = record.nextSerial();
        if (!next) {
            refuse("the ledger's series " + options.serialTemplate + ": every serial of " +
                   rangeText + " has been handed out");
        }
        ProductionRun run(session, profile, record, context.target.timeoutMs,
                          session.env.errorIsTerminal);
        run.only(filter);
        if (context.json) {
            run.jsonLines();
        }
        running = &run;
        if (!run.unconfirmed().empty()) {
            session.warn("station " + station +
                         ": started, not confirmed: " + listed(run.unconfirmed()) +
                         " (a run of this station ended during the write). Each such board "
                         "holds its serial or its old identity, as ostrelctl show tells; these "
                         "serials are not handed out again");
        }
        const std::string address = ledger->connection().address().description;
        if (context.json) {
            const RecordTally tally = record.tally();
            const LedgerPlan plan{address,    station,          serial,
                                  held,       rangeCount(held), next,
                                  tally.done, tally.failed,     tally.unconfirmed};
            printJsonLine(session.env.out, ledgerPlanJson("start", plan, filter, false));
            session.env.out << std::flush;
        } else {
            const std::string only = filter.describe();
            session.warn("programming from the ledger (" + address + ") as station " + station +
                         ": range " + rangeText + ", the next free is " + *next +
                         (only.empty() ? std::string() : ", only boards " + only));
        }
        const ExitStatus status =
            runToTheEnd(session, run, stopSignals, "the ledger", context.json);
        running = nullptr;
        return status;
    } catch (const RecordInterrupted& stopped) {
        // Stopped before the run began, while the ledger was away.
        session.warn(stopped.what());
        return statusOf(stopSignals.reason());
    }
}

} // namespace cli::program
