// The Windows host on a real HID stack: wine's, which presents the guest kernel's hidraw nodes to
// Windows programs through SetupAPI and hid.dll. Run under wine_hid_driver in the real-kernel
// tier's guest (tests/windows/wine-hid-tier), which plugs the chips and foreign devices this
// program asks for: emulated chips and a vendor-defined device with the chip's own IDs, made
// through /dev/uhid. A real interface's writer lock too: one writer at a time, whatever case its
// path is spelt in, and readers beside it.

#include "device/last_error.h"
#include "device/ostrel_library.h"
#include "device/windows_api.h"
#include "device/windows_hid_host.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <string>

using namespace device;

namespace {

// wine's HID bus hears of a hidraw node through udev, under emulation, in seconds.
constexpr int ARRIVAL_MS = 30000;

// One request to the driver on the far side of wine, and its answer: "ok ..." or "error ...".
QString ask(const QString& request) {
    std::fprintf(stderr, "ostrel-driver: %s\n", qPrintable(request));
    std::fflush(stderr);
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line).trimmed();
}

// Plugs a device of the given kind; its number for later requests.
int plug(const char* kind) {
    const QString reply = ask(QStringLiteral("plug ") + QLatin1String(kind));
    if (!reply.startsWith(u"ok ")) {
        qWarning("the driver could not plug a %s: %s", kind, qPrintable(reply));
        return -1;
    }
    return reply.split(u' ').value(1).toInt();
}

bool driver(const QString& request) {
    return ask(request) == u"ok";
}

std::vector<HidInterfaceInfo> ostrelInterfaces(WindowsHidHost& host) {
    std::vector<HidInterfaceInfo> found;
    for (HidInterfaceInfo& info : host.enumerate()) {
        if (isOstrelInterface(info)) {
            found.push_back(std::move(info));
        }
    }
    return found;
}

// Waits, taking the thread's messages, until `done` holds or the time is up.
template <typename Done> bool waitUntil(Done done, int ms = ARRIVAL_MS) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// wine's HID bus lists a hidraw node a moment before it reads the node's reports: a reply that
// comes in between is lost. So a chip just listed is asked until it answers, for a few seconds.
bool answersSoon(OstrelLibrary& library, int32_t handle) {
    uint32_t levels = 0;
    return waitUntil([&] { return library.OstrelReadIOData(handle, &levels) != 0; }, 5000);
}

QString lowered(const std::string& text) {
    return QString::fromStdString(text).toLower();
}

} // namespace

class TestWindowsHostOnWine : public QObject {
    Q_OBJECT

private slots:
    // Each test leaves once wine has seen its devices go: the kernel hands their node numbers
    // to the next test's devices, and wine's HID bus, told of an arrival on a node whose
    // removal it has not yet taken, reads the old device's node.
    void cleanup() {
        WindowsHidHost host;
        QVERIFY2(waitUntil([&] {
                     for (const HidInterfaceInfo& info : host.enumerate()) {
                         if (info.vendorId == 0x1209) {
                             return false;
                         }
                     }
                     return true;
                 }),
                 "wine still lists devices of this test");
    }

    // Arrival and removal notices through RegisterDeviceNotification, as the dialog takes
    // them, and the enumeration that follows them.
    void noticesAndListing() {
        WindowsHidHost host;
        std::vector<std::pair<uint32_t, std::string>> notices;
        QVERIFY(host.subscribe(interfaceClassFilter(HID_INTERFACE_CLASS),
                               [&](uint32_t code, const DevBroadcastHdr* notice) {
                                   notices.emplace_back(code, noticePath(notice));
                               }));
        const int foreign = plug("foreign");
        QVERIFY(foreign >= 0);
        const int chip = plug("chip");
        QVERIFY(chip >= 0);
        const auto foreignListed = [&] {
            for (const HidInterfaceInfo& entry : host.enumerate()) {
                if (entry.vendorId == 0x1209 && entry.usagePage == 0xFF00) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY2(waitUntil([&] { return ostrelInterfaces(host).size() == 1 && foreignListed(); }),
                 "wine's HID bus never listed the chip and the foreign device");
        const HidInterfaceInfo info = ostrelInterfaces(host).front();
        QCOMPARE(info.vendorId, uint16_t(0x1209));
        QCOMPARE(info.productId, uint16_t(0x0001));
        QCOMPARE(info.usagePage, uint16_t(0xFF4F));
        QCOMPARE(info.usage, uint16_t(0x0001));
        QCOMPARE(info.serialNumber, std::u16string(u"12345678"));
        QVERIFY2(QString::fromStdString(info.path).startsWith(u"\\\\?\\hid#", Qt::CaseInsensitive),
                 info.path.c_str());
        qInfo("listed: %s, product \"%s\", location \"%s\"", info.path.c_str(),
              qPrintable(QString::fromStdU16String(info.product)), info.location.c_str());

        QVERIFY2(waitUntil([&] {
                     for (const auto& [code, path] : notices) {
                         if (code == DBT_DEVICEARRIVAL && lowered(path) == lowered(info.path)) {
                             return true;
                         }
                     }
                     return false;
                 }),
                 "no arrival notice named the chip");
        QVERIFY(driver(QStringLiteral("unplug %1").arg(chip)));
        QVERIFY2(waitUntil([&] {
                     for (const auto& [code, path] : notices) {
                         if (code == DBT_DEVICEREMOVECOMPLETE &&
                             lowered(path) == lowered(info.path)) {
                             return true;
                         }
                     }
                     return false;
                 }),
                 "no removal notice named the chip");
        QVERIFY(ostrelInterfaces(host).empty());
        QVERIFY(driver(QStringLiteral("unplug %1").arg(foreign)));
    }

    // Every operation of the library over the Windows host, and a foreign device with the
    // chip's IDs that the library never lists, never opens and never sends a report to.
    void everyOperation() {
        WindowsHidHost host;
        OstrelLibrary library(host);
        const int foreign = plug("foreign");
        const int chip = plug("chip");
        QVERIFY(foreign >= 0 && chip >= 0);
        QVERIFY(waitUntil([&] { return ostrelInterfaces(host).size() == 1; }));

        char path[1024] = {};
        QVERIFY(library.OstrelGetDevicePath(0, path, sizeof path));
        char beyond[1024] = {};
        QCOMPARE(library.OstrelGetDevicePath(1, beyond, sizeof beyond), 0);
        QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
        QVERIFY(host.probe(path));

        const int32_t handle = library.OstrelOpenDevicePath(path);
        QVERIFY(handle != NO_DEVICE);
        QVERIFY(answersSoon(library, handle));
        // The handle is the chip's one writer: a second, by its path as listed (upper-cased) or
        // as the system gives it, is refused, and a reader is let in beside it.
        const std::string listed = QString::fromLatin1(path).toUpper().toStdString();
        for (const std::string& again : {std::string(path), listed}) {
            QCOMPARE(library.OstrelOpenDevicePath(again.c_str()), NO_DEVICE);
            QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        }
        QCOMPARE(QString::fromStdString(host.lockHolder(listed)),
                 QStringLiteral("a handle of this program, process %1").arg(GetCurrentProcessId()));
        const int32_t reader = library.openDevicePathForReading(listed.c_str());
        QVERIFY(reader != NO_DEVICE);
        QVERIFY(answersSoon(library, reader));
        QVERIFY(library.OstrelCloseDevice(reader));
        uint16_t vid = 0, pid = 0, version = 0;
        QVERIFY(library.OstrelGetAttributes(handle, &vid, &pid, &version));
        QCOMPARE(vid, uint16_t(0x1209));
        QCOMPARE(pid, uint16_t(0x0001));
        QVERIFY(library.OstrelSetTimeOut(handle, 3000, 3000));
        QVERIFY(library.OstrelSetDefaultRate(handle, 13, 1, 1, 4, 0));
        QVERIFY(library.OstrelSetIODir(handle, 0x5800));
        QVERIFY(library.OstrelWriteIOData(handle, 0x1800));
        uint32_t levels = 0;
        QVERIFY(library.OstrelReadIOData(handle, &levels));
        QCOMPARE(levels & 0x5800, 0x1800u);
        const char manufacturer[] = "Acme", product[] = "\xB2\xE2\xCA\xD4", serial[] = "WINE-01";
        QVERIFY(library.OstrelSetDeviceCfg(handle, 0x1234, 0xABCD, 50, manufacturer, 4, product, 4,
                                           serial, 7));
        char16_t text[64] = {};
        QVERIFY(library.OstrelGetManufacturerString(handle, text, 64));
        QCOMPARE(std::u16string(text), std::u16string(u"Acme"));
        QVERIFY(library.OstrelGetProductString(handle, text, 64));
        QCOMPARE(std::u16string(text), std::u16string(u"测试"));
        QVERIFY(library.OstrelGetSerialNumberString(handle, text, 64));
        QCOMPARE(std::u16string(text), std::u16string(u"WINE-01"));
        QVERIFY(library.OstrelResetToDefault(handle));
        QVERIFY(library.OstrelGetSerialNumberString(handle, text, 64));
        QCOMPARE(std::u16string(text), std::u16string(u"12345678"));
        QVERIFY(library.OstrelCloseDevice(handle));

        QCOMPARE(ask(QStringLiteral("reports %1").arg(foreign)), QStringLiteral("ok 0"));
        // One after the other: wine's HID bus has been seen to miss the second of two removals
        // that come together.
        QVERIFY(driver(QStringLiteral("unplug %1").arg(chip)));
        QVERIFY(waitUntil([&] { return ostrelInterfaces(host).empty(); }));
        QVERIFY(driver(QStringLiteral("unplug %1").arg(foreign)));
    }

    // A chip that stops answering fails the call after its time-out, not before and not much
    // after; one that leaves while a call waits for its answer ends the call as gone, long
    // before the time-out, and every later call fails at once; and the path of a device that
    // has left no longer opens.
    void timeoutAndUnplugMidCall() {
        WindowsHidHost host;
        OstrelLibrary library(host);
        const int chip = plug("chip");
        QVERIFY(chip >= 0);
        QVERIFY(waitUntil([&] { return ostrelInterfaces(host).size() == 1; }));
        char path[1024] = {};
        QVERIFY(library.OstrelGetDevicePath(0, path, sizeof path));
        const int32_t handle = library.OstrelOpenDevicePath(path);
        QVERIFY(handle != NO_DEVICE);
        QVERIFY(answersSoon(library, handle));

        uint32_t levels = 0;
        QVERIFY(library.OstrelSetTimeOut(handle, 1500, 1500));
        QVERIFY(driver(QStringLiteral("stop-answering %1 on").arg(chip)));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(library.OstrelReadIOData(handle, &levels), 0);
        const qint64 waited = timer.elapsed();
        QCOMPARE(getLastError(), ERROR_TIMEOUT);
        QVERIFY2(waited >= 1400 && waited < 4000, qPrintable(QString::number(waited)));

        // Still not answering, and pulled out half a second into a call that would wait 20.
        QVERIFY(library.OstrelSetTimeOut(handle, 20000, 20000));
        QVERIFY(driver(QStringLiteral("unplug-later %1 500").arg(chip)));
        timer.restart();
        QCOMPARE(library.OstrelReadIOData(handle, &levels), 0);
        const qint64 ended = timer.elapsed();
        const uint32_t reason = getLastError();
        qInfo("the call on a chip pulled out ended after %lld ms with last error %u (the "
              "system's %lu)",
              static_cast<long long>(ended), reason, GetLastError());
        QCOMPARE(reason, ERROR_DEVICE_NOT_CONNECTED);
        QVERIFY(ended < 10000);
        timer.restart();
        QCOMPARE(library.OstrelSetIODir(handle, 0), 0);
        QCOMPARE(getLastError(), ERROR_DEVICE_NOT_CONNECTED);
        QVERIFY(timer.elapsed() < 100);
        QVERIFY(library.OstrelCloseDevice(handle));

        QVERIFY(waitUntil([&] { return ostrelInterfaces(host).empty(); }));
        QVERIFY(!host.probe(path));
        QCOMPARE(openFailureFor(getLastError()), OpenFailure::Missing);
        QCOMPARE(library.OstrelOpenDevicePath(path), NO_DEVICE);
        QCOMPARE(getLastError(), ERROR_FILE_NOT_FOUND);
    }
};

QTEST_GUILESS_MAIN(TestWindowsHostOnWine)
#include "test_windows_host_on_wine.moc"
