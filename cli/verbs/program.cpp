// program: the production loop from the command line, its serials from a CSV log of this bench
// or from the ledger a line of stations shares. Ctrl+C (SIGINT) and SIGTERM end it between chips
// and end a wait for the ledger at once (Ctrl+C, Ctrl+Break and the console's close on Windows:
// stop_signals.h), and the exit status says how it ended, so that a wrapper can tell: 1 a chip of
// this run failed; otherwise 130 stopped by SIGINT, 143 by SIGTERM (as a shell reports a program
// those signals end), 0 the range used up.

#include "cli/csv_record.h"
#include "cli/json_output.h"
#ifdef OSTREL_HAVE_LEDGER
#include "cli/ledger_record.h"
#else
#include "cli/ledger_unavailable.h"
#endif
#include "cli/production_log.h"
#include "cli/production_run.h"
#include "cli/profile.h"
#include "cli/stop_signals.h"
#include "cli/whole_numbers.h"
#ifdef OSTREL_HAVE_LEDGER
#include "ledger/report.h"
#include "ledger/schema.h"
#include "ledger/text.h"
#endif
#include "verbs.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

namespace {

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
std::string listed(const std::vector<std::string>& serials) {
    constexpr std::size_t SHOWN = 10;
    std::string text;
    for (std::size_t i = 0; i < serials.size() && i < SHOWN; ++i) {
        text += (i ? ", " : "") + serials[i];
    }
    if (serials.size() > SHOWN) {
        text += " and " + std::to_string(serials.size() - SHOWN) + " more";
    }
    return text;
}

Json serialsJson(const std::vector<std::string>& serials) {
    Json array = Json::array();
    for (const std::string& serial : serials) {
        array.push_back(serial);
    }
    return array;
}

// The range as --json gives it.
Json rangeJson(const SerialTemplate& serial, uint64_t first, uint64_t last,
               std::optional<uint64_t> count) {
    return Json{{"first", formatSerial(serial, first)},
                {"last", formatSerial(serial, last)},
                {"count", count ? Json(*count) : Json()}};
}

// The run's plan as --json gives it: the event ("start", or "plan" for a dry run), the range,
// the next serial and what the log holds.
Json planJson(const char* event, const RunPlan& plan, const ProductionRun& run,
              const ProductionLog& log, const ArrivalFilter& filter, bool dryRun) {
    Json logJson = nullptr;
    if (!log.file().empty()) {
        logJson = Json{{"file", log.file()},
                       {"exists", log.exists()},
                       {"rows", log.rows().size()},
                       {"done", run.done()},
                       {"failed", run.failed()},
                       {"unconfirmed", serialsJson(run.unconfirmed())},
                       {"tornRow", log.tornRowDropped()
                                       ? Json{{"line", log.tornLine()}, {"bytes", log.tornBytes()}}
                                       : Json()}};
    }
    const std::string only = filter.describe();
    return Json{{"event", event},
                {"dryRun", dryRun},
                {"range", rangeJson(plan.serial, plan.first, plan.last, plan.count)},
                {"next", formatSerial(plan.serial, plan.next)},
                {"only", textOrNull(only)},
                {"log", logJson}};
}

#ifdef OSTREL_HAVE_LEDGER
// The status of a run stopped before it began, while the ledger was away.
ExitStatus statusOf(StopReason reason) {
    return reason == StopReason::Terminate ? ExitStatus::Terminated : ExitStatus::Interrupted;
}

// What a station's run draws from, as --json gives it: the ledger (never with a password), the
// station, its boards of the series so far.
struct LedgerPlan {
    std::string address; // the description, for messages
    std::string station;
    SerialTemplate serial;
    ledger::Range range;
    std::optional<uint64_t> count;
    std::optional<std::string> next;
    uint64_t done = 0;
    uint64_t failed = 0;
    std::vector<std::string> unconfirmed;
};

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

#endif

// The run's summary as --json gives it, with the exit status it ends with.
Json summaryJson(const ProductionRun& run, ExitStatus status) {
    const std::optional<std::string> next = run.nextSerial();
    const StopReason stopped = run.stoppedBy();
    return Json{{"event", "summary"},
                {"done", run.done()},
                {"failed", run.failed()},
                {"failedThisRun", run.failedThisRun()},
                {"unconfirmed", serialsJson(run.unconfirmed())},
                {"next", next ? Json(*next) : Json()},
                {"stoppedBy", stopped == StopReason::Interrupt   ? Json("SIGINT")
                              : stopped == StopReason::Terminate ? Json("SIGTERM")
                                                                 : Json()},
                {"status", static_cast<int>(status)}};
}

// The chips a dry run finds plugged in, which a run would leave alone.
std::vector<std::string> presentPaths(Session& session) {
    std::vector<std::string> paths;
    for (const Candidate& candidate : ostrelCandidates(session.host)) {
        paths.push_back(candidate.info.path);
    }
    return paths;
}

// program --dry-run: the plan, what the log holds and the chips present (which a run would leave
// alone), without a write, a log created or changed, or a wait for boards.
ExitStatus dryRun(Session& session, const ProductionRun& run, const RunPlan& plan,
                  const ProductionLog& log, const ArrivalFilter& filter, bool json) {
    const auto present = presentPaths(session);
    if (json) {
        Json object = planJson("plan", plan, run, log, filter, true);
        object["presentLeftAlone"] = present;
        printJson(session.env.out, object);
        return ExitStatus::Done;
    }
    std::ostream& out = session.env.out;
    const std::string only = filter.describe();
    out << "dry run: would program " << formatSerial(plan.serial, plan.next) << " onwards (range "
        << formatSerial(plan.serial, plan.first) << " to " << formatSerial(plan.serial, plan.last)
        << ")" << (only.empty() ? std::string() : ", only boards " + only) << '\n';
    if (log.file().empty()) {
        out << "log: none (nothing on disk would record the serials handed out)\n";
    } else if (!log.exists()) {
        out << "log: " << log.file() << " does not exist yet; the run would create it\n";
    } else {
        out << "log: " << log.file() << " holds " << log.rows().size() << " rows: " << run.tally()
            << '\n';
        if (!run.unconfirmed().empty()) {
            out << "started, not confirmed: " << listed(run.unconfirmed()) << '\n';
        }
        if (log.tornRowDropped()) {
            out << "the row on line " << log.tornLine() << " was cut short; the run would cut off "
                << log.tornBytes() << " bytes\n";
        }
    }
    out << present.size() << " Ostrel chip(s) plugged in now would be left alone\n"
        << "nothing written; no board waited for\n";
    return ExitStatus::Done;
}

// Runs the loop until the run ends: the status it ended with, or its failure thrown. `record`
// names where the run records its boards ("the log").
ExitStatus runToTheEnd(Session& session, ProductionRun& run, StopSignals& stopSignals,
                       const std::string& record, bool json) {
    // The hot-plug notices and the signals come from the session's event loop.
    if (session.env.loop == nullptr) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             "the host gives no hot-plug notices; the run cannot wait for chips");
    }
    device::EventLoop& loop = *session.env.loop;
    run.onFinished = [&loop] { loop.quit(); };
    run.interruptedBy = [&stopSignals] {
        const StopReason asked = stopSignals.reason();
        return asked == StopReason::None ? StopReason::Interrupt : asked;
    };
    stopSignals.watch(loop, [&run](StopReason reason) { run.stop(reason); });
    if (!run.start()) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             "the host gives no hot-plug notices; the run cannot wait for chips");
    }
    if (!run.finished()) {
        loop.run();
    }
    // How it ended: a fault of the record first, then a chip of this run that failed, then the
    // signal that stopped it.
    ExitStatus status = ExitStatus::Done;
    std::string error;
    if (!run.fatalError().empty()) {
        status = run.fatalStatus();
        error = run.fatalError();
    } else if (run.failedThisRun() > 0) {
        status = ExitStatus::ChipFailed;
        error = std::to_string(run.failedThisRun()) + " chip(s) failed in this run; " + record +
                " names each and why";
    } else if (run.stoppedBy() == StopReason::Interrupt) {
        status = ExitStatus::Interrupted;
    } else if (run.stoppedBy() == StopReason::Terminate) {
        status = ExitStatus::Terminated;
    }
    if (json) {
        printJsonLine(session.env.out, summaryJson(run, status));
    }
    if (!error.empty()) {
        throw CommandFailure(status, error);
    }
    return status;
}

// The bench's own CSV log (or none at all).
ExitStatus runOnLog(const ProgramOptions& options, VerbContext& context, const Profile& profile,
                    uint64_t start, std::optional<uint64_t> count, const ArrivalFilter& filter) {
    Session& session = context.session;
    // The template and the range first, so that a bad command line creates no log.
    planRange(options.serialTemplate, start, count);
    std::unique_ptr<ProductionLog> log;
    if (!options.log) {
        log = std::make_unique<ProductionLog>();
    } else if (context.dryRun) {
        log = std::make_unique<ProductionLog>(*options.log, ProductionLog::ReadOnly{});
    } else {
        log = std::make_unique<ProductionLog>(*options.log);
    }
    if (log->tornRowDropped() && !context.dryRun) {
        session.warn(log->file() + ": the row on line " + std::to_string(log->tornLine()) +
                     " was cut short (a crash, a power cut or a full disk); its " +
                     std::to_string(log->tornBytes()) +
                     " bytes have been cut off, and every complete row is kept");
    }
    const RunPlan plan = planRun(options.serialTemplate, start, count, *log);
    if (!options.log && !context.dryRun) {
        session.warn("warning: without --log nothing on disk records the serials handed out");
    }

    CsvRecord record(plan, *log);
    ProductionRun run(session, profile, record, context.target.timeoutMs,
                      session.env.errorIsTerminal);
    run.only(filter);
    if (context.dryRun) {
        return dryRun(session, run, plan, *log, filter, context.json);
    }
    if (context.json) {
        run.jsonLines();
    }
    if (!run.unconfirmed().empty()) {
        session.warn(log->file() + ": started, not confirmed: " + listed(run.unconfirmed()) +
                     " (a run ended during the write). Each such board holds its serial or its "
                     "old identity, as ostrelctl show tells; these serials are not handed out "
                     "again");
    }
    StopSignals stopSignals;
    if (context.json) {
        printJsonLine(session.env.out, planJson("start", plan, run, *log, filter, false));
        session.env.out << std::flush;
    } else {
        const std::string only = filter.describe();
        session.warn("programming " + formatSerial(plan.serial, plan.next) + " onwards (range " +
                     formatSerial(plan.serial, plan.first) + " to " +
                     formatSerial(plan.serial, plan.last) + ")" +
                     (only.empty() ? std::string() : ", only boards " + only) +
                     (options.log ? ", logging to " + *options.log : std::string()));
    }
    return runToTheEnd(session, run, stopSignals, "the log", context.json);
}

#ifdef OSTREL_HAVE_LEDGER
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
        plan.next = formatSerial(serial, range->first);
    } else {
        const ledger::SeriesState& held = series.front();
        if (range && *range != held.range) {
            refuse("the ledger's series " + options.serialTemplate + " runs from " +
                   std::to_string(held.range.first) + " to " + std::to_string(held.range.last) +
                   " (begun by station " + held.createdBy + " at " + held.createdAt + "), not " +
                   std::to_string(range->first) + " to " + std::to_string(range->last) +
                   "; every station of a series runs its one range");
        }
        plan.range = held.range;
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
            << " failed" << (plan.unconfirmed.empty() ? "" : ", ") << plan.unconfirmed.size()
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

// A station of a line: its serials from the ledger's series of the template.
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
            const LedgerPlan plan{address,    station,      serial,           held, count, next,
                                  tally.done, tally.failed, tally.unconfirmed};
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
#endif

ExitStatus run(const ProgramOptions& options, VerbContext& context) {
#ifndef OSTREL_HAVE_LEDGER
    if (options.ledger || options.station) {
        refuse(ledgerUnavailable(options.ledger ? "--ledger" : "--station"));
    }
#endif
    const ArrivalFilter filter = arrivalFilter(context.target.choice);
    if (options.ledger && options.log) {
        refuse("--log and --ledger: a station of a line records every board in the ledger, "
               "which is the one record of the line ('ostrelctl ledger show --station NAME "
               "--csv' exports this station's rows); give one of them");
    }
    if (options.station && !options.ledger) {
        refuse("--station names this station in a ledger; give --ledger ADDRESS with it");
    }
    if (!options.start && !options.ledger) {
        refuse("--start N is needed: the first serial's counter (with --ledger, a later station "
               "of a line takes the range the ledger holds)");
    }
    if (options.count && !options.start) {
        refuse("--count needs --start: the range is --start to --start + --count - 1");
    }
    const std::optional<uint64_t> start =
        options.start ? std::optional(wholeNumber("--start", *options.start, 0, UINT64_MAX, ""))
                      : std::nullopt;
    const std::optional<uint64_t> count =
        options.count
            ? std::optional(wholeNumber("--count", *options.count, 1, UINT64_MAX, "chips"))
            : std::nullopt;
#ifdef OSTREL_HAVE_LEDGER
    if (options.station) {
        if (const std::string problem = ledger::stationNameProblem(*options.station);
            !problem.empty()) {
            refuse("--station: " + problem);
        }
    }
#endif
    const Profile profile = loadProfile(options.profile);
    if (profile.serial) {
        refuse(options.profile + ": identity.serial: program gives each chip its serial from "
                                 "--template; take it out of the profile");
    }
#ifdef OSTREL_HAVE_LEDGER
    if (options.ledger) {
        return runOnLedger(options, context, profile, start, count, filter);
    }
#endif
    return runOnLog(options, context, profile, start.value(), count, filter);
}

void addOptions(CLI::App& verb, const std::shared_ptr<ProgramOptions>& options) {
    verb.add_option("profile", options->profile, "the profile (TOML)")
        ->type_name("PROFILE")
        ->required();
    verb.add_option("--template", options->serialTemplate,
                    "serial number template with one counter field, {:0N} (N digits) or {}, "
                    "e.g. 'OST-{:06}'")
        ->type_name("T")
        ->required();
    verb.add_option("--start", options->start,
                    "the first serial's counter (with --ledger, only the first station of a "
                    "series needs it)")
        ->type_name("N");
    verb.add_option("--count", options->count,
                    "serials in the range (the run ends when they are used)")
        ->type_name("K");
    verb.add_option("--log", options->log,
                    "CSV log; an earlier run's log continues after its highest serial")
        ->type_name("FILE");
    const std::string line = "A station of a line (instead of --log)";
    verb.add_option("--ledger", options->ledger,
                    "the line's ledger: a PostgreSQL connection string, URI or service name, no "
                    "password (see the manual)")
        ->type_name("ADDRESS")
        ->group(line);
    verb.add_option("--station", options->station,
                    "this station's name in the ledger (default: the host name)")
        ->type_name("NAME")
        ->group(line);
}

} // namespace

void setupProgram(VerbSet& verbs) {
    auto options = std::make_shared<ProgramOptions>();
    CLI::App& verb = verbs.add(
        "program", "the production loop: program each board plugged in with the next serial number",
        "Waits for boards to be plugged in, gives each the profile with the next serial number, "
        "verifies and records it in the CSV log of this bench, or in the ledger a line of "
        "stations shares (--ledger); Ctrl+C stops between chips. Each chip's outcome is a line "
        "on standard output, the tally goes to standard error. Exit status: 0 the range is used "
        "up, 1 a chip of this run failed, 5 the log or the ledger could not be written, 130 "
        "stopped by SIGINT (Ctrl+C), 143 by SIGTERM.",
        {.chip = ChipTakes::Arrivals, .dryRun = true},
        [options](CLI::App& verb) { addOptions(verb, options); },
        [options](VerbContext& context) { return run(*options, context); });
    verbs.hint(verb, "--serial",
               "the serial number template is --template, e.g. --template 'OST-{:06}'; "
               "--serial chooses a chip present now, which program does not take");
}

} // namespace cli
