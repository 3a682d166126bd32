// ledger init: creates the production ledger's schema in a PostgreSQL database, or upgrades it
// step by step to the version this ostrelctl knows, and lets roles work as stations. Run as a
// role that may create a schema in the database (its owner, say); stations need only the grant.

#include "cli/json_output.h"
#include "cli/ledger_record.h"
#include "cli/log_format.h"
#include "ledger/schema.h"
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
};

ExitStatus runInit(const InitOptions& options, VerbContext& context) {
    Session& session = context.session;
    const auto connection = openLedgerConnection(
        options.ledger, "init", [&](const std::string& text) { session.warn(text); });
    const std::string where = connection->address().description;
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
    for (const std::string& role : options.grant) {
        try {
            onLedger([&] { ledger::grantStation(*connection, role); });
        } catch (const CommandFailure& failure) {
            // The server says "role ... does not exist" in its own words.
            if (std::string(failure.what()).find("does not exist") != std::string::npos) {
                refuse("--grant " + printable(role) +
                       ": the server has no such role; create it first (CREATE ROLE name LOGIN), "
                       "and give each station its password in ~/.pgpass");
            }
            throw;
        }
        granted.push_back(role);
        if (!context.json) {
            out << where << ": role " << printable(role)
                << " may work as a station: draw serials and record outcomes (it can change no "
                   "serial, counter or range)\n"
                << std::flush;
        }
    }
    if (context.json) {
        printJson(out, Json{{"ledger", where},
                            {"schema", Json{{"from", change.from}, {"to", change.to}}},
                            {"granted", granted}});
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
}

} // namespace

void setupLedgerInit(VerbSet& verbs) {
    auto options = std::make_shared<InitOptions>();
    verbs.add(
        "ledger init", "create or upgrade the production ledger's schema in a PostgreSQL database",
        "Creates the schema ostrel_ledger (run again, upgrades it to the version this ostrelctl "
        "knows, and changes nothing when it is there already), as a role that may create a "
        "schema in the database; --grant lets a role work as a station. The address is a "
        "PostgreSQL connection string, URI or service name without a password: libpq reads it "
        "from ~/.pgpass, the file PGPASSFILE names, or a service file. Exit status: 0 done, 2 "
        "the address, the schema or a role does not fit, 5 the ledger could not be reached or "
        "written.",
        {.chip = ChipTakes::None}, [options](CLI::App& verb) { addInitOptions(verb, options); },
        [options](VerbContext& context) { return runInit(*options, context); });
}

} // namespace cli
