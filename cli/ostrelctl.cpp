#include "ostrelctl.h"

#include "failure.h"
#include "verbs/verbs.h"

#include <ostream>

namespace cli {

namespace {

// The status of a run that did what it was asked, once its output is out: output that could not
// be written (a full disk, a closed pipe) is a failure.
int finish(Environment& env, ExitStatus status) {
    env.out.flush();
    if (!env.out) {
        env.err << "ostrelctl: cannot write to standard output\n";
        return static_cast<int>(ExitStatus::ChipFailed);
    }
    return static_cast<int>(status);
}

} // namespace

int runOstrelctl(int argc, const char* const* argv, device::HidHost& host, Environment& env) {
    VerbSet verbs;
    setupVerbs(verbs);
    verbs.define(argc, argv);
    try {
        verbs.app().parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) { // --help or --version
            verbs.app().exit(error, env.out, env.err);
            return finish(env, ExitStatus::Done);
        }
        env.err << "ostrelctl: " << verbs.explain(error) << '\n';
        return static_cast<int>(ExitStatus::Usage);
    }

    Session session(host, env);
    try {
        VerbSet::Chosen chosen = verbs.chosen();
        session.quiet = chosen.quiet;
        VerbContext context{session, chosen.target, chosen.json};
        const ExitStatus status = chosen.run(context);
        return finish(env, status);
    } catch (const CommandFailure& failure) {
        env.out.flush();
        env.err << "ostrelctl: " << failure.what() << '\n';
        return static_cast<int>(failure.status());
    }
}

} // namespace cli
