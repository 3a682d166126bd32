// program: the production loop from the command line. Ctrl+C (SIGINT) and SIGTERM end it
// between chips (Ctrl+C, Ctrl+Break and the console's close on Windows: stop_signals.h), and the
// exit status says how it ended, so that a wrapper can tell: 1 a chip of this run failed; otherwise
// 130 stopped by SIGINT, 143 by SIGTERM (as a shell reports a program those signals end), 0 the
// range used up.

#include "cli/json_output.h"
#include "cli/production_log.h"
#include "cli/production_run.h"
#include "cli/profile.h"
#include "cli/stop_signals.h"
#include "cli/whole_numbers.h"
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
    std::string start;
    std::optional<std::string> count;
    std::optional<std::string> log;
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

// The run's plan as --json gives it: the event ("start", or "plan" for a dry run), the range,
// the next serial and what the log holds.
Json planJson(const char* event, const RunPlan& plan, const ProductionRun& run,
              const ProductionLog& log, const ArrivalFilter& filter, bool dryRun) {
    Json unconfirmed = Json::array();
    for (const std::string& serial : run.unconfirmed()) {
        unconfirmed.push_back(serial);
    }
    Json logJson = nullptr;
    if (!log.file().empty()) {
        logJson = Json{{"file", log.file()},
                       {"exists", log.exists()},
                       {"rows", log.rows().size()},
                       {"done", run.done()},
                       {"failed", run.failed()},
                       {"unconfirmed", unconfirmed},
                       {"tornRow", log.tornRowDropped()
                                       ? Json{{"line", log.tornLine()}, {"bytes", log.tornBytes()}}
                                       : Json()}};
    }
    const std::string only = filter.describe();
    return Json{{"event", event},
                {"dryRun", dryRun},
                {"range", Json{{"first", formatSerial(plan.serial, plan.first)},
                               {"last", formatSerial(plan.serial, plan.last)},
                               {"count", plan.count ? Json(*plan.count) : Json()}}},
                {"next", formatSerial(plan.serial, plan.next)},
                {"only", textOrNull(only)},
                {"log", logJson}};
}

// The run's summary as --json gives it, with the exit status it ends with.
Json summaryJson(const ProductionRun& run, ExitStatus status) {
    Json unconfirmed = Json::array();
    for (const std::string& serial : run.unconfirmed()) {
        unconfirmed.push_back(serial);
    }
    const std::optional<std::string> next = run.nextSerial();
    const StopReason stopped = run.stoppedBy();
    return Json{{"event", "summary"},
                {"done", run.done()},
                {"failed", run.failed()},
                {"failedThisRun", run.failedThisRun()},
                {"unconfirmed", unconfirmed},
                {"next", next ? Json(*next) : Json()},
                {"stoppedBy", stopped == StopReason::Interrupt   ? Json("SIGINT")
                              : stopped == StopReason::Terminate ? Json("SIGTERM")
                                                                 : Json()},
                {"status", static_cast<int>(status)}};
}

// program --dry-run: the plan, what the log holds and the chips present (which a run would leave
// alone), without a write, a log created or changed, or a wait for boards.
ExitStatus dryRun(Session& session, const ProductionRun& run, const RunPlan& plan,
                  const ProductionLog& log, const ArrivalFilter& filter, bool json) {
    const auto present = ostrelCandidates(session.host);
    if (json) {
        Json object = planJson("plan", plan, run, log, filter, true);
        Json paths = Json::array();
        for (const Candidate& candidate : present) {
            paths.push_back(candidate.info.path);
        }
        object["presentLeftAlone"] = paths;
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

ExitStatus run(const ProgramOptions& options, VerbContext& context) {
    Session& session = context.session;
    const ArrivalFilter filter = arrivalFilter(context.target.choice);
    const uint64_t start = wholeNumber("--start", options.start, 0, UINT64_MAX, "");
    const std::optional<uint64_t> count =
        options.count
            ? std::optional(wholeNumber("--count", *options.count, 1, UINT64_MAX, "chips"))
            : std::nullopt;
    const Profile profile = loadProfile(options.profile);
    if (profile.serial) {
        refuse(options.profile + ": identity.serial: program gives each chip its serial from "
                                 "--template; take it out of the profile");
    }
    // The template and the range first, so that a bad command line creates no log.
    const ProductionLog none;
    planRun(options.serialTemplate, start, count, none);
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

    ProductionRun run(session, profile, plan, *log, context.target.timeoutMs,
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
    // The hot-plug notices and the signals come from the session's event loop.
    if (session.env.loop == nullptr) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             "the host gives no hot-plug notices; the run cannot wait for chips");
    }
    device::EventLoop& loop = *session.env.loop;
    run.onFinished = [&loop] { loop.quit(); };
    StopSignals stopSignals;
    stopSignals.watch(loop, [&run](StopReason reason) { run.stop(reason); });
    const std::string only = filter.describe();
    if (context.json) {
        printJsonLine(session.env.out, planJson("start", plan, run, *log, filter, false));
        session.env.out << std::flush;
    } else {
        session.warn("programming " + formatSerial(plan.serial, plan.next) + " onwards (range " +
                     formatSerial(plan.serial, plan.first) + " to " +
                     formatSerial(plan.serial, plan.last) + ")" +
                     (only.empty() ? std::string() : ", only boards " + only) +
                     (options.log ? ", logging to " + *options.log : std::string()));
    }
    if (!run.start()) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             "the host gives no hot-plug notices; the run cannot wait for chips");
    }
    if (!run.finished()) {
        loop.run();
    }
    // How it ended: a fault of the log first, then a chip of this run that failed, then the
    // signal that stopped it.
    ExitStatus status = ExitStatus::Done;
    std::string error;
    if (!run.fatalError().empty()) {
        status = run.fatalStatus();
        error = run.fatalError();
    } else if (run.failedThisRun() > 0) {
        status = ExitStatus::ChipFailed;
        error = std::to_string(run.failedThisRun()) +
                " chip(s) failed in this run; the log names each and why";
    } else if (run.stoppedBy() == StopReason::Interrupt) {
        status = ExitStatus::Interrupted;
    } else if (run.stoppedBy() == StopReason::Terminate) {
        status = ExitStatus::Terminated;
    }
    if (context.json) {
        printJsonLine(session.env.out, summaryJson(run, status));
    }
    if (!error.empty()) {
        throw CommandFailure(status, error);
    }
    return status;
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
    verb.add_option("--start", options->start, "the first serial's counter")
        ->type_name("N")
        ->required();
    verb.add_option("--count", options->count,
                    "serials in this bench's range (the run ends when they are used)")
        ->type_name("K");
    verb.add_option("--log", options->log,
                    "CSV log; an earlier run's log continues after its highest serial")
        ->type_name("FILE");
}

} // namespace

void setupProgram(VerbSet& verbs) {
    auto options = std::make_shared<ProgramOptions>();
    CLI::App& verb = verbs.add(
        "program", "the production loop: program each board plugged in with the next serial number",
        "Waits for boards to be plugged in, gives each the profile with the next serial number, "
        "verifies and logs it; Ctrl+C stops between chips. Each chip's "
        "outcome is a line on standard output, the tally goes to standard error. Exit status: "
        "0 the range is used up, 1 a chip of this run failed, 5 the log could not be written, 130 "
        "stopped by SIGINT (Ctrl+C), 143 by SIGTERM.",
        {.chip = ChipTakes::Arrivals, .dryRun = true},
        [options](CLI::App& verb) { addOptions(verb, options); },
        [options](VerbContext& context) { return run(*options, context); });
    verbs.hint(verb, "--serial",
               "the serial number template is --template, e.g. --template 'OST-{:06}'; "
               "--serial chooses a chip present now, which program does not take");
}

} // namespace cli
