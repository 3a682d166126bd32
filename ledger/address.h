#pragma once
// Where the ledger is, as a PostgreSQL user writes it: a connection string ("host=db1
// dbname=line3"), a URI ("postgresql://db1/line3") or the name of a service in pg_service.conf
// ("line3"). The password never comes from the command line: libpq finds it in PGPASSFILE or
// ~/.pgpass, a service file or PGPASSWORD; an address that holds one is refused, and nothing the
// ledger says repeats what was given.

#include <string>
#include <string_view>

namespace ledger {

struct Address {
    // What libpq is given to expand (a bare service name becomes "service=NAME").
    std::string conninfo;
    // Host, port, database, user and service as given, for messages; never the password.
    std::string description;
};

// Throws Error(Refused) for text libpq cannot parse and for a password in the text; the message
// never holds the text itself.
Address parseAddress(std::string_view text);

} // namespace ledger
