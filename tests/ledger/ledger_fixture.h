#pragma once
// One PostgreSQL server per test program, and a fresh database per test with the ledger's schema,
// owned by the role "ledger_owner" (no superuser) and used by the role "station", as a line
// would set it up.

#include "ledger/address.h"
#include "ledger/connection.h"
#include "ledger/schema.h"
#include "postgres_scratch.h"

#include <QTest>
#include <memory>
#include <string>

class LedgerFixture {
public:
    static constexpr const char* STATION_ROLE = "station";
    static constexpr const char* OWNER_ROLE = "ledger_owner";

    void start(pgtest::PostgresScratch::Options options = {}) {
        server = std::make_unique<pgtest::PostgresScratch>(options);
        server->createRole(STATION_ROLE);
        server->createRole(OWNER_ROLE);
    }
    void stop() { server.reset(); }

    // A new database; with the ledger's schema when `withSchema`.
    std::string freshDatabase(bool withSchema = true) {
        const std::string name = "ledger_" + std::to_string(++databases_);
        server->createDatabase(name, OWNER_ROLE);
        if (withSchema) {
            const auto owner = ownerConnection(name);
            ledger::initSchema(*owner);
            ledger::grantStation(*owner, STATION_ROLE);
        }
        return name;
    }

    ledger::Address address(const std::string& database,
                            const std::string& role = STATION_ROLE) const {
        return ledger::parseAddress(server->conninfo(database, role));
    }

    // As the cluster's superuser.
    std::unique_ptr<ledger::Connection> adminConnection(const std::string& database) const {
        return connection(database, pgtest::PostgresScratch::ADMIN);
    }
    // As the ledger's owner, who runs ledger init.
    std::unique_ptr<ledger::Connection> ownerConnection(const std::string& database) const {
        return connection(database, OWNER_ROLE);
    }
    std::unique_ptr<ledger::Connection> connection(const std::string& database,
                                                   const std::string& role) const {
        auto made = std::make_unique<ledger::Connection>(address(database, role), "ledger test");
        made->open();
        return made;
    }

    // The first value of the first row of `sql`, as the superuser.
    std::string value(const std::string& database, const std::string& sql) const {
        const auto rows = server->query(database, sql);
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    }

    std::unique_ptr<pgtest::PostgresScratch> server;

private:
    int databases_ = 0;
};
