/*
 * Creates, upgrades and checks the ledger's schema, and grants roles their access to it. The
 * version stored in the database decides what happens: initSchema runs the steps above it, and
 * checkSchema refuses one that differs from the version it is given. An upgrade is one
 * transaction, with the lock taken first, then the version read, then the steps run, so a failure
 * leaves the old schema in place. Each public operation that talks to the server goes through
 * persist and may therefore run more than once.
 */
#include "schema.h"

#include "schema_steps.h"

#include <string>

namespace ledger {

namespace {

// Every init takes this lock first (the ledger's class of advisory locks for it, 1330399566, and
// 0), so that inits run one after the other.
constexpr std::string_view INIT_LOCK = "SELECT pg_advisory_xact_lock(1330399566, 0)";

[[noreturn]] void refuse(const std::string& why) {
    throw Error(Error::Kind::Refused, why);
}

void checkEncoding(Connection& connection) {
    const Result encoding = connection.exec(
        "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()");
    if (encoding.rows() == 1 && encoding.text(0, 0) != "UTF8") {
        refuse("the ledger's database holds its text as " + encoding.text(0, 0) +
               "; the ledger needs UTF8 (create the database with createdb -E UTF8 -T template0)");
    }
}

// Returns 0 when the schema does not exist. to_regnamespace and to_regclass give NULL for a
// missing name, where selecting from a missing table would be an error and, inside initSchema,
// would abort the transaction.
int readVersion(Connection& connection, bool forUpdate) {
    const Result found = connection.exec("SELECT to_regnamespace('ostrel_ledger') IS NOT NULL, "
                                         "to_regclass('ostrel_ledger.schema_version') IS NOT NULL");
    if (found.text(0, 0) != "t") {
        return 0;
    }
    if (found.text(0, 1) != "t") {
        refuse("the database has a schema ostrel_ledger that is no ledger (it has no "
               "schema_version table); nothing was changed");
    }
    // FOR UPDATE holds the row until the transaction ends. PostgreSQL asks for more than read
    // permission for it, so a mere look at the version goes without.
    const Result version =
        connection.exec(std::string("SELECT version FROM ostrel_ledger.schema_version") +
                        (forUpdate ? " FOR UPDATE" : ""));
    if (version.rows() != 1) {
        refuse("the ledger's schema_version table holds " + std::to_string(version.rows()) +
               " rows, not one");
    }
    return std::stoi(version.text(0, 0));
}

// Swallows its own failure so that the error which led here is the one the caller gets.
void rollBack(Connection& connection) {
    try {
        connection.exec("ROLLBACK");
    } catch (const std::exception&) {
        // the session is gone, and the transaction with it
    }
}

// Why a role the server refused may not create or upgrade the ledger, and who may.
std::string notOwner(Connection& connection, const StatementError& error) {
    // Has to run after the rollback, because PostgreSQL refuses further queries in a failed
    // transaction. The owner is NULL when the schema does not exist, which selects the wording
    // about creating it.
    const Result who =
        connection.exec("SELECT current_user, (SELECT nspowner::regrole::text FROM pg_namespace "
                        "WHERE nspname = 'ostrel_ledger')");
    const std::string role = who.text(0, 0);
    const std::string owner = who.isNull(0, 1) ? std::string() : who.text(0, 1);
    return "role " + role + " may not " +
           (owner.empty() ? "create the ledger in this database"
                          : "change the ledger's schema, which role " + owner + " owns") +
           ": run ostrelctl ledger init as " +
           (owner.empty() ? std::string("the database's owner, or a role that may create "
                                        "schemas in it")
                          : "role " + owner) +
           ". Nothing was changed (" + error.what() + ")";
}

} // namespace

// The steps must stay in ascending order: the last one's version is taken as the newest, and
// initSchema runs them as listed.
std::span<const Migration> migrations() {
    static const Migration steps[] = {{1, steps::VERSION_1}, {2, steps::VERSION_2}};
    return steps;
}

int knownVersion() {
    return migrations().back().version;
}

int schemaVersion(Connection& connection) {
    return connection.persist([&](int) { return readVersion(connection, false); });
}

// With steps 1 and 2 and a ledger at version 1, only step 2 runs and the result is from 1 to 2. If
// the connection breaks during COMMIT, the next attempt reads the version afresh; had the commit
// gone through, it finds 2, runs no step and reports 2 to 2.
SchemaChange initSchema(Connection& connection, std::span<const Migration> steps) {
    const int target = steps.empty() ? 0 : steps.back().version;
    return connection.persist([&](int) {
        checkEncoding(connection);
        connection.exec("BEGIN");
        try {
            // Comes before the version is read, so that an init that had to wait here sees what
            // the one before it committed. The lock ends with the transaction and needs no
            // unlocking.
            connection.exec(std::string(INIT_LOCK));
            SchemaChange change;
            change.from = readVersion(connection, true);
            if (change.from > target) {
                refuse("the ledger's schema is version " + std::to_string(change.from) +
                       ", newer than this tool knows (" + std::to_string(target) +
                       "); use a newer ostrelctl. Nothing was changed");
            }
            for (const Migration& step : steps) {
                if (step.version > change.from) {
                    connection.script(std::string(step.sql));
                    // Changes an existing row and inserts none, so the step that creates the
                    // ledger has to leave schema_version with its one row.
                    connection.exec("UPDATE ostrel_ledger.schema_version SET version = $1",
                                    {std::to_string(step.version)});
                }
            }
            change.to = std::max(change.from, target);
            connection.exec("COMMIT");
            return change;
        } catch (const Lost&) {
            throw; // the server ends the transaction with the session
        } catch (const StatementError& error) {
            rollBack(connection);
            // 42501 is PostgreSQL's insufficient_privilege.
            if (error.sqlState() == "42501") {
                refuse(notOwner(connection, error));
            }
            throw;
        } catch (...) {
            // Refusals thrown inside the try, such as a schema that is too new, arrive here: they
            // are an Error but no StatementError.
            rollBack(connection);
            throw;
        }
    });
}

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

void grantStation(Connection& connection, std::string_view role) {
    // After a Lost the grant is sent again although the first may have taken effect, so the SQL
    // function has to bear a second call for the same role.
    connection.persist([&](int) {
        connection.exec("SELECT ostrel_ledger.grant_station($1)", {std::string(role)});
    });
}

void grantView(Connection& connection, std::string_view role) {
    connection.persist(
        [&](int) { connection.exec("SELECT ostrel_ledger.grant_view($1)", {std::string(role)}); });
}

bool roleExists(Connection& connection, std::string_view role) {
    return connection.persist([&](int) {
        // Compares the name exactly as given, without the lower-casing an unquoted name gets in
        // SQL.
        return connection
                   .exec("SELECT count(*) FROM pg_roles WHERE rolname = $1", {std::string(role)})
                   .text(0, 0) != "0";
    });
}

} // namespace ledger
