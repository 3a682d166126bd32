#include "ostrelctl.h"

#include "failure.h"
#include "json_output.h"
#include "verbs/verbs.h"

#include <ostream>
#include <sstream>
#include <string_view>

namespace cli {

namespace {

// --json anywhere before "--": known before the parse, so that its own errors are JSON too.
bool jsonAsked(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") {
            break;
        }
        if (argument == "--json") {
            return true;
        }
    }
    return false;
}

// The one line of a command that did not complete: "ostrelctl: TEXT", or with --json
// {"error": TEXT, "status": N, "device": PATH} (the device when the failure concerns one).
int fail(Environment& env, bool json, ExitStatus status, const std::string& text,
         const std::string& device = {}) {
    if (json) {
        Json error{{"error", text}, {"status", static_cast<int>(status)}};
        if (!device.empty()) {
            error["device"] = device;
        }
        printJsonLine(env.err, error);
    } else {
        env.err << "ostrelctl: " << text << '\n';
    }
    return static_cast<int>(status);
}

// The status of a run that did what it was asked, once its output is out: output that could not
// be written (a full disk, a closed pipe) is a failure.
int finish(Environment& env, bool json, ExitStatus status) {
    env.out.flush();
    if (!env.out) {
        return fail(env, json, ExitStatus::ChipFailed, "cannot write to standard output");
    }
    return static_cast<int>(status);
}

} // namespace

int runOstrelctl(int argc, const char* const* argv, device::HidHost& host, Environment& env) {
    VerbSet verbs;
    setupVerbs(verbs);
    verbs.define(argc, argv);
    const bool json = jsonAsked(argc, argv);
    try {
        verbs.app().parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) { // --help or --version
            if (!json) {
                verbs.app().exit(error, env.out, env.err);
                return finish(env, false, ExitStatus::Done);
            }
            std::ostringstream text, ignored;
            verbs.app().exit(error, text, ignored);
            const bool version = dynamic_cast<const CLI::CallForVersion*>(&error) != nullptr;
            std::string shown = text.str();
            if (version && !shown.empty() && shown.back() == '\n') {
                shown.pop_back();
            }
            printJson(env.out, Json{{version ? "version" : "help", shown}});
            return finish(env, true, ExitStatus::Done);
        }
        return fail(env, json, ExitStatus::Usage, verbs.explain(error));
    }

    Session session(host, env);
    session.json = json;
    try {
        VerbSet::Chosen chosen = verbs.chosen();
        session.quiet = chosen.quiet;
        VerbContext context{session, chosen.target, chosen.json, chosen.dryRun};
        const ExitStatus status = chosen.run(context);
        return finish(env, json, status);
    } catch (const CommandFailure& failure) {
        env.out.flush();
        return fail(env, json, failure.status(), failure.what(), failure.device());
    }
}

} // namespace cli
