// The production loop over the emulator: the template, range and number checks before any chip,
// the log's rows and what each chip stores across a run with a chip that refuses, one pulled out
// mid-write and one plugged in twice, boards left alone by --location and --id, each chip's
// outcome on standard output and the tally on standard error, the exit status of each way a run
// ends, and a run killed between "started" and "done" then resumed.

#include "cli/failure.h"
#include "cli/production_run.h"
#include "cli/strict_cp936.h"
#include "ostrelctl_bench.h"
#include "pass_through_host.h"
#include "production_fixture.h"
#include "stop_request.h"
#include "terminal_screen.h"

#include <QTest>
#include <csignal>
#include <set>

namespace {

// Passes everything through, but holds back the arrival notices of the paths in `holding` until
// release(): as a udev daemon announces a chip only once its rules have run (and given the user
// access to its node), while the kernel lists the chip, and refuses the user, already.
class HoldingHost : public PassThroughHost {
public:
    using PassThroughHost::PassThroughHost;
    std::set<std::string> holding;

    void release(const std::string& path) {
        holding.erase(path);
        auto held = std::move(held_);
        for (auto& [handler, notice] : held) {
            if (notice.name == path) {
                handler(device::DBT_DEVICEARRIVAL, notice.header());
            } else {
                held_.emplace_back(std::move(handler), std::move(notice));
            }
        }
    }

    bool subscribe(const device::DevBroadcastDeviceInterface& filter,
                   device::DeviceChangeHandler handler) override {
        return inner_.subscribe(filter, [this, handler](uint32_t eventCode,
                                                        const device::DevBroadcastHdr* notice) {
            const std::string path = device::noticePath(notice);
            if (eventCode == device::DBT_DEVICEARRIVAL && holding.contains(path)) {
                held_.emplace_back(handler,
                                   *reinterpret_cast<const device::DeviceInterfaceNotice*>(notice));
                return;
            }
            handler(eventCode, notice);
        });
    }

private:
    std::vector<std::pair<device::DeviceChangeHandler, device::DeviceInterfaceNotice>> held_;
};

std::vector<std::string> column(const std::vector<cli::LogRow>& rows,
                                std::string cli::LogRow::*field) {
    std::vector<std::string> values;
    for (const auto& row : rows) {
        values.push_back(row.*field);
    }
    return values;
}

using Strings = std::vector<std::string>;

// A run over OST-000001 to OST-000003 with the log in memory; its standard output kept in `out`
// and its standard error in `err` (on a terminal both are the one terminal, `out`).
struct ShortRun {
    explicit ShortRun(device::HidHost& host, bool terminal = false)
        : over(host, log, 3, terminal), out(over.out), err(over.err), run(over.run) {}

    cli::ProductionLog log;
    RunOver over;
    std::ostringstream& out;
    std::ostringstream& err;
    cli::ProductionRun& run;
};

} // namespace

class TestProduction : public QObject {
    Q_OBJECT
private slots:
    void templateChecks_data();
    void templateChecks();
    void theRangeFitsTheTemplate_data();
    void theRangeFitsTheTemplate();
    void logAndRange_data();
    void logAndRange();
    void aRunOfSeveralChips();
    void progressOnATerminal();
    void aChipIsTakenAtItsOwnArrival();
    void boardsLeftAloneByTheFilters_data();
    void boardsLeftAloneByTheFilters();
    void howARunEnds_data();
    void howARunEnds();
    void killedBetweenStartedAndDoneThenResumed();
    void aBoardHoldingASerialIsToldWhoGaveIt_data();
    void aBoardHoldingASerialIsToldWhoGaveIt();
    void tornLastRowIsCutOff();
};

void TestProduction::templateChecks_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("error");
    const auto with = [](std::string serial, std::string start, std::string count) {
        return Args{"program", "--template", serial, "--start", start, "--count", count};
    };
    QTest::newRow("no field") << with("OST-", "1", "5") << "no counter field";
    QTest::newRow("two fields") << with("A{}-{:03}", "1", "5") << "more than one counter field";
    QTest::newRow("space padded") << with("A{:6}", "1", "5") << "{:6} is neither";
    QTest::newRow("width 0") << with("A{:00}", "1", "5") << "width is 1 to 19";
    QTest::newRow("stray brace") << with("A}{}", "1", "5") << "stray brace";
    QTest::newRow("last serial too long")
        << with("OSTREL-PRODUCTION-LINE-{:06}", "999990", "20")
        << ""; // 30 bytes at the last serial: it fits; checked apart below
    QTest::newRow("Chinese text counts two bytes")
        << with("奥斯特电子串口桥产品批号-{:06}", "1", "5")
        << "--template: serial '奥斯特电子串口桥产品批号-000005' is 31 bytes in CP936; the chip "
           "takes at most 30";
    QTest::newRow("count 0") << with("OST-{:06}", "1", "0")
                             << "--count 0: too small; the smallest is 1";
    // Negative and overflowing numbers are refused naming the option given, never wrapped.
    QTest::newRow("count -1") << with("OST-{:06}", "1", "-1")
                              << "--count -1: not a whole number of chips, 1 or more";
    QTest::newRow("start -1") << with("OST-{:06}", "-1", "2")
                              << "--start -1: not a whole number, 0 or more";
    QTest::newRow("count past 64 bits")
        << with("OST-{}", "1", "99999999999999999999")
        << "--count 99999999999999999999: too large; the largest is 18446744073709551615";
    QTest::newRow("start past 64 bits")
        << with("OST-{}", "18446744073709551616", "1")
        << "--start 18446744073709551616: too large; the largest is 18446744073709551615";
    QTest::newRow("start with a sign") << with("OST-{:06}", "+1", "2") << "--start +1: not a whole";
    QTest::newRow("open end past the width")
        << Args{"program", "--template", "OST-{:02}", "--start", "100"} << "holds 99 at most";
    // program takes boards as they arrive: a choice among chips present is refused, nothing sent.
    QTest::newRow("a device") << Args{"--device",  "/dev/hidraw0", "program", "--template",
                                      "OST-{:06}", "--start",      "1"}
                              << "--device: program takes the boards plugged in while it runs";
    QTest::newRow("a serial") << Args{"--serial",  "SN-A",    "program", "--template",
                                      "OST-{:06}", "--start", "1"}
                              << "--serial: program takes the boards plugged in while it runs";
    QTest::newRow("a device after the verb")
        << Args{"program", "--device", "/dev/hidraw0", "--template", "OST-{:06}", "--start", "1"}
        << "program: --device is no option here; program takes boards as they are plugged in";
    QTest::newRow("the N-th of some IDs")
        << Args{"program", "--id", "1209:0001:2", "--template", "OST-{:06}", "--start", "1"}
        << "--id 1209:0001:2: program takes VID:PID";
}

void TestProduction::templateChecks() {
    QFETCH(Args, args);
    QFETCH(QString, error);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    const std::string profile = bench.rules.filePath("p.toml").toStdString();
    std::ofstream(profile) << "[identity]\nproduct = \"Widget\"\n";
    args.insert(std::find(args.begin(), args.end(), "program") + 1, profile);
    const std::string log = bench.rules.filePath("run.csv").toStdString();
    args.insert(args.end(), {"--log", log});
    if (QTest::currentDataTag() == QByteArray("last serial too long")) {
        // 29 bytes at the last serial: the range fits, so the run would start; checked apart.
        QVERIFY(
            cli::checkSerialRange(cli::parseSerialTemplate("OSTREL-PRODUCTION-LINE-{:06}").serial,
                                  999990, 1000009)
                .empty());
        QCOMPARE(cli::checkSerialRange(cli::parseSerialTemplate("OSTREL-PRODUCTION-LINE-{}").serial,
                                       1, 10000000),
                 std::string("serial 'OSTREL-PRODUCTION-LINE-10000000' is 31 bytes in CP936; the "
                             "chip takes at most 30"));
        return;
    }
    const uint64_t before = chip->reportsReceived();
    const Run run = bench.run(args);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.find(error.toStdString()) != std::string::npos, run.err.c_str());
    QCOMPARE(chip->reportsReceived(), before);
    QVERIFY(!QFile::exists(QString::fromStdString(log))); // refused before the log is made
}

// The template's width is a limit for a range with --count as without it: every serial of the
// range must fit it.
void TestProduction::theRangeFitsTheTemplate_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");       // 0: none given
    QTest::addColumn<QString>("outcome"); // the last serial of the range, or the refusal
    QTest::newRow("ends at the width") << "OST-{:02}" << 95 << 5 << "OST-99";
    QTest::newRow("runs past the width")
        << "OST-{:02}" << 99 << 5
        << "--count 5: the range runs past OST-99, the last serial the template holds in 2 "
           "digits; from --start 99 it holds 1 serial";
    QTest::newRow("starts past the width")
        << "OST-{:02}" << 100 << 1 << "--start 100: the template's counter field holds 99 at most";
    QTest::newRow("open end at the width") << "OST-{:02}" << 7 << 0 << "OST-99";
    QTest::newRow("open end past the width")
        << "OST-{:02}" << 100 << 0 << "--start 100: the template's counter field holds 99 at most";
    QTest::newRow("no width, the 30 bytes bound it")
        << "OSTREL-PRODUCTION-LINE-{}" << 1 << 0 << "OSTREL-PRODUCTION-LINE-9999999";
}

void TestProduction::theRangeFitsTheTemplate() {
    QFETCH(QString, serial);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QString, outcome);
    const cli::ProductionLog log;
    try {
        const cli::RunPlan plan =
            cli::planRun(serial.toStdString(), uint64_t(start),
                         count ? std::optional<uint64_t>(count) : std::nullopt, log);
        QCOMPARE(QString::fromStdString(cli::formatSerial(plan.serial, plan.last)), outcome);
    } catch (const cli::CommandFailure& failure) {
        QCOMPARE(failure.status(), cli::ExitStatus::Usage);
        QCOMPARE(QString(failure.what()), outcome);
    }
}

void TestProduction::logAndRange_data() {
    QTest::addColumn<Strings>("serials"); // in the earlier log, in order
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("outcome"); // the next serial, or the refusal
    QTest::newRow("new log") << Strings{} << 1 << 100 << "OST-000001";
    QTest::newRow("continues after the highest")
        << Strings{"OST-000001", "OST-000003", "OST-000002"} << 1 << 100 << "OST-000004";
    QTest::newRow("a rows' serial a failure left empty")
        << Strings{"", "OST-000007"} << 5 << 10 << "OST-000008";
    QTest::newRow("start above a logged serial")
        << Strings{"OST-000001", "OST-000002"} << 2 << 100
        << "holds serial OST-000001, outside this run's range OST-000002 to OST-000101";
    QTest::newRow("another bench's log")
        << Strings{"OST-001001"} << 1 << 1000 << "holds serial OST-001001, outside";
    QTest::newRow("another template") << Strings{"SN-7"} << 1 << 10 << "holds serial SN-7";
    QTest::newRow("range used up") << Strings{"OST-000001", "OST-000002"} << 1 << 2
                                   << "every serial of OST-000001 to OST-000002";
}

void TestProduction::logAndRange() {
    QFETCH(Strings, serials);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QString, outcome);
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    std::vector<cli::LogRow> rows;
    for (const auto& serial : serials) {
        rows.push_back({"2024-01-01T00:00:00Z", serial, "1-1", "/dev/hidraw0", "", "",
                        serial.empty() ? "failed" : "done", ""});
    }
    writeLog(file, rows);
    const cli::ProductionLog log(file);
    try {
        const cli::RunPlan plan = cli::planRun("OST-{:06}", uint64_t(start), uint64_t(count), log);
        QCOMPARE(QString::fromStdString(cli::formatSerial(plan.serial, plan.next)), outcome);
    } catch (const cli::CommandFailure& failure) {
        QVERIFY2(QString(failure.what()).contains(outcome), failure.what());
    }
}

void TestProduction::aRunOfSeveralChips() {
    OstrelctlBench bench;
    // Pulls a chip out right after it takes the first fragment of an identity record: a board
    // pulled out mid-write.
    emulator::DeviceId pullAtIdentityWrite = 0;
    IdentityWriteWatcher host(bench.host, [&](const device::protocol::RequestView&) {
        if (pullAtIdentityWrite) {
            bench.host.unplug(std::exchange(pullAtIdentityWrite, 0));
        }
    });
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    cli::ProductionLog log(file);
    const cli::Profile profile =
        cli::parseProfile("[identity]\nvid = \"2e8a\"\npid = \"000a\"\nmanufacturer = \"Ostrel "
                          "Bridges Manufacturing\"\n"
                          "product = \"Widget USB-UART bridge, rev C\"\n",
                          "p.toml");
    const cli::RunPlan plan = cli::planRun("OST-{:06}", 1, 3, log);
    std::ostringstream out, err;
    std::istringstream in;
    cli::Environment env{out, err, in, false, {}, false, {true, {}}, &testLoop()};
    cli::Session session(host, env);
    cli::CsvRecord record(plan, log, [] { return std::string("T"); });
    cli::ProductionRun run(session, profile, record, 200, false);
    // Pulled after the first of the identity record's reports: the record is long enough to
    // take more than one.
    QVERIFY(run.start());

    auto a = bench.plug(0, u"old-A", "1-1");
    settle();
    auto b = bench.plug(1, u"old-B", "1-2");
    b->setFault(emulator::ChipFault::FailNextCommand, true); // refuses what it is asked first
    settle();
    auto c = bench.plug(2, u"old-C", "1-3");
    pullAtIdentityWrite = bench.ids["/dev/hidraw2"];
    const auto cBefore = c->identity();
    settle();
    bench.host.replug(bench.ids["/dev/hidraw0"]); // A again, with its new identity
    settle();
    QVERIFY(!run.finished());
    auto d = bench.plug(3, u"old-D", "1-4");
    settle();
    QVERIFY(run.finished());

    using emulator::ChipIdentity;
    QCOMPARE(a->identity(), (ChipIdentity{0x2e8a, 0x000a, 50, u"Ostrel Bridges Manufacturing",
                                          u"Widget USB-UART bridge, rev C", u"OST-000001"}));
    QCOMPARE(b->identity().serialNumber, std::u16string(u"old-B"));
    QCOMPARE(c->identity(), cBefore); // all or nothing: nothing
    QCOMPARE(d->identity().serialNumber, std::u16string(u"OST-000003"));

    const auto reread = rowsOnDisk(file);
    QCOMPARE(column(reread, &cli::LogRow::serial),
             (Strings{"OST-000001", "OST-000001", "", "OST-000002", "OST-000002", "OST-000003",
                      "OST-000003"}));
    QCOMPARE(column(reread, &cli::LogRow::result),
             (Strings{"started", "done", "failed", "started", "failed", "started", "done"}));
    QCOMPARE(column(reread, &cli::LogRow::path),
             (Strings{"/dev/hidraw0", "/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2",
                      "/dev/hidraw2", "/dev/hidraw3", "/dev/hidraw3"}));
    QCOMPARE(reread[0].location, std::string("1-1"));
    QCOMPARE(reread[0].oldIdentity, std::string("1209:0001 / OstrelIC / DIV Od Evoder / old-A"));
    QCOMPARE(reread[1].newIdentity, std::string("2e8a:000a / Ostrel Bridges Manufacturing / Widget "
                                                "USB-UART bridge, rev C / OST-000001"));
    QVERIFY2(reread[2].error.find("/dev/hidraw1: cannot read") == 0, reread[2].error.c_str());
    QVERIFY2(reread[4].error.find("the device has gone") != std::string::npos,
             reread[4].error.c_str());
    QVERIFY(reread[2].error.size() > 0 && reread[1].error.empty());

    QCOMPARE(run.done(), 2u);
    QCOMPARE(run.failedThisRun(), 2u);
    // Each chip's outcome on standard output, a line each, in the order they came.
    const std::vector<std::string> outcomes = lines(out.str());
    QCOMPARE(outcomes.size(), std::size_t(5));
    QCOMPARE(outcomes[0], std::string("/dev/hidraw0 at 1-1: OST-000001 done"));
    QVERIFY2(outcomes[1].starts_with("/dev/hidraw1 at 1-2: failed: /dev/hidraw1: cannot read"),
             outcomes[1].c_str());
    QVERIFY2(outcomes[2].starts_with("/dev/hidraw2 at 1-3: OST-000002 failed: "),
             outcomes[2].c_str());
    QCOMPARE(outcomes[3], std::string("/dev/hidraw0 at 1-1: holds OST-000001, given by this run; "
                                      "not programmed again"));
    QCOMPARE(outcomes[4], std::string("/dev/hidraw3 at 1-4: OST-000003 done"));
    // The tally and the summary on standard error, plain lines off a terminal.
    const std::string tally = err.str();
    QVERIFY(tally.find("1/3 done, 1 failed, waiting for the next chip\n") != std::string::npos);
    QVERIFY(tally.ends_with("stopped: 2/3 done, 2 failed; every serial of the range has been "
                            "handed out\n"));
    QVERIFY(tally.find("OST-000001 done") == std::string::npos);
    QVERIFY((out.str() + tally).find('\r') == std::string::npos);
}

// On a terminal the tally is one line, rewritten in place while the run waits; each chip's
// outcome stays on the screen above it, and the summary replaces the tally at the end.
void TestProduction::progressOnATerminal() {
    OstrelctlBench bench;
    ShortRun terminalRun(bench.host, true);
    cli::ProductionRun& run = terminalRun.run;
    test_support::TerminalScreen screen;
    std::size_t written = 0;
    // Shows what the run has printed since the last look; the line the cursor is on.
    const auto look = [&] {
        settle();
        const std::string out = terminalRun.out.str();
        screen.write(std::string_view(out).substr(written));
        written = out.size();
        return screen.lines.back();
    };
    using Lines = std::vector<std::string>;

    QVERIFY(run.start());
    QCOMPARE(look(), std::string("0/3 done, 0 failed, waiting for the next chip"));
    bench.plug(0, u"old-A", "1-1");
    QCOMPARE(look(), std::string("1/3 done, 0 failed, waiting for the next chip"));
    QCOMPARE(screen.shown(), (Lines{"/dev/hidraw0 at 1-1: OST-000001 done",
                                    "1/3 done, 0 failed, waiting for the next chip"}));
    auto refusing = bench.plug(1, u"old-B", "1-2");
    refusing->setFault(emulator::ChipFault::FailNextCommand, true);
    bench.host.replug(bench.ids["/dev/hidraw1"]);
    QCOMPARE(look(), std::string("1/3 done, 1 failed, waiting for the next chip"));
    bench.host.replug(bench.ids["/dev/hidraw0"]);
    QCOMPARE(look(), std::string("1/3 done, 1 failed, waiting for the next chip"));
    run.stop();
    look();
    const Lines shown = screen.shown();
    QCOMPARE(shown.size(), std::size_t(4));
    QCOMPARE(shown[0], std::string("/dev/hidraw0 at 1-1: OST-000001 done"));
    QVERIFY2(shown[1].starts_with("/dev/hidraw1 at 1-2: failed: /dev/hidraw1: "), shown[1].c_str());
    QCOMPARE(shown[2], std::string("/dev/hidraw0 at 1-1: holds OST-000001, given by this run; "
                                   "not programmed again"));
    QCOMPARE(shown[3], std::string("stopped: 1/3 done, 1 failed; the next serial is OST-000002"));
    QCOMPARE(screen.column, std::size_t(0)); // the shell's prompt starts on a line of its own
}

// A chip is programmed once its own arrival is announced. One listed before that (plugged in
// at once with another, or at the node of one just pulled out) is left for its own notice,
// rather than failed for the access its node does not give yet.
void TestProduction::aChipIsTakenAtItsOwnArrival() {
    OstrelctlBench bench;
    HoldingHost host(bench.host);
    ShortRun shortRun(host);
    cli::ProductionRun& run = shortRun.run;
    QVERIFY(run.start());

    // Two boards powered at once: B is listed when A's arrival is announced, not yet its own.
    host.holding = {"/dev/hidraw1"};
    auto a = bench.plug(0, u"old-A");
    auto b = bench.plug(1, u"old-B");
    bench.host.setOpenRefusal(bench.ids["/dev/hidraw1"], device::OpenFailure::Permission);
    settle();
    QCOMPARE(a->identity().serialNumber, std::u16string(u"OST-000001"));
    QCOMPARE(b->identity().serialNumber, std::u16string(u"old-B"));
    bench.host.setOpenRefusal(bench.ids["/dev/hidraw1"], device::OpenFailure::None);
    host.release("/dev/hidraw1");
    settle();
    QCOMPARE(b->identity().serialNumber, std::u16string(u"OST-000002"));

    // A swapped for C at the same node: A's removal is announced before C's arrival.
    host.holding = {"/dev/hidraw0"};
    bench.host.unplug(bench.ids["/dev/hidraw0"]);
    auto c = bench.plug(0, u"old-C");
    bench.host.setOpenRefusal(bench.ids["/dev/hidraw0"], device::OpenFailure::Permission);
    settle();
    QCOMPARE(c->identity().serialNumber, std::u16string(u"old-C"));
    bench.host.setOpenRefusal(bench.ids["/dev/hidraw0"], device::OpenFailure::None);
    host.release("/dev/hidraw0");
    settle();
    QCOMPARE(c->identity().serialNumber, std::u16string(u"OST-000003"));

    QVERIFY(run.finished());
    QCOMPARE(run.failed(), 0u);
    QCOMPARE(column(shortRun.log.rows(), &cli::LogRow::result),
             (Strings{"started", "done", "started", "done", "started", "done"}));
}

// A station tied to one hub port, or to one product's IDs: other boards are left alone, each
// with a line saying why, and not logged.
void TestProduction::boardsLeftAloneByTheFilters_data() {
    QTest::addColumn<QString>("location"); // the filter; empty: none
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QStringList>("outcomes");
    QTest::newRow("location") << "1-4.2"
                              << ""
                              << QStringList{
                                     "/dev/hidraw0 at 1-4.1: left alone: not at USB location 1-4.2",
                                     "/dev/hidraw1 at 1-4.2: OST-000001 done",
                                     "/dev/hidraw2 at 1-4.2: OST-000002 done"};
    QTest::newRow("ids") << ""
                         << "1209:0001"
                         << QStringList{"/dev/hidraw0 at 1-4.1: OST-000001 done",
                                        "/dev/hidraw1 at 1-4.2: OST-000002 done",
                                        "/dev/hidraw2 at 1-4.2: left alone: its IDs are "
                                        "2e8a:000a, not 1209:0001"};
    QTest::newRow("both") << "1-4.2"
                          << "2e8a:000a"
                          << QStringList{"/dev/hidraw0 at 1-4.1: left alone: not at USB "
                                         "location 1-4.2",
                                         "/dev/hidraw1 at 1-4.2: left alone: its IDs are "
                                         "1209:0001, not 2e8a:000a",
                                         "/dev/hidraw2 at 1-4.2: OST-000001 done"};
}

void TestProduction::boardsLeftAloneByTheFilters() {
    QFETCH(QString, location);
    QFETCH(QString, ids);
    QFETCH(QStringList, outcomes);
    OstrelctlBench bench;
    ShortRun shortRun(bench.host);
    cli::ChipChoice choice;
    if (!location.isEmpty()) {
        choice.location = location.toStdString();
    }
    if (!ids.isEmpty()) {
        choice.id = ids.toStdString();
    }
    shortRun.run.only(cli::arrivalFilter(choice));
    QVERIFY(shortRun.run.start());
    bench.plug(0, u"old-A", "1-4.1");
    settle();
    bench.plug(1, u"old-B", "1-4.2");
    settle();
    bench.host.unplug(bench.ids["/dev/hidraw1"]);
    settle();
    bench.plug(2, u"old-C", "1-4.2", 0x2e8a, 0x000a); // another product, at the same port
    settle();
    QStringList shown;
    for (const std::string& line : lines(shortRun.out.str())) {
        shown << QString::fromStdString(line);
    }
    QCOMPARE(shown, outcomes);
    // Only the boards taken are in the log.
    QCOMPARE(shortRun.log.rows().size(), std::size_t(2 * outcomes.filter(" done").size()));
}

// How a run of `ostrelctl program` ends is its exit status: 0 the range used up, 1 a chip of
// the run failed (whatever stopped it), 130 stopped by SIGINT and 143 by SIGTERM, as a shell
// reports a program those signals end.
void TestProduction::howARunEnds_data() {
    QTest::addColumn<int>("chips");     // plugged in turn
    QTest::addColumn<bool>("oneFails"); // the second refuses what it is asked
    QTest::addColumn<int>("signal");    // raised once they are programmed; 0: none
    QTest::addColumn<int>("status");
    QTest::newRow("range used up") << 2 << false << 0 << 0;
    QTest::newRow("stopped by SIGINT") << 1 << false << SIGINT << 130;
    QTest::newRow("stopped by SIGTERM") << 1 << false << SIGTERM << 143;
    QTest::newRow("a chip failed, range used up") << 3 << true << 0 << 1;
    QTest::newRow("a chip failed, then SIGINT") << 2 << true << SIGINT << 1;
}

void TestProduction::howARunEnds() {
    QFETCH(int, chips);
    QFETCH(bool, oneFails);
    QFETCH(int, signal);
    QFETCH(int, status);
    OstrelctlBench bench;
    const std::string profile = bench.rules.filePath("p.toml").toStdString();
    std::ofstream(profile) << "[identity]\nproduct = \"Widget\"\n";
    const int range = signal ? 10 : chips - (oneFails ? 1 : 0);
    // Plugs the chips in turn while the run waits, each once the one before is done with, then
    // raises the signal: all from the run's own event loop.
    std::vector<std::shared_ptr<emulator::OstrelChip>> plugged;
    std::unique_ptr<device::EventLoop::Handle> driver;
    std::function<void()> drive = [&] {
        driver = testLoop().after(1, drive);
        const bool lastDone = plugged.empty() || plugged.back()->identity().product == u"Widget" ||
                              (oneFails && plugged.size() == 2);
        if (!lastDone) {
            return;
        }
        if (int(plugged.size()) < chips) {
            auto chip = std::make_shared<emulator::OstrelChip>();
            if (oneFails && plugged.size() == 1) {
                chip->setFault(emulator::ChipFault::FailNextCommand, true);
            }
            plugged.push_back(chip);
            bench.host.plugChip(chip);
        } else if (signal) {
            driver.reset();
            QVERIFY(test_support::requestStop(signal));
        }
    };
    driver = testLoop().after(1, drive);
    const Run run = bench.run({"program", profile, "--template", "OST-{:06}", "--start", "1",
                               "--count", std::to_string(range)});
    driver.reset();
    QCOMPARE(run.status, status);
    QVERIFY2(run.out.find("OST-000001 done\n") != std::string::npos, run.out.c_str());
    QVERIFY2(run.err.find("stopped: ") != std::string::npos, run.err.c_str());
    if (status == 1) {
        QVERIFY2(run.err.ends_with("ostrelctl: 1 chip(s) failed in this run; the log names each "
                                   "and why\n"),
                 run.err.c_str());
    }
}

void TestProduction::killedBetweenStartedAndDoneThenResumed() {
    OstrelctlBench bench;
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    // The first run wrote OST-000005 to a chip and was killed before its "done" row.
    std::ofstream(file, std::ios::binary)
        << cli::LOG_HEADER << '\n'
        << cli::csvLine({"T", "OST-000004", "1-1", "/dev/hidraw0", "", "", "started", ""})
        << cli::csvLine({"T", "OST-000004", "1-1", "/dev/hidraw0", "", "", "done", ""})
        << cli::csvLine({"T", "OST-000005", "1-1", "/dev/hidraw0", "", "", "started", ""});
    cli::ProductionLog log(file);
    const cli::Profile profile = cli::parseProfile("", "p.toml");
    const cli::RunPlan plan = cli::planRun("OST-{:06}", 4, 10, log);
    QCOMPARE(plan.next, 6u);
    std::ostringstream out, err;
    std::istringstream in;
    cli::Environment env{out, err, in, false, {}, false, {true, {}}, &testLoop()};
    cli::Session session(bench.host, env);
    cli::CsvRecord record(plan, log);
    cli::ProductionRun run(session, profile, record, 200, false);
    QVERIFY(run.start());
    // Neither done nor failed: the chip holds OST-000005 or its old identity.
    QCOMPARE(run.unconfirmed(), Strings{"OST-000005"});
    QCOMPARE(run.tally(), std::string("1/10 done, 0 failed, 1 started, not confirmed"));
    auto killedOne = bench.plug(0, u"OST-000005");
    auto next = bench.plug(1, u"fresh");
    settle();
    run.stop();
    QVERIFY(run.finished());
    QCOMPARE(killedOne->identity().serialNumber, std::u16string(u"OST-000005"));
    QCOMPARE(next->identity().serialNumber, std::u16string(u"OST-000006"));
    const auto reread = rowsOnDisk(file);
    QCOMPARE(column(reread, &cli::LogRow::serial),
             (Strings{"OST-000004", "OST-000004", "OST-000005", "OST-000006", "OST-000006"}));
    QVERIFY2(out.str().find("/dev/hidraw0: holds OST-000005, given by an earlier run of this log "
                            "(started, not confirmed); not programmed again\n") !=
                 std::string::npos,
             out.str().c_str());
    QVERIFY2(err.str().find("stopped: 2/10 done, 0 failed, 1 started, not confirmed; the next "
                            "serial is OST-000007") != std::string::npos,
             err.str().c_str());
}

void TestProduction::aBoardHoldingASerialIsToldWhoGaveIt_data() {
    QTest::addColumn<Strings>("logged"); // the earlier runs' rows: serial and result
    QTest::addColumn<QString>("held");   // the serial the board holds when it is plugged in
    QTest::addColumn<QString>("told");
    QTest::newRow("this run") << Strings{} << ""
                              << "given by this run";
    QTest::newRow("an earlier run")
        << Strings{"OST-000001 started", "OST-000001 done"} << "OST-000001"
        << "given by an earlier run of this log";
    QTest::newRow("an earlier run that was killed")
        << Strings{"OST-000001 started"} << "OST-000001"
        << "given by an earlier run of this log (started, not confirmed)";
    QTest::newRow("not in this log")
        << Strings{"OST-000001 started", "OST-000001 done"} << "OST-000002"
        << "a serial of this template that this log does not hold";
}

// A board plugged in again is never programmed twice, and the run says who gave its serial.
void TestProduction::aBoardHoldingASerialIsToldWhoGaveIt() {
    QFETCH(Strings, logged);
    QFETCH(QString, held);
    QFETCH(QString, told);
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    std::vector<cli::LogRow> rows;
    for (const std::string& event : logged) {
        const std::size_t space = event.find(' ');
        rows.push_back(
            {"T", event.substr(0, space), "", "/dev/hidraw0", "", "", event.substr(space + 1), ""});
    }
    writeLog(file, rows);
    OstrelctlBench bench;
    cli::ProductionLog log(file);
    RunOver over(bench.host, log, 10);
    cli::ProductionRun& run = over.run;
    QVERIFY(run.start());
    auto chip = bench.plug(0, held.isEmpty() ? u"fresh" : held.toStdU16String());
    settle();
    const std::string serial = cli::toUtf8(chip->identity().serialNumber);
    if (held.isEmpty()) {
        bench.host.replug(bench.ids["/dev/hidraw0"]); // back with the serial this run gave it
        settle();
    }
    QCOMPARE(QString::fromStdString(cli::toUtf8(chip->identity().serialNumber)),
             held.isEmpty() ? QString("OST-000001") : held);
    const std::string line =
        "/dev/hidraw0: holds " + serial + ", " + told.toStdString() + "; not programmed again\n";
    QVERIFY2(over.out.str().find(line) != std::string::npos, over.out.str().c_str());
    QCOMPARE(rowsOnDisk(file).size(), logged.size() + (held.isEmpty() ? 2 : 0));
}

void TestProduction::tornLastRowIsCutOff() {
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    std::ofstream(file, std::ios::binary)
        << cli::LOG_HEADER << '\n'
        << cli::csvLine({"T", "OST-1", "", "/dev/hidraw0", "", "", "done", ""})
        << "2024-01-01T00:00:00Z,OST-";
    {
        cli::ProductionLog log(file);
        QVERIFY(log.tornRowDropped());
        QCOMPARE(log.rows().size(), std::size_t(1));
        log.append({"T", "OST-2", "", "/dev/hidraw0", "", "", "started", "a, \"quoted\" error"});
    }
    const std::string text = readFile(file);
    QVERIFY2(text.ends_with("done,\nT,OST-2,,/dev/hidraw0,,,started,\"a, \"\"quoted\"\" error\"\n"),
             text.c_str());
    const cli::ParsedLog parsed = cli::parseLog(text, file);
    QCOMPARE(parsed.rows.back().error, std::string("a, \"quoted\" error"));
    QCOMPARE(parsed.tornBytes, std::size_t(0));
}

QTEST_GUILESS_MAIN(TestProduction)
#include "test_production.moc"
