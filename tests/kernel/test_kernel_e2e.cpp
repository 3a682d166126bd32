// End to end on a real kernel: emulated chips made kernel HID devices through /dev/uhid, reached
// through hidraw, sysfs and the udev monitor by the production LinuxHidHost and OstrelLibrary,
// with every result checked in the chip. Needs a usable /dev/uhid (root), hid-generic and hidraw:
// tests/kernel/kernel-tier runs it natively where that holds, otherwise in a guest kernel.

#include "device/cp936.h"
#include "device/last_error.h"
#include "device/linux_hid_host.h"
#include "device/ostrel_library.h"
#include "device/qt_event_loop.h"
#include "gpio/pins.h"
#include "plugged_chip.h"
#include "tests/linux_host/file_modes_enforced.h"
#include "udev_pass.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace device;
using emulator::ChipIdentity;

namespace {

// One subscriber call as recorded by hotPlugNotices. The name is held as a string of its own, so
// it can still be compared after the callback has returned and its header is gone.
struct Notice {
    uint32_t event;
    uint32_t deviceType;
    std::string name;
};

// Gives a node path the form in which the list shows it: "/dev/hidraw3" becomes "/DEV/HIDRAW3".
QString upperCased(const std::string& path) {
    return QString::fromStdString(path).toUpper();
}

// The size is passed along with the pointer, so the conversion covers exactly the array's bytes
// and does not depend on a terminating NUL.
std::u16string fromCp936(const QByteArray& bytes) {
    return cp936ToUtf16(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QByteArray toCp936(std::u16string_view text) {
    return QByteArray::fromStdString(utf16ToCp936(text));
}

std::u16string utf16(const QString& text) {
    return text.toStdU16String();
}

// The third member is fixed at 50, the same value the OstrelSetDeviceCfg calls below pass, so
// callers vary only the IDs and the strings.
ChipIdentity identityOf(uint16_t vid, uint16_t pid, const QString& manufacturer,
                        const QString& product, const QString& serial) {
    return {vid, pid, 50, utf16(manufacturer), utf16(product), utf16(serial)};
}

// The descriptors of devices that must never be taken for an Ostrel, whatever their IDs.
std::vector<uint8_t> bootKeyboardDescriptor() {
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
            0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
            0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
            0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
            0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
}

// The moment at which unplugDuringOperation pulls the chip out. The first two are picked by a test
// on the report that has just reached the chip; the last is timed by a second thread while the
// call is blocked.
enum class UnplugStage { InsteadOfReply, BetweenFragments, WhileWaiting };

} // namespace

// Qt Test carries data columns as QVariant, so a type used with addColumn and QFETCH has to be
// declared to the meta-type system first. The macro specialises a Qt template and must therefore
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ChipIdentity)
Q_DECLARE_METATYPE(UnplugStage)
Q_DECLARE_METATYPE(std::vector<uint8_t>)

class KernelEndToEnd : public QObject {
    Q_OBJECT

private:
    // Opens the chip's node through the library by its exact path; NO_DEVICE on failure.
    int32_t openChip(const PluggedChip& plugged) {
        return library_.OstrelOpenDevicePath(plugged.node.c_str());
    }

    QtEventLoop loop_; // notices arrive among Qt's events, as in the dialog
    // The order of these members matters: the host takes the loop and the library takes the host,
    // so each must be constructed after the one it refers to and destroyed before it.
    LinuxHidHost host_{loop_};
    OstrelLibrary library_{host_};
    // Written by the subscription that hotPlugNotices makes on the shared host. That callback
    // captures this object and is not cancelled in the case, so the list has to be a member and
    // not a local of the case.
    std::vector<Notice> notices_;

private slots:
    // Qt Test runs this before the other cases, and a failure here keeps them from running. A
    // missing /dev/uhid is thus reported once and not as a failure of each case.
    void initTestCase() {
        // Zero-filled because the result of uname is not checked: if the call fails, the release
        // prints as an empty string and not as stray memory.
        utsname system{};
        ::uname(&system);
        qInfo("kernel %s, monitor source expected: %s", system.release,
              qPrintable(expectedMonitorSource()));
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
        // Done once for the library object the cases share. openedOnArrivalAcrossReplug builds a
        // library of its own and has to make this call again for it.
        library_.OstrelDllInt();
    }

    // ---- Enumeration, probe and open ------------------------------------------------------

    void listedAndOpened_data() {
        // Qt Test pairs this with listedAndOpened by the _data suffix and runs that case once per
        // row.
        QTest::addColumn<ChipIdentity>("identity");
        QTest::newRow("factory identity") << emulator::factoryIdentity();
        QTest::newRow("chinese strings")
            << identityOf(0x4F53, 0x0C1A, QStringLiteral("某电子"), QStringLiteral("串口桥 测试版"),
                          QStringLiteral("编号-0042"));
        QTest::newRow("longest strings")
            << identityOf(0xFFFF, 0xFFFE, QString(30, QLatin1Char('M')),
                          QString(30, QLatin1Char('P')), QString(30, QLatin1Char('9')));
    }

    void listedAndOpened() {
        QFETCH(ChipIdentity, identity);
        PluggedChip plugged;
        // Set before the plug, because the host sees the identity the chip had when it was plugged
        // in; a later change shows only at the next plug.
        plugged.chip.setIdentity(identity);
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));

        // The host sees the node with the chip's IDs, usage and strings, as it reads them from
        // sysfs.
        bool seen = false;
        for (const HidInterfaceInfo& info : host_.enumerate()) {
            // The machine may have other hidraw nodes, so only the chip's own entry is compared.
            if (info.path != plugged.node) {
                continue;
            }
            // Without this flag the case would pass with nothing compared if the chip were missing
            // from the enumeration.
            seen = true;
            QCOMPARE(info.vendorId, identity.vendorId);
            QCOMPARE(info.productId, identity.productId);
            QCOMPARE(info.usagePage, protocol::OSTREL_USAGE_PAGE);
            QCOMPARE(info.usage, protocol::OSTREL_USAGE);
            QCOMPARE(QString::fromStdU16String(info.product),
                     QString::fromStdU16String(identity.product));
            QCOMPARE(QString::fromStdU16String(info.serialNumber),
                     QString::fromStdU16String(identity.serialNumber));
            // What a uhid device cannot present as a USB device would (no USB parent in sysfs):
            // no location, whatever bus it claims.
            QCOMPARE(QString::fromStdString(info.location), QString());
            // Manufacturer and release number are only logged for the reader; no comparison
            // depends on them.
            qInfo("manufacturer \"%s\", release %04X",
                  qPrintable(QString::fromStdU16String(info.manufacturer)), info.releaseNumber);
        }
        QVERIFY2(seen, "enumeration does not report the chip's node");

        char path[256] = {};
        // Index 0 must be the chip and index 1 must be past the end. The case therefore needs a
        // system on which no other Ostrel is plugged in.
        QVERIFY(library_.OstrelGetDevicePath(0, path, sizeof(path)) != 0);
        QCOMPARE(QString::fromLatin1(path), QString::fromStdString(plugged.node));
        QCOMPARE(library_.OstrelGetDevicePath(1, path, sizeof(path)), 0);
        QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
        QVERIFY(host_.probe(plugged.node));

        // The list shows paths upper-cased; the open takes them so.
        const QByteArray upper = upperCased(plugged.node).toLatin1();
        const int32_t handle = library_.OstrelOpenDevicePath(upper.constData());
        QVERIFY2(handle != NO_DEVICE,
                 qPrintable(QStringLiteral("open failed, last error %1").arg(getLastError())));
        // The version is fetched because the call takes a pointer for it, but its value is not
        // compared.
        uint16_t vid = 0, pid = 0, version = 0;
        QVERIFY(library_.OstrelGetAttributes(handle, &vid, &pid, &version) != 0);
        QCOMPARE(vid, identity.vendorId);
        QCOMPARE(pid, identity.productId);
        uint16_t input = 0, output = 0;
        QVERIFY(library_.OstrelGetBufferLen(handle, &input, &output) != 0);
        // Both lengths count the report number byte that precedes the data, the byte written as
        // REPORT_SIZE + 1 elsewhere in these cases.
        QCOMPARE(input, uint16_t{65});
        QCOMPARE(output, uint16_t{65});
        char16_t product[64] = {};
        // The size is given in char16_t units, not bytes. The longest row has 30 characters, so it
        // fits with room for the terminator.
        QVERIFY(library_.OstrelGetProductString(handle, product, 64) != 0);
        QCOMPARE(QString::fromUtf16(product), QString::fromStdU16String(identity.product));
        QCOMPARE(library_.OstrelCloseDevice(handle), 1);
        // A second close of the same handle must be refused: the first one ended the handle's
        // validity.
        QCOMPARE(library_.OstrelCloseDevice(handle), 0);

        // A well-formed path whose number is high enough not to exist on the test system. It must
        // give "not found", the same error a foreign device's node gives in foreignDevicesIgnored.
        QCOMPARE(library_.OstrelOpenDevicePath("/dev/hidraw250"), NO_DEVICE);
        QCOMPARE(getLastError(), ERROR_FILE_NOT_FOUND);
    }

    // The reason a node cannot be opened, as the kernel gives it: a node without permission, then
    // the same node once its device has left.
    void probeAndOpenTellWhy() {
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        // A copy, because the path is still probed and opened after the device has been unplugged.
        const std::string node = plugged.node;
        QCOMPARE(host_.probeFailure(node), OpenFailure::None);

        // Mode 0 takes read and write permission from everyone, the owner included, while the node
        // itself stays in place. The failure must then read as Permission and not as Missing.
        QCOMPARE(::chmod(node.c_str(), 0), 0);
        {
            const FileModesEnforced modes; // root would open it all the same
            // Checked first, because the permission results below mean nothing if the process can
            // still pass over file modes as root does.
            QVERIFY(modes.holds());
            QCOMPARE(host_.probeFailure(node), OpenFailure::Permission);
            QVERIFY(host_.open(node) == nullptr);
            // The open leaves its reason in the last error. Mapped back through openFailureFor, it
            // must name the same cause as probeFailure, so the two ways of asking agree.
            QCOMPARE(openFailureFor(getLastError()), OpenFailure::Permission);
            QCOMPARE(library_.OstrelOpenDevicePath(node.c_str()), NO_DEVICE);
            QCOMPARE(getLastError(), ERROR_ACCESS_DENIED);
        }
        // With the mode restored the node opens again, which shows that the mode alone caused the
        // refusals above and that the device was present all along.
        QCOMPARE(::chmod(node.c_str(), 0600), 0);
        QCOMPARE(host_.probeFailure(node), OpenFailure::None);

        plugged.unplug();
        // devtmpfs takes the node away shortly after the device has gone.
        QTRY_COMPARE_WITH_TIMEOUT(host_.probeFailure(node), OpenFailure::Missing, 10000);
        // After the wait the open itself must fail for the same reason, so Missing is not merely
        // what the probe reports.
        QVERIFY(host_.open(node) == nullptr);
        QCOMPARE(openFailureFor(getLastError()), OpenFailure::Missing);
    }

    // Feature reports are no part of the protocol: the device refuses them at once, where the
    // kernel would otherwise wait seconds for an answer that never comes.
    void featureReportsRefused() {
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        // The node is opened directly, past the host and the library, because the feature ioctls
        // are issued here by hand.
        const int fd = ::open(plugged.node.c_str(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // The first byte of a hidraw feature buffer is the report number. It stays 0, the number
        // used for a device whose reports are not numbered.
        std::array<uint8_t, REPORT_SIZE + 1> buffer{};
        QElapsedTimer timer;
        timer.start();
        const int got = ::ioctl(fd, HIDIOCGFEATURE(buffer.size()), buffer.data());
        // Copied at once, since the next ioctl may overwrite errno.
        const int getError = errno;
        const int set = ::ioctl(fd, HIDIOCSFEATURE(buffer.size()), buffer.data());
        const int setError = errno;
        const qint64 elapsed = timer.elapsed();
        ::close(fd);
        // The comparisons wait until the descriptor is closed: a failing QCOMPARE returns from the
        // function and would otherwise leave it open.
        QCOMPARE(got, -1);
        QCOMPARE(getError, EIO);
        QCOMPARE(set, -1);
        QCOMPARE(setError, EIO);
        // The limit covers both ioctls together, so neither can have sat through a wait of seconds
        // for an answer.
        QVERIFY2(elapsed < 2500, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        // The refused feature requests must not reach the chip as output reports either.
        QCOMPARE(plugged.chip.reportsReceived(), uint64_t{0});
    }

    // ---- Every operation, checked in the chip ---------------------------------------------

    void serialDefaults_data() {
        QTest::addColumn<QByteArray>("codes"); // baud, parity, stop bits, data bits, aux
        QTest::addColumn<bool>("taken");
        // The length 5 is given because a code may be 0: without it the array would end at the
        // first zero byte, and the "parity code 0" row would hold a single code.
        QTest::newRow("115200 even 2 stop 5 bits") << QByteArray("\x0D\x01\x02\x01\x00", 5) << true;
        QTest::newRow("factory values") << QByteArray("\x06\x04\x01\x04\x40", 5) << true;
        // 0x0E is one above 0x0D, which the first row shows to be accepted, so this row tests the
        // upper edge of the baud codes.
        QTest::newRow("baud code past the table") << QByteArray("\x0E\x01\x01\x01\x00", 5) << false;
        QTest::newRow("parity code 0") << QByteArray("\x06\x00\x01\x04\x00", 5) << false;
    }

    void serialDefaults() {
        QFETCH(QByteArray, codes);
        QFETCH(bool, taken);
        PluggedChip plugged;
        // These values differ from both refused rows in all five fields, so a refused call that
        // stored even one code would show in the comparison below.
        const emulator::SerialDefaults before{3, 2, 2, 3, 0x11};
        plugged.chip.setSerialDefaults(before);
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        const int32_t handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        // Plain char may be signed. The cast gives the byte value the library takes and keeps the
        // braced SerialDefaults below free of a narrowing conversion.
        const auto code = [&](int i) { return static_cast<uint8_t>(codes[i]); };
        QCOMPARE(
            library_.OstrelSetDefaultRate(handle, code(0), code(1), code(2), code(3), code(4)) != 0,
            taken);
        // A refused call must leave the chip's five values exactly as they were; an accepted one
        // must replace all five.
        const emulator::SerialDefaults expected =
            taken ? emulator::SerialDefaults{code(0), code(1), code(2), code(3), code(4)} : before;
        QVERIFY(plugged.chip.serialDefaults() == expected);
        library_.OstrelCloseDevice(handle);
    }

    void identity_data() {
        QTest::addColumn<uint16_t>("vid");
        QTest::addColumn<uint16_t>("pid");
        QTest::addColumn<QByteArray>("manufacturer"); // CP936 bytes
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("reports"); // output reports the chip receives for the call
        // The strings come to 5 + 6 + 4 = 15 bytes and travel in a single report with the IDs.
        QTest::newRow("ascii, one report")
            << uint16_t{0x1234} << uint16_t{0x5678} << QByteArray("Maker") << QByteArray("Bridge")
            << QByteArray("SN-1") << true << 1;
        // A Chinese character takes two bytes in CP936, so the strings are 20 + 19 + 14 = 53
        // bytes, and the request is split over two reports.
        QTest::newRow("chinese, two reports")
            << uint16_t{0x4F53} << uint16_t{0x0C1A} << toCp936(u"深圳某某电子有限公司")
            << toCp936(u"串口转换器 USB转TTL") << toCp936(u"编号-2024-0001") << true << 2;
        // Three strings of 30 bytes make 90, still within two reports. The IDs sit at the ends of
        // their range.
        QTest::newRow("longest strings") << uint16_t{0xFFFF} << uint16_t{0} << QByteArray(30, 'M')
                                         << QByteArray(30, 'P') << QByteArray(30, 'S') << true << 2;
        // 0x81 opens a two-byte character, but 0x20 cannot be its second byte. One report is still
        // expected, so the request does go out and the refusal is the chip's. The valid
        // manufacturer and serial number beside it must not be stored either.
        QTest::newRow("malformed CP936 refused whole")
            << uint16_t{0x1111} << uint16_t{0x2222} << QByteArray("Maker")
            << QByteArray("\x81\x20", 2) << QByteArray("SN") << false << 1;
    }

    void identity() {
        QFETCH(uint16_t, vid);
        QFETCH(uint16_t, pid);
        QFETCH(QByteArray, manufacturer);
        QFETCH(QByteArray, product);
        QFETCH(QByteArray, serial);
        QFETCH(bool, taken);
        QFETCH(int, reports);
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        const int32_t handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        // Only the difference is compared, so reports received before this call do not count.
        const uint64_t reportsBefore = plugged.chip.reportsReceived();
        // The library takes string lengths as single bytes; the rows stay at 30 or below, so the
        // cast loses nothing.
        const auto length = [](const QByteArray& bytes) {
            return static_cast<uint8_t>(bytes.size());
        };
        QCOMPARE(library_.OstrelSetDeviceCfg(
                     handle, vid, pid, 50, manufacturer.constData(), length(manufacturer),
                     product.constData(), length(product), serial.constData(), length(serial)) != 0,
                 taken);
        QCOMPARE(plugged.chip.reportsReceived() - reportsBefore, uint64_t(reports));

        // A chip that was given no identity has the factory one, so that is what must remain after
        // a refusal.
        const ChipIdentity expected = taken ? ChipIdentity{vid,
                                                           pid,
                                                           50,
                                                           fromCp936(manufacturer),
                                                           fromCp936(product),
                                                           fromCp936(serial)}
                                            : emulator::factoryIdentity();
        QVERIFY(plugged.chip.identity() == expected);
        // Until the next plug the host still sees the identity the chip came with.
        QVERIFY(plugged.chip.presentedIdentity() == emulator::factoryIdentity());

        char16_t text[64] = {};
        // In the accepted rows the stored and the presented identity now differ. The getters must
        // return the stored one, which also takes the text through the conversion from CP936 to
        // UTF-16 and back out through the library.
        QVERIFY(library_.OstrelGetManufacturerString(handle, text, 64) != 0);
        QCOMPARE(QString::fromUtf16(text), QString::fromStdU16String(expected.manufacturer));
        QVERIFY(library_.OstrelGetProductString(handle, text, 64) != 0);
        QCOMPARE(QString::fromUtf16(text), QString::fromStdU16String(expected.product));
        QVERIFY(library_.OstrelGetSerialNumberString(handle, text, 64) != 0);
        QCOMPARE(QString::fromUtf16(text), QString::fromStdU16String(expected.serialNumber));
        library_.OstrelCloseDevice(handle);
    }

    // A new identity reaches the host's descriptors at the next plug.
    void identityPresentedAfterReplug() {
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        int32_t handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        // Three characters, six bytes in CP936. The length is passed to the library in bytes, so
        // it is taken from the converted array and not from the text.
        const QByteArray product = toCp936(u"新的桥");
        QVERIFY(library_.OstrelSetDeviceCfg(handle, 0xABCD, 0x0102, 50, "Maker", 5,
                                            product.constData(), uint8_t(product.size()), "S-9",
                                            3) != 0);
        QVERIFY(library_.OstrelCloseDevice(handle) != 0);

        // Plugging in again takes the old device away and creates a new one, which may get another
        // node. From here on plugged.node is read afresh and the old handle is no longer used.
        QVERIFY2(plugged.plug(why), qPrintable(why));
        bool seen = false;
        for (const HidInterfaceInfo& info : host_.enumerate()) {
            if (info.path == plugged.node) {
                seen = true;
                QCOMPARE(info.vendorId, uint16_t{0xABCD});
                QCOMPARE(info.productId, uint16_t{0x0102});
                QCOMPARE(QString::fromStdU16String(info.product), QStringLiteral("新的桥"));
                QCOMPARE(QString::fromStdU16String(info.serialNumber), QStringLiteral("S-9"));
            }
        }
        QVERIFY(seen);
        handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        uint16_t vid = 0, pid = 0, version = 0;
        // The library must report the new IDs as well, not only the enumeration above.
        QVERIFY(library_.OstrelGetAttributes(handle, &vid, &pid, &version) != 0);
        QCOMPARE(vid, uint16_t{0xABCD});
        QCOMPARE(pid, uint16_t{0x0102});
        library_.OstrelCloseDevice(handle);
    }

    void pins_data() {
        QTest::addColumn<uint16_t>("direction");
        QTest::addColumn<uint16_t>("levels");  // written
        QTest::addColumn<uint16_t>("outside"); // held on the pins from outside
        QTest::addColumn<uint32_t>("read");
        // With no output pin the read returns the outside levels, 0xA5A0; the 0xFFF0 written must
        // not show through.
        QTest::newRow("all inputs")
            << uint16_t{0x0000} << uint16_t{0xFFF0} << uint16_t{0xA5A0} << uint32_t{0xA5A0};
        // With each pin an output the read returns what was written, 0x5A50, even though the pins
        // are held high from outside.
        QTest::newRow("all outputs")
            << uint16_t{0xFFF0} << uint16_t{0x5A50} << uint16_t{0xFFF0} << uint32_t{0x5A50};
        // Pin IOn is bit n-1, so IO5 to IO8 are 0x00F0. Outputs give 0xFFF0 & 0x00F0 = 0x00F0, the
        // inputs are held low and add nothing, and the read is 0x00F0.
        QTest::newRow("IO5-IO8 out high, the rest held low")
            << uint16_t{0x00F0} << uint16_t{0xFFF0} << uint16_t{0x0000} << uint32_t{0x00F0};
        // The outputs in 0xF000 drive low, and the remaining inputs see 0xFFF0 without those bits,
        // which is 0x0FF0.
        QTest::newRow("IO13-IO16 out low, the rest held high")
            << uint16_t{0xF000} << uint16_t{0x0000} << uint16_t{0xFFF0} << uint32_t{0x0FF0};
        // Bits 0 to 3 stand for no pin. Set in the direction, the levels and the outside state
        // alike, they must still read back as 0.
        QTest::newRow("bits 0-3 ignored")
            << uint16_t{0x000F} << uint16_t{0x000F} << uint16_t{0x000F} << uint32_t{0x0000};
    }

    void pins() {
        QFETCH(uint16_t, direction);
        QFETCH(uint16_t, levels);
        QFETCH(uint16_t, outside);
        QFETCH(uint32_t, read);
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        plugged.chip.setInputLevels(outside);
        const int32_t handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        QVERIFY(library_.OstrelSetIODir(handle, direction) != 0);
        QCOMPARE(plugged.chip.ioDirection(), uint16_t(direction & gpio::PIN_BITS));
        QVERIFY(library_.OstrelWriteIOData(handle, levels) != 0);
        // Levels are stored for input pins too: in the first row the direction is 0, yet the chip
        // must hold 0xFFF0.
        QCOMPARE(plugged.chip.outputLevels(), uint16_t(levels & gpio::PIN_BITS));
        // Starts at a value no row expects, so a read that reports success without filling in the
        // result is caught. The upper half also shows whether all 32 bits were written.
        uint32_t got = 0xDEADBEEF;
        QVERIFY(library_.OstrelReadIOData(handle, &got) != 0);
        QCOMPARE(got, read);
        library_.OstrelCloseDevice(handle);
    }

    void factoryReset() {
        PluggedChip plugged;
        // Identity and serial defaults both start away from the factory values, so the reset has
        // something to undo.
        plugged.chip.setIdentity(identityOf(0x1111, 0x2222, "A", "B", "C"));
        plugged.chip.setSerialDefaults({13, 1, 2, 1, 0});
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        const int32_t handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        // A direction other than 0 is set first; otherwise a reset that cleared the pins could not
        // be told from one that leaves them alone.
        QVERIFY(library_.OstrelSetIODir(handle, 0x0FF0) != 0);
        QVERIFY(library_.OstrelResetToDefault(handle) != 0);
        QVERIFY(plugged.chip.identity() == emulator::factoryIdentity());
        QVERIFY(plugged.chip.serialDefaults() == emulator::factorySerialDefaults());
        QCOMPARE(plugged.chip.ioDirection(), uint16_t{0x0FF0}); // pins are left as they are
        library_.OstrelCloseDevice(handle);
    }

    // ---- Hot-plug, foreign devices, unplug --------------------------------------------------

    void hotPlugNotices() {
        // Events still on their way from earlier cases have to pass before the subscription,
        // because the final check counts all notices and not just this chip's.
        QVERIFY(udevSettled());
        DevBroadcastDeviceInterface filter{};
        filter.header.dbch_size = sizeof(filter);
        filter.header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        library_.OstrelGetHidGuid(&filter.dbcc_classguid);
        QVERIFY(host_.subscribe(filter, [this](uint32_t event, const DevBroadcastHdr* header) {
            // The cast is valid for device interface notices, the type the filter asks for. The
            // type in the header is recorded as well, and count accepts no other.
            const auto* notice = reinterpret_cast<const DeviceInterfaceNotice*>(header);
            notices_.push_back({event, header->dbch_devicetype, notice->name});
        }));
        QCOMPARE(QString::fromStdString(host_.monitorSource()), expectedMonitorSource());

        const auto count = [this](uint32_t event, const std::string& node) {
            return static_cast<int>(
                std::count_if(notices_.begin(), notices_.end(), [&](const Notice& notice) {
                    return notice.event == event && notice.name == node &&
                           notice.deviceType == DBT_DEVTYP_DEVICEINTERFACE;
                }));
        };
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        const std::string node = plugged.node;
        // The waiting macro keeps Qt's event loop running, and the notices are delivered from that
        // loop. A plain sleep here would hold back the very notice it waits for.
        QTRY_COMPARE_WITH_TIMEOUT(count(DBT_DEVICEARRIVAL, node), 1, 10000);
        plugged.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(count(DBT_DEVICEREMOVECOMPLETE, node), 1, 10000);
        QCOMPARE(count(DBT_DEVICEARRIVAL, node), 1); // one notice each way, nothing for "bind"
        // Two in total, whatever the node or event, so a stray notice that count would pass over
        // still fails the case.
        QCOMPARE(notices_.size(), std::size_t{2});
    }

    // A chip heard arriving and opened from the arrival notice itself, as the dialog lists and
    // opens what arrives; given a new identity, plugged in again and heard leaving and arriving
    // under it; then heard leaving for good. The udev daemon's notices come after its rules have
    // run: by then the node has the uaccess tag at the factory identity, and none at another.
    void openedOnArrivalAcrossReplug() {
        QVERIFY(udevSettled());
        struct Arrival {
            std::string node;
            bool opened = false;
            uint16_t vendorId = 0;
            uint16_t productId = 0;
            std::optional<QString> tags; // udev's, where its daemon runs
        };
        LinuxHidHost host(loop_); // a monitor of its own, whatever earlier cases subscribed to
        OstrelLibrary library(host);
        library.OstrelDllInt();
        // Tags are given by the udev daemon's rules, so they are read and checked only where the
        // notices are expected to come from the daemon.
        const bool daemon = expectedMonitorSource() == QStringLiteral("udev");
        std::vector<Arrival> arrivals;
        std::vector<std::string> removals;
        DevBroadcastDeviceInterface filter{};
        filter.header.dbch_size = sizeof(filter);
        filter.header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        library.OstrelGetHidGuid(&filter.dbcc_classguid);
        QVERIFY(host.subscribe(filter, [&](uint32_t event, const DevBroadcastHdr* header) {
            const std::string& node = reinterpret_cast<const DeviceInterfaceNotice*>(header)->name;
            if (event == DBT_DEVICEREMOVECOMPLETE) {
                removals.push_back(node);
                return;
            }
            Arrival arrival;
            arrival.node = node;
            // Opened inside the callback, with no retry: the node has to be usable at the moment
            // the notice is delivered, not some time later.
            const int32_t handle = library.OstrelOpenDevicePath(node.c_str());
            if (handle != NO_DEVICE) {
                uint16_t version = 0;
                arrival.opened = library.OstrelGetAttributes(handle, &arrival.vendorId,
                                                             &arrival.productId, &version) != 0;
                library.OstrelCloseDevice(handle);
            }
            if (daemon) {
                // Read during the notice too, so the tags found are those the rules had set by
                // then.
                arrival.tags = udevTags(node);
            }
            arrivals.push_back(arrival);
        }));
        QCOMPARE(QString::fromStdString(host.monitorSource()), expectedMonitorSource());
        qInfo("monitor source %s", host.monitorSource().c_str());

        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        // The second plug gives plugged.node a new value, and the removal notice must name the old
        // one.
        const std::string first = plugged.node;
        QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), std::size_t{1}, 10000);
        QCOMPARE(arrivals[0].node, first);
        QVERIFY2(arrivals[0].opened, "the chip could not be opened on its arrival notice");
        QCOMPARE(arrivals[0].vendorId, uint16_t{0x1209});
        QCOMPARE(arrivals[0].productId, uint16_t{0x0001});
        if (daemon) {
            // This check returns from the case on failure, so the tags are dereferenced below only
            // when there are some.
            QVERIFY2(arrivals[0].tags, "udevadm does not know the node");
            // The colons on both sides make the match a whole tag, not part of a longer name.
            QVERIFY2(arrivals[0].tags->contains(QStringLiteral(":uaccess:")),
                     qPrintable(QStringLiteral("tags \"%1\"").arg(*arrivals[0].tags)));
        }

        const int32_t handle = library.OstrelOpenDevicePath(first.c_str());
        QVERIFY(handle != NO_DEVICE);
        QVERIFY(library.OstrelSetDeviceCfg(handle, 0x4F53, 0x0C1A, 50, "Maker", 5, "Bridge", 6,
                                           "S-2", 3) != 0);
        QVERIFY(library.OstrelCloseDevice(handle) != 0);
        QVERIFY2(plugged.plug(why), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), std::size_t{2}, 10000);
        // No wait is needed for the removal: the old device leaves before the new one arrives, so
        // its notice is already in the list once the second arrival is.
        QCOMPARE(removals, std::vector<std::string>{first});
        QCOMPARE(arrivals[1].node, plugged.node);
        QVERIFY2(arrivals[1].opened, "the chip could not be opened on its second arrival notice");
        QCOMPARE(arrivals[1].vendorId, uint16_t{0x4F53});
        QCOMPARE(arrivals[1].productId, uint16_t{0x0C1A});
        if (daemon) {
            QVERIFY2(arrivals[1].tags, "udevadm does not know the node");
            // The match is turned round here: with the new IDs the node must come up without the
            // tag.
            QVERIFY2(!arrivals[1].tags->contains(QStringLiteral(":uaccess:")),
                     qPrintable(QStringLiteral("tags \"%1\"").arg(*arrivals[1].tags)));
        }

        const std::string second = plugged.node;
        plugged.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(removals.size(), std::size_t{2}, 10000);
        QCOMPARE(removals[1], second);
        QCOMPARE(arrivals.size(), std::size_t{2}); // nothing for "bind" or "change"
    }

    void foreignDevicesIgnored_data() {
        QTest::addColumn<std::vector<uint8_t>>("descriptor");
        QTest::addColumn<uint16_t>("usagePage");
        QTest::addColumn<uint16_t>("usage");
        QTest::newRow("keyboard") << bootKeyboardDescriptor() << uint16_t{0x0001}
                                  << uint16_t{0x0006};
        // The same report layout as a bridge under another usage page: the layout alone must not
        // make a device an Ostrel.
        QTest::newRow("generic desktop, bridge layout")
            << uhid::bridgeReportDescriptor(0x0001, 0x00) << uint16_t{0x0001} << uint16_t{0x0000};
        // The right page with usage 2, so a check of the page alone would wrongly accept it.
        QTest::newRow("Ostrel page, another usage")
            << uhid::bridgeReportDescriptor(protocol::OSTREL_USAGE_PAGE, 0x02)
            << protocol::OSTREL_USAGE_PAGE << uint16_t{0x0002};
        QTest::newRow("another vendor page")
            << uhid::bridgeReportDescriptor(0xFF00, 0x01) << uint16_t{0xFF00} << uint16_t{0x0001};
    }

    void foreignDevicesIgnored() {
        QFETCH(std::vector<uint8_t>, descriptor);
        QFETCH(uint16_t, usagePage);
        QFETCH(uint16_t, usage);
        ForeignDevice foreign;
        PluggedChip plugged;
        QString why;
        QVERIFY2(foreign.plug(descriptor, why), qPrintable(why));
        QVERIFY2(plugged.plug(why), qPrintable(why));

        // The host lists it, with the Ostrel's IDs and the usage the kernel parsed ...
        bool seen = false;
        for (const HidInterfaceInfo& info : host_.enumerate()) {
            if (info.path == foreign.node) {
                seen = true;
                QCOMPARE(info.vendorId, uint16_t{0x1209});
                QCOMPARE(info.productId, uint16_t{0x0001});
                QCOMPARE(info.usagePage, usagePage);
                QCOMPARE(info.usage, usage);
            }
        }
        QVERIFY2(seen, "the host does not report the foreign device");
        // ... the library does not, nor opens it by name.
        char path[256] = {};
        // Wherever the foreign node stands in the host's enumeration, it must not take up an
        // index: the chip is at 0 and the list ends there.
        QVERIFY(library_.OstrelGetDevicePath(0, path, sizeof(path)) != 0);
        QCOMPARE(QString::fromLatin1(path), QString::fromStdString(plugged.node));
        QCOMPARE(library_.OstrelGetDevicePath(1, path, sizeof(path)), 0);
        QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
        QCOMPARE(library_.OstrelOpenDevicePath(foreign.node.c_str()), NO_DEVICE);
        // To the library's caller a foreign node looks the same as one that does not exist.
        QCOMPARE(getLastError(), ERROR_FILE_NOT_FOUND);

        const int32_t handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        uint32_t levels = 0;
        QVERIFY(library_.OstrelReadIOData(handle, &levels) != 0);
        QVERIFY(library_.OstrelSetIODir(handle, 0x0010) != 0);
        QVERIFY(library_.OstrelResetToDefault(handle) != 0);
        library_.OstrelCloseDevice(handle);
        // One report each for the read, the direction and the reset. Opening and closing therefore
        // send nothing to the chip.
        QCOMPARE(plugged.chip.reportsReceived(), uint64_t{3});
        // Whatever the kernel itself may send a keyboard (its lights), no request of ours.
        for (const std::size_t size : foreign.sizes()) {
            // Requests are recognised by size: a request is REPORT_SIZE + 1 bytes long with its
            // report number.
            QVERIFY2(size != REPORT_SIZE + 1, "the foreign device was sent a request");
        }
    }

    void unplugDuringOperation_data() {
        QTest::addColumn<UnplugStage>("stage");
        QTest::newRow("instead of the reply") << UnplugStage::InsteadOfReply;
        QTest::newRow("between two fragments") << UnplugStage::BetweenFragments;
        QTest::newRow("while the host waits") << UnplugStage::WhileWaiting;
    }

    void unplugDuringOperation() {
        QFETCH(UnplugStage, stage);
        // Used both as the library's time-out and as the limit the call must stay under, so a call
        // that merely timed out fails the case.
        constexpr int TIMEOUT_MS = 3000;
        PluggedChip plugged;
        switch (stage) {
        case UnplugStage::InsteadOfReply:
            // Asked about a report that has reached the chip; true means that the chip is
            // unplugged instead of answering. It is set before the plug, so it is in place for the
            // first request.
            plugged.unplugOn = [](std::span<const uint8_t> report) {
                return requestHeaderOf(report).command ==
                       uint8_t(protocol::Command::SetIoDirection);
            };
            break;
        case UnplugStage::BetweenFragments:
            plugged.unplugOn = [](std::span<const uint8_t> report) {
                const auto header = requestHeaderOf(report);
                // Holds only for the first half of a two-part request, so the device disappears
                // while the library still has a fragment to send.
                return header.command == uint8_t(protocol::Command::SetIdentity) &&
                       header.fragmentIndex == 0 && header.fragmentCount == 2;
            };
            break;
        case UnplugStage::WhileWaiting:
            // A silent chip keeps the call waiting, so that only the unplug or the time-out can
            // end it.
            plugged.chip.setFault(emulator::ChipFault::StopAnswering, true);
            break;
        }
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        const int32_t handle = openChip(plugged);
        QVERIFY(handle != NO_DEVICE);
        QVERIFY(library_.OstrelSetTimeOut(handle, TIMEOUT_MS, TIMEOUT_MS) != 0);

        std::thread unplugger;
        if (stage == UnplugStage::WhileWaiting) {
            // The unplug needs a thread of its own, because this one is blocked inside the library
            // call. The 300 ms let that call get as far as waiting, and are well short of the 3000
            // ms time-out.
            unplugger = std::thread([&plugged] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                plugged.self.load()->unplug();
            });
        }
        QElapsedTimer timer;
        timer.start();
        int32_t result = 0;
        if (stage == UnplugStage::BetweenFragments) {
            // The strings are 24 + 24 + 25 = 73 bytes, too long for one report, which the
            // condition on two fragments depends on. The other stages need just one report, so
            // they set the direction.
            result = library_.OstrelSetDeviceCfg(
                handle, 0x1234, 0x5678, 50, "A long manufacturer name", 24,
                "A long product name here", 24, "A long serial number 1234", 25);
        } else {
            result = library_.OstrelSetIODir(handle, 0xFFF0);
        }
        const qint64 elapsed = timer.elapsed();
        // Time and error are taken before the join, so that waiting for the thread cannot lengthen
        // the one or disturb the other.
        const uint32_t error = getLastError();
        if (unplugger.joinable()) {
            // Joined before any check: a failing check returns from the case, and destroying a
            // thread that is still joinable ends the whole program.
            unplugger.join();
        }
        QCOMPARE(result, 0);
        QCOMPARE(error, ERROR_DEVICE_NOT_CONNECTED); // the hang-up ended it, not the time-out
        QVERIFY2(elapsed < TIMEOUT_MS, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        // Nothing was carried out, and the chip is gone for the host.
        QVERIFY(plugged.chip.identity() == emulator::factoryIdentity());
        QCOMPARE(plugged.chip.commandsAccepted(), uint64_t{0});
        timer.restart();
        uint32_t levels = 0;
        // The handle outlives its device: calls on it fail straight away, and it still has to be
        // closed, which succeeds as usual.
        QCOMPARE(library_.OstrelReadIOData(handle, &levels), 0);
        QVERIFY(timer.elapsed() < 500); // at once: no wait for a time-out
        QCOMPARE(library_.OstrelCloseDevice(handle), 1);
        char path[256] = {};
        QCOMPARE(library_.OstrelGetDevicePath(0, path, sizeof(path)), 0);
        QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
    }
};

// Creates a QCoreApplication, which provides the event loop the notices need without requiring a
// display. The .moc include after it supplies the meta-object code for a Q_OBJECT class defined in
// a source file.
QTEST_GUILESS_MAIN(KernelEndToEnd)
#include "test_kernel_e2e.moc"
