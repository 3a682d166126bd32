// program: the production loop from the command line, its serials from a CSV log of this bench
// or from the ledger a line of stations shares. Ctrl+C (SIGINT) and SIGTERM end it between chips
// (and end a wait for the ledger at once), and the exit status says how it ended, so that a
// wrapper can tell: 1 a chip of this run failed; otherwise 130 stopped by SIGINT, 143 by SIGTERM
// (as a shell reports a program those signals end), 0 the range used up.

#include "cli/csv_record.h"
#include "cli/ledger_record.h"
#include "cli/production_log.h"
#include "cli/production_run.h"
#include "cli/profile.h"
#include "cli/whole_numbers.h"
#include "ledger/text.h"
#include "verbs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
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

// A signal becomes a byte on a pipe (the signal's number), which the event loop reads between
// chips; it also makes a second pipe readable for good, which the ledger's waits watch, so that a
// stop ends a wait for the ledger at once. Writing to a pipe is all a handler may safely do.
int signalPipe[2] = {-1, -1};
int stopLatch[2] = {-1, -1};

extern "C" void onStopSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] const ssize_t latched = ::write(stopLatch[1], &byte, 1);
}

class StopSignals {
public:
    StopSignals() {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        if (::pipe2(stopLatch, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(signalPipe[0]);
            ::close(signalPipe[1]);
            signalPipe[0] = signalPipe[1] = -1;
            return;
        }
        installed_ = true;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals() {
        if (!installed_) {
            return;
        }
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        notifier_.reset();
        for (int* ends : {signalPipe, stopLatch}) {
            ::close(ends[0]);
            ::close(ends[1]);
            ends[0] = ends[1] = -1;
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable from the first stop on.
    int stopFd() const { return stopLatch[0]; }

    // The stop asked first, if any.
    StopReason reason() {
        char byte;
        while (installed_ && ::read(signalPipe[0], &byte, 1) > 0) {
            if (reason_ == StopReason::None) { // the first signal names the reason
                reason_ = byte == SIGTERM ? StopReason::Terminate : StopReason::Interrupt;
            }
        }
        return reason_;
    }

    // From now on the event loop hands each stop to `stop`.
    void watch(std::function<void(StopReason)> stop) {
        if (!installed_) {
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                         [this, stop = std::move(stop)] {
                             if (const StopReason asked = reason(); asked != StopReason::None) {
                                 stop(asked);
                             }
                         });
    }

private:
    bool installed_ = false;
    StopReason reason_ = StopReason::None;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

ExitStatus statusOf(StopReason reason) {
    return reason == StopReason::Terminate ? ExitStatus::Terminated : ExitStatus::Interrupted;
}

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

// The hot-plug notices come from an event loop on this thread.
std::unique_ptr<QCoreApplication> eventLoopApplication() {
    if (QCoreApplication::instance()) {
        return nullptr;
    }
    static int argc = 1;
    static char name[] = "ostrelctl";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Runs the loop until the run ends: the status it ended with, or its failure thrown. `record`
// names where the run records its boards ("the log").
ExitStatus runToTheEnd(ProductionRun& run, StopSignals& stopSignals, const std::string& record) {
    QEventLoop loop;
    run.onFinished = [&loop] { loop.quit(); };
    run.interruptedBy = [&stopSignals] {
        const StopReason asked = stopSignals.reason();
        return asked == StopReason::None ? StopReason::Interrupt : asked;
    };
    stopSignals.watch([&run](StopReason reason) { run.stop(reason); });
    if (!run.start()) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             "the host gives no hot-plug notices; the run cannot wait for chips");
    }
    if (!run.finished()) {
        loop.exec();
    }
    if (!run.fatalError().empty()) {
        throw CommandFailure(run.fatalStatus(), run.fatalError());
    }
    if (run.failedThisRun() > 0) {
        throw CommandFailure(ExitStatus::ChipFailed, std::to_string(run.failedThisRun()) +
                                                         " chip(s) failed in this run; " + record +
                                                         " names each and why");
    }
    switch (run.stoppedBy()) {
    case StopReason::Interrupt:
        return ExitStatus::Interrupted;
    case StopReason::Terminate:
        return ExitStatus::Terminated;
    case StopReason::None:
        break;
    }
    return ExitStatus::Done;
}

// The bench's own CSV log (or none at all).
ExitStatus runOnLog(const ProgramOptions& options, VerbContext& context, const Profile& profile,
                    uint64_t start, std::optional<uint64_t> count, const ArrivalFilter& filter) {
    Session& session = context.session;
    // The template and the range first, so that a bad command line creates no log.
    planRange(options.serialTemplate, start, count);
    std::unique_ptr<ProductionLog> log = options.log ? std::make_unique<ProductionLog>(*options.log)
                                                     : std::make_unique<ProductionLog>();
    if (log->tornRowDropped()) {
        session.warn(log->file() + ": the row on line " + std::to_string(log->tornLine()) +
                     " was cut short (a crash, a power cut or a full disk); its " +
                     std::to_string(log->tornBytes()) +
                     " bytes have been cut off, and every complete row is kept");
    }
    const RunPlan plan = planRun(options.serialTemplate, start, count, *log);
    if (!options.log) {
        session.warn("warning: without --log nothing on disk records the serials handed out");
    }

    const auto application = eventLoopApplication();
    CsvRecord record(plan, *log);
    ProductionRun run(session, profile, record, context.target.timeoutMs,
                      session.env.errorIsTerminal);
    run.only(filter);
    if (!run.unconfirmed().empty()) {
        session.warn(log->file() + ": started, not confirmed: " + listed(run.unconfirmed()) +
                     " (a run ended during the write). Each such board holds its serial or its "
                     "old identity, as ostrelctl show tells; these serials are not handed out "
                     "again");
    }
    StopSignals stopSignals;
    const std::string only = filter.describe();
    session.warn("programming " + formatSerial(plan.serial, plan.next) + " onwards (range " +
                 formatSerial(plan.serial, plan.first) + " to " +
                 formatSerial(plan.serial, plan.last) + ")" +
                 (only.empty() ? std::string() : ", only boards " + only) +
                 (options.log ? ", logging to " + *options.log : std::string()));
    return runToTheEnd(run, stopSignals, "the log");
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

    const auto application = eventLoopApplication();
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
        running = &run;
        if (!run.unconfirmed().empty()) {
            session.warn("station " + station +
                         ": started, not confirmed: " + listed(run.unconfirmed()) +
                         " (a run of this station ended during the write). Each such board "
                         "holds its serial or its old identity, as ostrelctl show tells; these "
                         "serials are not handed out again");
        }
        const std::string only = filter.describe();
        session.warn("programming from the ledger (" + ledger->connection().address().description +
                     ") as station " + station + ": range " + rangeText + ", the next free is " +
                     *next + (only.empty() ? std::string() : ", only boards " + only));
        const ExitStatus status = runToTheEnd(run, stopSignals, "the ledger");
        running = nullptr;
        return status;
    } catch (const RecordInterrupted& stopped) {
        // Stopped before the run began, while the ledger was away.
        session.warn(stopped.what());
        return statusOf(stopSignals.reason());
    }
}

ExitStatus run(const ProgramOptions& options, VerbContext& context) {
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
    if (options.station) {
        if (const std::string problem = ledger::stationNameProblem(*options.station);
            !problem.empty()) {
            refuse("--station: " + problem);
        }
    }
    const Profile profile = loadProfile(options.profile);
    if (profile.serial) {
        refuse(options.profile + ": identity.serial: program gives each chip its serial from "
                                 "--template; take it out of the profile");
    }
    if (options.ledger) {
        return runOnLedger(options, context, profile, start, count, filter);
    }
    return runOnLog(options, context, profile, *start, count, filter);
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
        {.chip = ChipTakes::Arrivals},
        [options](VerbContext& context) { return run(*options, context); });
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
    verbs.hint(verb, "--serial",
               "the serial number template is --template, e.g. --template 'OST-{:06}'; "
               "--serial chooses a chip present now, which program does not take");
}

} // namespace cli
