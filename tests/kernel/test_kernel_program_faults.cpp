// `ostrelctl program` as a process on a real kernel, broken off the ways a bench breaks it: killed
// with SIGKILL at every report of a chip's write, and its log on a file system that fills up as
// a row is written (a real short write). After each, the next run reads the log back (cutting a
// row cut short), names the serials started and not confirmed, knows a board that holds its
// serial, and no serial goes to two boards. Needs a usable /dev/uhid and root: the small file
// system is a tmpfs mounted in a mount namespace of the test's own.

#include "plugged_chip.h"
#include "program_run.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

int counterOf(const std::string& serial) {
    return serial.starts_with("OST-") ? std::stoi(serial.substr(4)) : 0;
}

// What the log tells of the serials handed out: the next one, those started, and those started
// and never confirmed (no "done" or "failed" row), in the order they were started.
struct Ledger {
    explicit Ledger(const std::vector<cli::LogRow>& rows) {
        std::map<QString, std::string> last;
        for (const cli::LogRow& row : rows) {
            const QString serial = QString::fromStdString(row.serial);
            if (serial.isEmpty()) {
                continue;
            }
            next = std::max(next, counterOf(row.serial) + 1);
            if (!started.contains(serial)) {
                order << serial;
            }
            started.insert(serial);
            last[serial] = row.result;
        }
        for (const QString& serial : order) {
            if (last[serial] == "started") {
                unconfirmed << serial;
            }
        }
    }
    int next = 1;
    QSet<QString> started;
    QStringList order;
    QStringList unconfirmed;
};

QString serialHeld(PluggedChip& board) {
    return QString::fromStdU16String(board.chip.identity().serialNumber);
}

} // namespace

class KernelProgramFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
        // Mounts made from here on are this process's and its children's alone.
        QVERIFY2(::unshare(CLONE_NEWNS) == 0 &&
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
                 std::strerror(errno));
        QVERIFY(dir_.isValid());
        profile_ = dir_.filePath("widget.toml");
        QVERIFY(writeBenchProfile(profile_));
    }

    void killedAtEveryReportOfAChipsWrite();
    void aLogOnAFileSystemThatFillsUp_data();
    void aLogOnAFileSystemThatFillsUp();

private:
    QTemporaryDir dir_;
    QString profile_;
};

// Run after run on one log, each killed as a new board takes its next report: the first report
// in the first two runs, the second in the next two, and so on until a board is written and
// logged with fewer reports than that. Of each two, the board takes the report it was sent in
// one, and is pulled out with the kill (a power cut) in the other. Each run plugs the board the
// run before was killed on back in first: it holds the serial its "started" row names, and is
// known by it, or it holds its old identity, and gets the next serial.
void KernelProgramFaults::killedAtEveryReportOfAChipsWrite() {
    const QString log = dir_.filePath("killed.csv");
    std::vector<std::unique_ptr<PluggedChip>> boards;
    PluggedChip* killed = nullptr;
    QString killedSerial; // the serial the killed board was to get
    QString why;
    int kills = 0;
    std::map<QString, int> outcomes;
    bool everyReport = false;
    for (int step = 1; !everyReport; ++step) {
        for (const bool pulled : {false, true}) {
            const Ledger ledger(logRows(log));
            ProgramRun run(profile_, log, 1000);
            QVERIFY(run.waitFor("programming " + serialNumber(ledger.next) + " onwards"));
            QVERIFY(run.waitFor("waiting for the next chip"));
            if (!ledger.unconfirmed.isEmpty()) {
                QVERIFY2(run.err().contains(
                             log + ": started, not confirmed: " + ledger.unconfirmed.first()),
                         qPrintable(run.err()));
                QVERIFY2(run.out().contains(QString(", %1 started, not confirmed, waiting")
                                                .arg(ledger.unconfirmed.size())),
                         qPrintable(run.out()));
            }
            int next = ledger.next;
            if (killed) {
                // A serial whose "started" row a kill left alone is never confirmed.
                const bool logged = ledger.started.contains(killedSerial);
                QCOMPARE(ledger.unconfirmed.contains(killedSerial), logged);
                const QString held = serialHeld(*killed);
                QVERIFY2(killed->plug(why), qPrintable(why));
                const QString node = QString::fromStdString(killed->node);
                if (held == killedSerial) {
                    QVERIFY(logged);
                    QVERIFY(run.waitFor(node + ": holds " + held +
                                        ", given by an earlier run of this log (started, not "
                                        "confirmed); not programmed again"));
                    ++outcomes["written, not confirmed"];
                } else {
                    QCOMPARE(held, QStringLiteral("12345678"));
                    QVERIFY(run.waitFor(node + ": " + serialNumber(next) + " done"));
                    ++next;
                    ++outcomes[logged ? "started, not written" : "not started"];
                }
            }

            boards.push_back(std::make_unique<PluggedChip>());
            PluggedChip& board = *boards.back();
            // Counted on the device's thread, for as long as the board lives.
            auto reports = std::make_shared<std::atomic<int>>(0);
            board.unplugOn = [reports, step, pulled,
                              pid = run.processId()](std::span<const uint8_t>) {
                if (++*reports != step) {
                    return false;
                }
                ::kill(pid, SIGKILL);
                return pulled;
            };
            QVERIFY2(board.plug(why), qPrintable(why));
            QVERIFY(QTest::qWaitFor(
                [&] { return !run.running() || logHolds(log, serialNumber(next), "done"); },
                CHIP_TIMEOUT_MS));
            if (*reports < step) {
                // Written and logged in fewer reports: every report has had its kills.
                QCOMPARE(serialHeld(board), serialNumber(next));
                run.interrupt();
                QCOMPARE(run.exitStatus(), 130);
                everyReport = true;
                break;
            }
            QVERIFY(run.waitForKill());
            ++kills;
            killed = &board;
            killedSerial = serialNumber(next);
            for (auto& other : boards) {
                if (other.get() != killed) {
                    other->unplug();
                }
            }
        }
    }

    // Every serial a board holds was started in the log and is held by that board alone; every
    // serial confirmed "done" is on a board.
    const Ledger ledger(logRows(log));
    QStringList held;
    for (auto& board : boards) {
        const QString serial = serialHeld(*board);
        if (serial.startsWith("OST-")) {
            QVERIFY2(ledger.started.contains(serial), qPrintable(serial));
            QVERIFY2(!held.contains(serial), qPrintable(serial));
            held << serial;
        }
    }
    for (const cli::LogRow& row : logRows(log)) {
        if (row.result == "done") {
            QVERIFY2(held.contains(QString::fromStdString(row.serial)), row.serial.c_str());
        }
    }
    // The kills fell before the "started" row (the reads), between it and the write, and after.
    QCOMPARE(outcomes.size(), std::size_t(3));
    qInfo("%d kills: %d before the \"started\" row, %d after it with the board not written, %d "
          "with the board written, not confirmed",
          kills, outcomes["not started"], outcomes["started, not written"],
          outcomes["written, not confirmed"]);
}

void KernelProgramFaults::aLogOnAFileSystemThatFillsUp_data() {
    QTest::addColumn<int>("torn"); // the row the file system fills up in
    QTest::newRow("the chip's \"started\" row") << 0;
    QTest::newRow("its \"done\" row") << 1;
}

// The log on a tmpfs of two pages, filled by earlier runs' rows to a little less than a row (or
// a row and a half) from the end: the chip's row is cut short where the file system is full. The
// run stops with the log's error and status 1; once there is room again the next run cuts the
// row off and goes on, and every earlier row is kept byte for byte.
void KernelProgramFaults::aLogOnAFileSystemThatFillsUp() {
    QFETCH(int, torn);
    const QString folder = dir_.filePath(QString("small-%1").arg(torn));
    QVERIFY(QDir().mkpath(folder));
    constexpr int SIZE = 8192;
    QVERIFY2(::mount("tmpfs", folder.toUtf8().constData(), "tmpfs", 0, "size=8k") == 0,
             std::strerror(errno));
    const QString log = folder + "/bench.csv";

    // Earlier runs' rows, and a failed one that fills the file to the bytes left for the chip's.
    const auto rowFor = [](int counter, const std::string& result) {
        return cli::csvLine({"2026-01-02T03:04:05.678Z", serialNumber(counter).toStdString(), "",
                             "/dev/hidraw0", FACTORY.toStdString(),
                             programmed(counter).toStdString(), result, ""});
    };
    std::string earlier = cli::headerLine(cli::LogFormat::OneLinePerRow);
    int done = 0;
    const int chip = 20;
    // Row lengths as the run will write them, give or take a digit of the node's number.
    const std::size_t startedRow = rowFor(chip, "started").size();
    const std::size_t doneRow = rowFor(chip, "done").size();
    const std::size_t room = torn == 0 ? startedRow / 2 : startedRow + doneRow / 2;
    while (done + 1 < chip) {
        ++done;
        earlier += rowFor(done, "started") + rowFor(done, "done");
    }
    const std::string failedRow = "2026-01-02T03:04:05.678Z,,,/dev/hidraw0,,,failed,";
    const std::size_t fill = SIZE - room - earlier.size() - failedRow.size() - 1;
    QVERIFY(SIZE > room + earlier.size() + failedRow.size() + 27);
    earlier += failedRow + "/dev/hidraw0: cannot open: " + std::string(fill - 27, 'x') + "\n";
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier.data(), qint64(earlier.size())), qint64(earlier.size()));
    }
    QCOMPARE(std::size_t(QFile(log).size()), SIZE - room);

    PluggedChip board, second;
    QString why;
    {
        ProgramRun run(profile_, log, 1000);
        QVERIFY(run.waitFor("programming " + serialNumber(chip) + " onwards"));
        QVERIFY(run.waitFor(QString("%1/1000 done, 1 failed, waiting").arg(done)));
        QVERIFY2(board.plug(why), qPrintable(why));
        QCOMPARE(run.exitStatus(), 5); // a file that could not be written
        QVERIFY2(run.err().contains(log + ": cannot write the log: No space left on device"),
                 qPrintable(run.err()));
        QVERIFY2(run.out().contains(QString("stopped: %1/1000 done, 1 failed%2")
                                        .arg(done)
                                        .arg(torn == 1 ? ", 1 started, not confirmed" : "")),
                 qPrintable(run.out()));
    }
    // The row was written to the last byte there was room for.
    QByteArray full;
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        full = file.readAll();
    }
    QCOMPARE(full.size(), qsizetype(SIZE));
    QVERIFY(full.startsWith(QByteArray::fromStdString(earlier)));
    const qsizetype complete = full.lastIndexOf('\n') + 1;
    QCOMPARE(complete == qsizetype(earlier.size()), torn == 0);
    QCOMPARE(serialHeld(board), torn == 0 ? QString("12345678") : serialNumber(chip));

    QVERIFY2(::mount(nullptr, folder.toUtf8().constData(), nullptr, MS_REMOUNT, "size=64k") == 0,
             std::strerror(errno));
    {
        ProgramRun run(profile_, log, 1000);
        QVERIFY(run.waitFor("programming " + serialNumber(chip + torn) + " onwards"));
        QVERIFY(run.waitFor("waiting for the next chip"));
        const int tornLine = 2 + 2 * (done) + 1 + torn;
        QVERIFY2(
            run.err().contains(QString("%1: the row on line %2 was cut short (a crash, a power "
                                       "cut or a full disk); its %3 bytes have been cut off")
                                   .arg(log)
                                   .arg(tornLine)
                                   .arg(SIZE - complete)),
            qPrintable(run.err()));
        QCOMPARE(run.err().contains(log + ": started, not confirmed: " + serialNumber(chip) + " "),
                 torn == 1);
        QVERIFY2(board.plug(why), qPrintable(why));
        const QString node = QString::fromStdString(board.node);
        if (torn == 0) {
            QVERIFY(run.waitFor(node + ": " + serialNumber(chip) + " done"));
        } else {
            QVERIFY(run.waitFor(node + ": holds " + serialNumber(chip) +
                                ", given by an earlier run of this log (started, not confirmed); "
                                "not programmed again"));
            QVERIFY2(second.plug(why), qPrintable(why));
            QVERIFY(run.waitFor(QString::fromStdString(second.node) + ": " +
                                serialNumber(chip + 1) + " done"));
        }
        run.interrupt();
        QCOMPARE(run.exitStatus(), 130);
    }

    // The earlier rows byte for byte, then the rows of the chip, each serial started once.
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith(QByteArray::fromStdString(earlier)));
    }
    QStringList events;
    for (const cli::LogRow& row : logRows(log)) {
        if (counterOf(row.serial) >= chip) {
            events << QString::fromStdString(row.serial + " " + row.result);
        }
    }
    const QString first = serialNumber(chip), next = serialNumber(chip + 1);
    const QStringList expected =
        torn == 0 ? QStringList{first + " started", first + " done"}
                  : QStringList{first + " started", next + " started", next + " done"};
    QCOMPARE(events, expected);
    QCOMPARE(serialHeld(board), first);
    board.unplug();
    second.unplug();
    QVERIFY2(::umount(folder.toUtf8().constData()) == 0, std::strerror(errno));
}

QTEST_GUILESS_MAIN(KernelProgramFaults)
#include "test_kernel_program_faults.moc"
