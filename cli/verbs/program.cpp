// program: the production loop from the command line, its serials from a CSV log of this bench
// or from the ledger a line of stations shares. Ctrl+C (SIGINT) and SIGTERM end it between chips
// and end a wait for the ledger at once (Ctrl+C, Ctrl+Break and the console's close on Windows:
// stop_signals.h), and the exit status says how it ended, so that a wrapper can tell: 1 a chip of
// this run failed; otherwise 130 stopped by SIGINT, 143 by SIGTERM (as a shell reports a program
// those signals end), 0 the range used up.

#include "cli/csv_record.h"
#include "cli/production_log.h"
#include "cli/whole_numbers.h"
#include "program_parts.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cli::program {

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
                {"nextAsLastSeen", run.nextSerialAsLastSeen()},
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

namespace {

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

ExitStatus run(const ProgramOptions& options, VerbContext& context) {
    refuseWhereNoLedger(options);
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
    checkStationName(options);
    const Profile profile = loadProfile(options.profile);
    if (profile.serial) {
        refuse(options.profile + ": identity.serial: program gives each chip its serial from "
                                 "--template; take it out of the profile");
    }
    if (options.ledger) {
        return runOnLedger(options, context, profile, start, count, filter);
    }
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

} // namespace cli::program

namespace cli {

void setupProgram(VerbSet& verbs) {
    using namespace program;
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
