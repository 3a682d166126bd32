// Endurance over the emulator: many cycles of plug, open, a few operations and unplug leave no
// connection, device or heap memory behind. (The virtual host opens no descriptors; the
// real-kernel tier and the Linux host's tests count those.)

#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"

#include <QCoreApplication>
#include <QTest>
#include <malloc.h>

using namespace device;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEASURES_HEAP = false; // the sanitizer's allocator keeps freed memory aside
#elif defined(__GLIBC__)
constexpr bool MEASURES_HEAP = true;
#else
constexpr bool MEASURES_HEAP = false; // only glibc tells what its heap holds (mallinfo2)
#endif

std::size_t heapInUse() {
#if defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

} // namespace

class TestEndurance : public QObject {
    Q_OBJECT
private slots:
    void plugOpenOperateUnplug();
};

void TestEndurance::plugOpenOperateUnplug() {
    constexpr int CYCLES = 10000;
    constexpr int WARM_UP = 1000;
    emulator::VirtualHidHost host;
    OstrelLibrary library(host);
    const DevBroadcastDeviceInterface filter = interfaceClassFilter(HID_INTERFACE_CLASS);
    int notices = 0;
    QVERIFY(host.subscribe(filter, [&](uint32_t, const DevBroadcastHdr*) { ++notices; }));
    auto chip = std::make_shared<emulator::OstrelChip>();

    std::size_t heapAfterWarmUp = 0;
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        const auto id = host.plugChip(chip);
        char path[1024] = {};
        QVERIFY(library.OstrelGetDevicePath(0, path, sizeof path));
        const int32_t handle = library.OstrelOpenDevicePath(path);
        QVERIFY(handle != NO_DEVICE);
        QVERIFY(library.OstrelSetIODir(handle, 0x5800));
        QVERIFY(library.OstrelWriteIOData(handle, uint16_t(cycle & 0xFFF0)));
        uint32_t levels = 0;
        QVERIFY(library.OstrelReadIOData(handle, &levels));
        char16_t text[64];
        QVERIFY(library.OstrelGetProductString(handle, text, 64));
        // Every other cycle the device leaves while still open, as a user pulling the plug.
        if (cycle % 2 == 0) {
            QVERIFY(library.OstrelCloseDevice(handle));
            QVERIFY(host.unplug(id));
        } else {
            QVERIFY(host.unplug(id));
            QCOMPARE(library.OstrelSetIODir(handle, 0), 0);
            QVERIFY(library.OstrelCloseDevice(handle));
        }
        QCoreApplication::processEvents();
        if (cycle + 1 == WARM_UP) {
            heapAfterWarmUp = heapInUse();
        }
    }
    QCOMPARE(notices, 2 * CYCLES);
    QCOMPARE(host.openConnectionCount(), 0);
    QVERIFY(host.devices().empty());
    if (MEASURES_HEAP) {
        const auto grown = qint64(heapInUse()) - qint64(heapAfterWarmUp);
        qInfo("heap in use after %d cycles: %zu bytes (%+lld since cycle %d)", CYCLES, heapInUse(),
              static_cast<long long>(grown), WARM_UP);
        QVERIFY2(grown < 64 * 1024, "heap grows with the cycles");
    }
}

QTEST_GUILESS_MAIN(TestEndurance)
#include "test_endurance.moc"
