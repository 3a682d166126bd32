// One writer per board on a real kernel, over emulated chips plugged in through /dev/uhid: two
// opens of one hidraw node conflict and /proc/locks names the holder (this process, util-linux's
// flock holding the node); two `ostrelctl program` stations with the same filters and one board,
// plugged in and pulled out fifteen times: each time exactly one serial is drawn, and it is the
// one on the board, the other station leaving the board alone (in use) or finding it holds a
// serial already; and while a station writes a board (held at its first request, so that the
// timing is sure), `ostrelctl identity set` and OstrelSetCfg's dialog are both refused, and the
// board ends with the station's serial. Needs a usable /dev/uhid (root): tests/kernel/kernel-tier
// runs it natively where that holds, otherwise in a guest kernel.

#include "device/last_error.h"
#include "device/linux_hid_host.h"
#include "device/ostrel_library.h"
#include "message_box_answerer.h"
#include "modal_run.h"
#include "plugged_chip.h"
#include "program_run.h"
#include "ui/resource_ids.h"
#include "ui/template_builder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

using namespace device;

namespace {

constexpr int PLUGS = 15;

QString ownName() {
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

// A station's outcome lines (those naming a node), one at a time as they come.
class Outcomes {
public:
    explicit Outcomes(ProgramRun& run) : run_(run) {}

    // The next outcome line; empty when none comes in time.
    QString next() {
        QString line;
        [[maybe_unused]] const bool found = QTest::qWaitFor(
            [&] {
                const QStringList lines = run_.out().split(u'\n');
                // The last piece is a line not yet ended.
                for (; seen_ + 1 < lines.size(); ++seen_) {
                    if (lines[seen_].startsWith(QStringLiteral("/dev/hidraw"))) {
                        line = lines[seen_++];
                        return true;
                    }
                }
                return false;
            },
            CHIP_TIMEOUT_MS);
        return line;
    }

private:
    ProgramRun& run_;
    qsizetype seen_ = 0;
};

// Holds the chip's first request until released, on the device's own thread: the station
// holding the board is then sure to be in the middle of it.
class Gate {
public:
    void install(PluggedChip& plugged) {
        plugged.unplugOn = [this](std::span<const uint8_t>) {
            std::unique_lock lock(mutex_);
            if (!open_) {
                reached_ = true;
                changed_.wait(lock, [this] { return open_; });
            }
            return false;
        };
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    ~Gate() { open(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

struct Result {
    int status = -1;
    QString err;
};

Result ostrelctl(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(OSTRELCTL_PROGRAM), args);
    Result result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("ostrelctl did not finish");
        return result;
    }
    result.status = process.exitCode();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Selects the chip's entry and presses the open button, as a user does.
void openListed(ui::ConfigDialog& dialog, const std::string& node) {
    const int index = dialog.deviceCombo->findText(QString::fromStdString(node).toUpper());
    QVERIFY2(index >= 0, qPrintable(QStringLiteral("%1 is not listed").arg(node.c_str())));
    dialog.deviceCombo->setCurrentIndex(index);
    auto* open = dialog.findChild<QAbstractButton*>(ui::controlName(ui::IDC_OPEN_DEVICE));
    QVERIFY(open != nullptr && open->isEnabled());
    open->click();
}

} // namespace

class KernelChipLock : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString profile_;

private slots:
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
        QVERIFY(dir_.isValid());
        profile_ = dir_.filePath("widget.toml");
        QVERIFY(writeBenchProfile(profile_));
    }

    // The node's writer lock through the library: a second writer in this process is refused
    // and the holder named from /proc/locks; a reader is let in; another program holding the
    // node (util-linux's flock) is named too, and once it has ended the node is free.
    void twoOpensOfOneNode() {
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        LinuxHidHost host;
        OstrelLibrary library(host);
        const int32_t first = library.OstrelOpenDevicePath(plugged.node.c_str());
        QVERIFY(first != NO_DEVICE);
        QCOMPARE(library.OstrelOpenDevicePath(plugged.node.c_str()), NO_DEVICE);
        QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        QCOMPARE(QString::fromStdString(host.lockHolder(plugged.node)),
                 QStringLiteral("%1, process %2").arg(ownName()).arg(::getpid()));
        const int32_t reader = library.openDevicePathForReading(plugged.node.c_str());
        QVERIFY(reader != NO_DEVICE);
        char16_t serial[64];
        QVERIFY(library.OstrelGetSerialNumberString(reader, serial, 64));
        QCOMPARE(QString::fromUtf16(serial), QStringLiteral("12345678"));
        QCOMPARE(library.OstrelSetIODir(reader, 0x0010), 0);
        QCOMPARE(getLastError(), ERROR_ACCESS_DENIED);
        QVERIFY(library.OstrelCloseDevice(first));
        QCOMPARE(QString::fromStdString(host.lockHolder(plugged.node)), QString());

        // util-linux's flock(1) holds the node for the command it runs (cat, until its input
        // ends): the holder named is flock itself, which took the lock.
        QProcess flock;
        flock.start(QStringLiteral("flock"),
                    {QStringLiteral("--nonblock"), QString::fromStdString(plugged.node),
                     QStringLiteral("cat")});
        QVERIFY(flock.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return !host.lockHolder(plugged.node).empty(); }, 10000));
        QCOMPARE(QString::fromStdString(host.lockHolder(plugged.node)),
                 QStringLiteral("flock, process %1").arg(flock.processId()));
        QCOMPARE(library.OstrelOpenDevicePath(plugged.node.c_str()), NO_DEVICE);
        QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        const Result refused =
            ostrelctl({"--device", QString::fromStdString(plugged.node), "gpio", "write", "IO5=1"});
        QCOMPARE(refused.status, 1);
        QCOMPARE(refused.err, QStringLiteral("ostrelctl: %1: cannot open for writing: in use by "
                                             "another program (flock, process %2); nothing "
                                             "written\n")
                                  .arg(QString::fromStdString(plugged.node))
                                  .arg(flock.processId()));
        QCOMPARE(plugged.chip.outputLevels(), uint16_t(0));
        flock.closeWriteChannel();
        QVERIFY(flock.waitForFinished(10000));
        QCOMPARE(flock.exitCode(), 0);
        QCOMPARE(QString::fromStdString(host.lockHolder(plugged.node)), QString());
        const int32_t after = library.OstrelOpenDevicePath(plugged.node.c_str());
        QVERIFY(after != NO_DEVICE);
        QVERIFY(library.OstrelCloseDevice(after));
        QVERIFY(library.OstrelCloseDevice(reader));
    }

    // Two stations with the same filters, one board plugged in and pulled out again and again.
    void twoStationsOneBoard() {
        const QString logA = dir_.filePath("station-a.csv");
        const QString logB = dir_.filePath("station-b.csv");
        const QStringList filters{"--id", "1209:0001"};
        ProgramRun a(QStringList{"program", profile_, "--template", "OST-{:06}", "--start", "1",
                                 "--count", "100", "--log", logA} +
                     filters);
        ProgramRun b(QStringList{"program", profile_, "--template", "OST-{:06}", "--start", "1001",
                                 "--count", "100", "--log", logB} +
                     filters);
        QVERIFY(a.waitFor("0/100 done, 0 failed, waiting for the next chip"));
        QVERIFY(b.waitFor("0/100 done, 0 failed, waiting for the next chip"));
        Outcomes outcomesA(a), outcomesB(b);
        const QRegularExpression done(QStringLiteral(R"(^/dev/hidraw\d+: (OST-\d{6}) done$)"));
        const QRegularExpression inUse(QStringLiteral(
            R"(^/dev/hidraw\d+: left alone: in use by another program \(ostrelctl, process (\d+)\)$)"));
        const QRegularExpression holds(QStringLiteral(
            R"(^/dev/hidraw\d+: holds (OST-\d{6}), a serial of this template that this log does not hold; not programmed again$)"));
        int tookA = 0, tookB = 0, leftInUse = 0, foundHolding = 0;
        QElapsedTimer timer;
        timer.start();
        for (int plug = 1; plug <= PLUGS; ++plug) {
            PluggedChip board;
            QString why;
            QVERIFY2(board.plug(why), qPrintable(why));
            const QString lineA = outcomesA.next();
            const QString lineB = outcomesB.next();
            QVERIFY2(!lineA.isEmpty() && !lineB.isEmpty(),
                     qPrintable(QStringLiteral("plug %1: A said \"%2\", B said \"%3\"")
                                    .arg(plug)
                                    .arg(lineA, lineB)));
            const auto doneA = done.match(lineA);
            const auto doneB = done.match(lineB);
            // Exactly one station drew a serial and wrote the board.
            QVERIFY2(doneA.hasMatch() != doneB.hasMatch(),
                     qPrintable(
                         QStringLiteral("plug %1: \"%2\" and \"%3\"").arg(plug).arg(lineA, lineB)));
            const QString serial = doneA.hasMatch() ? doneA.captured(1) : doneB.captured(1);
            const QString other = doneA.hasMatch() ? lineB : lineA;
            const ProgramRun& writer = doneA.hasMatch() ? a : b;
            (doneA.hasMatch() ? tookA : tookB) += 1;
            // The other left it alone, naming the station that had it, or found it done.
            if (const auto match = inUse.match(other); match.hasMatch()) {
                QCOMPARE(match.captured(1).toLongLong(), qint64(writer.processId()));
                ++leftInUse;
            } else {
                const auto held = holds.match(other);
                QVERIFY2(held.hasMatch(), qPrintable(other));
                QCOMPARE(held.captured(1), serial);
                ++foundHolding;
            }
            QCOMPARE(QString::fromStdU16String(board.chip.identity().serialNumber), serial);
        }
        const qint64 elapsed = timer.elapsed();
        a.interrupt();
        b.interrupt();
        QCOMPARE(a.exitStatus(), 130);
        QCOMPARE(b.exitStatus(), 130);

        // The logs hold one "started" and one "done" row for each board a station wrote, and
        // nothing for the boards it left alone: fifteen serials in all, none twice.
        QSet<QString> serials;
        for (const QString& log : {logA, logB}) {
            for (const cli::LogRow& row : logRows(log)) {
                QVERIFY(row.result == "started" || row.result == "done");
                if (row.result == "started") {
                    serials.insert(QString::fromStdString(row.serial));
                }
            }
        }
        QCOMPARE(logRows(logA).size(), std::size_t(2 * tookA));
        QCOMPARE(logRows(logB).size(), std::size_t(2 * tookB));
        QCOMPARE(serials.size(), qsizetype(PLUGS));
        qInfo("%d plugs in %.1f s: station A took %d boards, station B %d; the other station "
              "found the board in use %d times and already programmed %d times",
              PLUGS, double(elapsed) / 1000, tookA, tookB, leftInUse, foundHolding);
    }

    // A station holding a board (its first request held on the chip's side): a writing verb and
    // the dialog are refused, and once the station goes on, the board gets its serial.
    void writersRefusedWhileAStationWrites() {
        const QString log = dir_.filePath("held.csv");
        ProgramRun station(profile_, log, 3, {"--timeout", "60000"});
        QVERIFY(station.waitFor("0/3 done, 0 failed, waiting for the next chip"));
        PluggedChip board;
        Gate gate;
        gate.install(board);
        QString why;
        QVERIFY2(board.plug(why), qPrintable(why));
        QVERIFY(QTest::qWaitFor([&] { return gate.reached(); }, CHIP_TIMEOUT_MS));
        const QString node = QString::fromStdString(board.node);
        const QString holder = QStringLiteral("ostrelctl, process %1").arg(station.processId());

        const Result identity = ostrelctl({"--device", node, "identity", "set", "serial=INTRUDER"});
        QCOMPARE(identity.status, 1);
        QCOMPARE(identity.err, QStringLiteral("ostrelctl: %1: cannot open for writing: in use by "
                                              "another program (%2); nothing written\n")
                                   .arg(node, holder));

        MessageBoxAnswerer answerer;
        runTheProgram([&](ui::ConfigDialog& dialog) {
            openListed(dialog, board.node);
            QCOMPARE(dialog.deviceHandle, NO_DEVICE);
        });
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("打开HID设备失败")});

        gate.open();
        QVERIFY(station.waitFor(node + ": OST-000001 done"));
        QCOMPARE(QString::fromStdU16String(board.chip.identity().serialNumber),
                 QStringLiteral("OST-000001"));
        QVERIFY(logHolds(log, serialNumber(1), "done"));

        // Done with, the board is free: the dialog opens it.
        MessageBoxAnswerer after;
        runTheProgram([&](ui::ConfigDialog& dialog) {
            openListed(dialog, board.node);
            QVERIFY(dialog.deviceHandle != NO_DEVICE);
        });
        QCOMPARE(after.texts, QStringList{});
        station.interrupt();
        QCOMPARE(station.exitStatus(), 130);
    }
};

int main(int argc, char** argv) {
    ConfigApp app(argc, argv);
    KernelChipLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kernel_chip_lock.moc"
