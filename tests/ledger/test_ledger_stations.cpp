// Stations of a line as processes drawing from one ledger on a real PostgreSQL server: two and
// four at once; one killed with SIGKILL at every step of a board, and four killed at random over
// and over; the server restarted under them, their sessions cut, an answer lost as the server
// commits; a board programmed at one station plugged in at another. After each: every serial on
// at most one board and in the ledger exactly once, every counter drawn in the ledger (no
// reservation lost), and no more serials left "started" than stations were killed.

#include "cut_proxy.h"
#include "ledger/report.h"
#include "ledger_fixture.h"
#include "station_bench.h"

#include <QTest>
#include <libpq-fe.h>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds rows of the ledger locked from a transaction of its own, so that a station's statement
// on them waits inside the server.
class RowLock {
public:
    RowLock(const std::string& conninfo, const std::string& select)
        : conn_(PQconnectdb(conninfo.c_str())) {
        PQclear(PQexec(conn_, "BEGIN"));
        PGresult* locked = PQexec(conn_, (select + " FOR UPDATE").c_str());
        ok_ = PQresultStatus(locked) == PGRES_TUPLES_OK && PQntuples(locked) > 0;
        PQclear(locked);
    }
    ~RowLock() {
        PQclear(PQexec(conn_, "COMMIT"));
        PQfinish(conn_);
    }
    bool ok() const { return ok_; }

private:
    PGconn* conn_;
    bool ok_ = false;
};

} // namespace

class TestLedgerStations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture_.start(); }
    void cleanupTestCase() { fixture_.stop(); }

    void stationsShareOneLedger_data();
    void stationsShareOneLedger();
    void killedAtEveryStep_data();
    void killedAtEveryStep();
    void killedOverAndOver();
    void serverRestartedUnderThem_data();
    void serverRestartedUnderThem();
    void sessionsCut();
    void lostAnswerSettledByItsToken_data();
    void lostAnswerSettledByItsToken();
    void boardsRecognisedAcrossStations();

private:
    std::string conninfo(const std::string& db) const {
        return fixture_.server->conninfo(db, LedgerFixture::STATION_ROLE);
    }
    // The line's ledger against its boards (see the top of this file); `foreign` are serials of
    // the template that boards held before any station ran.
    void checkLine(const std::string& db, const Bench& bench, LineState& state,
                   const std::set<std::string>& foreign = {});
    // Until no station's statement runs in the server (a killed station's may still).
    void waitForQuietSessions();
    void waitForLockWait(const std::string& station);
    using Line = std::vector<std::unique_ptr<StationProcess>>;
    // Stations S1 ... SN over the bench, each board taking `chipMs` to write.
    Line startLine(const std::string& db, const Bench& bench, int stations, int chipMs);
    // Every station to its end, with status 0, then checkLine(); false when anything failed.
    bool finishLine(const std::string& db, const Bench& bench, Line& line, LineState& state);

    LedgerFixture fixture_;
};

void TestLedgerStations::checkLine(const std::string& db, const Bench& bench, LineState& state,
                                   const std::set<std::string>& foreign) {
    // A board's file is named as the board's location in the ledger.
    ::checkLine(
        *fixture_.server, db, bench, state, foreign,
        [](const LedgerRow& row, const std::string& board) { QCOMPARE(row.location, board); });
}

void TestLedgerStations::waitForQuietSessions() {
    const std::string running = std::string("SELECT count(*) FROM pg_stat_activity WHERE "
                                            "application_name LIKE '") +
                                STATION_SESSIONS + "'";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fixture_.value("postgres", running) != "0") {
        QVERIFY2(std::chrono::steady_clock::now() < deadline, "stations' sessions stay");
        std::this_thread::sleep_for(5ms);
    }
}

void TestLedgerStations::waitForLockWait(const std::string& station) {
    const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                "'ostrelctl station " +
                                station + "' AND wait_event_type = 'Lock'";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fixture_.value("postgres", waiting) != "1") {
        QVERIFY2(std::chrono::steady_clock::now() < deadline,
                 "the station's statement never waited");
        std::this_thread::sleep_for(2ms);
    }
}

TestLedgerStations::Line TestLedgerStations::startLine(const std::string& db, const Bench& bench,
                                                       int stations, int chipMs) {
    Line line;
    for (int i = 0; i < stations; ++i) {
        line.push_back(std::make_unique<StationProcess>(
            conninfo(db), "S" + std::to_string(i + 1), bench,
            std::vector<std::string>{"--chip-ms", std::to_string(chipMs)}));
    }
    return line;
}

bool TestLedgerStations::finishLine(const std::string& db, const Bench& bench, Line& line,
                                    LineState& state) {
    for (auto& station : line) {
        const int status = station->wait();
        if (status != 0) {
            QTest::qFail((station->name() + " ended with " + std::to_string(status) + ":\n" +
                          station->output())
                             .c_str(),
                         __FILE__, __LINE__);
            return false;
        }
    }
    checkLine(db, bench, state);
    return !QTest::currentTestFailed();
}

void TestLedgerStations::stationsShareOneLedger_data() {
    QTest::addColumn<int>("stations");
    QTest::addColumn<int>("boards");
    QTest::newRow("two stations") << 2 << 80;
    QTest::newRow("four stations") << 4 << 160;
}

void TestLedgerStations::stationsShareOneLedger() {
    QFETCH(int, stations);
    QFETCH(int, boards);
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    bench.plugMany(boards);
    Line line = startLine(db, bench, stations, 1);
    LineState state;
    if (!finishLine(db, bench, line, state)) {
        return;
    }
    QCOMPARE(state.serials, std::size_t(boards));
    QCOMPARE(state.done, std::size_t(boards));
    QCOMPARE(state.programmed, std::size_t(boards));

    // What each station says it did is what the ledger says of it.
    const auto admin = fixture_.adminConnection(db);
    uint64_t total = 0;
    for (const ledger::StationTally& tally : ledger::Report(*admin).stations({})) {
        const auto station = std::find_if(line.begin(), line.end(), [&](const auto& process) {
            return process->name() == tally.station;
        });
        QVERIFY(station != line.end());
        QVERIFY2((*station)->output().find("tally: " + std::to_string(tally.tally.done) +
                                           " done, 0 failed") != std::string::npos,
                 (*station)->output().c_str());
        total += tally.tally.done;
    }
    QCOMPARE(total, uint64_t(boards));
}

void TestLedgerStations::killedAtEveryStep_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("board");
    QTest::addColumn<QString>("lockedRows"); // the station's statement waits on these, in flight
    QTest::addColumn<int>("lost");           // serials left "started"
    QTest::addColumn<bool>("onTheBoard");    // the lost serial is on the board that was in hand
    const QString series = "SELECT 1 FROM ostrel_ledger.series";
    const QString started = "SELECT 1 FROM ostrel_ledger.board WHERE state = 'started'";
    QTest::newRow("board taken, the first") << "taken" << 1 << "" << 0 << false;
    QTest::newRow("board taken") << "taken" << 3 << "" << 0 << false;
    QTest::newRow("before the reservation") << "before-reserve" << 3 << "" << 0 << false;
    // Killed while its statement waits in the server: the server notices the station is gone and
    // undoes the statement.
    QTest::newRow("reservation in the server") << "before-reserve" << 3 << series << 0 << false;
    QTest::newRow("reserved, the first") << "reserved" << 1 << "" << 1 << false;
    QTest::newRow("reserved") << "reserved" << 3 << "" << 1 << false;
    QTest::newRow("chip half written") << "mid-write" << 3 << "" << 1 << false;
    QTest::newRow("chip written") << "written" << 3 << "" << 1 << true;
    QTest::newRow("outcome in the server") << "written" << 3 << started << 1 << true;
    QTest::newRow("finished, board in hand") << "finished" << 3 << "" << 0 << false;
}

void TestLedgerStations::killedAtEveryStep() {
    QFETCH(QString, step);
    QFETCH(int, board);
    QFETCH(QString, lockedRows);
    QFETCH(int, lost);
    QFETCH(bool, onTheBoard);
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    bench.plugMany(5);
    {
        StationProcess victim(
            conninfo(db), "V", bench,
            {"--pause-at", step.toStdString(), "--pause-board", std::to_string(board)});
        QVERIFY2(victim.waitPaused(), victim.output().c_str());
        if (lockedRows.isEmpty()) {
            victim.kill();
        } else {
            // The statement is sent and waits in the server when the station dies; the rows are
            // freed once its session has ended.
            const RowLock lock(fixture_.server->conninfo(db), lockedRows.toStdString());
            QVERIFY(lock.ok());
            victim.resume();
            waitForLockWait("V");
            victim.kill();
            waitForQuietSessions();
        }
    }
    waitForQuietSessions();
    bench.replugFrom("V");
    StationProcess again(conninfo(db), "V", bench);
    QCOMPARE(again.wait(), 0);
    LineState state;
    checkLine(db, bench, state);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(state.started, std::size_t(lost));
    QCOMPARE(state.programmed, std::size_t(5));
    QCOMPARE(state.serials, std::size_t(5 + lost - (onTheBoard ? 1 : 0)));
    if (onTheBoard) {
        QVERIFY2(again.output().find(
                     "holds OST-000003, given by an earlier run of this station (started, not "
                     "confirmed)") != std::string::npos,
                 again.output().c_str());
    }
}

void TestLedgerStations::killedOverAndOver() {
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    const int boards = 320;
    bench.plugMany(boards);
    const unsigned seed = std::random_device{}();
    qInfo("seed %u", seed);
    std::mt19937 random(seed);
    const std::vector<std::string> names = {"S1", "S2", "S3", "S4"};
    const std::vector<std::string> pace = {"--chip-ms", "10"};
    std::map<std::string, std::unique_ptr<StationProcess>> running;
    for (const std::string& name : names) {
        running[name] = std::make_unique<StationProcess>(conninfo(db), name, bench, pace);
    }
    int kills = 0;
    int killsMidRun = 0; // with boards still to program, not at a station's last look
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!running.empty()) {
        QVERIFY2(std::chrono::steady_clock::now() < deadline, "the line did not finish");
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (it->second->ended(status)) {
                QVERIFY2(status == 0, it->second->output().c_str());
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        if (kills >= 40 || running.empty()) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
        auto victim = running.begin();
        std::advance(victim, random() % running.size());
        const std::string name = victim->first;
        killsMidRun += bench.unfinished() > int(running.size());
        victim->second->kill();
        ++kills;
        bench.replugFrom(name);
        victim->second = std::make_unique<StationProcess>(conninfo(db), name, bench, pace);
    }
    // Boards put back after every other station had left the bench.
    waitForQuietSessions();
    if (bench.unfinished() > 0) {
        StationProcess last(conninfo(db), "S1", bench);
        QCOMPARE(last.wait(), 0);
    }
    LineState state;
    checkLine(db, bench, state);
    if (QTest::currentTestFailed()) {
        return;
    }
    qInfo("%d kills (%d with boards left): %zu serials drawn, %zu left started, %zu boards "
          "programmed",
          kills, killsMidRun, state.serials, state.started, state.programmed);
    QCOMPARE(kills, 40);
    QVERIFY(killsMidRun >= 30);
    QCOMPARE(state.programmed, std::size_t(boards));
    // A killed station loses at most the serial it had reserved.
    QVERIFY(state.started <= std::size_t(kills));
    QVERIFY(state.serials <= std::size_t(boards + kills));
}

void TestLedgerStations::serverRestartedUnderThem_data() {
    QTest::addColumn<bool>("immediate");
    QTest::newRow("fast shutdown") << false;
    QTest::newRow("immediate shutdown (as a crash)") << true;
}

void TestLedgerStations::serverRestartedUnderThem() {
    QFETCH(bool, immediate);
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    const int boards = 600;
    bench.plugMany(boards);
    Line line = startLine(db, bench, 4, 8);
    for (int restart = 0; restart < 3; ++restart) {
        std::this_thread::sleep_for(250ms);
        QVERIFY2(bench.unfinished() > 0, "the line finished before the server went away");
        fixture_.server->stop(immediate ? pgtest::PostgresScratch::Stop::Immediate
                                        : pgtest::PostgresScratch::Stop::Fast);
        std::this_thread::sleep_for(400ms);
        fixture_.server->start();
    }
    LineState state;
    if (!finishLine(db, bench, line, state)) {
        return;
    }
    // No station was killed: every reservation reached its board, those whose answer the
    // restart swallowed included.
    QCOMPARE(state.started, std::size_t(0));
    QCOMPARE(state.serials, std::size_t(boards));
    QCOMPARE(state.done, std::size_t(boards));
    int waited = 0;
    for (const auto& station : line) {
        const std::string output = station->output();
        if (output.find("waiting for the ledger (") != std::string::npos) {
            ++waited;
            QVERIFY2(output.find("the ledger is back after ") != std::string::npos, output.c_str());
        }
    }
    QVERIFY(waited > 0);
}

void TestLedgerStations::sessionsCut() {
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    const int boards = 300;
    bench.plugMany(boards);
    Line line = startLine(db, bench, 4, 3);
    int cut = 0;
    int rounds = 0;
    while (bench.unfinished() > 0 && rounds < 400) {
        std::this_thread::sleep_for(20ms);
        cut += fixture_.server->terminateSessions(STATION_SESSIONS);
        ++rounds;
    }
    LineState state;
    if (!finishLine(db, bench, line, state)) {
        return;
    }
    qInfo("%d sessions cut in %d rounds", cut, rounds);
    QVERIFY(cut >= 10);
    QCOMPARE(state.started, std::size_t(0));
    QCOMPARE(state.serials, std::size_t(boards));
    QCOMPARE(state.done, std::size_t(boards));
}

void TestLedgerStations::lostAnswerSettledByItsToken_data() {
    QTest::addColumn<QString>("before");
    QTest::newRow("the reservation's answer") << "before-reserve";
    QTest::newRow("the outcome's answer") << "written";
}

void TestLedgerStations::lostAnswerSettledByItsToken() {
    QFETCH(QString, before);
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    bench.plugMany(3);
    const std::string relayDir = bench.dir() + "/relay";
    QCOMPARE(::mkdir(relayDir.c_str(), 0700), 0);
    const int port = fixture_.server->port();
    CutProxy relay(fixture_.server->socketDir() + "/.s.PGSQL." + std::to_string(port), relayDir,
                   port);
    const std::string throughRelay = "host=" + relayDir + " port=" + std::to_string(port) +
                                     " dbname=" + db + " user=" + LedgerFixture::STATION_ROLE;
    StationProcess station(throughRelay, "V", bench,
                           {"--pause-at", before.toStdString(), "--pause-board", "2"});
    QVERIFY2(station.waitPaused(), station.output().c_str());
    relay.cutNextAnswer();
    station.resume();
    QCOMPARE(station.wait(), 0);
    QCOMPARE(relay.cuts(), 1);
    QVERIFY(relay.connections() >= 2);
    LineState state;
    checkLine(db, bench, state);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The second board has the serial whose answer was lost: none drawn twice, none left over.
    QCOMPARE(state.serials, std::size_t(3));
    QCOMPARE(state.done, std::size_t(3));
    QCOMPARE(bench.boards()["board-002"], std::string("OST-000002"));
}

void TestLedgerStations::boardsRecognisedAcrossStations() {
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    bench.plugMany(4);
    bench.plug("board-hand", "OST-999999"); // programmed by hand before the line
    bench.plug("board-odd1", "unreadable");
    bench.plug("board-odd2", "refuses");
    {
        StationProcess a(conninfo(db), "A", bench);
        QCOMPARE(a.wait(), 0);
        const std::string output = a.output();
        for (const char* line :
             {"board-001: OST-000001 done", "board-004: OST-000004 done",
              "board-hand: holds OST-999999, a serial of this template that the ledger does not "
              "hold",
              "board-odd1: failed: the board cannot be read", "board-odd2: OST-000005 failed",
              "tally: 4 done, 2 failed, 0 started"}) {
            QVERIFY2(output.find(line) != std::string::npos, (line + ("\n" + output)).c_str());
        }
    }
    bench.replugFinished();
    StationProcess b(conninfo(db), "B", bench);
    QCOMPARE(b.wait(), 0);
    const std::string output = b.output();
    for (const char* line :
         {"board-001: holds OST-000001, given by station A\n",
          "board-004: holds OST-000004, given by station A\n",
          "board-hand: holds OST-999999, a serial of this template that the ledger does not hold",
          "board-odd1: failed: the board cannot be read", "board-odd2: OST-000006 failed",
          "tally: 0 done, 2 failed, 0 started"}) {
        QVERIFY2(output.find(line) != std::string::npos, (line + ("\n" + output)).c_str());
    }
    LineState state;
    checkLine(db, bench, state, {"OST-999999"});
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(state.done, std::size_t(4));
    QCOMPARE(state.failed, std::size_t(2));
    QCOMPARE(state.serials, std::size_t(6));
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board WHERE counter IS NULL "
                                "AND station = 'B' AND state = 'failed'"),
             std::string("1"));
}

QTEST_GUILESS_MAIN(TestLedgerStations)
#include "test_ledger_stations.moc"
