// The ledger library over a real PostgreSQL server: the address a user gives and the password
// kept out of it, the schema created, upgraded and refused, one station's reservations and
// records, text a chip may hold, what `ledger show` asks, a station waiting for a server that
// went away, and which stations are at work: a name one run at a time, a board in hand told from
// one whose station stopped, across a session cut and a session the server keeps for nobody.

#include "cut_proxy.h"
#include "ledger/report.h"
#include "ledger/station.h"
#include "ledger/text.h"
#include "ledger_fixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const ledger::SeriesShape SHAPE{"OST-{:06}", "OST-", 6, ""};
const std::string OLD_IDENTITY = "1209:0001 / OstrelIC / DIV Od Evoder / 12345678";
const std::string CSV_HEADER = "template,serial,station,location,path,old identity,new identity,"
                               "result,error,started,finished\n";

ledger::BoardAtHand board(int n) {
    return {"1-" + std::to_string(n), "/dev/hidraw" + std::to_string(n), OLD_IDENTITY};
}

// Sets an environment variable for the scope, and puts back what it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A station that a pipe can stop while it waits, and what it says.
class StoppableStation {
public:
    StoppableStation(const LedgerFixture& fixture, const std::string& db)
        : pipe_(makePipe()),
          station(fixture.address(db), "A",
                  {[this](const std::string& line) { said.push_back(line); }, pipe_[0]}) {
        station.openSeries(SHAPE, ledger::Range{1, 100});
    }
    ~StoppableStation() {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    // Asks for a stop after `delay` while reserving; how long until the reservation gave up,
    // or none when it did not end with Error(Interrupted).
    std::optional<std::chrono::steady_clock::duration>
    interruptedReservation(std::chrono::milliseconds delay) {
        std::thread asker([&] {
            std::this_thread::sleep_for(delay);
            [[maybe_unused]] const ssize_t n = ::write(pipe_[1], "x", 1);
        });
        const auto since = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::duration> waited;
        try {
            station.reserve(board(99));
        } catch (const ledger::Error& error) {
            if (error.kind() == ledger::Error::Kind::Interrupted) {
                waited = std::chrono::steady_clock::now() - since;
            }
        }
        asker.join();
        return waited;
    }
    // Whether the stop is still there for its owner to read (nothing took it), read now.
    bool stopLeftForItsOwner() {
        char byte = 0;
        return ::read(pipe_[0], &byte, 1) == 1;
    }

    std::vector<std::string> said;

private:
    static std::array<int, 2> makePipe() {
        std::array<int, 2> ends{-1, -1};
        if (::pipe(ends.data()) != 0) {
            throw std::runtime_error("pipe");
        }
        return ends;
    }
    std::array<int, 2> pipe_;

public:
    ledger::Station station;
};

} // namespace

class TestLedger : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture_.start(); }
    void cleanupTestCase() { fixture_.stop(); }

    void addressForms_data();
    void addressForms();
    void addressRefused_data();
    void addressRefused();
    void passwordFromWhereLibpqLooks();
    void wrongPasswordIsNotShown();

    void schemaCreatedOnceAndKept();
    void schemaUpgradedStepByStep();
    void schemaRefusedWhenNotOurs_data();
    void schemaRefusedWhenNotOurs();
    void initsRacingEachOther();
    void initAsAStationRefusedNamingTheOwner();
    void upgradedFromVersion1();
    void stationRoleChangesNothingItself_data();
    void stationRoleChangesNothingItself();
    void functionsActOnlyForTheCallingStation();

    void seriesRangeIsTheLedgers();
    void serialsAsTheTemplateMakesThem_data();
    void serialsAsTheTemplateMakesThem();
    void outcomesRecordedOnce();
    void ledgerTextReadsBackExactly_data();
    void ledgerTextReadsBackExactly();
    void chipTextReachesTheLedger();
    void stationNames_data();
    void stationNames();

    void showAnswersTheLine();
    void filterValuesAreData();

    void stationWaitsForTheServer();
    void stopEndsTheWait();
    void slowAnswerToldAndStopped();

    void oneRunPerStationName();
    void boardInHandToldFromOneLeftBehind();
    void boardStaysInHandAcrossASessionCut();
    void ownSessionLeftBehindIsEnded();
    void foreignAdvisoryLocksLeaveTheLineGoing();
    void nameTakenBackAfterARestart();
    void nameLostWhileAwayIsNoticedWhileIdle();

private:
    LedgerFixture fixture_;
};

void TestLedger::addressForms_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("description");
    QTest::newRow("service name") << "line3"
                                  << "service=line3"
                                  << "service=line3";
    QTest::newRow("key=value") << "host=db1 dbname=line3 user=ostrel"
                               << "host=db1 dbname=line3 user=ostrel"
                               << "user=ostrel dbname=line3 host=db1";
    QTest::newRow("URI") << "postgresql://db1:5433/line3"
                         << "postgresql://db1:5433/line3"
                         << "dbname=line3 host=db1 port=5433";
    QTest::newRow("URI with a user, no password") << "postgres://ostrel@db1/line3"
                                                  << "postgres://ostrel@db1/line3"
                                                  << "user=ostrel dbname=line3 host=db1";
    QTest::newRow("libpq's defaults") << "sslmode=require"
                                      << "sslmode=require"
                                      << "libpq's defaults";
}

void TestLedger::addressForms() {
    QFETCH(QString, given);
    QFETCH(QString, conninfo);
    QFETCH(QString, description);
    const ledger::Address address = ledger::parseAddress(given.toStdString());
    QCOMPARE(QString::fromStdString(address.conninfo), conninfo);
    QCOMPARE(QString::fromStdString(address.description), description);
}

void TestLedger::addressRefused_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty") << ""
                           << "empty";
    QTest::newRow("not a name") << "line 3"
                                << "neither";
    QTest::newRow("password in a URI") << "postgresql://ostrel:s3cret@db1/line3"
                                       << "password";
    QTest::newRow("password as a key") << "host=db1 password=s3cret dbname=x"
                                       << "password";
    QTest::newRow("password as a URI parameter") << "postgresql://db1/line3?password=s3cret"
                                                 << "password";
    QTest::newRow("a broken URI around a password") << "postgresql://ostrel:s3%zzcret@db1/line3"
                                                    << "cannot be read";
    QTest::newRow("a broken string") << "host='db1"
                                     << "unterminated";
}

void TestLedger::addressRefused() {
    QFETCH(QString, given);
    QFETCH(QString, why);
    try {
        ledger::parseAddress(given.toStdString());
        QFAIL("accepted");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        const QString message = error.what();
        QVERIFY2(message.contains(why), qPrintable(message));
        QVERIFY2(!message.contains("s3"), qPrintable(message));
    }
}

void TestLedger::passwordFromWhereLibpqLooks() {
    const std::string db = fixture_.freshDatabase();
    const auto connects = [&](const std::string& given) {
        ledger::Station station(ledger::parseAddress(given), "A");
        station.openSeries(SHAPE, ledger::Range{1, 10});
        return station.reserve(board(1)).has_value();
    };
    const std::string conninfo = fixture_.server->conninfo(db, LedgerFixture::STATION_ROLE);
    // The harness's password file, through PGPASSFILE.
    QVERIFY(connects(conninfo));

    // A service file naming the server, the password still from the password file.
    const std::string services = fixture_.server->directory() + "/pg_service.conf";
    std::ofstream(services) << "[line3]\n"
                            << "host=" << fixture_.server->socketDir() << "\n"
                            << "port=" << fixture_.server->port() << "\n"
                            << "dbname=" << db << "\n"
                            << "user=" << LedgerFixture::STATION_ROLE << "\n";
    {
        const ScopedEnv serviceFile("PGSERVICEFILE", services);
        QVERIFY(connects("line3"));
        QVERIFY(connects("service=line3"));
    }

    // PGPASSWORD, with no password file at all.
    const std::string password = [&] {
        std::ifstream in(fixture_.server->passFile());
        for (std::string line; std::getline(in, line);) {
            const std::string key = std::string("*:*:*:") + LedgerFixture::STATION_ROLE + ":";
            if (line.starts_with(key)) {
                return line.substr(key.size());
            }
        }
        return std::string();
    }();
    QVERIFY(!password.empty());
    const ScopedEnv noFile("PGPASSFILE", fixture_.server->directory() + "/none");
    const ScopedEnv fromEnvironment("PGPASSWORD", password);
    QVERIFY(connects(conninfo));
}

void TestLedger::wrongPasswordIsNotShown() {
    const std::string db = fixture_.freshDatabase();
    const std::string file = fixture_.server->directory() + "/wrong-pgpass";
    {
        std::ofstream out(file);
        out << "*:*:*:" << LedgerFixture::STATION_ROLE << ":notthepassword\n";
    }
    ::chmod(file.c_str(), 0600);
    const ScopedEnv wrong("PGPASSFILE", file);
    try {
        ledger::Station station(fixture_.address(db), "A");
        QFAIL("connected with a wrong password");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Unreachable);
        const QString message = error.what();
        QVERIFY2(message.contains("password authentication failed"), qPrintable(message));
        QVERIFY2(!message.contains("notthepassword"), qPrintable(message));
        QVERIFY2(message.contains("dbname=" + QString::fromStdString(db)), qPrintable(message));
    }
}

void TestLedger::schemaCreatedOnceAndKept() {
    const std::string db = fixture_.freshDatabase(false);
    const auto admin = fixture_.adminConnection(db);
    QCOMPARE(ledger::schemaVersion(*admin), 0);
    QVERIFY_THROWS_EXCEPTION(ledger::Error, ledger::Station(fixture_.address(db), "A"));

    const ledger::SchemaChange created = ledger::initSchema(*admin);
    QCOMPARE(created.from, 0);
    QCOMPARE(created.to, ledger::knownVersion());
    ledger::grantStation(*admin, LedgerFixture::STATION_ROLE);
    {
        ledger::Station station(fixture_.address(db), "A");
        station.openSeries(SHAPE, ledger::Range{1, 100});
        QCOMPARE(station.reserve(board(1))->serial, std::string("OST-000001"));
    }
    // Again: nothing changes, nothing is lost.
    const ledger::SchemaChange again = ledger::initSchema(*admin);
    QCOMPARE(again.from, ledger::knownVersion());
    QCOMPARE(again.to, ledger::knownVersion());
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board"), std::string("1"));
    ledger::Station station(fixture_.address(db), "B");
    station.openSeries(SHAPE, std::nullopt);
    QCOMPARE(station.reserve(board(2))->serial, std::string("OST-000002"));
}

void TestLedger::schemaUpgradedStepByStep() {
    // The tool's own steps, then one step more, as a later version of the tool would bring.
    const std::string db = fixture_.freshDatabase(false);
    const auto admin = fixture_.adminConnection(db);
    ledger::initSchema(*admin);
    ledger::grantStation(*admin, LedgerFixture::STATION_ROLE);
    {
        ledger::Station station(fixture_.address(db), "A");
        station.openSeries(SHAPE, ledger::Range{1, 100});
        station.reserve(board(1));
    }
    std::vector<ledger::Migration> later(ledger::migrations().begin(), ledger::migrations().end());
    const int next = ledger::knownVersion() + 1;
    later.push_back({next, "ALTER TABLE ostrel_ledger.board ADD COLUMN operator text;\n"
                           "UPDATE ostrel_ledger.board SET operator = 'day shift';"});

    const ledger::SchemaChange upgraded = ledger::initSchema(*admin, later);
    QCOMPARE(upgraded.from, ledger::knownVersion());
    QCOMPARE(upgraded.to, next);
    QCOMPARE(fixture_.value(db, "SELECT serial || ' ' || operator FROM ostrel_ledger.board"),
             std::string("OST-000001 day shift"));
    QCOMPARE(ledger::initSchema(*admin, later).from, next); // idempotent

    // This tool meets the newer schema: init and stations refuse it, and change nothing.
    try {
        ledger::initSchema(*admin);
        QFAIL("a newer schema was taken");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        QVERIFY2(QString(error.what()).contains("newer"), error.what());
    }
    try {
        ledger::Station station(fixture_.address(db), "A");
        QFAIL("a station took a newer schema");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        QVERIFY2(QString(error.what()).contains("use a newer ostrelctl"), error.what());
    }
    QCOMPARE(ledger::schemaVersion(*admin), next);

    // The same schema met by the later tool before its init: it asks for the upgrade.
    const std::string older = fixture_.freshDatabase();
    const auto olderAdmin = fixture_.adminConnection(older);
    try {
        ledger::checkSchema(*olderAdmin, next);
        QFAIL("a later tool took an older schema");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        QVERIFY2(QString(error.what())
                     .contains("older than this tool's (" + QString::number(next) +
                               "); upgrade it with ostrelctl ledger init"),
                 error.what());
    }
}

void TestLedger::schemaRefusedWhenNotOurs_data() {
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("why");
    QTest::newRow("a schema of that name, no ledger")
        << "UTF8"
        << "CREATE SCHEMA ostrel_ledger; CREATE TABLE ostrel_ledger.t (x int)"
        << "no ledger";
    QTest::newRow("a database not in UTF-8") << "LATIN1"
                                             << ""
                                             << "UTF8";
}

void TestLedger::schemaRefusedWhenNotOurs() {
    QFETCH(QString, encoding);
    QFETCH(QString, before);
    QFETCH(QString, why);
    static int n = 0;
    const std::string db = "foreign_" + std::to_string(++n);
    fixture_.server->createDatabase(db, pgtest::PostgresScratch::ADMIN, encoding.toStdString());
    if (!before.isEmpty()) {
        fixture_.server->query(db, before.toStdString());
    }
    const auto admin = fixture_.adminConnection(db);
    try {
        ledger::initSchema(*admin);
        QFAIL("init went ahead");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        QVERIFY2(QString(error.what()).contains(why), error.what());
    }
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM pg_tables WHERE schemaname = "
                                "'ostrel_ledger' AND tablename <> 't'"),
             std::string("0"));
}

void TestLedger::initsRacingEachOther() {
    const std::string db = fixture_.freshDatabase(false);
    std::vector<std::thread> inits;
    std::vector<ledger::SchemaChange> changes(4);
    std::atomic<int> failures = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        inits.emplace_back([&, i] {
            try {
                const auto admin = fixture_.adminConnection(db);
                changes[i] = ledger::initSchema(*admin);
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& init : inits) {
        init.join();
    }
    QCOMPARE(failures.load(), 0);
    int created = 0;
    for (const auto& change : changes) {
        created += change.from == 0;
        QCOMPARE(change.to, ledger::knownVersion());
    }
    QCOMPARE(created, 1);
}

void TestLedger::initAsAStationRefusedNamingTheOwner() {
    const std::string db = fixture_.freshDatabase();
    const auto asStation = fixture_.connection(db, LedgerFixture::STATION_ROLE);
    try {
        ledger::initSchema(*asStation);
        QFAIL("a station's role changed the schema");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        QVERIFY2(QString(error.what())
                     .startsWith("role station may not change the ledger's schema, which role "
                                 "ledger_owner owns: run ostrelctl ledger init as role "
                                 "ledger_owner. Nothing was changed (the ledger refused a "
                                 "statement: ERROR: permission denied for table "),
                 error.what());
    }
}

// A ledger that the version-1 code wrote (tests/ledger/ledger-v1.sql: a real run's dump), upgraded
// in place: every row kept as it was, the text of chips read back as they reported it, the
// station role's old table grants gone, and the stations going on from where they were.
void TestLedger::upgradedFromVersion1() {
    const std::string db = fixture_.freshDatabase(false);
    std::ifstream dumpFile(LEDGER_V1_FIXTURE, std::ios::binary);
    QVERIFY(dumpFile);
    std::stringstream dump;
    dump << dumpFile.rdbuf();
    fixture_.adminConnection(db)->script(dump.str());
    const auto owner = fixture_.ownerConnection(db);
    QCOMPARE(ledger::schemaVersion(*owner), 1);
    const std::string before = fixture_.value(
        db, "SELECT string_agg(concat_ws('|', id, series_id, counter, serial, token, station, "
            "state, started_at, finished_at), ';' ORDER BY id) FROM ostrel_ledger.board");

    const ledger::SchemaChange change = ledger::initSchema(*owner);
    QCOMPARE(change.from, 1);
    QCOMPARE(change.to, ledger::knownVersion());
    QCOMPARE(fixture_.value(db, "SELECT string_agg(concat_ws('|', id, series_id, counter, serial, "
                                "token, station, state, started_at, finished_at), ';' ORDER BY "
                                "id) FROM ostrel_ledger.board"),
             before);
    QCOMPARE(fixture_.value(db, "SELECT string_agg(template || ' ' || next_counter, ', ' ORDER BY "
                                "id) FROM ostrel_ledger.series"),
             std::string("OST-{:06} 7, LC-{:05} 102"));
    // What version 1 granted the station role on the tables is gone; the functions are its.
    QCOMPARE(fixture_.value(db, "SELECT has_table_privilege('station', 'ostrel_ledger.series', "
                                "'INSERT') OR has_table_privilege('station', "
                                "'ostrel_ledger.board', 'UPDATE') OR has_function_privilege("
                                "'station', 'ostrel_ledger.reserve(bigint, uuid, text, text, "
                                "text)', 'EXECUTE') IS NOT TRUE"),
             std::string("f"));

    ledger::Report report(*owner);
    const ledger::Entry escaped = report.serial("OST-000005").at(0);
    QCOMPARE(escaped.oldIdentity,
             std::string("1209:0001 / Evil\x1b[31mCo / Bell\x07Prod / 12345678"));
    QCOMPARE(report.serial("LC-00101").at(0).oldIdentity,
             std::string("1209:0001 / OstrelIC / Back\\slash \\x41 / 12345678"));
    QCOMPARE(report.serial("OST-000006").at(0).state, std::string("started"));
    QVERIFY(!report.serial("OST-000006").at(0).writing);

    // The stations go on: bench-b names its serial left started, and draws the next.
    ledger::Station b(fixture_.address(db), "bench-b");
    QVERIFY((b.openSeries(SHAPE, std::nullopt) == ledger::Range{1, 1000}));
    QCOMPARE(b.unconfirmed(), std::vector<std::string>{"OST-000006"});
    const ledger::Tally tally = b.tally();
    QCOMPARE(tally.failed, uint64_t(2));
    const auto next = b.reserve(board(7));
    QCOMPARE(next->serial, std::string("OST-000007"));
    b.finish(*next, ledger::Outcome::Done, "new", "");
    QCOMPARE(b.lookup("OST-000007")->state, std::string("done"));
    ledger::Station a(fixture_.address(db), "bench-a");
    a.openSeries({"LC-{:05}", "LC-", 5, ""}, ledger::Range{100, 149});
    QCOMPARE(a.reserve(board(8))->serial, std::string("LC-00102"));
    QCOMPARE(a.tally().done, uint64_t(2));
    QCOMPARE(ledger::initSchema(*owner).from, ledger::knownVersion()); // idempotent
}

// Every statement a station's role could make on the ledger's tables itself is refused: it acts
// only through the ledger's functions. As a station at work (its session holds its name), which
// is the most a station's session ever is.
void TestLedger::stationRoleChangesNothingItself_data() {
    QTest::addColumn<QString>("sql");
    const char* const statements[][2] = {
        {"series: counter on", "UPDATE ostrel_ledger.series SET next_counter = next_counter + 100"},
        {"series: counter back", "UPDATE ostrel_ledger.series SET next_counter = next_counter - 1"},
        {"series: range", "UPDATE ostrel_ledger.series SET last_counter = 99"},
        {"series: begun by", "UPDATE ostrel_ledger.series SET created_by = 'X'"},
        {"series: a new one",
         "INSERT INTO ostrel_ledger.series (template, prefix, width, suffix, first_counter, "
         "last_counter, next_counter, created_by) VALUES ('Z{}', 'Z', 0, '', 1, 9, 1, 'X')"},
        {"series: deleted", "DELETE FROM ostrel_ledger.series"},
        {"series: truncated", "TRUNCATE ostrel_ledger.series CASCADE"},
        {"board: a forged row",
         "INSERT INTO ostrel_ledger.board (series_id, counter, serial, token, station, station_id, "
         "location, path, old_identity, state, finished_at) SELECT id, 50, 'OST-000050', "
         "gen_random_uuid(), 'B', 1, '', '', '', 'done', now() FROM ostrel_ledger.series"},
        {"board: all failed",
         "UPDATE ostrel_ledger.board SET state = 'failed', finished_at = now()"},
        {"board: the outcome", "UPDATE ostrel_ledger.board SET new_identity = 'x'"},
        {"board: the serial", "UPDATE ostrel_ledger.board SET serial = 'OST-000009'"},
        {"board: the station", "UPDATE ostrel_ledger.board SET station = 'B'"},
        {"board: deleted", "DELETE FROM ostrel_ledger.board"},
        {"board: truncated", "TRUNCATE ostrel_ledger.board"},
        {"station: a new one", "INSERT INTO ostrel_ledger.station (name, role) VALUES ('C', 'x')"},
        {"station: its role", "UPDATE ostrel_ledger.station SET role = NULL"},
        {"station: deleted", "DELETE FROM ostrel_ledger.station"},
        {"schema version", "UPDATE ostrel_ledger.schema_version SET version = 7"},
        {"schema version: deleted", "DELETE FROM ostrel_ledger.schema_version"},
        {"a board id", "SELECT setval('ostrel_ledger.board_id_seq', 1)"},
        {"a table of its own", "CREATE TABLE ostrel_ledger.mine (x int)"},
        {"a function of its own", "CREATE FUNCTION ostrel_ledger.now() RETURNS int LANGUAGE sql "
                                  "AS 'SELECT 1'"},
        {"a view replaced", "CREATE OR REPLACE VIEW ostrel_ledger.in_hand AS SELECT 1::bigint AS "
                            "board_key, 1 AS station_id, 1 AS pid"},
        {"a table altered", "ALTER TABLE ostrel_ledger.board DROP CONSTRAINT board_counter_key"},
        {"the owner's grants", "SELECT ostrel_ledger.grant_station('station')"},
        {"the owner's checks", "SELECT * FROM ostrel_ledger.calling_station()"},
    };
    for (const auto& [name, sql] : statements) {
        QTest::newRow(name) << QString(sql);
    }
}

void TestLedger::stationRoleChangesNothingItself() {
    QFETCH(QString, sql);
    const std::string db = fixture_.freshDatabase();
    ledger::Station station(fixture_.address(db), "A");
    station.openSeries(SHAPE, ledger::Range{1, 10});
    station.finish(*station.reserve(board(1)), ledger::Outcome::Done, "new", "");
    station.reserve(board(2));
    const std::string everything =
        "SELECT concat((SELECT string_agg(concat_ws('|', b.*), ';' ORDER BY id) FROM "
        "ostrel_ledger.board b), (SELECT string_agg(concat_ws('|', s.*), ';') FROM "
        "ostrel_ledger.series s), (SELECT string_agg(concat_ws('|', t.*), ';') FROM "
        "ostrel_ledger.station t), (SELECT version FROM ostrel_ledger.schema_version), (SELECT "
        "count(*) FROM pg_class WHERE relnamespace = 'ostrel_ledger'::regnamespace), (SELECT "
        "count(*) FROM pg_proc WHERE pronamespace = 'ostrel_ledger'::regnamespace))";
    const std::string before = fixture_.value(db, everything);
    try {
        station.connection().exec(sql.toStdString());
        QFAIL("the station's role did it");
    } catch (const ledger::StatementError& error) {
        QCOMPARE(error.sqlState(), std::string("42501")); // insufficient privilege
    }
    QCOMPARE(fixture_.value(db, everything), before);
}

// The functions act for the station whose name the calling session holds, on its own rows, and
// for a session of the role that name belongs to.
void TestLedger::functionsActOnlyForTheCallingStation() {
    const std::string db = fixture_.freshDatabase();
    fixture_.server->createRole("intruder");
    ledger::grantStation(*fixture_.ownerConnection(db), "intruder");
    ledger::Station a(fixture_.address(db), "A");
    ledger::Station b(fixture_.address(db), "B");
    a.openSeries(SHAPE, ledger::Range{1, 10});
    b.openSeries(SHAPE, std::nullopt);
    const auto reserved = a.reserve(board(1));
    const std::string rowOfA = std::to_string(reserved->row);
    const auto stateOfA = [&] {
        return fixture_.value(db, "SELECT state || ' ' || new_identity FROM ostrel_ledger.board "
                                  "WHERE token = '" +
                                      reserved->token + "'");
    };
    const auto refused = [&](ledger::Connection& connection, const std::string& sql,
                             const char* sqlState) {
        try {
            connection.exec(sql);
            qWarning("done: %s", sql.c_str());
            return false;
        } catch (const ledger::StatementError& error) {
            if (error.sqlState() != sqlState) {
                qWarning("%s: %s", sql.c_str(), error.what());
            }
            return error.sqlState() == sqlState;
        }
    };
    // Station B with A's token and A's board.
    QVERIFY(refused(b.connection(),
                    "SELECT ostrel_ledger.finish('" + reserved->token + "', 'done', 'B', '')",
                    "OL003"));
    QVERIFY(
        refused(b.connection(), "SELECT * FROM ostrel_ledger.hold_board(" + rowOfA + ")", "OL003"));
    QVERIFY_THROWS_EXCEPTION(ledger::Error,
                             b.finish(*reserved, ledger::Outcome::Failed, "", "B says so"));
    // A session that is no station, and one that would be two.
    const auto plain = fixture_.connection(db, LedgerFixture::STATION_ROLE);
    QVERIFY(refused(*plain, "SELECT * FROM ostrel_ledger.reserve(1, gen_random_uuid(), '', '', '')",
                    "OL001"));
    QVERIFY(refused(
        *plain, "SELECT ostrel_ledger.finish('" + reserved->token + "', 'done', '', '')", "OL001"));
    QVERIFY(refused(b.connection(), "SELECT * FROM ostrel_ledger.claim_station('C')", "OL001"));
    // Another role cannot take A's name.
    const auto intruder = fixture_.connection(db, "intruder");
    QVERIFY(refused(*intruder, "SELECT * FROM ostrel_ledger.claim_station('A')", "OL002"));
    // Not an outcome.
    QVERIFY(refused(a.connection(),
                    "SELECT ostrel_ledger.finish('" + reserved->token + "', 'started', '', '')",
                    "22023"));
    QCOMPARE(stateOfA(), std::string("started "));
    // A's own call goes through.
    a.finish(*reserved, ledger::Outcome::Done, "A's", "");
    QCOMPARE(stateOfA(), std::string("done A's"));

    // Nor can it act as A by taking A's lock itself once A has gone.
    const auto left = a.reserve(board(2));
    QCOMPARE(fixture_.server->terminateSessions("ostrelctl station A"), 1);
    const std::string idOfA =
        fixture_.value(db, "SELECT id FROM ostrel_ledger.station WHERE name = 'A'");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (intruder->exec("SELECT pg_try_advisory_lock(1330402132, " + idOfA + ")").text(0, 0) !=
           "t") {
        QVERIFY(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(10ms);
    }
    QVERIFY(refused(*intruder,
                    "SELECT ostrel_ledger.finish('" + left->token + "', 'failed', 'I', '')",
                    "OL002"));
    QVERIFY(refused(*intruder,
                    "SELECT * FROM ostrel_ledger.reserve(1, gen_random_uuid(), '', '', '')",
                    "OL002"));
    QCOMPARE(fixture_.value(db, "SELECT state FROM ostrel_ledger.board WHERE token = '" +
                                    left->token + "'"),
             std::string("started"));
}

void TestLedger::seriesRangeIsTheLedgers() {
    const std::string db = fixture_.freshDatabase();
    ledger::Station a(fixture_.address(db), "A");
    ledger::Station b(fixture_.address(db), "B");
    try {
        b.openSeries(SHAPE, std::nullopt);
        QFAIL("a series without a range was made");
    } catch (const ledger::Error& error) {
        QVERIFY2(QString(error.what()).contains("gives its range"), error.what());
    }
    QVERIFY((a.openSeries(SHAPE, ledger::Range{1, 3}) == ledger::Range{1, 3}));
    try {
        b.openSeries(SHAPE, ledger::Range{1, 1000});
        QFAIL("another range was taken");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        QVERIFY2(QString(error.what()).contains("runs from 1 to 3 (begun by station A at "),
                 error.what());
    }
    QVERIFY((b.openSeries(SHAPE, std::nullopt) == ledger::Range{1, 3}));

    QCOMPARE(a.reserve(board(1))->counter, uint64_t(1));
    QCOMPARE(b.reserve(board(2))->counter, uint64_t(2));
    QCOMPARE(*a.nextCounter(), uint64_t(3));
    QCOMPARE(b.reserve(board(3))->serial, std::string("OST-000003"));
    QVERIFY(!a.reserve(board(4)));
    QVERIFY(!a.nextCounter());
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board"), std::string("3"));
}

void TestLedger::serialsAsTheTemplateMakesThem_data() {
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("serials");
    QTest::newRow("padded") << "OST-{:06}"
                            << "OST-" << 6 << ""
                            << "41" << QStringList{"OST-000041", "OST-000042"};
    QTest::newRow("wider than the field") << "X{:02}Y"
                                          << "X" << 2 << "Y"
                                          << "99" << QStringList{"X99Y", "X100Y"};
    QTest::newRow("as it is") << "板{}号"
                              << "板" << 0 << "号"
                              << "0" << QStringList{"板0号", "板1号"};
    // Past bigint: a 19-digit field's last counters.
    QTest::newRow("the largest counters")
        << "{:019}"
        << "" << 19 << ""
        << "9999999999999999998" << QStringList{"9999999999999999998", "9999999999999999999"};
}

void TestLedger::serialsAsTheTemplateMakesThem() {
    QFETCH(QString, templateText);
    QFETCH(QString, prefix);
    QFETCH(int, width);
    QFETCH(QString, suffix);
    QFETCH(QString, first);
    QFETCH(QStringList, serials);
    const std::string db = fixture_.freshDatabase();
    ledger::Station station(fixture_.address(db), "A");
    const uint64_t start = std::stoull(first.toStdString());
    station.openSeries(
        {templateText.toStdString(), prefix.toStdString(), width, suffix.toStdString()},
        ledger::Range{start, start + uint64_t(serials.size()) - 1});
    for (int i = 0; i < serials.size(); ++i) {
        const auto reserved = station.reserve(board(i));
        QVERIFY(reserved);
        QCOMPARE(reserved->counter, start + uint64_t(i));
        QCOMPARE(QString::fromStdString(reserved->serial), serials[i]);
        QVERIFY(station.lookup(reserved->serial));
    }
    QVERIFY(!station.reserve(board(9)));
}

void TestLedger::outcomesRecordedOnce() {
    const std::string db = fixture_.freshDatabase();
    ledger::Station a(fixture_.address(db), "A");
    ledger::Station b(fixture_.address(db), "B");
    a.openSeries(SHAPE, ledger::Range{1, 100});
    b.openSeries(SHAPE, std::nullopt);
    const auto first = a.reserve(board(1));
    const auto second = a.reserve(board(2));
    const auto third = a.reserve(board(3));
    a.finish(*first, ledger::Outcome::Done, "2e8a:000a / Acme / W / OST-000001", "");
    a.finish(*second, ledger::Outcome::Failed, "", "the chip did not answer");
    a.failedWithoutSerial(board(4), "cannot be opened");

    const auto seen = b.lookup("OST-000001");
    QVERIFY(seen);
    QCOMPARE(seen->station, std::string("A"));
    QCOMPARE(seen->state, std::string("done"));
    QCOMPARE(seen->location, std::string("1-1"));
    QCOMPARE(seen->newIdentity, std::string("2e8a:000a / Acme / W / OST-000001"));
    QVERIFY(seen->startedAt.ends_with("Z") && !seen->finishedAt.empty());
    QCOMPARE(b.lookup("OST-000002")->error, std::string("the chip did not answer"));
    QCOMPARE(b.lookup("OST-000003")->state, std::string("started"));
    QVERIFY(!b.lookup("OST-000004"));

    // A serial's outcome is recorded once; another station cannot finish it either.
    QVERIFY_THROWS_EXCEPTION(ledger::Error, a.finish(*first, ledger::Outcome::Failed, "", "x"));
    QVERIFY_THROWS_EXCEPTION(ledger::Error, b.finish(*first, ledger::Outcome::Done, "", ""));
    QCOMPARE(b.lookup("OST-000001")->state, std::string("done"));

    const ledger::Tally tally = a.tally();
    QCOMPARE(tally.done, uint64_t(1));
    QCOMPARE(tally.failed, uint64_t(2));
    QCOMPARE(tally.started, uint64_t(1));
    QCOMPARE(b.tally().done + b.tally().failed + b.tally().started, uint64_t(0));
    Q_UNUSED(third);
}

void TestLedger::ledgerTextReadsBackExactly_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("plain") << QByteArray("Acme, \"W\"\n1") << QByteArray("Acme, \"W\"\n1");
    QTest::newRow("Chinese") << QByteArray("板号") << QByteArray("板号");
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    QTest::newRow("a lone byte") << QByteArray("a\xff") << QByteArray("a\\xff");
    QTest::newRow("cut sequence") << QByteArray("\xe6\x9d") << QByteArray("\\xe6\\x9d");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
    // A backslash is doubled: the text "\xFF" is told from the byte FF.
    QTest::newRow("backslash") << QByteArray("C:\\boards") << QByteArray("C:\\\\boards");
    QTest::newRow("an escape's text") << QByteArray("\\xFF") << QByteArray("\\\\xFF");
    QTest::newRow("backslash at the end") << QByteArray("a\\") << QByteArray("a\\\\");
}

void TestLedger::ledgerTextReadsBackExactly() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, stored);
    const std::string asStored = ledger::ledgerText(given.toStdString());
    QCOMPARE(QByteArray::fromStdString(asStored), stored);
    QCOMPARE(QByteArray::fromStdString(ledger::fromLedgerText(asStored)), given);
}

void TestLedger::chipTextReachesTheLedger() {
    const std::string db = fixture_.freshDatabase();
    ledger::Station station(fixture_.address(db), "A");
    station.openSeries(SHAPE, ledger::Range{1, 100});
    ledger::BoardAtHand odd = board(1);
    static const char chip[] = "1209:0001 / Ac\0me / \xff\xfe / 板,\"\n";
    odd.oldIdentity = std::string(chip, sizeof chip - 1);
    const auto reserved = station.reserve(odd);
    QVERIFY(reserved);
    station.finish(*reserved, ledger::Outcome::Done, std::string("x\0y", 3), "");
    const auto seen = station.lookup(reserved->serial);
    QCOMPARE(seen->oldIdentity, odd.oldIdentity);
    QCOMPARE(seen->newIdentity, std::string("x\0y", 3));
    QCOMPARE(fixture_.value(db, "SELECT old_identity FROM ostrel_ledger.board"),
             std::string("1209:0001 / Ac\\x00me / \\xff\\xfe / 板,\"\n"));
}

void TestLedger::stationNames_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("good");
    QTest::newRow("host name") << QByteArray("bench-a.line3") << true;
    QTest::newRow("Chinese") << QByteArray("三号线") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("too long") << QByteArray(65, 'a') << false;
    QTest::newRow("newline") << QByteArray("a\nb") << false;
    QTest::newRow("not UTF-8") << QByteArray("a\xff") << false;
    QTest::newRow("escape") << QByteArray("a\x1b[2J") << false;
    QTest::newRow("C1 control") << QByteArray("a\xc2\x9b"
                                              "2J")
                                << false;
    QTest::newRow("right-to-left override") << QByteArray("a\xe2\x80\xae"
                                                          "b")
                                            << false;
    QTest::newRow("isolate") << QByteArray("a\xe2\x81\xa6"
                                           "b")
                             << false;
}

void TestLedger::stationNames() {
    QFETCH(QByteArray, name);
    QFETCH(bool, good);
    QCOMPARE(ledger::stationNameProblem(name.toStdString()).empty(), good);
    if (!good) {
        const std::string db = fixture_.freshDatabase();
        QVERIFY_THROWS_EXCEPTION(ledger::Error,
                                 ledger::Station(fixture_.address(db), name.toStdString()));
    }
    QVERIFY(ledger::stationNameProblem(ledger::hostName()).empty());
}

void TestLedger::showAnswersTheLine() {
    const std::string db = fixture_.freshDatabase();
    ledger::Station a(fixture_.address(db), "A");
    ledger::Station b(fixture_.address(db), "B");
    a.openSeries(SHAPE, ledger::Range{1, 100});
    b.openSeries(SHAPE, std::nullopt);
    const ledger::SeriesShape other{"W{}", "W", 0, ""};
    b.openSeries(other, ledger::Range{1, 100});
    a.finish(*a.reserve(board(1)), ledger::Outcome::Done, "new, \"quoted\"\nline", "");
    b.reserve(board(2)); // W1, started
    a.finish(*a.reserve(board(3)), ledger::Outcome::Failed, "", "pulled out");

    ledger::Report report(a.connection());
    const auto found = report.serial("OST-000001");
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found[0].station, std::string("A"));
    QCOMPARE(found[0].templateText, std::string("OST-{:06}"));
    QVERIFY(report.serial("OST-000099").empty());

    const auto tallies = report.stations({});
    QCOMPARE(tallies.size(), std::size_t(2));
    QCOMPARE(tallies[0].templateText, std::string("OST-{:06}"));
    QCOMPARE(tallies[0].station, std::string("A"));
    QCOMPARE(tallies[0].tally.done, uint64_t(1));
    QCOMPARE(tallies[0].tally.failed, uint64_t(1));
    QCOMPARE(tallies[1].templateText, std::string("W{}"));
    QCOMPARE(tallies[1].tally.started, uint64_t(1));
    QCOMPARE(report.stations({std::string("W{}"), std::nullopt}).size(), std::size_t(1));

    std::vector<std::string> serials;
    report.eachEntry({}, [&](const ledger::Entry& entry) { serials.push_back(entry.serial); });
    QCOMPARE(serials, (std::vector<std::string>{"OST-000001", "W1", "OST-000002"}));
    serials.clear();
    report.eachEntry({std::nullopt, std::string("B")},
                     [&](const ledger::Entry& entry) { serials.push_back(entry.serial); });
    QCOMPARE(serials, (std::vector<std::string>{"W1"}));

    std::vector<ledger::Entry> entries;
    report.eachEntry({}, [&](const ledger::Entry& entry) { entries.push_back(entry); });
    QCOMPARE(entries[0].newIdentity, std::string("new, \"quoted\"\nline"));
    QCOMPARE(entries[0].startedAt.size(), std::string("2024-01-01T00:00:00.000Z").size());
}

void TestLedger::filterValuesAreData() {
    const std::string db = fixture_.freshDatabase();
    ledger::Station a(fixture_.address(db), "A");
    a.openSeries(SHAPE, ledger::Range{1, 100});
    a.reserve(board(1));
    ledger::Report report(a.connection());
    const ledger::Filter hostile{std::nullopt, std::string("x' OR '1'='1")};
    int rows = 0;
    report.eachEntry(hostile, [&](const ledger::Entry&) { ++rows; });
    QCOMPARE(rows, 0);
    report.eachEntry({std::string("OST-{:06}'; DROP TABLE ostrel_ledger.board; --"), std::nullopt},
                     [&](const ledger::Entry&) { ++rows; });
    QCOMPARE(rows, 0);
    // Neither do names that are no text.
    report.eachEntry({std::nullopt, std::string("A\xff\0", 3)},
                     [&](const ledger::Entry&) { ++rows; });
    QCOMPARE(rows, 0);
    QVERIFY(report.serial(std::string("OST-000001\0", 11)).empty());
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board"), std::string("1"));
}

void TestLedger::stationWaitsForTheServer() {
    const std::string db = fixture_.freshDatabase();
    std::vector<std::string> said;
    ledger::Station station(fixture_.address(db), "A",
                            {[&](const std::string& line) { said.push_back(line); }, -1});
    station.openSeries(SHAPE, ledger::Range{1, 100});
    QCOMPARE(station.reserve(board(1))->counter, uint64_t(1));

    fixture_.server->stop(pgtest::PostgresScratch::Stop::Fast);
    std::thread back([&] {
        std::this_thread::sleep_for(700ms);
        fixture_.server->start();
    });
    const auto since = std::chrono::steady_clock::now();
    const auto reserved = station.reserve(board(2));
    back.join();
    QVERIFY(std::chrono::steady_clock::now() - since >= 600ms);
    QCOMPARE(reserved->counter, uint64_t(2));
    QVERIFY(said.size() >= 2);
    QVERIFY2(QString::fromStdString(said.front())
                 .startsWith("waiting for the ledger (user=station dbname="),
             said.front().c_str());
    // libpq's reason on one line, its lines joined.
    QVERIFY2(QString::fromStdString(said.front())
                 .contains(QRegularExpression("\\), and going on once it is back: connection to "
                                              "server on socket \"[^\"]+\" failed: [^;]+; Is "
                                              "the server running locally")),
             said.front().c_str());
    QVERIFY(said.front().find_first_of("\n\t") == std::string::npos);
    QVERIFY2(QString::fromStdString(said.back()).startsWith("the ledger is back after "),
             said.back().c_str());
    QCOMPARE(fixture_.value(db, "SELECT string_agg(serial, ' ' ORDER BY counter) FROM "
                                "ostrel_ledger.board"),
             std::string("OST-000001 OST-000002"));
}

void TestLedger::stopEndsTheWait() {
    const std::string db = fixture_.freshDatabase();
    StoppableStation stoppable(fixture_, db);
    fixture_.server->stop(pgtest::PostgresScratch::Stop::Immediate);
    const auto waited = stoppable.interruptedReservation(300ms);
    QVERIFY(waited);
    QVERIFY(*waited < 3s);
    QVERIFY(!stoppable.said.empty());
    QVERIFY(stoppable.stopLeftForItsOwner());

    fixture_.server->start();
    QCOMPARE(stoppable.station.reserve(board(1))->counter, uint64_t(1));
}

void TestLedger::slowAnswerToldAndStopped() {
    const std::string db = fixture_.freshDatabase();
    StoppableStation stoppable(fixture_, db);
    const auto admin = fixture_.adminConnection(db);
    const auto holdSeries = [&] {
        admin->exec("BEGIN");
        admin->exec("SELECT 1 FROM ostrel_ledger.series FOR UPDATE");
    };

    // An answer that takes its time: the station says so, and when it comes.
    holdSeries();
    std::thread release([&] {
        std::this_thread::sleep_for(3500ms);
        admin->exec("COMMIT");
    });
    QCOMPARE(stoppable.station.reserve(board(1))->counter, uint64_t(1));
    release.join();
    const auto& said = stoppable.said;
    QCOMPARE(said.size(), std::size_t(2));
    QVERIFY2(QString::fromStdString(said[0]).endsWith("): no answer for 3 s"), said[0].c_str());
    QVERIFY2(QString::fromStdString(said[1]).startsWith("the ledger answered after 3."),
             said[1].c_str());

    // A stop while the answer is awaited: the station leaves after a second (an answer on its
    // way is not cut short), and the server undoes the statement of the session left behind.
    holdSeries();
    const auto waited = stoppable.interruptedReservation(200ms);
    QVERIFY(waited);
    QVERIFY(*waited >= 1s && *waited < 3s);
    const std::string sessions = "SELECT count(*) FROM pg_stat_activity WHERE application_name "
                                 "= 'ostrelctl station A'";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fixture_.value("postgres", sessions) != "0") {
        QVERIFY(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(10ms);
    }
    admin->exec("COMMIT");
    QVERIFY(stoppable.stopLeftForItsOwner());
    QCOMPARE(stoppable.station.reserve(board(3))->counter, uint64_t(2));
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board"), std::string("2"));
}

// Two runs under one name would mix their boards' record (two benches cloned from one image
// have the same host name): the second is refused while the first runs, and takes the name
// once the first has gone.
void TestLedger::oneRunPerStationName() {
    const std::string db = fixture_.freshDatabase();
    {
        ledger::Station first(fixture_.address(db), "A");
        const auto since = std::chrono::steady_clock::now();
        try {
            ledger::Station second(fixture_.address(db), "A");
            QFAIL("two runs took one station's name");
        } catch (const ledger::Error& error) {
            QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
            QVERIFY2(QString(error.what())
                         .startsWith("station 'A' is in use by another run (server process "),
                     error.what());
            QVERIFY2(QString(error.what()).contains("--station NAME"), error.what());
        }
        // A station killed a moment ago leaves its session behind for a moment: it is waited for.
        QVERIFY(std::chrono::steady_clock::now() - since >= 5s);
        ledger::Station other(fixture_.address(db), "B");
    }
    ledger::Station again(fixture_.address(db), "A");
}

// A "started" row is the board a station is writing while the station's session holds it, and
// "started, not confirmed" once its station has gone.
void TestLedger::boardInHandToldFromOneLeftBehind() {
    const std::string db = fixture_.freshDatabase();
    const auto admin = fixture_.adminConnection(db);
    ledger::Report report(*admin);
    const auto stationA = [&] {
        const auto tallies = report.stations({});
        return tallies.empty() ? ledger::Tally{} : tallies.front().tally;
    };
    {
        ledger::Station a(fixture_.address(db), "A");
        a.openSeries(SHAPE, ledger::Range{1, 100});
        a.finish(*a.reserve(board(1)), ledger::Outcome::Done, "new", "");
        a.reserve(board(2));
        QCOMPARE(stationA().started, uint64_t(1));
        QCOMPARE(stationA().writing, uint64_t(1));
        QCOMPARE(a.tally().unconfirmed(), uint64_t(0));
        QVERIFY(a.unconfirmed().empty());
        QVERIFY(report.serial("OST-000002").at(0).writing);
        QVERIFY(!report.serial("OST-000001").at(0).writing);
    }
    // Its station gone, the server lets go of the row once it has ended the session.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stationA().writing != 0) {
        QVERIFY(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(10ms);
    }
    QCOMPARE(stationA().unconfirmed(), uint64_t(1));
    QVERIFY(!report.serial("OST-000002").at(0).writing);
    ledger::Station again(fixture_.address(db), "A");
    again.openSeries(SHAPE, std::nullopt);
    QCOMPARE(again.unconfirmed(), std::vector<std::string>{"OST-000002"});
    QCOMPARE(again.tally().unconfirmed(), uint64_t(1));
    QCOMPARE(again.reserve(board(3))->serial, std::string("OST-000003"));
    QCOMPARE(again.unconfirmed(), std::vector<std::string>{"OST-000002"});
}

// The server ends the station's session while a board is in its hands: the station takes the
// board's row again as it reconnects, and records its outcome.
void TestLedger::boardStaysInHandAcrossASessionCut() {
    const std::string db = fixture_.freshDatabase();
    const auto admin = fixture_.adminConnection(db);
    ledger::Report report(*admin);
    ledger::Station a(fixture_.address(db), "A");
    a.openSeries(SHAPE, ledger::Range{1, 100});
    const auto reserved = a.reserve(board(1));
    QCOMPARE(fixture_.server->terminateSessions("ostrelctl station A"), 1);
    QCOMPARE(a.tally().started, uint64_t(1)); // over a new session
    QCOMPARE(report.stations({}).at(0).tally.writing, uint64_t(1));
    a.finish(*reserved, ledger::Outcome::Done, "new", "");
    const ledger::Tally tally = report.stations({}).at(0).tally;
    QCOMPARE(tally.done, uint64_t(1));
    QCOMPARE(tally.started, uint64_t(0));
    QCOMPARE(tally.writing, uint64_t(0));
    // Only the name is held still: the board's lock went with its outcome.
    QCOMPARE(fixture_.value(db, "SELECT string_agg(class::text, ',') FROM ostrel_ledger.held_lock"),
             std::string("1330402132"));
}

// The path to the server goes silent: the server keeps the station's session, with its name and
// its board, for nobody. The station, stopped while it waited and going on after, ends that
// session and takes both back.
void TestLedger::ownSessionLeftBehindIsEnded() {
    const std::string db = fixture_.freshDatabase();
    QTemporaryDir relayDir;
    const int port = fixture_.server->port();
    CutProxy relay(fixture_.server->socketDir() + "/.s.PGSQL." + std::to_string(port),
                   relayDir.path().toStdString(), port);
    int stop[2];
    QCOMPARE(::pipe(stop), 0);
    std::vector<std::string> said;
    ledger::Station a(ledger::parseAddress("host=" + relayDir.path().toStdString() +
                                           " port=" + std::to_string(port) + " dbname=" + db +
                                           " user=" + LedgerFixture::STATION_ROLE),
                      "A", {[&](const std::string& line) { said.push_back(line); }, stop[0]});
    a.openSeries(SHAPE, ledger::Range{1, 100});
    const auto reserved = a.reserve(board(1));
    relay.strand();
    std::thread asker([&] {
        std::this_thread::sleep_for(1200ms);
        [[maybe_unused]] const ssize_t n = ::write(stop[1], "x", 1);
    });
    try {
        a.finish(*reserved, ledger::Outcome::Done, "new", "");
        QFAIL("an outcome was recorded over a silent path");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Interrupted);
    }
    asker.join();
    char byte = 0;
    QCOMPARE(::read(stop[0], &byte, 1), ssize_t(1));
    QCOMPARE(fixture_.value("postgres", "SELECT count(*) FROM pg_stat_activity WHERE "
                                        "application_name = 'ostrelctl station A'"),
             std::string("1"));

    a.finish(*reserved, ledger::Outcome::Done, "new", "");
    QVERIFY2(std::any_of(said.begin(), said.end(),
                         [](const std::string& line) {
                             return line.starts_with("ending this station's earlier session");
                         }),
             said.empty() ? "nothing said" : said.back().c_str());
    QCOMPARE(a.lookup("OST-000001")->state, std::string("done"));
    QCOMPARE(a.reserve(board(2))->serial, std::string("OST-000002"));
    ::close(stop[0]);
    ::close(stop[1]);
}

// Another application's advisory locks, on the very numbers of the coming boards in either form,
// held by a role that may only connect: the stations neither wait for them nor take them for the
// ledger's, and the line goes on.
void TestLedger::foreignAdvisoryLocksLeaveTheLineGoing() {
    const std::string db = fixture_.freshDatabase();
    static bool made = false;
    if (!made) {
        fixture_.server->createRole("nosy");
        made = true;
    }
    const auto nosy = fixture_.connection(db, "nosy");
    nosy->exec("SELECT pg_advisory_lock(n) FROM generate_series(1, 50) n");
    nosy->exec("SELECT pg_advisory_lock(1330397764, n) FROM generate_series(1, 50) n");
    ledger::Station a(fixture_.address(db), "A");
    ledger::Station b(fixture_.address(db), "B");
    a.openSeries(SHAPE, ledger::Range{1, 100});
    b.openSeries(SHAPE, std::nullopt);
    const auto reader = fixture_.ownerConnection(db);
    ledger::Report report(*reader);
    const auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        ledger::Station& station = i % 2 ? b : a;
        const auto reserved = station.reserve(board(i));
        QVERIFY(reserved);
        // The board's number is another's: not shown as in hand, never waited for.
        QVERIFY(!report.serial(reserved->serial).at(0).writing);
        station.finish(*reserved, ledger::Outcome::Done, "new", "");
    }
    QVERIFY(std::chrono::steady_clock::now() - since < 10s);
    QCOMPARE(a.tally().done + b.tally().done, uint64_t(20));
    QCOMPARE(*a.nextCounter(), uint64_t(21));
    {
        // A station that stops with a board started leaves it not confirmed, whoever holds the
        // board's number.
        ledger::Station c(fixture_.address(db), "C");
        c.openSeries(SHAPE, std::nullopt);
        c.reserve(board(21));
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (report.stationAtWork("C")) {
        QVERIFY(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(10ms);
    }
    QCOMPARE(report.unconfirmed(SHAPE.templateText, "C"), std::vector<std::string>{"OST-000021"});
}

// The server restarts while a station waits for a board: the station notices as it keeps its
// session alive, and takes its name again before another run can.
void TestLedger::nameTakenBackAfterARestart() {
    const std::string db = fixture_.freshDatabase();
    ledger::Station a(fixture_.address(db), "A");
    a.openSeries(SHAPE, ledger::Range{1, 100});
    fixture_.server->stop(pgtest::PostgresScratch::Stop::Fast);
    fixture_.server->start();
    a.keepAlive();
    const auto reader = fixture_.ownerConnection(db);
    ledger::Report report(*reader);
    QVERIFY(report.stationAtWork("A"));
    QVERIFY_THROWS_EXCEPTION(ledger::Error, ledger::Station(fixture_.address(db), "A"));
    QCOMPARE(a.reserve(board(1))->serial, std::string("OST-000001"));
}

// Another run took the name while this station's session was gone (its path to the server was
// cut): the station learns it while it waits for a board, not at its next board.
void TestLedger::nameLostWhileAwayIsNoticedWhileIdle() {
    const std::string db = fixture_.freshDatabase();
    QTemporaryDir relayDir;
    const int port = fixture_.server->port();
    auto relay = std::make_unique<CutProxy>(fixture_.server->socketDir() + "/.s.PGSQL." +
                                                std::to_string(port),
                                            relayDir.path().toStdString(), port);
    const ledger::Address viaRelay = ledger::parseAddress(
        "host=" + relayDir.path().toStdString() + " port=" + std::to_string(port) +
        " dbname=" + db + " user=" + LedgerFixture::STATION_ROLE);
    ledger::Station a(viaRelay, "A");
    a.openSeries(SHAPE, ledger::Range{1, 100});
    QCOMPARE(fixture_.server->terminateSessions("ostrelctl station A"), 1);
    relay.reset(); // A cannot come back for now
    std::optional<ledger::Station> b;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!b) {
        try {
            b.emplace(fixture_.address(db), "A");
        } catch (const ledger::Error&) {
            QVERIFY(std::chrono::steady_clock::now() < deadline);
        }
    }
    relay = std::make_unique<CutProxy>(fixture_.server->socketDir() + "/.s.PGSQL." +
                                           std::to_string(port),
                                       relayDir.path().toStdString(), port);
    try {
        a.keepAlive();
        QFAIL("two runs hold one name");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Refused);
        QVERIFY2(QString(error.what()).startsWith("station 'A' is in use by another run"),
                 error.what());
    }
    b->openSeries(SHAPE, std::nullopt);
    QCOMPARE(b->reserve(board(1))->serial, std::string("OST-000001"));
}

QTEST_GUILESS_MAIN(TestLedger)
#include "test_ledger.moc"
