// `ostrelctl program --ledger` as the stations of a line run it, each a process of its own over
// emulated chips (emulated_station), all drawing from one ledger on a real PostgreSQL server:
// two and four stations programming one batch; a station killed with SIGKILL at every report of
// a chip's write, and at its outcome; the server restarted under four stations; a stop while the
// ledger is away; boards recognised at another station; a station's JSON Lines. After each: every
// serial on at most one board and in the ledger exactly once, every counter drawn in the ledger (no
// reservation lost), what a board holds the identity the ledger says it got, and no more serials
// left "started" than stations were killed.

#include "cut_proxy.h"
#include "ledger/report.h"
#include "ledger/station.h"
#include "ledger_fixture.h"
#include "station_bench.h"

#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* PROFILE_TEXT = "[identity]\nvid = \"2e8a\"\npid = \"000a\"\n"
                                     "manufacturer = \"Acme\"\nproduct = \"Widget\"\n";

// A board's file as the ledger describes an identity: "2e8a:000a / Acme / Widget / OST-000001".
std::string described(const std::vector<std::string>& lines) {
    if (lines.size() < 4) {
        return {};
    }
    return lines[1] + " / " + lines[2] + " / " + lines[3] + " / " + lines[0];
}

bool holds(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

} // namespace

class TestProgramStations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        fixture_.start();
        QVERIFY(dir_.isValid());
        profile_ = dir_.filePath("widget.toml").toStdString();
        std::ofstream(profile_) << PROFILE_TEXT;
    }
    void cleanupTestCase() { fixture_.stop(); }

    void stationsProgramOneBatch_data();
    void stationsProgramOneBatch();
    void killedAtEveryReportOfAChipsWrite();
    void serverRestartedMidRun_data();
    void serverRestartedMidRun();
    void stoppedWhileTheLedgerIsAway_data();
    void stoppedWhileTheLedgerIsAway();
    void jsonLinesOfAStation();
    void nameHeldAsLongAsTheRunLives();
    void stoppedWhileIdleAndTheLedgerIsAway();

private:
    std::string conninfo(const std::string& db) const {
        return fixture_.server->conninfo(db, LedgerFixture::STATION_ROLE);
    }
    // emulated_station as station `name` over the bench, with `station` options before "--"
    // and `program` options after the ledger's.
    std::unique_ptr<StationProcess> station(const std::string& db, const Bench& bench,
                                            const std::string& name,
                                            const std::vector<std::string>& station = {},
                                            const std::vector<std::string>& program = {}) {
        std::vector<std::string> argv = {EMULATED_STATION_PROGRAM, "--boards", bench.dir(),
                                         "--name", name};
        argv.insert(argv.end(), station.begin(), station.end());
        argv.insert(argv.end(), {"--", "program", profile_, "--template", "OST-{:06}", "--ledger",
                                 conninfo(db), "--station", name});
        argv.insert(argv.end(), program.begin(), program.end());
        return std::make_unique<StationProcess>(argv, name, bench);
    }
    // The first station of a series, given its range, and once it has opened the series the
    // others, without one (the second with the same range, as a later station may give it).
    using Line = std::vector<std::unique_ptr<StationProcess>>;
    Line startLine(const std::string& db, const Bench& bench, int stations,
                   const std::vector<std::string>& options = {});
    bool waitFor(StationProcess& process, const std::string& text,
                 std::chrono::seconds patience = 30s);
    // The line's ledger against its boards (see the top of this file); `foreign` are serials of
    // the template that boards held before any station ran.
    void checkLine(const std::string& db, const Bench& bench, LineState& state,
                   const std::set<std::string>& foreign = {});
    // Every station to its end, stopped by itself once the bench is empty (status 130), then
    // checkLine(); false when anything failed.
    bool finishLine(const std::string& db, const Bench& bench, Line& line, LineState& state);
    void waitForQuietSessions();

    LedgerFixture fixture_;
    QTemporaryDir dir_;
    std::string profile_;
};

bool TestProgramStations::waitFor(StationProcess& process, const std::string& text,
                                  std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds(process.output(), text)) {
        int status = 0;
        if (std::chrono::steady_clock::now() > deadline || process.ended(status)) {
            qWarning("%s never printed \"%s\":\n%s", process.name().c_str(), text.c_str(),
                     process.output().c_str());
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TestProgramStations::Line TestProgramStations::startLine(const std::string& db, const Bench& bench,
                                                         int stations,
                                                         const std::vector<std::string>& options) {
    Line line;
    for (int i = 1; i <= stations; ++i) {
        std::vector<std::string> range;
        if (i <= 2) {
            range = {"--start", "1", "--count", "100000"};
        }
        line.push_back(station(db, bench, "S" + std::to_string(i), options, range));
        if (i == 1 && !waitFor(*line.back(), "programming from the ledger")) {
            break;
        }
    }
    return line;
}

bool TestProgramStations::finishLine(const std::string& db, const Bench& bench, Line& line,
                                     LineState& state) {
    for (auto& process : line) {
        const int status = process->wait(180s);
        if (status != 130) {
            QTest::qFail((process->name() + " ended with " + std::to_string(status) + ":\n" +
                          process->output())
                             .c_str(),
                         __FILE__, __LINE__);
            return false;
        }
    }
    checkLine(db, bench, state);
    return !QTest::currentTestFailed();
}

void TestProgramStations::waitForQuietSessions() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fixture_.value("postgres", std::string("SELECT count(*) FROM pg_stat_activity WHERE "
                                                  "application_name LIKE '") +
                                          STATION_SESSIONS + "'") != "0") {
        QVERIFY2(std::chrono::steady_clock::now() < deadline, "stations' sessions stay");
        std::this_thread::sleep_for(5ms);
    }
}

void TestProgramStations::checkLine(const std::string& db, const Bench& bench, LineState& state,
                                    const std::set<std::string>& foreign) {
    // What a board holds is the identity the ledger has for its serial once it is done.
    const auto files = bench.files();
    ::checkLine(*fixture_.server, db, bench, state, foreign,
                [&](const LedgerRow& row, const std::string& board) {
                    if (row.state == "done") {
                        QCOMPARE(row.newIdentity, described(files.at(board)));
                    }
                });
}

void TestProgramStations::stationsProgramOneBatch_data() {
    QTest::addColumn<int>("stations");
    QTest::addColumn<int>("boards");
    QTest::newRow("two stations") << 2 << 60;
    QTest::newRow("four stations") << 4 << 120;
}

void TestProgramStations::stationsProgramOneBatch() {
    QFETCH(int, stations);
    QFETCH(int, boards);
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    bench.plugMany(boards);
    Line line = startLine(db, bench, stations);
    QCOMPARE(line.size(), std::size_t(stations));
    LineState state;
    if (!finishLine(db, bench, line, state)) {
        return;
    }
    QCOMPARE(state.serials, std::size_t(boards));
    QCOMPARE(state.done, std::size_t(boards));
    QCOMPARE(state.programmed, std::size_t(boards));

    // What each station says it did is what the ledger says of it, and every station did some.
    const auto admin = fixture_.adminConnection(db);
    const auto tallies = ledger::Report(*admin).stations({});
    QCOMPARE(tallies.size(), std::size_t(stations));
    for (const ledger::StationTally& tally : tallies) {
        const auto process = std::find_if(
            line.begin(), line.end(), [&](const auto& p) { return p->name() == tally.station; });
        QVERIFY(process != line.end());
        const std::string output = (*process)->output();
        QVERIFY2(tally.tally.done > 0, output.c_str());
        QCOMPARE(occurrences(output, " done\n"), std::size_t(tally.tally.done));
        QVERIFY2(holds(output, "stopped: " + std::to_string(tally.tally.done) +
                                   " done, 0 failed; "
                                   "the next serial "
                                   "is "),
                 output.c_str());
    }
}

// Run after run of station V, each killed as its newest board takes its next report: the first
// report in the first two runs, the second in the next two, and so on until a board is written
// and recorded in fewer reports than that; then once more at the outcome line. Of each two, the
// board takes the report in one and not in the other. Each run is plugged the board the run
// before was killed on first: it holds the serial the ledger has "started" for it, and is known by
// it, or it holds its old identity, and gets the next serial. In the end station W, another,
// is plugged every board: each is known by what the ledger holds.
void TestProgramStations::killedAtEveryReportOfAChipsWrite() {
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    int fresh = 0;
    std::optional<std::string> killed; // the board in V's hands when it was killed
    std::map<std::string, int> outcomes;
    int kills = 0;
    std::set<std::string> unconfirmed; // serials a kill left started on a board
    // One run of V, killed at `report` of its newest board (`when`); whether it was.
    const auto runOnce = [&](int report, const std::string& when) {
        waitForQuietSessions();
        int board = 1;
        std::string killedHeld;
        if (killed) {
            bench.replugFrom("V");
            killedHeld = bench.boards().at(*killed);
            ++board;
        }
        char name[32];
        std::snprintf(name, sizeof name, "board-%03d", ++fresh);
        bench.plug(name);
        auto v = station(db, bench, "V",
                         {"--kill-board", std::to_string(board), "--kill-report",
                          std::to_string(report), "--kill-when", when},
                         {"--start", "1", "--count", "1000"});
        v->wait(60s);
        const std::string output = v->output();
        if (killed) {
            // The board killed before is known by what it holds, or gets the next serial.
            const bool written = killedHeld.starts_with("OST-");
            const std::string expected =
                written
                    ? ": holds " + killedHeld + ", given by an earlier run of this station" +
                          (unconfirmed.contains(killedHeld) ? " (started, not confirmed)" : "") +
                          "; not programmed again"
                    : " done\n";
            if ((!written && killedHeld != "12345678") || !holds(output, expected)) {
                QTest::qFail((killedHeld + "\n" + output).c_str(), __FILE__, __LINE__);
            }
            killed.reset();
        }
        if (!holds(output, "killed at")) {
            if (!holds(output, "the bench is empty") || !holds(output, "exit status 130")) {
                QTest::qFail(output.c_str(), __FILE__, __LINE__);
            }
            return false;
        }
        ++kills;
        killed = name;
        const std::string held = bench.boards().at(name);
        if (held.starts_with("OST-")) {
            const auto state = fixture_.value(
                db, "SELECT state FROM ostrel_ledger.board WHERE serial = '" + held + "'");
            if (state == "started") {
                unconfirmed.insert(held);
                ++outcomes["written, not confirmed"];
            } else if (state == "done") {
                ++outcomes["written and recorded"];
            } else {
                QTest::qFail((held + " " + state).c_str(), __FILE__, __LINE__);
            }
        } else {
            ++outcomes["not written"];
        }
        return true;
    };
    bool everyReport = false;
    for (int step = 1; !everyReport && !QTest::currentTestFailed(); ++step) {
        for (const char* when : {"before", "after"}) {
            if (!runOnce(step, when)) {
                // Written and recorded in fewer reports: every report has had its kills.
                everyReport = true;
                break;
            }
        }
    }
    QVERIFY(!QTest::currentTestFailed());
    // Killed once the outcome is recorded and printed.
    QVERIFY(runOnce(0, "outcome"));
    QVERIFY(!QTest::currentTestFailed());

    // The last one killed, and every other board, at another station.
    waitForQuietSessions();
    bench.replugFrom("V");
    bench.replugFinished();
    auto w = station(db, bench, "W");
    QCOMPARE(w->wait(60s), 130);
    const std::string output = w->output();
    for (const auto& [board, serial] : bench.boards()) {
        QVERIFY2(serial.starts_with("OST-"), (board + " holds " + serial + "\n" + output).c_str());
        const bool wasUnconfirmed = unconfirmed.contains(serial);
        const bool newHere = holds(output, ": " + serial + " done\n");
        QVERIFY2(newHere || holds(output, ": holds " + serial + ", given by station V" +
                                              (wasUnconfirmed ? " (started, not confirmed)" : "") +
                                              "; not programmed again"),
                 (serial + "\n" + output).c_str());
    }
    LineState state;
    checkLine(db, bench, state);
    if (QTest::currentTestFailed()) {
        return;
    }
    // Started and on no board: reserved, and killed before the chip took it.
    const std::size_t reservedNotWritten = state.started - unconfirmed.size();
    qInfo("%d kills over %d boards: %d not written (%zu of them after the reservation), %d "
          "written and recorded, %d written and not confirmed; %zu serials drawn, %zu left "
          "started",
          kills, fresh, outcomes["not written"], reservedNotWritten,
          outcomes["written and recorded"], outcomes["written, not confirmed"], state.serials,
          state.started);
    QCOMPARE(state.programmed, std::size_t(fresh));
    QVERIFY(outcomes["not written"] > int(reservedNotWritten));
    QVERIFY(reservedNotWritten > 0);
    QVERIFY(outcomes["written, not confirmed"] > 0);
    QVERIFY(outcomes["written and recorded"] > 0);
    // A killed station loses at most the serial it had reserved.
    QVERIFY(state.started <= std::size_t(kills));
    QVERIFY(state.serials <= std::size_t(fresh + kills));
}

void TestProgramStations::serverRestartedMidRun_data() {
    QTest::addColumn<bool>("immediate");
    QTest::newRow("fast shutdown") << false;
    QTest::newRow("immediate shutdown (as a crash)") << true;
}

void TestProgramStations::serverRestartedMidRun() {
    QFETCH(bool, immediate);
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    const int boards = 400;
    bench.plugMany(boards);
    Line line = startLine(db, bench, 4, {"--report-ms", "3"});
    QCOMPARE(line.size(), std::size_t(4));
    for (int restart = 0; restart < 2; ++restart) {
        std::this_thread::sleep_for(400ms);
        QVERIFY2(bench.unfinished() > 0, "the line finished before the server went away");
        fixture_.server->stop(immediate ? pgtest::PostgresScratch::Stop::Immediate
                                        : pgtest::PostgresScratch::Stop::Fast);
        std::this_thread::sleep_for(500ms);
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
    for (const auto& process : line) {
        const std::string output = process->output();
        if (holds(output, "ostrelctl: waiting for the ledger (")) {
            ++waited;
            QVERIFY2(holds(output, "ostrelctl: the ledger is back after "), output.c_str());
        }
    }
    QVERIFY(waited > 0);
}

void TestProgramStations::stoppedWhileTheLedgerIsAway_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGINT") << SIGINT << 130;
    QTest::newRow("SIGTERM") << SIGTERM << 143;
}

// The server goes away with a board plugged in: the station writes nothing, says it waits, and
// a signal stops it at once.
void TestProgramStations::stoppedWhileTheLedgerIsAway() {
    QFETCH(int, signal);
    QFETCH(int, status);
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    bench.plug("board-001");
    auto s1 = station(db, bench, "S1", {"--idle-ms", "0"}, {"--start", "1", "--count", "10"});
    QVERIFY(waitFor(*s1, "OST-000001 done"));
    fixture_.server->stop(pgtest::PostgresScratch::Stop::Fast);
    bench.plug("board-002");
    QVERIFY(waitFor(*s1, "ostrelctl: waiting for the ledger ("));
    std::this_thread::sleep_for(300ms);
    const auto since = std::chrono::steady_clock::now();
    s1->signal(signal);
    QCOMPARE(s1->wait(10s), status);
    QVERIFY(std::chrono::steady_clock::now() - since < 2s);
    const std::string output = s1->output();
    QVERIFY2(holds(output, ": not programmed: stopped while waiting for the ledger"),
             output.c_str());
    // The ledger could not be asked: what the station saw last, and said so.
    QVERIFY2(holds(output, "stopped: 1 done, 0 failed; the next serial, as last seen, is "
                           "OST-000002\n"),
             output.c_str());
    QCOMPARE(bench.boards().at("board-002"), std::string("12345678"));
    fixture_.server->start();
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board"), std::string("1"));
}

// With --json a station prints its start, each board and its summary as one JSON object a line,
// a board another station programmed among them.
void TestProgramStations::jsonLinesOfAStation() {
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    bench.plugMany(2);
    auto first = station(db, bench, "S1", {}, {"--start", "5", "--count", "10"});
    QCOMPARE(first->wait(60s), 130);
    bench.replugFinished();
    bench.plug("board-003");
    auto second = station(db, bench, "S2", {}, {"--json"});
    QCOMPARE(second->wait(60s), 130);
    std::vector<nlohmann::json> objects;
    std::istringstream lines(second->output());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("{")) {
            objects.push_back(nlohmann::json::parse(line));
        }
    }
    QCOMPARE(objects.size(), std::size_t(5));
    const auto& start = objects[0];
    QCOMPARE(start["event"].get<std::string>(), std::string("start"));
    QCOMPARE(start["range"]["first"].get<std::string>(), std::string("OST-000005"));
    QCOMPARE(start["range"]["last"].get<std::string>(), std::string("OST-000014"));
    QCOMPARE(start["next"].get<std::string>(), std::string("OST-000007"));
    QCOMPARE(start["ledger"]["station"].get<std::string>(), std::string("S2"));
    QVERIFY(start["ledger"]["address"].get<std::string>().find("dbname=" + db) !=
            std::string::npos);
    std::map<std::string, nlohmann::json> chips;
    for (std::size_t i = 1; i < 4; ++i) {
        QCOMPARE(objects[i]["event"].get<std::string>(), std::string("chip"));
        chips[objects[i]["serial"].get<std::string>()] = objects[i];
    }
    QCOMPARE(chips["OST-000005"]["result"].get<std::string>(), std::string("alreadyProgrammed"));
    QCOMPARE(chips["OST-000005"]["givenBy"].get<std::string>(), std::string("anotherStation"));
    QCOMPARE(chips["OST-000005"]["station"].get<std::string>(), std::string("S1"));
    QVERIFY(!chips["OST-000005"]["unconfirmed"].get<bool>());
    QCOMPARE(chips["OST-000007"]["result"].get<std::string>(), std::string("done"));
    QCOMPARE(chips["OST-000007"]["newIdentity"]["serialNumber"].get<std::string>(),
             std::string("OST-000007"));
    const auto& summary = objects[4];
    QCOMPARE(summary["event"].get<std::string>(), std::string("summary"));
    QCOMPARE(summary["done"].get<int>(), 1);
    QCOMPARE(summary["next"].get<std::string>(), std::string("OST-000008"));
    QCOMPARE(summary["stoppedBy"].get<std::string>(), std::string("SIGINT"));
    QCOMPARE(summary["status"].get<int>(), 130);
}

// A station keeps its name for as long as its run lives. The server restarts while it waits for
// a board: it takes its name again at once, and a second run under that name is refused. Its
// path to the server is cut while it waits and another run takes the name meanwhile: it stops
// with the name's status as soon as it is back, not at its next board.
void TestProgramStations::nameHeldAsLongAsTheRunLives() {
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    const auto atWork = [&](const std::string& name) {
        return fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.station_at_work WHERE "
                                  "name = '" +
                                      name + "'") == "1";
    };
    const auto waitUntil = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    auto s1 = station(db, bench, "S1", {"--idle-ms", "0"}, {"--start", "1", "--count", "10"});
    QVERIFY(waitFor(*s1, "waiting for the next chip"));
    fixture_.server->stop(pgtest::PostgresScratch::Stop::Fast);
    fixture_.server->start();
    QVERIFY2(waitUntil([&] { return atWork("S1"); }), s1->output().c_str());
    auto second = station(db, bench, "S1", {"--idle-ms", "0"});
    QCOMPARE(second->wait(30s), 2);
    QVERIFY2(holds(second->output(), "ostrelctl: station 'S1' is in use by another run"),
             second->output().c_str());
    bench.plug("board-001");
    QVERIFY(waitFor(*s1, "OST-000001 done"));
    s1->signal(SIGINT);
    QCOMPARE(s1->wait(10s), 130);

    // Through a relay that can be taken away.
    const std::string relayDir = bench.dir() + "/relay";
    QCOMPARE(::mkdir(relayDir.c_str(), 0700), 0);
    const int port = fixture_.server->port();
    const std::string socket = fixture_.server->socketDir() + "/.s.PGSQL." + std::to_string(port);
    auto relay = std::make_unique<CutProxy>(socket, relayDir, port);
    const std::string viaRelay = "host=" + relayDir + " port=" + std::to_string(port) +
                                 " dbname=" + db + " user=" + LedgerFixture::STATION_ROLE;
    waitForQuietSessions();
    StationProcess s2({EMULATED_STATION_PROGRAM, "--boards", bench.dir(), "--name", "S2",
                       "--idle-ms", "0", "--", "program", profile_, "--template", "OST-{:06}",
                       "--ledger", viaRelay, "--station", "S2"},
                      "S2", bench);
    QVERIFY(waitFor(s2, "waiting for the next chip"));
    QCOMPARE(fixture_.server->terminateSessions("ostrelctl station S2"), 1);
    relay.reset();
    auto thief = station(db, bench, "S2", {"--idle-ms", "0"});
    QVERIFY2(waitFor(*thief, "waiting for the next chip"), thief->output().c_str());
    relay = std::make_unique<CutProxy>(socket, relayDir, port);
    int status = -1;
    QVERIFY2(waitUntil([&] { return s2.ended(status); }), s2.output().c_str());
    QCOMPARE(status, 2);
    QVERIFY2(holds(s2.output(), "ostrelctl: station 'S2' is in use by another run"),
             s2.output().c_str());
    thief->signal(SIGINT);
    QCOMPARE(thief->wait(10s), 130);
}

// The server goes away while the station waits for a board: its look at the session waits for
// the ledger, and a stop ends that wait at once as it ends any other.
void TestProgramStations::stoppedWhileIdleAndTheLedgerIsAway() {
    const std::string db = fixture_.freshDatabase();
    Bench bench;
    auto s1 = station(db, bench, "S1", {"--idle-ms", "0"}, {"--start", "1", "--count", "10"});
    QVERIFY(waitFor(*s1, "waiting for the next chip"));
    fixture_.server->stop(pgtest::PostgresScratch::Stop::Fast);
    QVERIFY(waitFor(*s1, "ostrelctl: waiting for the ledger ("));
    const auto since = std::chrono::steady_clock::now();
    s1->signal(SIGTERM);
    QCOMPARE(s1->wait(10s), 143);
    QVERIFY(std::chrono::steady_clock::now() - since < 2s);
    fixture_.server->start();
    const std::string output = s1->output();
    QVERIFY2(holds(output, "stopped: 0 done, 0 failed; the next serial, as last seen, is "
                           "OST-000001\n"),
             output.c_str());
}

QTEST_GUILESS_MAIN(TestProgramStations)
#include "test_program_stations.moc"
