// ostrelctl and a chip another program writes, over the emulator: every verb that changes a chip
// is refused (status 1, the holder named, nothing sent to the chip), every verb that only looks
// at one still works, as do dry runs; and while a writing verb has the chip, it holds its writer
// lock, from its first read to its last.

#include "lock_watcher.h"
#include "ostrelctl_bench.h"

#include <QJsonObject>
#include <QTest>
#include <fstream>

namespace {

const std::string HOLDER = "ostrelctl, process 4242";

// A profile that writes everything a chip takes.
std::string profileFile(const QTemporaryDir& dir) {
    const std::string file = dir.filePath(QStringLiteral("widget.toml")).toStdString();
    std::ofstream(file) << "[identity]\nproduct = \"Widget\"\n[serial]\nsettings = \"115200 8N1\"\n"
                           "[pins.direction]\nIO5 = \"out\"\n[pins.level]\nIO5 = 1\n";
    return file;
}

// The writing verbs, each with what it is given; PROFILE stands for the profile's file.
void writingVerbs() {
    QTest::newRow("identity set") << Args{"identity", "set", "serial=INTRUDER"};
    QTest::newRow("serial set") << Args{"serial", "set", "115200", "8N1"};
    QTest::newRow("gpio direction") << Args{"gpio", "direction", "IO5=out"};
    QTest::newRow("gpio write") << Args{"gpio", "write", "IO5=1"};
    QTest::newRow("factory-reset") << Args{"factory-reset", "--yes"};
    QTest::newRow("apply") << Args{"apply", "PROFILE"};
}

Args withProfile(Args args, const std::string& profile) {
    for (std::string& arg : args) {
        if (arg == "PROFILE") {
            arg = profile;
        }
    }
    return args;
}

} // namespace

class TestOstrelctlChipLock : public QObject {
    Q_OBJECT
private slots:
    void writingVerbsRefuseAHeldChip_data();
    void writingVerbsRefuseAHeldChip();
    void readersAndDryRunsStillWork_data();
    void readersAndDryRunsStillWork();
    void aWriterHoldsTheChipFromItsFirstReadToItsLast_data();
    void aWriterHoldsTheChipFromItsFirstReadToItsLast();
};

void TestOstrelctlChipLock::writingVerbsRefuseAHeldChip_data() {
    QTest::addColumn<Args>("args");
    writingVerbs();
}

void TestOstrelctlChipLock::writingVerbsRefuseAHeldChip() {
    QFETCH(Args, args);
    OstrelctlBench bench;
    QTemporaryDir dir;
    const auto chip = bench.plug(0, u"SN-A");
    const auto before = chip->identity();
    QVERIFY(bench.host.setHeldByAnotherWriter(bench.ids["/dev/hidraw0"], HOLDER));
    args = withProfile(args, profileFile(dir));

    const Run run = bench.run(args);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, std::string());
    QCOMPARE(run.err, "ostrelctl: /dev/hidraw0: cannot open for writing: in use by another "
                      "program (" +
                          HOLDER + "); nothing written\n");
    QCOMPARE(chip->reportsReceived(), uint64_t(0));
    QVERIFY(chip->identity() == before);

    // The same with --json: the error names the device.
    Args json = args;
    json.push_back("--json");
    const Run machine = bench.run(json);
    QCOMPARE(machine.status, 1);
    const QJsonObject error =
        QJsonDocument::fromJson(QByteArray::fromStdString(machine.err)).object();
    QCOMPARE(error.value("status").toInt(), 1);
    QCOMPARE(error.value("device").toString(), QStringLiteral("/dev/hidraw0"));
    QVERIFY2(error.value("error").toString().contains(QStringLiteral("in use by another program")),
             machine.err.c_str());

    // Let go, the chip takes the same command.
    QVERIFY(bench.host.setHeldByAnotherWriter(bench.ids["/dev/hidraw0"], ""));
    const Run again = bench.run(args);
    QVERIFY2(again.status == 0, again.err.c_str());
    QVERIFY(chip->commandsAccepted() > 0);
}

void TestOstrelctlChipLock::readersAndDryRunsStillWork_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("shows"); // on standard output
    QTest::newRow("list") << Args{"list"} << QStringLiteral("SN-A");
    QTest::newRow("show") << Args{"show"} << QStringLiteral("serial        SN-A");
    QTest::newRow("chosen by serial")
        << Args{"--serial", "SN-A", "show"} << QStringLiteral("device        /dev/hidraw0");
    QTest::newRow("gpio read") << Args{"gpio", "read"} << QStringLiteral("IO5=0");
    QTest::newRow("backup") << Args{"backup", "-"} << QStringLiteral("serial = 'SN-A'");
    QTest::newRow("identity set, dry run") << Args{"identity", "set", "serial=X", "--dry-run"}
                                           << QStringLiteral("dry run: would store");
    QTest::newRow("serial set, dry run")
        << Args{"serial", "set", "115200", "8N1", "--dry-run"} << QStringLiteral("dry run");
    QTest::newRow("gpio direction, dry run")
        << Args{"gpio", "direction", "IO5=out", "--dry-run"} << QStringLiteral("dry run");
    QTest::newRow("gpio write, dry run")
        << Args{"gpio", "write", "IO5=1", "--dry-run"} << QStringLiteral("dry run");
    QTest::newRow("factory-reset, dry run")
        << Args{"factory-reset", "--dry-run"} << QStringLiteral("dry run");
    QTest::newRow("apply, dry run")
        << Args{"apply", "PROFILE", "--dry-run"} << QStringLiteral("dry run: would write");
}

// A chip being written elsewhere can still be looked at, and nothing that looks keeps its
// writer out.
void TestOstrelctlChipLock::readersAndDryRunsStillWork() {
    QFETCH(Args, args);
    QFETCH(QString, shows);
    OstrelctlBench bench;
    QTemporaryDir dir;
    const auto chip = bench.plug(0, u"SN-A");
    const auto before = chip->identity();
    QVERIFY(bench.host.setHeldByAnotherWriter(bench.ids["/dev/hidraw0"], HOLDER));
    const Run run = bench.run(withProfile(args, profileFile(dir)));
    QVERIFY2(run.status == 0, run.err.c_str());
    QVERIFY2(QString::fromStdString(run.out).contains(shows), run.out.c_str());
    QVERIFY(chip->identity() == before);
    QCOMPARE(chip->ioDirection(), uint16_t(0));
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw0")),
             QString::fromStdString(HOLDER));
}

void TestOstrelctlChipLock::aWriterHoldsTheChipFromItsFirstReadToItsLast_data() {
    QTest::addColumn<Args>("args");
    writingVerbs();
}

void TestOstrelctlChipLock::aWriterHoldsTheChipFromItsFirstReadToItsLast() {
    QFETCH(Args, args);
    OstrelctlBench bench;
    QTemporaryDir dir;
    bench.plug(0, u"SN-A");
    LockWatcher watcher(bench.host);
    const Run run = bench.run(withProfile(args, profileFile(dir)), &watcher);
    QVERIFY2(run.status == 0, run.err.c_str());
    QVERIFY(!watcher.requests.empty());
    for (const auto& [command, held] : watcher.requests) {
        QVERIFY2(
            held,
            qPrintable(QStringLiteral("command %1 went out without the lock").arg(int(command))));
    }
    // Let go once the command is done.
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw0")), QString());
}

QTEST_GUILESS_MAIN(TestOstrelctlChipLock)
#include "test_ostrelctl_chip_lock.moc"
