// program: the production loop from the command line, with the user's interrupt (platform.h)
// ending it between chips.

#include "failure.h"
#include "platform.h"
#include "production_log.h"
#include "production_run.h"
#include "profile.h"
#include "verbs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>
#include <ostream>

namespace cli {

void programChips(Session& session, const Target& target, const ProgramRequest& request) {
    const Profile profile = loadProfile(request.profile);
    if (profile.serial) {
        throw CommandFailure(ExitStatus::Usage,
                             request.profile + ": identity.serial: program gives each chip its "
                                               "serial from --serial; take it out of the profile");
    }
    // The template and the range first, so that a bad command line creates no log.
    const ProductionLog none;
    planRun(request.serialTemplate, request.start, request.count, none);
    std::unique_ptr<ProductionLog> log = request.log ? std::make_unique<ProductionLog>(*request.log)
                                                     : std::make_unique<ProductionLog>();
    const RunPlan plan = planRun(request.serialTemplate, request.start, request.count, *log);
    if (log->tornRowDropped()) {
        session.warn(log->file() + ": its last row was cut short (a crash) and has been cut off");
    }
    if (!request.log) {
        session.warn("warning: without --log nothing on disk records the serials handed out");
    }

    // The hot-plug notices come from an event loop on this thread.
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "ostrelctl";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    ProductionRun run(session, profile, plan, *log, target.timeoutMs, session.env.outputIsTerminal);
    QEventLoop loop;
    run.onFinished = [&loop] { loop.quit(); };
    const StopSignals stopSignals([&run] { run.stop(); });
    session.env.out << "programming " << formatSerial(plan.serial, plan.next) << " onwards (range "
                    << formatSerial(plan.serial, plan.first) << " to "
                    << formatSerial(plan.serial, plan.last) << ")"
                    << (request.log ? ", logging to " + *request.log : std::string()) << '\n';
    if (!run.start()) {
        throw CommandFailure(ExitStatus::ChipFailed,
                             "the host gives no hot-plug notices; the run cannot wait for chips");
    }
    if (!run.finished()) {
        loop.exec();
    }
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
