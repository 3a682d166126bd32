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
// name that holds no ledger, and a database whose text is not UTF-8.
SchemaChange initSchema(Connection& connection, std::span<const Migration> steps = migrations());

// The version the database holds, 0 when it has no ledger.
int schemaVersion(Connection& connection);

// Refuses (Error Refused) a ledger a station of a tool that knows version `known` cannot use:
// none, older, newer.
void checkSchema(Connection& connection, int known = knownVersion());

// Lets a role work as a station: read everything, reserve serials and record outcomes; it can
// change no serial, counter or range.
void grantStation(Connection& connection, std::string_view role);

} // namespace ledger
