// ledger init: creates the production ledger's schema in a PostgreSQL database, or upgrades it
// step by step to the version this ostrelctl knows, and lets roles work as stations or read it.
// Run as a role that may create a schema in the database (its owner, say), which then owns the
// ledger; stations and viewers need only their grant.

#include "cli/json_output.h"
#include "cli/ledger_record.h"
#include "cli/log_format.h"
#include "ledger/schema.h"
#include "text/terminal_text.h"
#include "verbs.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

namespace {

struct InitOptions {
    std::string ledger;
    std::vector<std::string> grant;
    std::vector<std::string> grantView;
};

ExitStatus runInit(const InitOptions& options, VerbContext& context) {
    Session& session = context.session;
    const auto connection = openLedgerConnection(
        options.ledger, "init", [&](const std::string& text) { session.warn(text); });
    const std::string where = connection->address().description;
    // Every role named must exist before anything is changed: a typing mistake changes nothing.
    for (const auto* roles : {&options.grant, &options.grantView}) {
        for (const std::string& role : *roles) {
            if (!onLedger([&] { return ledger::roleExists(*connection, role); })) {
                refuse(std::string(roles == &options.grant ? "--grant " : "--grant-view ") +
                       text::printable(role) +
                       ": the server has no such role; create it first (CREATE ROLE name LOGIN), "
                       "and give it its password in ~/.pgpass on the machine that uses it. "
                       "Nothing was changed");
            }
        }
    }
    const ledger::SchemaChange change = onLedger([&] { return ledger::initSchema(*connection); });
    std::ostream& out = session.env.out;
    // Each step told once it is done, so that a grant refused leaves the schema's line there.
    if (!context.json) {
        if (change.from == 0) {
            out << where << ": ledger created, schema ostrel_ledger version " << change.to << '\n';
        } else if (change.from < change.to) {
            out << where << ": ledger upgraded from version " << change.from << " to " << change.to
                << '\n';
        } else {
            out << where << ": the ledger is at version " << change.to
                << " already; nothing changed\n";
        }
        out << std::flush;
    }
    Json granted = Json::array();
    Json viewers = Json::array();
    // With --json the document says what was done even when a grant fails after the schema.
    const auto document = [&] {
        return Json{{"ledger", where},
                    {"schema", Json{{"from", change.from}, {"to", change.to}}},
                    {"granted", granted},
                    {"grantedView", viewers}};
    };
    try {
        for (const std::string& role : options.grant) {
            onLedger([&] { ledger::grantStation(*connection, role); });
            granted.push_back(role);
            if (!context.json) {
                out << where << ": role " << text::printable(role)
                    << " may work as a station: through the ledger's functions it draws serials "
                       "and records its own boards' outcomes, and changes nothing else\n"
                    << std::flush;
            }
        }
        for (const std::string& role : options.grantView) {
            onLedger([&] { ledger::grantView(*connection, role); });
            viewers.push_back(role);
            if (!context.json) {
                out << where << ": role " << text::printable(role)
                    << " may read the ledger (ledger show) and change nothing\n"
                    << std::flush;
            }
        }
    } catch (const CommandFailure&) {
        if (context.json) {
            printJson(out, document());
        }
        throw;
    }
    if (context.json) {
        printJson(out, document());
    }
    return ExitStatus::Done;
}

void addInitOptions(CLI::App& verb, const std::shared_ptr<InitOptions>& options) {
    verb.add_option("--ledger", options->ledger, "the ledger's database")
        ->type_name("ADDRESS")
        ->required();
    verb.add_option("--grant", options->grant,
                    "let this role work as a station (may be given more than once)")
        ->type_name("ROLE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    verb.add_option("--grant-view", options->grantView,
                    "let this role read the ledger and nothing else (may be given more than once)")
        ->type_name("ROLE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

} // namespace

void setupLedgerInit(VerbSet& verbs) {
    auto options = std::make_shared<InitOptions>();
    verbs.add(
        "ledger init", "create or upgrade the production ledger's schema in a PostgreSQL database",
        "Creates the schema ostrel_ledger (run again, upgrades it to the version this ostrelctl "
        "knows, and changes nothing when it is there already), as a role that may create a "
        "schema in the database (its owner): that role owns the ledger. --grant lets a role "
        "work as a station, which acts only through the ledger's functions; --grant-view lets a "
        "role read it. The address is a "
        "PostgreSQL connection string, URI or service name without a password: libpq reads it "
        "from ~/.pgpass, the file PGPASSFILE names, or a service file. Exit status: 0 done, 2 "
        "the address, the schema or a role does not fit, 5 the ledger could not be reached or "
        "written.",
        {.chip = ChipTakes::None}, [options](CLI::App& verb) { addInitOptions(verb, options); },
        [options](VerbContext& context) { return runInit(*options, context); });
}

} // namespace cli
