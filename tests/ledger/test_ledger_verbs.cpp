// ostrelctl's ledger verbs, run in this process over a real PostgreSQL server: ledger init
// creating, keeping and upgrading nothing, and granting; ledger show's tally per station (a
// board being written told from one whose station stopped), one serial, CSV and JSON, with text
// a chip may hold; what program --ledger refuses before any board: --log beside it, a range
// the ledger does not hold, a series nobody began, a station name in use, a password in the
// address (never repeated), a ledger it cannot reach; and program --ledger --dry-run, which says
// what the ledger holds and reserves nothing.

#include "cli/ostrelctl.h"
#include "device/poll_loop.h"
#include "emulator/virtual_hid_host.h"
#include "ledger/report.h"
#include "ledger/station.h"
#include "ledger_fixture.h"
#include "stderr_capture.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

const ledger::SeriesShape SHAPE{"OST-{:06}", "OST-", 6, ""};

ledger::BoardAtHand
board(int n, const std::string& oldIdentity = "1209:0001 / OstrelIC / DIV Od Evoder / 12345678") {
    return {"1-" + std::to_string(n), "/dev/hidraw" + std::to_string(n), oldIdentity};
}

} // namespace

Q_DECLARE_METATYPE(Args)

class TestLedgerVerbs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        fixture_.start();
        QVERIFY(dir_.isValid());
        profile_ = dir_.filePath("widget.toml").toStdString();
        std::ofstream(profile_) << "[identity]\nproduct = \"Widget\"\n";
    }
    void cleanupTestCase() { fixture_.stop(); }

    void initCreatesKeepsAndGrants();
    void showTalliesEachStation();
    void showOneSerial();
    void showCsvAndJson();
    void showRefuses_data();
    void showRefuses();
    void libpqWarningsAreTheVerbsOwn();
    void storedTextShownEscaped();
    void programRefusesBeforeAnyBoard_data();
    void programRefusesBeforeAnyBoard();
    void programRefusesANameInUse();
    void programDryRunReservesNothing();

private:
    Run run(const Args& args) {
        std::vector<const char*> argv{"ostrelctl"};
        for (const auto& a : args) {
            argv.push_back(a.c_str());
        }
        std::ostringstream out, err;
        std::istringstream in;
        cli::Environment env{out, err, in, false, {}, false, {true, {}}, &loop_};
        Run result;
        result.status = cli::runOstrelctl(int(argv.size()), argv.data(), host_, env);
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    std::string address(const std::string& db,
                        const std::string& role = LedgerFixture::STATION_ROLE) const {
        return fixture_.server->conninfo(db, role);
    }
    // A line's ledger: station A did OST-000001, failed OST-000002 and a board it could not
    // read, and was stopped while writing OST-000003; B is writing OST-000004 now.
    struct Line {
        std::string db;
        std::unique_ptr<ledger::Station> b;
    };
    Line aLine();

    LedgerFixture fixture_;
    device::PollLoop loop_;
    emulator::VirtualHidHost host_{loop_};
    QTemporaryDir dir_;
    std::string profile_;
};

TestLedgerVerbs::Line TestLedgerVerbs::aLine() {
    Line line{fixture_.freshDatabase(), nullptr};
    {
        ledger::Station a(fixture_.address(line.db), "A");
        a.openSeries(SHAPE, ledger::Range{1, 1000});
        a.finish(*a.reserve(board(1)), ledger::Outcome::Done,
                 "2e8a:000a / Acme / Widget / OST-000001", "");
        a.finish(*a.reserve(board(2, "1209:0001 / Ac\x1b[2Jme / W / 1")), ledger::Outcome::Failed,
                 "", "the chip did not answer");
        a.failedWithoutSerial(board(5), "cannot be opened");
        a.reserve(board(3));
    }
    line.b = std::make_unique<ledger::Station>(fixture_.address(line.db), "B");
    line.b->openSeries(SHAPE, std::nullopt);
    line.b->reserve(board(4));
    // A's session gone, the server lets go of what it held.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fixture_.value(line.db, "SELECT count(*) FROM pg_stat_activity WHERE "
                                   "application_name = 'ostrelctl station A'") != "0" &&
           std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(10);
    }
    return line;
}

void TestLedgerVerbs::initCreatesKeepsAndGrants() {
    const std::string db = fixture_.freshDatabase(false);
    fixture_.server->createRole("bench_c");
    fixture_.server->createRole("supervisor");
    const std::string owner = address(db, LedgerFixture::OWNER_ROLE);
    const std::string where = "user=" + std::string(LedgerFixture::OWNER_ROLE) + " dbname=" + db +
                              " host=" + fixture_.server->socketDir() +
                              " port=" + std::to_string(fixture_.server->port());
    // A role that does not exist is found before anything changes, with --json too.
    const Run typo = run({"ledger", "init", "--ledger", owner, "--grant", "bench_c", "--grant",
                          "nobody_here", "--json"});
    QCOMPARE(typo.status, 2);
    QCOMPARE(typo.out, std::string());
    const auto typoError = nlohmann::json::parse(typo.err);
    QVERIFY2(typoError["error"].get<std::string>().starts_with(
                 "--grant nobody_here: the server has no such role"),
             typo.err.c_str());
    QVERIFY2(typoError["error"].get<std::string>().ends_with("Nothing was changed"),
             typo.err.c_str());
    QCOMPARE(fixture_.value(db, "SELECT to_regnamespace('ostrel_ledger') IS NULL"),
             std::string("t"));

    Run created = run(
        {"ledger", "init", "--ledger", owner, "--grant", "bench_c", "--grant-view", "supervisor"});
    QCOMPARE(created.status, 0);
    QCOMPARE(created.out, where + ": ledger created, schema ostrel_ledger version 2\n" + where +
                              ": role bench_c may work as a station: through the ledger's "
                              "functions it draws serials and records its own boards' outcomes, "
                              "and changes nothing else\n" +
                              where +
                              ": role supervisor may read the ledger (ledger show) and change "
                              "nothing\n");
    // The role granted works as a station; the viewer reads, and is no station; another role is
    // neither.
    ledger::Station c(fixture_.address(db, "bench_c"), "C");
    c.openSeries(SHAPE, ledger::Range{1, 10});
    QCOMPARE(c.reserve(board(1))->serial, std::string("OST-000001"));
    const Run viewed = run({"ledger", "show", "--ledger", address(db, "supervisor")});
    QCOMPARE(viewed.status, 0);
    QVERIFY2(viewed.out.find("C        0     0       0              1\n") != std::string::npos,
             viewed.out.c_str());
    try {
        ledger::Station viewer(fixture_.address(db, "supervisor"), "V");
        QFAIL("a viewer worked as a station");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Failed);
        QVERIFY2(QString(error.what()).contains("ostrelctl ledger init --grant ROLE"),
                 error.what());
    }
    QVERIFY_THROWS_EXCEPTION(ledger::Error, ledger::Station(fixture_.address(db), "D"));

    const Run again = run({"ledger", "init", "--ledger", owner, "--json"});
    QCOMPARE(again.status, 0);
    const auto document = nlohmann::json::parse(again.out);
    QCOMPARE(document["schema"]["from"].get<int>(), 2);
    QCOMPARE(document["schema"]["to"].get<int>(), 2);
    QCOMPARE(document["ledger"].get<std::string>(), where);
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board"), std::string("1"));

    // Made a viewer, a station's role is a station no more.
    QCOMPARE(run({"ledger", "init", "--ledger", owner, "--grant-view", "bench_c"}).status, 0);
    try {
        ledger::Station again(fixture_.address(db, "bench_c"), "C2");
        QFAIL("a viewer worked as a station");
    } catch (const ledger::Error& error) {
        QCOMPARE(error.kind(), ledger::Error::Kind::Failed);
    }

    // The station's role may not init; it is told who may.
    const Run asStation = run({"ledger", "init", "--ledger", address(db)});
    QCOMPARE(asStation.status, 2);
    QVERIFY2(asStation.err.starts_with("ostrelctl: role station may not change the ledger's "
                                       "schema, which role ledger_owner owns: run ostrelctl "
                                       "ledger init as role ledger_owner."),
             asStation.err.c_str());
}

void TestLedgerVerbs::showTalliesEachStation() {
    const Line line = aLine();
    const Run shown = run({"ledger", "show", "--ledger", address(line.db)});
    QCOMPARE(shown.status, 0);
    const std::string begun =
        fixture_.value(line.db, "SELECT to_char(created_at AT TIME ZONE 'UTC', "
                                "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM ostrel_ledger.series");
    QCOMPARE(shown.out, "OST-{:06}: OST-000001 to OST-001000, 4 drawn, the next is OST-000005 "
                        "(begun by station A at " +
                            begun +
                            ")\n"
                            "STATION  DONE  FAILED  NOT CONFIRMED  WRITING NOW\n"
                            "A        1     2       1              0\n"
                            "B        0     0       0              1\n");
    const Run onlyB = run({"ledger", "show", "--ledger", address(line.db), "--station", "B"});
    QVERIFY2(onlyB.out.ends_with("STATION  DONE  FAILED  NOT CONFIRMED  WRITING NOW\n"
                                 "B        0     0       0              1\n"),
             onlyB.out.c_str());
    const Run nobody = run({"ledger", "show", "--ledger", address(line.db), "--station", "Z"});
    QVERIFY2(nobody.out.ends_with(")\nno boards at this station\n"), nobody.out.c_str());
    const Run none = run({"ledger", "show", "--ledger", address(line.db), "--template", "W{}"});
    QCOMPARE(none.status, 0);
    QCOMPARE(none.out, std::string());
    QCOMPARE(none.err, std::string("ostrelctl: the ledger holds no series W{}\n"));
}

void TestLedgerVerbs::showOneSerial() {
    const Line line = aLine();
    const Run failed = run({"ledger", "show", "--ledger", address(line.db), "OST-000002"});
    QCOMPARE(failed.status, 0);
    const auto started = fixture_.value(
        line.db, "SELECT to_char(started_at AT TIME ZONE 'UTC', "
                 "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM ostrel_ledger.board WHERE counter = 2");
    const auto finished = fixture_.value(
        line.db, "SELECT to_char(finished_at AT TIME ZONE 'UTC', "
                 "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM ostrel_ledger.board WHERE counter = 2");
    // What the chip held reaches the terminal as text: its escape code is shown, not sent.
    QCOMPARE(failed.out, "serial        OST-000002\n"
                         "template      OST-{:06}\n"
                         "station       A\n"
                         "result        failed\n"
                         "started       " +
                             started + "\nfinished      " + finished +
                             "\n"
                             "location      1-2\n"
                             "path          /dev/hidraw2\n"
                             "old identity  1209:0001 / Ac\\x1b[2Jme / W / 1\n"
                             "new identity  -\n"
                             "error         the chip did not answer\n");
    const Run gone = run({"ledger", "show", "--ledger", address(line.db), "OST-000003"});
    QVERIFY2(gone.out.find("result        started, not confirmed\n") != std::string::npos,
             gone.out.c_str());
    QVERIFY2(gone.out.find("finished      -\n") != std::string::npos, gone.out.c_str());
    const Run writing = run({"ledger", "show", "--ledger", address(line.db), "OST-000004"});
    QVERIFY2(writing.out.find("station       B\nresult        started, being written now\n") !=
                 std::string::npos,
             writing.out.c_str());
    const Run unknown = run({"ledger", "show", "--ledger", address(line.db), "OST-000099"});
    QCOMPARE(unknown.status, 0);
    QCOMPARE(unknown.out, std::string());
    QCOMPARE(unknown.err, std::string("ostrelctl: the ledger holds no serial OST-000099\n"));
    const Run unknownJson =
        run({"ledger", "show", "--ledger", address(line.db), "OST-000099", "--json"});
    QCOMPARE(unknownJson.out, std::string("[]\n"));
}

void TestLedgerVerbs::showCsvAndJson() {
    const Line line = aLine();
    const Run csv = run({"ledger", "show", "--ledger", address(line.db), "--csv"});
    QCOMPARE(csv.status, 0);
    const auto times = [&](int id) {
        return fixture_.value(line.db,
                              "SELECT concat_ws(',', to_char(started_at AT TIME ZONE 'UTC', "
                              "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), to_char(finished_at AT "
                              "TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')) FROM "
                              "ostrel_ledger.board WHERE id = " +
                                  std::to_string(id));
    };
    const std::string factory = "1209:0001 / OstrelIC / DIV Od Evoder / 12345678";
    // Each field as the production log writes it: the chip's escape code escaped, never raw; an
    // empty text "", a value the ledger does not have nothing.
    QCOMPARE(csv.out,
             "template,serial,station,location,path,old identity,new identity,result,error,"
             "started,finished\n"
             "OST-{:06},OST-000001,A,1-1,/dev/hidraw1," +
                 factory + ",2e8a:000a / Acme / Widget / OST-000001,done,\"\"," + times(1) +
                 "\nOST-{:06},OST-000002,A,1-2,/dev/hidraw2,1209:0001 / Ac\\x1b[2Jme / W / "
                 "1,\"\",failed,the chip did not answer," +
                 times(2) + "\nOST-{:06},,A,1-5,/dev/hidraw5," + factory +
                 ",\"\",failed,cannot be opened," + times(3) +
                 "\nOST-{:06},OST-000003,A,1-3,/dev/hidraw3," + factory + ",\"\",started,\"\"," +
                 times(4) + ",\nOST-{:06},OST-000004,B,1-4,/dev/hidraw4," + factory +
                 ",\"\",started,\"\"," + times(5) + ",\n");
    const Run csvB =
        run({"ledger", "show", "--ledger", address(line.db), "--csv", "--station", "B"});
    QCOMPARE(std::count(csvB.out.begin(), csvB.out.end(), '\n'), 2);

    const auto tallies =
        nlohmann::json::parse(run({"ledger", "show", "--ledger", address(line.db), "--json"}).out);
    QCOMPARE(tallies.size(), std::size_t(1));
    QCOMPARE(tallies[0]["template"].get<std::string>(), std::string("OST-{:06}"));
    QCOMPARE(tallies[0]["next"].get<std::string>(), std::string("OST-000005"));
    QCOMPARE(tallies[0]["drawn"].get<int>(), 4);
    const auto& stations = tallies[0]["stations"];
    QCOMPARE(stations.size(), std::size_t(2));
    QCOMPARE(stations[0]["station"].get<std::string>(), std::string("A"));
    QCOMPARE(stations[0]["done"].get<int>(), 1);
    QCOMPARE(stations[0]["failed"].get<int>(), 2);
    QCOMPARE(stations[0]["unconfirmed"].get<int>(), 1);
    QCOMPARE(stations[1]["writingNow"].get<int>(), 1);

    const auto entry = nlohmann::json::parse(
        run({"ledger", "show", "--ledger", address(line.db), "OST-000001", "--json"}).out);
    QCOMPARE(entry.size(), std::size_t(1));
    QCOMPARE(entry[0]["counter"].get<uint64_t>(), uint64_t(1));
    QCOMPARE(entry[0]["station"].get<std::string>(), std::string("A"));
    QCOMPARE(entry[0]["result"].get<std::string>(), std::string("done"));
    QCOMPARE(entry[0]["newIdentity"].get<std::string>(),
             std::string("2e8a:000a / Acme / Widget / OST-000001"));
    QVERIFY(entry[0]["error"].is_null());
    QVERIFY(entry[0]["finished"].is_string());
}

void TestLedgerVerbs::showRefuses_data() {
    QTest::addColumn<Args>("args"); // after ledger show --ledger ADDRESS
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("csv and json") << Args{"--csv", "--json"} << 2 << "--csv and --json";
    QTest::newRow("csv of a serial") << Args{"--csv", "OST-000001"} << 2 << "--csv exports rows";
    QTest::newRow("serial and station")
        << Args{"OST-000001", "--station", "A"} << 2 << "a serial names its rows";
}

void TestLedgerVerbs::showRefuses() {
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, error);
    const std::string db = fixture_.freshDatabase();
    args.insert(args.begin(), {"ledger", "show", "--ledger", address(db)});
    const Run refused = run(args);
    QCOMPARE(refused.status, status);
    QVERIFY2(refused.err.find(error.toStdString()) != std::string::npos, refused.err.c_str());
    QCOMPARE(refused.out, std::string());
}

// libpq warns of a password file that others may read on standard error by itself; with --json a
// script takes every line there as JSON: the warning is the verb's own warning object.
void TestLedgerVerbs::libpqWarningsAreTheVerbsOwn() {
    const std::string db = fixture_.freshDatabase();
    const std::string open = dir_.filePath("open-pgpass").toStdString();
    std::ofstream(open) << "*:*:*:*:not-this\n";
    QCOMPARE(::chmod(open.c_str(), 0644), 0);
    const std::string harness = fixture_.server->passFile();
    ::setenv("PGPASSFILE", open.c_str(), 1);
    Run shown;
    QStringList raw;
    {
        StderrCapture stderrOfTheProcess;
        QVERIFY(stderrOfTheProcess.capturing());
        shown = run({"ledger", "show", "--ledger", address(db), "--json"});
        raw = stderrOfTheProcess.permissionLines();
    }
    ::setenv("PGPASSFILE", harness.c_str(), 1);
    QVERIFY2(raw.isEmpty(), qPrintable(raw.join('\n')));
    QCOMPARE(shown.status, 5); // libpq ignores the file: no password
    std::istringstream lines(shown.err);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) {
        objects.push_back(nlohmann::json::parse(line));
    }
    QCOMPARE(objects.size(), std::size_t(2));
    QCOMPARE(objects[0]["warning"].get<std::string>(),
             "libpq warns: password file \"" + open +
                 "\" has group or world access; permissions should be u=rw (0600) or less");
    QVERIFY(objects[1]["error"].get<std::string>().starts_with("cannot reach the ledger"));
}

// Text that reached the ledger before its names were checked (a ledger an earlier version wrote,
// or its owner's hand) reaches a terminal escaped in every view and message; --json has it
// exactly.
void TestLedgerVerbs::storedTextShownEscaped() {
    const Line line = aLine();
    const std::string evil = "A\x1b[2J\xc2\x9b"
                             "1m\xe2\x80\xae";
    fixture_.server->query(line.db, "UPDATE ostrel_ledger.series SET created_by = E'A\\x1b[2J"
                                    "\\u009b1m\\u202e'; UPDATE ostrel_ledger.board SET station = "
                                    "E'A\\x1b[2J\\u009b1m\\u202e' WHERE station = 'A'");
    const std::string shown = "A\\x1b[2J\\xc2\\x9b1m\\xe2\\x80\\xae";
    const auto rawIn = [&](const std::string& text) {
        return text.find('\x1b') != std::string::npos ||
               text.find("\xc2\x9b") != std::string::npos ||
               text.find("\xe2\x80\xae") != std::string::npos;
    };
    const Run tally = run({"ledger", "show", "--ledger", address(line.db)});
    QVERIFY2(!rawIn(tally.out) &&
                 tally.out.find("(begun by station " + shown + " at ") != std::string::npos,
             tally.out.c_str());
    QVERIFY2(tally.out.find("\n" + shown + "  1") != std::string::npos, tally.out.c_str());
    const Run one = run({"ledger", "show", "--ledger", address(line.db), "OST-000001"});
    QVERIFY2(!rawIn(one.out) && one.out.find("station       " + shown + "\n") != std::string::npos,
             one.out.c_str());
    const Run csv = run({"ledger", "show", "--ledger", address(line.db), "--csv"});
    QVERIFY2(!rawIn(csv.out), csv.out.c_str());
    const Run refused = run({"program", profile_, "--template", "OST-{:06}", "--ledger",
                             address(line.db), "--start", "1", "--count", "5"});
    QCOMPARE(refused.status, 2);
    QVERIFY2(!rawIn(refused.err) &&
                 refused.err.find("(begun by station " + shown) != std::string::npos,
             refused.err.c_str());
    const auto json =
        nlohmann::json::parse(run({"ledger", "show", "--ledger", address(line.db), "--json"}).out);
    QCOMPARE(json[0]["begunBy"].get<std::string>(), evil);
    QCOMPARE(json[0]["stations"][0]["station"].get<std::string>(), evil);
}

void TestLedgerVerbs::programRefusesBeforeAnyBoard_data() {
    QTest::addColumn<Args>("args"); // after program PROFILE --template 'OST-{:06}'
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const std::string ledger = "@";
    QTest::newRow("a log beside the ledger")
        << Args{"--ledger", ledger, "--start", "1", "--log", "x.csv"} << 2
        << "--log and --ledger: a station of a line records every board in the ledger";
    QTest::newRow("a station without a ledger")
        << Args{"--start", "1", "--station", "A"} << 2 << "--station names this station";
    QTest::newRow("no range, no ledger") << Args{} << 2 << "--start N is needed";
    QTest::newRow("a count without a start")
        << Args{"--ledger", ledger, "--count", "5"} << 2 << "--count needs --start";
    QTest::newRow("a station's name with a line break")
        << Args{"--ledger", ledger, "--station", "a\nb"} << 2
        << "--station: a station's name holds no control or bidirectional formatting characters";
    QTest::newRow("a station's name reordering its line")
        << Args{"--ledger", ledger, "--station", "a\u202eb"} << 2
        << "--station: a station's name holds no control or bidirectional formatting characters";
    QTest::newRow("a template holding an escape code")
        << Args{"--ledger", ledger, "--template", "OST\x1b[2J-{:06}", "--start", "1"} << 2
        << "--template 'OST\\x1b[2J-{:06}': the text holds a control or bidirectional "
           "formatting character";
    QTest::newRow("another range than the ledger's")
        << Args{"--ledger", ledger, "--start", "1", "--count", "500"} << 2
        << "the ledger's series OST-{:06} runs from 1 to 1000 (begun by station A at ";
    QTest::newRow("a series nobody began")
        << Args{"--ledger", ledger, "--template", "W-{}"} << 2
        << "the ledger has no series W-{} yet: the first station to run it gives its range";
    QTest::newRow("a password in the address")
        << Args{"--ledger", "postgresql://station:hunter2@localhost/line"} << 2
        << "the ledger's address holds a password; keep it out of the command line";
    QTest::newRow("a password as a keyword")
        << Args{"--ledger", "host=localhost password=hunter2 dbname=line"} << 2
        << "the ledger's address holds a password";
    QTest::newRow("a key's password")
        << Args{"--ledger", "host=localhost sslpassword=hunter2 dbname=line"} << 2
        << "the ledger's address holds the password of a TLS key (sslpassword)";
    QTest::newRow("a ledger it cannot reach")
        << Args{"--ledger", "host=/nonexistent dbname=line"} << 5
        << "cannot reach the ledger (dbname=line host=/nonexistent): ";
}

void TestLedgerVerbs::programRefusesBeforeAnyBoard() {
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, error);
    const std::string db = fixture_.freshDatabase();
    {
        ledger::Station a(fixture_.address(db), "A");
        a.openSeries(SHAPE, ledger::Range{1, 1000});
    }
    std::string templateText = "OST-{:06}";
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == "@") {
            *it = address(db);
        }
        if (*it == "--template") {
            templateText = *(it + 1);
            it = args.erase(it, it + 2) - 1;
        }
    }
    args.insert(args.begin(), {"program", profile_, "--template", templateText});
    const Run refused = run(args);
    QCOMPARE(refused.status, status);
    QVERIFY2(refused.err.starts_with("ostrelctl: " + error.toStdString()), refused.err.c_str());
    QVERIFY2(refused.err.find("hunter2") == std::string::npos, refused.err.c_str());
    QCOMPARE(refused.out, std::string());
    // Nothing was drawn, and no station began anything.
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.board"), std::string("0"));
    QCOMPARE(fixture_.value(db, "SELECT count(*) FROM ostrel_ledger.series"), std::string("1"));
}

// Two runs under one station's name would mix their boards in the ledger (two benches cloned
// from one machine image have one host name): the second is refused, after a moment's wait for
// a run killed just before.
void TestLedgerVerbs::programRefusesANameInUse() {
    const std::string db = fixture_.freshDatabase();
    ledger::Station a(fixture_.address(db), "bench-a");
    a.openSeries(SHAPE, ledger::Range{1, 1000});
    const Run refused = run({"program", profile_, "--template", "OST-{:06}", "--ledger",
                             address(db), "--station", "bench-a"});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.starts_with("ostrelctl: station 'bench-a' is in use by another run "
                                     "(server process "),
             refused.err.c_str());
}

// A dry run says what the ledger holds of the series and the station and the serial a run would
// draw, and changes nothing: no serial reserved, no series begun, the station's name not taken
// (it says when another run holds it).
void TestLedgerVerbs::programDryRunReservesNothing() {
    const Line line = aLine();
    const auto rows = [&] {
        return fixture_.value(line.db, "SELECT count(*) FROM ostrel_ledger.board");
    };
    const std::string before = rows();
    const Args program = {"program",  profile_,         "--template", "OST-{:06}",
                          "--ledger", address(line.db), "--dry-run"};
    Args asA = program;
    asA.insert(asA.end(), {"--station", "A"});
    const Run a = run(asA);
    QCOMPARE(a.status, 0);
    const std::string where = "user=station dbname=" + line.db +
                              " host=" + fixture_.server->socketDir() +
                              " port=" + std::to_string(fixture_.server->port());
    QCOMPARE(a.out, "dry run: station A would draw OST-000005 next from the ledger (" + where +
                        "), range OST-000001 to OST-001000\n"
                        "ledger: station A has 1 done, 2 failed, 1 started, not confirmed "
                        "(OST-000003) in this series\n"
                        "0 Ostrel chip(s) plugged in now would be left alone\n"
                        "nothing written, nothing reserved; no board waited for\n");
    // B is at work: a run under its name would be refused, and its dry run says so.
    Args asB = program;
    asB.insert(asB.end(), {"--station", "B", "--json"});
    const Run b = run(asB);
    QCOMPARE(b.status, 0);
    const auto plan = nlohmann::json::parse(b.out);
    QCOMPARE(plan["event"].get<std::string>(), std::string("plan"));
    QVERIFY(plan["dryRun"].get<bool>());
    QCOMPARE(plan["next"].get<std::string>(), std::string("OST-000005"));
    QCOMPARE(plan["range"]["first"].get<std::string>(), std::string("OST-000001"));
    QCOMPARE(plan["ledger"]["station"].get<std::string>(), std::string("B"));
    QCOMPARE(plan["ledger"]["address"].get<std::string>(), where);
    QVERIFY(plan["ledger"]["stationInUse"].get<bool>());
    QVERIFY(!plan["ledger"]["beginsTheSeries"].get<bool>());
    QCOMPARE(plan["ledger"]["unconfirmed"].size(), std::size_t(0));
    QCOMPARE(plan["range"]["count"].get<int>(), 1000); // the ledger's range, though none was given
    // A station with nothing left started says so in as many words.
    Args asNew = program;
    asNew.insert(asNew.end(), {"--station", "N"});
    const Run fresh = run(asNew);
    QVERIFY2(fresh.out.find("ledger: station N has 0 done, 0 failed, 0 started, not confirmed in "
                            "this series\n") != std::string::npos,
             fresh.out.c_str());

    // A series nobody began: the dry run of its first station would begin it, a later one's
    // run would be refused, as would another range than the ledger's.
    Args first = {"program",   profile_,    "--template", "W-{}",    "--ledger", address(line.db),
                  "--dry-run", "--station", "C",          "--start", "1",        "--count",
                  "9"};
    const Run begins = run(first);
    QCOMPARE(begins.status, 0);
    QVERIFY2(begins.out.find("would draw W-1 next") != std::string::npos, begins.out.c_str());
    QVERIFY2(begins.out.find("ledger: no series W-{} yet; this station would begin it") !=
                 std::string::npos,
             begins.out.c_str());
    first.resize(first.size() - 4);
    QCOMPARE(run(first).status, 2);
    Args other = asA;
    other.insert(other.end(), {"--start", "1", "--count", "5"});
    const Run refused = run(other);
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.find("runs from 1 to 1000") != std::string::npos, refused.err.c_str());

    QCOMPARE(rows(), before);
    QCOMPARE(fixture_.value(line.db, "SELECT count(*) FROM ostrel_ledger.series"),
             std::string("1"));
    // A's name was not taken: a run may take it now.
    ledger::Station again(fixture_.address(line.db), "A");
}

QTEST_GUILESS_MAIN(TestLedgerVerbs)
#include "test_ledger_verbs.moc"
