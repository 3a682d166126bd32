// The ostrel-uhid program on a real kernel: its usage line, the device it plugs in (reached
// through the production LinuxHidHost and OstrelLibrary), replugging with the identity the chip
// stores now (on a line of standard input or SIGHUP), and its clean exit on SIGTERM or SIGINT.
// Runs where /dev/uhid is usable, as the rest of the kernel tier (tests/kernel/kernel-tier).

#include "device/cp936.h"
#include "device/last_error.h"
#include "device/linux_hid_host.h"
#include "device/ostrel_library.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace device;

// Each slot starts the program afresh as a child process and checks it from both sides: the lines
// it prints, and the devices that the host and library see. A failed check returns from the slot
// at once, and the QProcess destructor then kills the child, so no emulated chip outlives its
// test.
class OstrelUhidProgram : public QObject {
    Q_OBJECT

private:
    // Declared before library_, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    LinuxHidHost host_;
    OstrelLibrary library_{host_};

private slots:
    // Qt Test runs this before the other slots and skips them all when it fails, so a machine
    // without uhid gives a failure, not a pass.
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
    }

    void ostrelUhidUsage() {
        QProcess help;
        help.start(QStringLiteral(OSTREL_UHID_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().startsWith("Usage: ostrel-uhid"));
        QProcess wrong;
        // --vid comes last with nothing after it. A bad command line exits with 2, and the message
        // is compared whole, line end included.
        wrong.start(QStringLiteral(OSTREL_UHID_PROGRAM), {QStringLiteral("--vid")});
        QVERIFY(wrong.waitForFinished(10000));
        QCOMPARE(wrong.exitCode(), 2);
        QCOMPARE(wrong.readAllStandardError(),
                 "ostrel-uhid: --vid needs a value (see ostrel-uhid --help)\n");
    }

    // --count, the IDs and the strings: each chip as asked, its number in the serial; "replug N"
    // replugs that chip alone.
    void ostrelUhidSeveralChips() {
        QProcess program;
        // Both spellings of an option are used, "--vid 2e8a" and "--pid=000a". The lower-case hex
        // given here is expected back in upper case, and {} in the serial becomes the chip's
        // number.
        program.start(QStringLiteral(OSTREL_UHID_PROGRAM),
                      {"--count", "3", "--vid", "2e8a", "--pid=000a", "--product", "Rig",
                       "--serial", "BENCH-{}"});
        QVERIFY(program.waitForStarted(10000));
        // IDs and product are literal here, so a chip plugged with any others does not match and
        // is missed in the count. Group 2 is the serial.
        const QRegularExpression plugged(QStringLiteral(
            R"re(^ostrel-uhid: plugged in as (/dev/hidraw\d+): VID 2E8A PID 000A, product "Rig", )re"
            R"re(serial "(.*)"$)re"));
        QStringList serials;
        const auto readPlugs = [&](int count) {
            // count is the total gathered since the start, not the number of further plugs:
            // readPlugs(4) after readPlugs(3) waits for one more. Buffered lines are drained
            // before waiting, because waitForReadyRead reports only new data.
            for (int reads = 0; reads < 100 && serials.size() < count; ++reads) {
                while (program.canReadLine()) {
                    const auto match =
                        plugged.match(QString::fromUtf8(program.readLine()).trimmed());
                    if (match.hasMatch()) {
                        serials << match.captured(2);
                    }
                }
                if (serials.size() < count && !program.waitForReadyRead(10000)) {
                    break;
                }
            }
        };
        readPlugs(3);
        QCOMPARE(serials, (QStringList{"BENCH-1", "BENCH-2", "BENCH-3"}));
        std::vector<std::string> serialsListed;
        // The same chips as the system lists them. Other HID devices are filtered out by ID, and
        // the serials are sorted so that the order of enumeration does not matter.
        for (const HidInterfaceInfo& info : host_.enumerate()) {
            if (info.vendorId == 0x2E8A && info.productId == 0x000A) {
                serialsListed.push_back(
                    std::string(info.serialNumber.begin(), info.serialNumber.end()));
            }
        }
        std::sort(serialsListed.begin(), serialsListed.end());
        QCOMPARE(serialsListed, (std::vector<std::string>{"BENCH-1", "BENCH-2", "BENCH-3"}));
        // The fourth plug line must carry serial 2 again: a replugged chip keeps its number and
        // does not become BENCH-4.
        program.write("replug 2\n");
        readPlugs(4);
        QCOMPARE(serials.size(), 4);
        QCOMPARE(serials.back(), QStringLiteral("BENCH-2"));
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
        // Lines taken by readPlugs are gone from the buffer, so this counts only what was printed
        // after them: one line for each of the three chips.
        QCOMPARE(program.readAllStandardOutput().count("ostrel-uhid: unplugged"), 3); // at the end
    }

    // Two rows are enough to exercise both ways of replugging and both stop signals, without all
    // four combinations.
    void ostrelUhidProgram_data() {
        QTest::addColumn<bool>("replugBySignal"); // SIGHUP, or a line on standard input
        QTest::addColumn<int>("stopSignal");
        QTest::newRow("replug line, SIGTERM") << false << int(SIGTERM);
        QTest::newRow("SIGHUP, SIGINT") << true << int(SIGINT);
    }

    void ostrelUhidProgram() {
        QFETCH(bool, replugBySignal);
        QFETCH(int, stopSignal);
        QProcess program;
        program.start(QStringLiteral(OSTREL_UHID_PROGRAM), {});
        QVERIFY(program.waitForStarted(10000));
        // Unlike the test above, the IDs are captured, since they change during the run: 1 is the
        // node, 2 the VID, 3 the PID, 4 the product, 5 the serial.
        const QRegularExpression plugged(QStringLiteral(
            R"re(^ostrel-uhid: plugged in as (/dev/hidraw\d+): VID ([0-9A-F]{4}) PID ([0-9A-F]{4}), )re"
            R"re(product "(.*)", serial "(.*)"$)re"));
        // The next "plugged in" line the program prints, within ten seconds of each output.
        const auto nextPlug = [&](QRegularExpressionMatch& match) {
            // Stops at the first match and leaves later lines buffered for the next call. It gives
            // up after ten seconds of silence or after 100 reads without a match.
            for (int reads = 0; reads < 100; ++reads) {
                while (program.canReadLine()) {
                    const QString line = QString::fromUtf8(program.readLine()).trimmed();
                    match = plugged.match(line);
                    if (match.hasMatch()) {
                        return true;
                    }
                }
                if (!program.waitForReadyRead(10000)) {
                    return false;
                }
            }
            return false;
        };
        QRegularExpressionMatch match;
        QVERIFY2(nextPlug(match), program.readAllStandardError().constData());
        const std::string node = match.captured(1).toStdString();
        // Started without options, the program must show this default identity, which differs from
        // the one stored below in every field checked.
        QCOMPARE(match.captured(2), QStringLiteral("1209"));
        QCOMPARE(match.captured(3), QStringLiteral("0001"));
        QCOMPARE(match.captured(4), QStringLiteral("DIV Od Evoder"));
        QCOMPARE(match.captured(5), QStringLiteral("12345678"));

        // Opened by the path the program printed, so the configuration goes to this very chip.
        int32_t handle = library_.OstrelOpenDevicePath(node.c_str());
        QVERIFY(handle != NO_DEVICE);
        // The library takes the strings as bytes with a byte count: these three characters are two
        // bytes each in CP936, so the size passed is 6. The program prints them back as UTF-8.
        const QByteArray product = QByteArray::fromStdString(utf16ToCp936(u"台架桥"));
        QVERIFY(library_.OstrelSetDeviceCfg(handle, 0x0ACE, 0x0B0B, 50, "Maker", 5,
                                            product.constData(), uint8_t(product.size()), "SN-77",
                                            5) != 0);
        // The replug takes this node away, so the handle is given up first and another is opened
        // on the node printed next.
        library_.OstrelCloseDevice(handle);

        if (replugBySignal) {
            QCOMPARE(::kill(pid_t(program.processId()), SIGHUP), 0);
        } else {
            program.write("replug\n");
        }
        QVERIFY2(nextPlug(match), program.readAllStandardError().constData());
        // 0x0ACE is printed with its leading zero, as four digits.
        QCOMPARE(match.captured(2), QStringLiteral("0ACE"));
        QCOMPARE(match.captured(3), QStringLiteral("0B0B"));
        QCOMPARE(match.captured(4), QStringLiteral("台架桥"));
        QCOMPARE(match.captured(5), QStringLiteral("SN-77"));
        // Read from the new line, as the kernel may give the replugged chip another hidraw number.
        const std::string replugged = match.captured(1).toStdString();
        handle = library_.OstrelOpenDevicePath(replugged.c_str());
        QVERIFY(handle != NO_DEVICE);
        // Zeroed so that a call which reports success without filling them in fails the
        // comparisons.
        uint16_t vid = 0, pid = 0, version = 0;
        QVERIFY(library_.OstrelGetAttributes(handle, &vid, &pid, &version) != 0);
        QCOMPARE(vid, uint16_t{0x0ACE});
        QCOMPARE(pid, uint16_t{0x0B0B});
        library_.OstrelCloseDevice(handle);

        QCOMPARE(::kill(pid_t(program.processId()), stopSignal), 0);
        QVERIFY(program.waitForFinished(10000));
        // NormalExit shows that the program handled the signal and ended by itself; a process
        // killed by the signal would give CrashExit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.readAllStandardOutput().contains("ostrel-uhid: unplugged"));
        char path[256] = {};
        // Index 0 already finds nothing, so the chip has left the system too. This holds only
        // where no other device that the library lists is attached.
        QCOMPARE(library_.OstrelGetDevicePath(0, path, sizeof(path)), 0);
        QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
    }
};

QTEST_GUILESS_MAIN(OstrelUhidProgram)
#include "test_ostrel_uhid.moc"
