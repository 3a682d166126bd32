// program: the production loop from the command line, with Ctrl+C (SIGINT) and SIGTERM ending
// it between chips.

#include "failure.h"
#include "production_log.h"
#include "production_run.h"
#include "profile.h"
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

// A signal becomes a byte on a pipe, which the event loop reads between chips.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but write(), which is async-signal-safe. The pipe is
// non-blocking: when it is full the byte is dropped rather than the handler hanging, and the bytes
// already waiting still wake the notifier.
extern "C" void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Holds the SIGINT and SIGTERM handlers for its lifetime and calls `stop` from the event loop, not
// from the handler. The pipe is a file-level global, as a signal handler takes no context, so only
// one object may exist at a time. The notifier needs Qt's event dispatcher, so a QCoreApplication
// must exist first.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> stop) {
        // Without a pipe no handler is installed, so both signals keep the effect they had. The
        // null notifier_ tells the destructor that there is nothing to undo.
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [stop = std::move(stop)] {
            char byte;
            // Empties the pipe, or the notifier would fire again for the bytes left. Several
            // signals that arrive close together thus end in one call of stop().
            while (::read(signalPipe[0], &byte, 1) > 0) {
            }
            stop();
        });
        // The handlers go in last, once the pipe they write to and its reader are both in place.
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals() {
        if (!notifier_) {
            return;
        }
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        // The old handlers are back by now, so no signal writes to a closed descriptor. The
        // notifier goes before the descriptor it watches is closed.
        notifier_.reset();
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
    // A copy would restore the handlers and close the pipe a second time.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// "A, B, C", the first few of a long list and how many more.
std::string listed(const std::vector<std::string>& serials) {
    // Twelve serials show as the first ten and " and 2 more"; exactly ten show in full with
    // nothing after them.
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

} // namespace

void programChips(Session& session, const Target& target, const ProgramRequest& request) {
    const Profile profile = loadProfile(request.profile);
    if (profile.serial) {
        throw CommandFailure(ExitStatus::Usage,
                             request.profile + ": identity.serial: program gives each chip its "
                                               "serial from --serial; take it out of the profile");
    }
    // The template and the range first, so that a bad command line creates no log.
    const ProductionLog none;
    // Called only for its checks, against an empty log; the plan that counts is made below from
    // the real log.
    planRun(request.serialTemplate, request.start, request.count, none);
    std::unique_ptr<ProductionLog> log = request.log ? std::make_unique<ProductionLog>(*request.log)
                                                     : std::make_unique<ProductionLog>();
    if (log->tornRowDropped()) {
        session.warn(log->file() + ": the row on line " + std::to_string(log->tornLine()) +
                     " was cut short (a crash, a power cut or a full disk); its " +
                     std::to_string(log->tornBytes()) +
                     " bytes have been cut off, and every complete row is kept");
    }
    const RunPlan plan = planRun(request.serialTemplate, request.start, request.count, *log);
    if (!request.log) {
        session.warn("warning: without --log nothing on disk records the serials handed out");
    }

    // The hot-plug notices come from an event loop on this thread.
    std::unique_ptr<QCoreApplication> application;
    // An application that already exists is used as it is. QCoreApplication keeps references to
    // argc and argv, so they are static and outlive it.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "ostrelctl";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    ProductionRun run(session, profile, plan, *log, target.timeoutMs, session.env.outputIsTerminal);
    if (!run.unconfirmed().empty()) {
        session.warn(log->file() + ": started, not confirmed: " + listed(run.unconfirmed()) +
                     " (a run ended during the write). Each such board holds its serial or its "
                     "old identity, as ostrelctl show tells; these serials are not handed out "
                     "again");
    }
    QEventLoop loop;
    // Set before start(), as the run may finish inside that call.
    run.onFinished = [&loop] { loop.quit(); };
    // Declared after `run`, so it is destroyed first and no signal can call stop() on a run that
    // is gone.
    const StopSignals stopSignals([&run] { run.stop(); });
    session.env.out << "programming " << formatSerial(plan.serial, plan.next) << " onwards (range "
                    << formatSerial(plan.serial, plan.first) << " to "
                    << formatSerial(plan.serial, plan.last) << ")"
                    << (request.log ? ", logging to " + *request.log : std::string()) << '\n';
    if (!run.start()) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             "the host gives no hot-plug notices; the run cannot wait for chips");
    }
    // A quit() before exec() has no effect, so a run that finished inside start() would leave
    // exec() waiting for ever.
    if (!run.finished()) {
        loop.exec();
    }
    // An error that ended the run is reported ahead of the count of failed chips, since only one
    // failure can be thrown.
    if (!run.fatalError().empty()) {
        throw CommandFailure(ExitStatus::ChipFailed, run.fatalError());
    }
    if (run.failedThisRun() > 0) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             std::to_string(run.failedThisRun()) +
                                 " chip(s) failed in this run; the log names each and why");
    }
}

} // namespace cli
