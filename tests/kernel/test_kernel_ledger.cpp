// Two stations of a line on a real kernel: `ostrelctl ledger init` and two `ostrelctl program
// --ledger` processes over one PostgreSQL server of the test's own, emulated chips plugged in
// through /dev/uhid one after another (station A takes the boards at 1209:0001, B those at
// 1209:0002, and each leaves the other's alone). A is killed with SIGKILL once its chip has taken
// the new identity and before the ledger has its outcome, and started again; the server is
// stopped while B waits for it with a board plugged in (which it does not write) and started
// again; B, started again without a filter, knows A's boards by what the ledger says. Then every
// serial is on at most one chip and in the ledger exactly once, no counter is lost, and `ledger
// show` says what each station did. Needs a usable /dev/uhid (root).

#include "ledger/schema.h"
#include "plugged_chip.h"
#include "postgres_scratch.h"
#include "program_run.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

QString nodeOf(const PluggedChip& board) {
    return QString::fromStdString(board.node);
}

QString serialOf(PluggedChip& board) {
    return QString::fromStdU16String(board.chip.identity().serialNumber);
}

// A factory board at these IDs.
std::unique_ptr<PluggedChip> board(uint16_t productId) {
    auto made = std::make_unique<PluggedChip>();
    emulator::ChipIdentity identity = emulator::factoryIdentity();
    identity.productId = productId;
    made->chip.setIdentity(identity);
    return made;
}

// `ostrelctl` run to its end: its exit status and both streams.
std::pair<int, QString> ostrelctl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(OSTRELCTL_PROGRAM), arguments);
    if (!process.waitForFinished(CHIP_TIMEOUT_MS) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, QString::fromUtf8(process.readAll())};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

} // namespace

class KernelLedger : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
        QVERIFY(dir_.isValid());
        profile_ = dir_.filePath("widget.toml");
        QFile file(profile_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[identity]\nmanufacturer = \"Acme\"\nproduct = \"Widget\"\n");
        file.close();
        server_ = std::make_unique<pgtest::PostgresScratch>();
        server_->createRole("station");
        server_->createDatabase("line");
    }
    void cleanupTestCase() { server_.reset(); }

    void twoStationsOneKilledAndTheServerRestarted();

private:
    QString address(const std::string& role = "station") const {
        return QString::fromStdString(server_->conninfo("line", role));
    }
    QStringList station(const QString& name, const QStringList& more) const {
        return QStringList{"program",  profile_,  "--template", "OST-{:06}",
                           "--ledger", address(), "--station",  name} +
               more;
    }
    // Plugs the board in, waits for what `taker` prints of it and for `other` to leave it alone,
    // and pulls it out.
    bool plugFor(PluggedChip& board, ProgramRun& taker, const QString& outcome, ProgramRun* other) {
        QString why;
        if (!board.plug(why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        const bool taken = taker.waitFor(nodeOf(board) + ": " + outcome);
        const bool left = !other || other->waitFor(nodeOf(board) + ": left alone");
        board.unplug();
        return taken && left;
    }

    QTemporaryDir dir_;
    QString profile_;
    std::unique_ptr<pgtest::PostgresScratch> server_;
};

void KernelLedger::twoStationsOneKilledAndTheServerRestarted() {
    const auto [initStatus, init] =
        ostrelctl({"ledger", "init", "--ledger", address(pgtest::PostgresScratch::ADMIN), "--grant",
                   "station"});
    QVERIFY2(initStatus == 0 && init.contains(": ledger created, schema ostrel_ledger version 2\n"),
             qPrintable(init));

    std::vector<std::unique_ptr<PluggedChip>> boardsA, boardsB;
    for (int i = 0; i < 4; ++i) {
        boardsA.push_back(board(0x0001));
    }
    for (int i = 0; i < 3; ++i) {
        boardsB.push_back(board(0x0002));
    }
    const QStringList onlyA{"--id", "1209:0001"}, onlyB{"--id", "1209:0002"};

    auto a = std::make_unique<ProgramRun>(
        station("A", QStringList{"--start", "1", "--count", "100"} + onlyA));
    QVERIFY(a->waitFor("programming from the ledger ("));
    QVERIFY(a->waitFor(") as station A: range OST-000001 to OST-000100, the next free is "
                       "OST-000001, only boards with IDs 1209:0001"));
    QVERIFY(a->waitFor("0 done, 0 failed, waiting for the next chip"));
    auto b = std::make_unique<ProgramRun>(station("B", onlyB));
    QVERIFY(b->waitFor("as station B: range OST-000001 to OST-000100"));
    QVERIFY(b->waitFor("waiting for the next chip"));

    // In turn, each taken by its station: the serials in the order they were drawn.
    QVERIFY(plugFor(*boardsA[0], *a, "OST-000001 done", b.get()));
    QVERIFY(plugFor(*boardsB[0], *b, "OST-000002 done", a.get()));
    QVERIFY(plugFor(*boardsA[1], *a, "OST-000003 done", b.get()));
    QVERIFY(plugFor(*boardsB[1], *b, "OST-000004 done", a.get()));

    // A killed once the chip holds OST-000005 and before the ledger has its outcome.
    {
        PluggedChip& killed = *boardsA[2];
        auto identityTaken = std::make_shared<std::atomic<bool>>(false);
        auto sent = std::make_shared<std::atomic<bool>>(false);
        killed.unplugOn = [identityTaken, sent, pid = a->processId()](std::span<const uint8_t> r) {
            const bool identity =
                requestHeaderOf(r).command == uint8_t(device::protocol::Command::SetIdentity);
            if (identity) {
                *identityTaken = true;
            } else if (*identityTaken && !sent->exchange(true)) {
                ::kill(pid, SIGKILL);
            }
            return false;
        };
        QString why;
        QVERIFY2(killed.plug(why), qPrintable(why));
        QVERIFY(a->waitForKill());
        QVERIFY(QTest::qWaitFor([&] { return serialOf(killed) == "OST-000005"; }, 5000));
        killed.unplug();
        killed.unplugOn = nullptr;
    }
    // A again, without a range now: it names the serial it left started and knows the board.
    a = std::make_unique<ProgramRun>(station("A", onlyA));
    QVERIFY(a->waitFor("ostrelctl: station A: started, not confirmed: OST-000005 (a run of this "
                       "station ended during the write)"));
    QVERIFY(a->waitFor("2 done, 0 failed, 1 started, not confirmed, waiting for the next chip"));
    QVERIFY(plugFor(*boardsA[2], *a,
                    "holds OST-000005, given by an earlier run of this station (started, not "
                    "confirmed); not programmed again",
                    b.get()));
    QVERIFY(plugFor(*boardsA[3], *a, "OST-000006 done", b.get()));

    // The server goes away while B has a board: nothing is written until it is back.
    server_->stop(pgtest::PostgresScratch::Stop::Fast);
    {
        PluggedChip& waiting = *boardsB[2];
        QString why;
        QVERIFY2(waiting.plug(why), qPrintable(why));
        QVERIFY(b->waitFor("ostrelctl: waiting for the ledger (user=station dbname=line host="));
        QVERIFY(b->waitFor("), and going on once it is back: "));
        QTest::qWait(1000);
        QCOMPARE(serialOf(waiting), QStringLiteral("12345678"));
        server_->start();
        QVERIFY(b->waitFor("ostrelctl: the ledger is back after "));
        QVERIFY(b->waitFor(nodeOf(waiting) + ": OST-000007 done"));
        waiting.unplug();
    }

    // B again, taking every board: it knows A's by the ledger, as A does. Both look at each of
    // A's boards, one at a time (a station holds a board from its first read): the one that
    // comes second finds it in use by the other, naming it, or reads it once the other is done.
    b->interrupt();
    QCOMPARE(b->exitStatus(), 130);
    b = std::make_unique<ProgramRun>(station("B", {}));
    QVERIFY(b->waitFor("waiting for the next chip"));
    const auto knownOrInUse = [](ProgramRun& run, const PluggedChip& board, const QString& holds,
                                 const ProgramRun& other) {
        return run.waitForAny(
            {nodeOf(board) + ": " + holds, nodeOf(board) +
                                               ": left alone: in use by another program "
                                               "(ostrelctl, process " +
                                               QString::number(other.processId()) + ")"});
    };
    QString why;
    QVERIFY2(boardsA[0]->plug(why), qPrintable(why));
    int byB = knownOrInUse(*b, *boardsA[0],
                           "holds OST-000001, given by station A; not programmed again", *a);
    int byA = knownOrInUse(*a, *boardsA[0],
                           "holds OST-000001, given by an earlier run of this station; not "
                           "programmed again",
                           *b);
    QVERIFY(byA >= 0 && byB >= 0 && (byA == 0 || byB == 0));
    boardsA[0]->unplug();
    QVERIFY2(boardsA[2]->plug(why), qPrintable(why));
    byB = knownOrInUse(*b, *boardsA[2],
                       "holds OST-000005, given by station A (started, not confirmed); not "
                       "programmed again",
                       *a);
    byA = knownOrInUse(*a, *boardsA[2],
                       "holds OST-000005, given by an earlier run of this station (started, not "
                       "confirmed); not programmed again",
                       *b);
    QVERIFY(byA >= 0 && byB >= 0 && (byA == 0 || byB == 0));
    boardsA[2]->unplug();
    QVERIFY2(boardsB[0]->plug(why), qPrintable(why));
    QVERIFY(b->waitFor(nodeOf(*boardsB[0]) + ": holds OST-000002, given by an earlier run of "
                                             "this station; not programmed again"));
    boardsB[0]->unplug();
    a->interrupt();
    b->interrupt();
    QCOMPARE(a->exitStatus(), 130);
    QCOMPARE(b->exitStatus(), 130);

    // Every serial on one chip at most, and in the ledger once; every counter drawn there.
    std::map<QString, int> held;
    for (auto* boards : {&boardsA, &boardsB}) {
        for (auto& one : *boards) {
            ++held[serialOf(*one)];
        }
    }
    QCOMPARE(held.size(), std::size_t(7));
    for (const auto& [serial, chips] : held) {
        QVERIFY2(chips == 1 && serial.startsWith("OST-00000"), qPrintable(serial));
    }
    const auto rows = server_->query("line", "SELECT serial, state, station FROM "
                                             "ostrel_ledger.board ORDER BY board.counter");
    QCOMPARE(rows.size(), std::size_t(7));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString serial = QStringLiteral("OST-%1").arg(i + 1, 6, 10, QChar(u'0'));
        QCOMPARE(QString::fromStdString(rows[i][0]), serial);
        QCOMPARE(held.count(serial), std::size_t(1));
        QCOMPARE(rows[i][1], std::string(i == 4 ? "started" : "done"));
    }
    const auto [shown, show] = ostrelctl({"ledger", "show", "--ledger", address()});
    QCOMPARE(shown, 0);
    QVERIFY2(show.contains("OST-{:06}: OST-000001 to OST-000100, 7 drawn, the next is OST-000008 "
                           "(begun by station A at "),
             qPrintable(show));
    QVERIFY2(show.endsWith("STATION  DONE  FAILED  NOT CONFIRMED  WRITING NOW\n"
                           "A        3     0       1              0\n"
                           "B        3     0       0              0\n"),
             qPrintable(show));
    const auto [one, serial] = ostrelctl({"ledger", "show", "--ledger", address(), "OST-000005"});
    QCOMPARE(one, 0);
    QVERIFY2(serial.contains("station       A\nresult        started, not confirmed\n"),
             qPrintable(serial));
}

QTEST_GUILESS_MAIN(KernelLedger)
#include "test_kernel_ledger.moc"
