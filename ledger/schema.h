#pragma once
// The ledger's tables, in the schema "ostrel_ledger" of the database, created and upgraded by
// the tool step by step. The schema records its version; a station works only with the version
// it knows, and nothing here touches a schema newer than that.

#include "connection.h"

#include <span>
#include <string_view>

namespace ledger {

struct Migration {
    int version;          // what the schema is once this step has run
    std::string_view sql; // the step, several statements
};

// Every step from an empty database to the schema this tool knows, in order.
std::span<const Migration> migrations();
int knownVersion();

struct SchemaChange {
    int from = 0; // 0: the database had no ledger
    int to = 0;
};

// Creates or upgrades the schema with `steps`, in one transaction, while other inits wait.
// Refuses (Error Refused, nothing changed) a schema newer than the last step, a schema of that
// name that holds no ledger, a database whose text is not UTF-8, and a role that may not create
// or change the schema (naming the role that may).
SchemaChange initSchema(Connection& connection, std::span<const Migration> steps = migrations());

// The version the database holds, 0 when it has no ledger.
int schemaVersion(Connection& connection);

// Refuses (Error Refused) a ledger a station of a tool that knows version `known` cannot use:
// none, older, newer.
void checkSchema(Connection& connection, int known = knownVersion());

// Lets a role work as a station: read everything, and through the ledger's functions take a
// station's name, begin a series, draw serials and record its own boards' outcomes; it inserts,
// changes and deletes nothing itself. Whatever the role had on the ledger before is taken back.
void grantStation(Connection& connection, std::string_view role);
// Lets a role read the ledger and nothing else (ledger show, a supervisor's view).
void grantView(Connection& connection, std::string_view role);
// Whether the server has a role of that name.
bool roleExists(Connection& connection, std::string_view role);

} // namespace ledger
