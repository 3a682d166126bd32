#pragma once
// One PostgreSQL server per test program, and a fresh database per test with the ledger's schema,
// owned by the cluster's superuser and used by the role "station", as a line would set it up.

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

    void start(pgtest::PostgresScratch::Options options = {}) {
        server = std::make_unique<pgtest::PostgresScratch>(options);
        server->createRole(STATION_ROLE);
    }
    void stop() { server.reset(); }

    // A new database; with the ledger's schema when `withSchema`.
    std::string freshDatabase(bool withSchema = true) {
        const std::string name = "ledger_" + std::to_string(++databases_);
        server->createDatabase(name);
        if (withSchema) {
            const auto admin = adminConnection(name);
            ledger::initSchema(*admin);
            ledger::grantStation(*admin, STATION_ROLE);
        }
        return name;
    }

    ledger::Address address(const std::string& database,
                            const std::string& role = STATION_ROLE) const {
        return ledger::parseAddress(server->conninfo(database, role));
    }

    std::unique_ptr<ledger::Connection> adminConnection(const std::string& database) const {
        auto connection = std::make_unique<ledger::Connection>(
            address(database, pgtest::PostgresScratch::ADMIN), "ledger test");
        connection->open();
        return connection;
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
