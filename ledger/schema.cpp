/*
 * Creates and upgrades the ledger's tables, and checks that a database fits before it is used. The
 * stored version number drives it: initSchema() reads it, runs the steps above it and writes the
 * new number in one transaction, while checkSchema() compares it with the version the caller
 * knows. Unfit databases end in Error(Refused) through refuse(). grantStation() gives a role its
 * rights on tables that must exist by then.
 */
#include "schema.h"

#include <string>

namespace ledger {

namespace {

// Version 1: the series of serials a template makes, and one row per board a serial went to
// (or per board that failed before one was drawn). Counters are numeric(20): a template's
// counter field holds up to 19 digits, more than bigint does.
constexpr std::string_view VERSION_1 = R"sql(
CREATE SCHEMA ostrel_ledger;
COMMENT ON SCHEMA ostrel_ledger IS 'ostrelctl production ledger: which board got which serial';

CREATE TABLE ostrel_ledger.schema_version (
    only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
    version integer NOT NULL);
INSERT INTO ostrel_ledger.schema_version (version) VALUES (0);

CREATE TABLE ostrel_ledger.series (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    template text NOT NULL UNIQUE,
    prefix text NOT NULL,
    width integer NOT NULL CHECK (width BETWEEN 0 AND 19),
    suffix text NOT NULL,
    first_counter numeric(20) NOT NULL CHECK (first_counter >= 0),
    last_counter numeric(20) NOT NULL
        CHECK (last_counter >= first_counter AND last_counter <= 18446744073709551615),
    next_counter numeric(20) NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    created_by text NOT NULL,
    CHECK (next_counter BETWEEN first_counter AND last_counter + 1));

CREATE TABLE ostrel_ledger.board (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    series_id bigint NOT NULL REFERENCES ostrel_ledger.series (id),
    counter numeric(20),
    serial text,
    token uuid NOT NULL,
    station text NOT NULL,
    location text NOT NULL,
    path text NOT NULL,
    old_identity text NOT NULL,
    new_identity text NOT NULL DEFAULT '',
    state text NOT NULL CHECK (state IN ('started', 'done', 'failed')),
    error text NOT NULL DEFAULT '',
    started_at timestamptz NOT NULL DEFAULT now(),
    finished_at timestamptz,
    CONSTRAINT board_token_key UNIQUE (token),
    CONSTRAINT board_counter_key UNIQUE (series_id, counter),
    CONSTRAINT board_serial_key UNIQUE (series_id, serial),
    CHECK ((counter IS NULL) = (serial IS NULL)),
    CHECK (counter IS NOT NULL OR state = 'failed'),
    CHECK ((state = 'started') = (finished_at IS NULL)));
CREATE INDEX board_by_serial ON ostrel_ledger.board (serial);
CREATE INDEX board_by_station ON ostrel_ledger.board (series_id, station);
)sql";

// Kept ascending by version: knownVersion() and initSchema() take the last element as the newest,
// and the steps run in array order.
constexpr Migration MIGRATIONS[] = {{1, VERSION_1}};

// Every init takes this lock first (a number of its own: "ostrel" in ASCII), so that stations
// initialising together run one after the other.
constexpr std::string_view INIT_LOCK = "SELECT pg_advisory_xact_lock(122541665576300)";

[[noreturn]] void refuse(const std::string& why) {
    throw Error(Error::Kind::Refused, why);
}

// A database's encoding is fixed when it is created, so no migration step could change it.
void checkEncoding(Connection& connection) {
    const Result encoding = connection.exec(
        "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()");
    if (encoding.rows() == 1 && encoding.text(0, 0) != "UTF8") {
        refuse("the ledger's database holds its text as " + encoding.text(0, 0) +
               "; the ledger needs UTF8 (create the database with createdb -E UTF8 -T template0)");
    }
}

// Returns 0 when there is no ledger schema. FOR UPDATE needs the UPDATE right on the table, which
// grantStation() does not give, so plain readers pass false.
int readVersion(Connection& connection, bool forUpdate) {
    // These functions return NULL for a missing name where a direct SELECT would fail, and a
    // failed statement would abort the transaction that initSchema() has open.
    const Result found = connection.exec("SELECT to_regnamespace('ostrel_ledger') IS NOT NULL, "
                                         "to_regclass('ostrel_ledger.schema_version') IS NOT NULL");
    if (found.text(0, 0) != "t") {
        return 0;
    }
    if (found.text(0, 1) != "t") {
        refuse("the database has a schema ostrel_ledger that is no ledger (it has no "
               "schema_version table); nothing was changed");
    }
    const Result version =
        connection.exec(std::string("SELECT version FROM ostrel_ledger.schema_version") +
                        (forUpdate ? " FOR UPDATE" : ""));
    if (version.rows() != 1) {
        refuse("the ledger's schema_version table holds " + std::to_string(version.rows()) +
               " rows, not one");
    }
    return std::stoi(version.text(0, 0));
}

} // namespace

std::span<const Migration> migrations() {
    return MIGRATIONS;
}

int knownVersion() {
    return migrations().back().version;
}

int schemaVersion(Connection& connection) {
    return connection.persist([&](int) { return readVersion(connection, false); });
}

SchemaChange initSchema(Connection& connection, std::span<const Migration> steps) {
    const int target = steps.empty() ? 0 : steps.back().version;
    // If the connection breaks during COMMIT, the steps may or may not have taken effect; the next
    // attempt reads the version again and runs what is still missing. A first init whose COMMIT
    // did go through then reports from 1 to 1, not 0 to 1.
    return connection.persist([&](int) {
        checkEncoding(connection);
        connection.exec("BEGIN");
        try {
            // Taken inside the transaction, so COMMIT or ROLLBACK releases it. The version is read
            // after it: a second init that waited here sees the number the first one committed and
            // skips those steps.
            connection.exec(std::string(INIT_LOCK));
            SchemaChange change;
            change.from = readVersion(connection, true);
            if (change.from > target) {
                refuse("the ledger's schema is version " + std::to_string(change.from) +
                       ", newer than this tool knows (" + std::to_string(target) +
                       "); use a newer ostrelctl. Nothing was changed");
            }
            for (const Migration& step : steps) {
                // With steps 1, 2 and 3 and a stored 1, steps 2 and 3 run.
                if (step.version > change.from) {
                    connection.script(std::string(step.sql));
                    // Step 1 inserts the version row with 0, so this UPDATE finds a row to change
                    // even in a new database.
                    connection.exec("UPDATE ostrel_ledger.schema_version SET version = $1",
                                    {std::to_string(step.version)});
                }
            }
            change.to = std::max(change.from, target);
            connection.exec("COMMIT");
            return change;
        } catch (const Lost&) {
            throw; // the server ends the transaction with the session
        } catch (...) {
            // The session may still be alive with its transaction open, so it is ended here for
            // the connection's next use. A failing ROLLBACK is swallowed so that the throw below
            // passes on the first error.
            try {
                connection.exec("ROLLBACK");
            } catch (const std::exception&) {
                // the session is gone, and the transaction with it
            }
            throw;
        }
    });
}

// The stored version must equal `known`: with known 2, a stored 1 asks for an upgrade and a stored
// 3 for a newer tool.
void checkSchema(Connection& connection, int known) {
    connection.persist([&](int) { checkEncoding(connection); });
    const int version = schemaVersion(connection);
    if (version == 0) {
        refuse("the database (" + connection.address().description +
               ") holds no ledger yet; create it with ostrelctl ledger init");
    }
    if (version < known) {
        refuse("the ledger's schema is version " + std::to_string(version) +
               ", older than this tool's (" + std::to_string(known) +
               "); upgrade it with ostrelctl ledger init");
    }
    if (version > known) {
        refuse("the ledger's schema is version " + std::to_string(version) +
               ", newer than this tool knows (" + std::to_string(known) +
               "); use a newer ostrelctl");
    }
}

// The column lists let a station advance next_counter and finish a board, while it cannot update
// serials, counters or tokens once inserted. ALL TABLES covers the tables that exist now, so a
// step that adds one needs the grant repeated. Granting twice has the effect of granting once,
// which lets persist() repeat it.
void grantStation(Connection& connection, std::string_view role) {
    const std::string who = connection.quoteIdentifier(role);
    connection.persist([&](int) {
        connection.script("GRANT USAGE ON SCHEMA ostrel_ledger TO " + who +
                          ";\nGRANT SELECT ON ALL TABLES IN SCHEMA ostrel_ledger TO " + who +
                          ";\nGRANT INSERT, UPDATE (next_counter) ON ostrel_ledger.series TO " +
                          who +
                          ";\nGRANT INSERT, UPDATE (state, new_identity, error, finished_at) ON "
                          "ostrel_ledger.board TO " +
                          who + ";");
    });
}

} // namespace ledger
