// `ostrelctl program` as a process on a real kernel: emulated chips plugged in through /dev/uhid
// one after another while the run waits on the host's hot-plug notices, each plugged in again
// after it is programmed (so that it presents its new identity), the log read back and every
// chip's identity checked as the kernel and the chip hold it; a run stopped with SIGINT and
// resumed with the same log; the exit status of each way a run ends (0, 1, 130, 143), each
// chip's outcome on standard output and the tally on standard error; boards left alone by
// --location and --id, and --device refused; and the run's progress as a terminal shows it, and
// as a dumb one does. Needs a usable /dev/uhid (root): tests/kernel/kernel-tier runs it natively
// where that holds, otherwise in a guest kernel.

#include "device/linux_hid_host.h"
#include "plugged_chip.h"
#include "program_run.h"
#include "terminal_screen.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// `ostrelctl program` with its standard output and error on one pseudo-terminal of kind `term`,
// and what the terminal shows.
class TerminalRun {
public:
    TerminalRun(const QString& profile, const QString& log, const QString& term) {
        master_.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_.fd < 0 || ::grantpt(master_.fd) != 0 || ::unlockpt(master_.fd) != 0) {
            master_.fd = -1;
            return;
        }
        const std::string terminal = ::ptsname(master_.fd);
        process_.setChildProcessModifier([terminal] {
            const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TERM"), term);
        process_.setProcessEnvironment(environment);
        startProgram(process_, profile, log);
    }
    bool started() const { return master_.fd >= 0; }

    // Waits until the line the cursor is on reads `text`.
    // Waits until the line the cursor is on reads `text`, or, with `anyLine`, until any line the
    // terminal shows does (a dumb terminal's cursor is on the empty line after each).
    bool waitForLine(const std::string& text, bool anyLine = false) {
        const bool found = QTest::qWaitFor(
            [&] {
                read();
                const auto shown = screen_.shown();
                return anyLine ? std::find(shown.begin(), shown.end(), text) != shown.end()
                               : screen_.lines.back() == text;
            },
            CHIP_TIMEOUT_MS);
        if (!found) {
            qWarning("the terminal's line is \"%s\", not \"%s\"; all it got:\n%s",
                     screen_.lines.back().c_str(), text.c_str(), raw_.c_str());
        }
        return found;
    }

    void interrupt() { process_.interrupt(); }
    int exitStatus() {
        const int status = process_.waitForExitStatus();
        read();
        return status;
    }

    const test_support::TerminalScreen& screen() const { return screen_; }
    const std::string& raw() const { return raw_; }

private:
    void read() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master_.fd, buffer, sizeof buffer)) > 0) {
            raw_.append(buffer, std::size_t(n));
            screen_.write(std::string_view(buffer, std::size_t(n)));
        }
    }

    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } master_; // the terminal's master side; closed after the program has ended
    OwnedProcess process_;
    test_support::TerminalScreen screen_;
    std::string raw_;
};

// The interface the kernel lists at the chip's node, as hidraw enumeration reports it.
std::optional<device::HidInterfaceInfo> listedAt(const std::string& node) {
    device::LinuxHidHost host;
    for (const device::HidInterfaceInfo& info : host.enumerate()) {
        if (info.path == node) {
            return info;
        }
    }
    return std::nullopt;
}

} // namespace

class KernelProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
        QVERIFY(dir_.isValid());
        profile_ = dir_.filePath("widget.toml");
        QVERIFY(writeBenchProfile(profile_));
    }

    void threeChipsInTurnEachReplugged() {
        const QString log = dir_.filePath("three.csv");
        std::array<PluggedChip, 3> chips;
        std::array<std::string, 3> programmedAt; // the node each chip was programmed at
        QString why;
        {
            ProgramRun run(profile_, log);
            QVERIFY(run.waitFor("0/3 done, 0 failed, waiting for the next chip"));
            for (int i = 0; i < 3; ++i) {
                QVERIFY2(chips[i].plug(why), qPrintable(why));
                programmedAt[i] = chips[i].node;
                QVERIFY2(QTest::qWaitFor([&] { return logHolds(log, serialNumber(i + 1), "done"); },
                                         CHIP_TIMEOUT_MS),
                         qPrintable(run.out()));
                if (i < 2) {
                    // Back with its new identity while the run waits: known by its serial.
                    QVERIFY2(chips[i].plug(why), qPrintable(why));
                    QVERIFY(run.waitFor(QString::fromStdString(chips[i].node) + ": holds " +
                                        serialNumber(i + 1) +
                                        ", given by this run; not programmed again"));
                    QVERIFY(run.waitFor(
                        QString("%1/3 done, 0 failed, waiting for the next chip").arg(i + 1)));
                }
            }
            // The range is used up: the run ends by itself.
            QVERIFY2(run.exitStatus() == 0, qPrintable(run.out()));
            QVERIFY2(run.out().endsWith("stopped: 3/3 done, 0 failed; every serial of the range "
                                        "has been handed out\n"),
                     qPrintable(run.out()));
        }
        QVERIFY2(chips[2].plug(why), qPrintable(why));

        const std::vector<cli::LogRow> rows = logRows(log);
        QCOMPARE(rows.size(), std::size_t{6});
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const cli::LogRow& row = rows[r];
            const int counter = int(r / 2) + 1;
            QCOMPARE(QString::fromStdString(row.serial), serialNumber(counter));
            QCOMPARE(QString::fromStdString(row.result), r % 2 ? "done" : "started");
            QCOMPARE(QString::fromStdString(row.path), QString::fromStdString(programmedAt[r / 2]));
            QVERIFY(row.location.empty()); // a uhid device has no USB parent
            QCOMPARE(QString::fromStdString(row.oldIdentity), FACTORY);
            QCOMPARE(QString::fromStdString(row.newIdentity), programmed(counter));
            QCOMPARE(QString::fromStdString(row.error), QString());
            QVERIFY2(QDateTime::fromString(QString::fromStdString(row.time), Qt::ISODateWithMs)
                         .isValid(),
                     row.time.c_str());
        }

        for (int i = 0; i < 3; ++i) {
            const QString serial = serialNumber(i + 1);
            const auto listed = listedAt(chips[i].node);
            QVERIFY2(listed, chips[i].node.c_str());
            QCOMPARE(listed->vendorId, uint16_t{0x2e8a});
            QCOMPARE(listed->productId, uint16_t{0x000a});
            QCOMPARE(QString::fromStdU16String(listed->product), PRODUCT);
            QCOMPARE(QString::fromStdU16String(listed->serialNumber), serial);
            const emulator::ChipIdentity stored = chips[i].chip.identity();
            QCOMPARE(QString::fromStdU16String(stored.manufacturer), "Acme");
            QCOMPARE(QString::fromStdU16String(stored.product), PRODUCT);
            QCOMPARE(QString::fromStdU16String(stored.serialNumber), serial);
        }
    }

    void stoppedWithSigintAndResumed() {
        const QString log = dir_.filePath("resumed.csv");
        PluggedChip first, second;
        QString why;
        {
            ProgramRun run(profile_, log);
            QVERIFY(run.waitFor("waiting for the next chip"));
            QVERIFY2(first.plug(why), qPrintable(why));
            QVERIFY(run.waitFor(QString::fromStdString(first.node) + ": OST-000001 done"));
            QVERIFY(run.waitFor("1/3 done, 0 failed, waiting for the next chip"));
            run.interrupt();
            QCOMPARE(run.exitStatus(), 130);
            QVERIFY2(
                run.out().endsWith("stopped: 1/3 done, 0 failed; the next serial is OST-000002\n"),
                qPrintable(run.out()));
        }
        {
            ProgramRun run(profile_, log);
            QVERIFY(run.waitFor("programming OST-000002 onwards (range OST-000001 to OST-000003)"));
            QVERIFY(run.waitFor("1 Ostrel chip(s) already plugged in are left alone"));
            QVERIFY(run.waitFor("1/3 done, 0 failed, waiting for the next chip"));
            // The first board back, with the serial the earlier run gave it.
            QVERIFY2(first.plug(why), qPrintable(why));
            QVERIFY(run.waitFor(QString::fromStdString(first.node) +
                                ": holds OST-000001, given by an earlier run of this log; not "
                                "programmed again"));
            QVERIFY2(second.plug(why), qPrintable(why));
            QVERIFY(run.waitFor(QString::fromStdString(second.node) + ": OST-000002 done"));
            QVERIFY(run.waitFor("2/3 done, 0 failed, waiting for the next chip"));
            run.interrupt();
            QCOMPARE(run.exitStatus(), 130);
            QVERIFY2(
                run.out().endsWith("stopped: 2/3 done, 0 failed; the next serial is OST-000003\n"),
                qPrintable(run.out()));
        }

        QStringList events;
        for (const cli::LogRow& row : logRows(log)) {
            events << QString::fromStdString(row.serial + " " + row.result);
        }
        QCOMPARE(events, QStringList({"OST-000001 started", "OST-000001 done", "OST-000002 started",
                                      "OST-000002 done"}));
        QCOMPARE(QString::fromStdU16String(first.chip.identity().serialNumber), "OST-000001");
        QCOMPARE(QString::fromStdU16String(second.chip.identity().serialNumber), "OST-000002");
    }

    // On a terminal the tally stays on one line, rewritten in place; each chip's outcome is
    // printed above it, and the summary takes its place at the end. A dumb terminal gets plain
    // lines, without escape codes.
    void progressOnATerminal_data() {
        QTest::addColumn<QString>("term");
        QTest::newRow("xterm") << "xterm";
        QTest::newRow("dumb") << "dumb";
    }

    void progressOnATerminal() {
        QFETCH(QString, term);
        const QString log = dir_.filePath("terminal-" + term + ".csv");
        PluggedChip chip;
        QString why;
        TerminalRun run(profile_, log, term);
        QVERIFY(run.started());
        const bool dumb = term == "dumb";
        QVERIFY(run.waitForLine("0/3 done, 0 failed, waiting for the next chip", dumb));
        QVERIFY2(chip.plug(why), qPrintable(why));
        QVERIFY(run.waitForLine("1/3 done, 0 failed, waiting for the next chip", dumb));
        run.interrupt();
        QCOMPARE(run.exitStatus(), 130);
        const std::string programming = "ostrelctl: programming OST-000001 onwards (range "
                                        "OST-000001 to OST-000003), logging to " +
                                        log.toStdString();
        if (dumb) {
            QVERIFY2(run.raw().find('\033') == std::string::npos, run.raw().c_str());
            QCOMPARE(run.screen().shown(),
                     (std::vector<std::string>{
                         programming, "0/3 done, 0 failed, waiting for the next chip",
                         chip.node + ": OST-000001 done",
                         "1/3 done, 0 failed, waiting for the next chip",
                         "stopped: 1/3 done, 0 failed; the next serial is OST-000002"}));
            return;
        }
        QCOMPARE(run.screen().shown(),
                 (std::vector<std::string>{
                     programming, chip.node + ": OST-000001 done",
                     "stopped: 1/3 done, 0 failed; the next serial is OST-000002"}));
        QVERIFY2(run.raw().find("\r\033[K1/3 done, 0 failed, waiting for the next chip") !=
                     std::string::npos,
                 run.raw().c_str());
    }

    // Each chip's outcome is a line on standard output, alone; the tally, the summary and the
    // messages go to standard error. Stopped by SIGTERM, the run exits with 143.
    void outcomesOnStdoutTallyOnStderr() {
        const QString log = dir_.filePath("streams.csv");
        PluggedChip chip;
        QString why;
        OwnedProcess process;
        startProgram(process, profile_, log);
        QString err;
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += QString::fromUtf8(process.readAllStandardError());
                return err.contains("waiting for the next chip");
            },
            CHIP_TIMEOUT_MS));
        QVERIFY2(chip.plug(why), qPrintable(why));
        QVERIFY(QTest::qWaitFor([&] { return logHolds(log, serialNumber(1), "done"); },
                                CHIP_TIMEOUT_MS));
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += QString::fromUtf8(process.readAllStandardError());
                return err.contains("1/3 done, 0 failed, waiting for the next chip");
            },
            CHIP_TIMEOUT_MS));
        process.terminate();
        QCOMPARE(process.waitForExitStatus(), 143);
        err += QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 QString::fromStdString(chip.node) + ": OST-000001 done\n");
        QVERIFY2(err.startsWith("ostrelctl: programming OST-000001 onwards"), qPrintable(err));
        QVERIFY2(err.endsWith("1/3 done, 0 failed, waiting for the next chip\n"
                              "stopped: 1/3 done, 0 failed; the next serial is OST-000002\n"),
                 qPrintable(err));
        QVERIFY(!err.contains("OST-000001 done"));
    }

    // A chip of the run that fails (pulled out as its identity is written) makes the run's
    // status 1, however it then stops.
    void aFailedChipIsStatusOne() {
        const QString log = dir_.filePath("failed.csv");
        PluggedChip chip;
        // The identity record's first report reaches the chip, and the chip goes.
        chip.unplugOn = [](std::span<const uint8_t> report) {
            return requestHeaderOf(report).command ==
                   uint8_t(device::protocol::Command::SetIdentity);
        };
        QString why;
        ProgramRun run(profile_, log);
        QVERIFY(run.waitFor("0/3 done, 0 failed, waiting for the next chip"));
        QVERIFY2(chip.plug(why), qPrintable(why));
        QVERIFY(run.waitFor(QString::fromStdString(chip.node) + ": OST-000001 failed: "));
        QVERIFY(run.waitFor("0/3 done, 1 failed, waiting for the next chip"));
        run.interrupt();
        QCOMPARE(run.exitStatus(), 1);
        QVERIFY2(run.out().endsWith("ostrelctl: 1 chip(s) failed in this run; the log names each "
                                    "and why\n"),
                 qPrintable(run.out()));
    }

    // A station tied to a port or a product takes only those boards, and says why it leaves the
    // others alone; --device, which chooses among chips present, is refused before anything.
    void boardsLeftAloneAndDeviceRefused() {
        QString why;
        {
            const QString log = dir_.filePath("ids.csv");
            PluggedChip other, factory;
            emulator::ChipIdentity identity = other.chip.identity();
            identity.vendorId = 0x1234;
            identity.productId = 0x5678;
            other.chip.setIdentity(identity);
            ProgramRun run(profile_, log, 3, {"--id", "1209:0001"});
            QVERIFY(run.waitFor("only boards with IDs 1209:0001"));
            QVERIFY(run.waitFor("0/3 done, 0 failed, waiting for the next chip"));
            QVERIFY2(other.plug(why), qPrintable(why));
            QVERIFY(run.waitFor(QString::fromStdString(other.node) +
                                ": left alone: its IDs are 1234:5678, not 1209:0001"));
            QVERIFY2(factory.plug(why), qPrintable(why));
            QVERIFY(run.waitFor(QString::fromStdString(factory.node) + ": OST-000001 done"));
            run.interrupt();
            QCOMPARE(run.exitStatus(), 130);
            QCOMPARE(QString::fromStdU16String(other.chip.identity().serialNumber), "12345678");
            QCOMPARE(logRows(log).size(), std::size_t{2});
        }
        {
            // A uhid device has no USB parent, hence no location.
            const QString log = dir_.filePath("location.csv");
            PluggedChip chip;
            ProgramRun run(profile_, log, 3, {"--location", "1-4.2"});
            QVERIFY(run.waitFor("0/3 done, 0 failed, waiting for the next chip"));
            QVERIFY2(chip.plug(why), qPrintable(why));
            QVERIFY(run.waitFor(QString::fromStdString(chip.node) +
                                ": left alone: it has no USB location, not 1-4.2"));
            run.interrupt();
            QCOMPARE(run.exitStatus(), 130);
            QVERIFY(logRows(log).empty());
        }
        {
            const QString log = dir_.filePath("device.csv");
            PluggedChip chip;
            QVERIFY2(chip.plug(why), qPrintable(why));
            const uint64_t before = chip.chip.reportsReceived();
            OwnedProcess process;
            process.start(QStringLiteral(OSTRELCTL_PROGRAM),
                          {"--device", QString::fromStdString(chip.node), "program", profile_,
                           "--template", "OST-{:06}", "--start", "1", "--log", log});
            QCOMPARE(process.waitForExitStatus(), 2);
            QVERIFY(QString::fromUtf8(process.readAllStandardError())
                        .startsWith("ostrelctl: --device: program takes the boards plugged in "
                                    "while it runs"));
            QCOMPARE(chip.chip.reportsReceived(), before);
            QVERIFY(!QFile::exists(log));
        }
    }

private:
    QTemporaryDir dir_;
    QString profile_;
};

QTEST_GUILESS_MAIN(KernelProgram)
#include "test_kernel_program.moc"
