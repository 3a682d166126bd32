// The production loop and a board another writer has, over the emulator: a board found held (by
// another program, named or not, or by another handle of this one) is left alone with the reason,
// no serial drawn and nothing recorded, and the next free board gets the serial; a board only
// looked at elsewhere is programmed; and the run holds each board it takes from its first read
// to the read-back, so that no other writer gets in meanwhile.

#include "cli/production_run.h"
#include "device/last_error.h"
#include "lock_watcher.h"
#include "ostrelctl_bench.h"
#include "production_fixture.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

enum class Holder { NamedProgram, UnnamedProgram, AnotherHandleHere };

// A host that cannot say who holds a chip (as on Windows, for another program).
class HolderUntold : public PassThroughHost {
public:
    using PassThroughHost::PassThroughHost;
    std::string lockHolder(const std::string&) override { return {}; }
};

// A host whose other writer lets go of the chip just as it is asked who holds it.
class HolderLetsGo : public PassThroughHost {
public:
    HolderLetsGo(emulator::VirtualHidHost& inner, emulator::DeviceId& id)
        : PassThroughHost(inner), virtual_(inner), id_(id) {}
    int asked = 0;
    std::string lockHolder(const std::string&) override {
        ++asked;
        virtual_.setHeldByAnotherWriter(id_, "");
        return {};
    }

private:
    emulator::VirtualHidHost& virtual_;
    emulator::DeviceId& id_;
};

std::vector<QString> shownLines(const std::string& text) {
    std::vector<QString> shown;
    for (const std::string& line : lines(text)) {
        shown.push_back(QString::fromStdString(line));
    }
    return shown;
}

} // namespace

Q_DECLARE_METATYPE(Holder)

class TestProductionChipLock : public QObject {
    Q_OBJECT
private slots:
    void aHeldBoardIsLeftAlone_data();
    void aHeldBoardIsLeftAlone();
    void aHolderThatLetGoMeanwhileLeftTheBoardFree();
    void aBoardLookedAtElsewhereIsProgrammed();
    void theRunHoldsTheBoardItWrites();
};

void TestProductionChipLock::aHeldBoardIsLeftAlone_data() {
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("why");
    const QString named = QStringLiteral("in use by another program (ostrelctl, process 4242)");
    QTest::newRow("another program, named") << Holder::NamedProgram << false << named;
    QTest::newRow("another program, named, JSON") << Holder::NamedProgram << true << named;
    QTest::newRow("another program the host cannot name")
        << Holder::UnnamedProgram << false << QStringLiteral("in use by another program");
    QTest::newRow("another program the host cannot name, JSON")
        << Holder::UnnamedProgram << true << QStringLiteral("in use by another program");
    // The dialog of the same program, say, over the same host.
    QTest::newRow("another handle of this program")
        << Holder::AnotherHandleHere << false
        << QStringLiteral("in use by another program (a handle of this program)");
}

void TestProductionChipLock::aHeldBoardIsLeftAlone() {
    QFETCH(Holder, holder);
    QFETCH(bool, json);
    QFETCH(QString, why);
    OstrelctlBench bench;
    HolderUntold untold(bench.host);
    device::HidHost& host =
        holder == Holder::UnnamedProgram ? static_cast<device::HidHost&>(untold) : bench.host;
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("bench.csv")).toStdString();
    cli::ProductionLog log(file);
    RunOver over(host, log, 3);
    if (json) {
        over.run.jsonLines();
    }
    QVERIFY(over.run.start());

    // Held from the moment it is plugged in: its arrival notice comes after the hold.
    device::OstrelLibrary other(bench.host);
    const auto held = bench.plug(0, u"old-A", "1-4.1");
    int32_t handle = device::NO_DEVICE;
    if (holder == Holder::AnotherHandleHere) {
        handle = other.OstrelOpenDevicePath("/dev/hidraw0");
        QVERIFY(handle != device::NO_DEVICE);
    } else {
        QVERIFY(bench.host.setHeldByAnotherWriter(bench.ids["/dev/hidraw0"],
                                                  "ostrelctl, process 4242"));
    }
    settle();
    QCOMPARE(held->reportsReceived(), uint64_t(0)); // not even read
    QVERIFY(rowsOnDisk(file).empty());
    QCOMPARE(over.run.done() + over.run.failed(), uint64_t(0));
    QCOMPARE(over.run.nextSerial().value_or(""), std::string("OST-000001"));

    // The next board, free, gets the first serial: none was drawn for the held one.
    const auto free = bench.plug(1, u"old-B", "1-4.2");
    settle();
    QCOMPARE(QString::fromStdU16String(free->identity().serialNumber),
             QStringLiteral("OST-000001"));
    QCOMPARE(QString::fromStdU16String(held->identity().serialNumber), QStringLiteral("old-A"));
    const auto rows = rowsOnDisk(file);
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(rows[0].path), QStringLiteral("/dev/hidraw1"));

    const auto shown = shownLines(over.out.str());
    QCOMPARE(shown.size(), std::size_t(2));
    if (json) {
        const QJsonObject first = QJsonDocument::fromJson(shown[0].toUtf8()).object();
        QCOMPARE(first.value("event").toString(), QStringLiteral("chip"));
        QCOMPARE(first.value("path").toString(), QStringLiteral("/dev/hidraw0"));
        QCOMPARE(first.value("result").toString(), QStringLiteral("leftAlone"));
        QCOMPARE(first.value("why").toString(), why);
        if (holder == Holder::NamedProgram) {
            QCOMPARE(first.value("heldBy").toString(), QStringLiteral("ostrelctl, process 4242"));
        } else {
            QVERIFY(first.value("heldBy").isNull());
        }
        QCOMPARE(first.value("done").toInt(), 0);
        QCOMPARE(QJsonDocument::fromJson(shown[1].toUtf8()).object().value("result").toString(),
                 QStringLiteral("done"));
    } else {
        QCOMPARE(shown[0], "/dev/hidraw0 at 1-4.1: left alone: " + why);
        QCOMPARE(shown[1], QStringLiteral("/dev/hidraw1 at 1-4.2: OST-000001 done"));
    }
    if (handle != device::NO_DEVICE) {
        QVERIFY(other.OstrelCloseDevice(handle));
    }
}

// The holder is asked at once; one that has let go by then has left the board free, and the run
// takes it rather than calling it in use by nobody.
void TestProductionChipLock::aHolderThatLetGoMeanwhileLeftTheBoardFree() {
    OstrelctlBench bench;
    emulator::DeviceId id = 0;
    HolderLetsGo host(bench.host, id);
    cli::ProductionLog log;
    RunOver over(host, log, 3);
    QVERIFY(over.run.start());
    const auto chip = bench.plug(0, u"old-A");
    id = bench.ids["/dev/hidraw0"];
    QVERIFY(bench.host.setHeldByAnotherWriter(id, "ostrelctl, process 4242"));
    settle();
    QCOMPARE(host.asked, 1);
    QCOMPARE(QString::fromStdString(over.out.str()),
             QStringLiteral("/dev/hidraw0: OST-000001 done\n"));
    QCOMPARE(QString::fromStdU16String(chip->identity().serialNumber),
             QStringLiteral("OST-000001"));
}

// A board another program only looks at (ostrelctl show, list) is no reason to leave it alone.
void TestProductionChipLock::aBoardLookedAtElsewhereIsProgrammed() {
    OstrelctlBench bench;
    cli::ProductionLog log;
    RunOver over(bench.host, log, 3);
    QVERIFY(over.run.start());
    device::OstrelLibrary looker(bench.host);
    const auto chip = bench.plug(0, u"old-A");
    const int32_t reader = looker.openDevicePathForReading("/dev/hidraw0");
    QVERIFY(reader != device::NO_DEVICE);
    settle();
    QCOMPARE(QString::fromStdString(over.out.str()),
             QStringLiteral("/dev/hidraw0: OST-000001 done\n"));
    QCOMPARE(QString::fromStdU16String(chip->identity().serialNumber),
             QStringLiteral("OST-000001"));
    // And the look goes on: the reader reads what the run wrote.
    char16_t text[64];
    QVERIFY(looker.OstrelGetSerialNumberString(reader, text, 64));
    QCOMPARE(QString::fromUtf16(text), QStringLiteral("OST-000001"));
}

// Every request the run sends a board goes out while the run holds the board's writer lock,
// from the first read of its identity to the read-back; meanwhile another writer is refused and
// a reader is not. Once the board is done with, the lock is free.
void TestProductionChipLock::theRunHoldsTheBoardItWrites() {
    OstrelctlBench bench;
    LockWatcher watcher(bench.host);
    cli::ProductionLog log;
    RunOver over(watcher, log, 3);
    device::OstrelLibrary other(bench.host);
    int refusedWriters = 0;
    int readersLetIn = 0;
    watcher.onRequest = [&](device::protocol::Command command, const std::string& path) {
        if (command != device::protocol::Command::SetIdentity) {
            return;
        }
        if (other.OstrelOpenDevicePath(path.c_str()) == device::NO_DEVICE &&
            device::getLastError() == device::ERROR_LOCK_VIOLATION) {
            ++refusedWriters;
        }
        const int32_t reader = other.openDevicePathForReading(path.c_str());
        if (reader != device::NO_DEVICE) {
            ++readersLetIn;
            other.OstrelCloseDevice(reader);
        }
    };
    QVERIFY(over.run.start());
    bench.plug(0, u"old-A");
    settle();
    QCOMPARE(QString::fromStdString(over.out.str()),
             QStringLiteral("/dev/hidraw0: OST-000001 done\n"));
    QVERIFY(refusedWriters > 0);
    QCOMPARE(readersLetIn, refusedWriters);
    // The identity's strings are read before the write and read back after it.
    std::size_t reads = 0;
    for (const auto& [command, held] : watcher.requests) {
        QVERIFY2(
            held,
            qPrintable(QStringLiteral("command %1 went out without the lock").arg(int(command))));
        reads += command == device::protocol::Command::GetString ? 1 : 0;
    }
    QCOMPARE(reads, std::size_t(6));
    QCOMPARE(watcher.requests.front().first, device::protocol::Command::GetString);
    QCOMPARE(watcher.requests.back().first, device::protocol::Command::GetString);
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw0")), QString());
    QVERIFY(other.OstrelOpenDevicePath("/dev/hidraw0") != device::NO_DEVICE);
}

QTEST_GUILESS_MAIN(TestProductionChipLock)
#include "test_production_chip_lock.moc"
