// The bridge library over the emulator: every operation, the end-of-enumeration report, paths in
// upper case, and what each fault of the device does to a call.

#include "device/last_error.h"
#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"

#include <QElapsedTimer>
#include <QTest>
#include <functional>

using namespace device;
using emulator::ChipFault;
using emulator::DeviceFault;
using emulator::OstrelChip;
using emulator::VirtualHidHost;

namespace {

// Members initialise in the order they stand: the library keeps to the host declared before it,
// and the plug needs both host and chip. The chip is shared, so a test can read its state
// directly, even after the device has left the host. Nothing is opened here; a test opens its own
// handle.
struct Bench {
    VirtualHidHost host;
    OstrelLibrary library{host};
    std::shared_ptr<OstrelChip> chip = std::make_shared<OstrelChip>();
    emulator::DeviceId id = host.plugChip(chip, {.path = "/dev/hidraw7"});

    int32_t open() { return library.OstrelOpenDevicePath("/dev/hidraw7"); }
    // Adds both directions of the host's report count. Tests compare two readings: an unchanged
    // sum shows that a call was refused before it exchanged anything with a chip.
    uint64_t reports() const { return host.reportsWritten() + host.reportsRead(); }
};

// Looks up one index and returns the path. The buffer starts zeroed, so a failed lookup that
// writes nothing yields an empty string; a caller that must tell failure apart passes ok, which is
// set from the call's result.
std::string pathAt(OstrelLibrary& library, int32_t index, bool* ok = nullptr) {
    char buffer[1024] = {};
    const int32_t result = library.OstrelGetDevicePath(index, buffer, sizeof buffer);
    if (ok != nullptr) {
        *ok = result != 0;
    }
    return buffer;
}

// Every operation that exchanges reports with the chip, as a call that reports success.
using ChipCall = std::function<bool(OstrelLibrary&, int32_t)>;

// One healthy call per operation, paired with its name for failure messages. The closed-handle,
// fault and report-count tests walk this list, so an entry added here must hold in each of them:
// fail on a bad handle, survive the stale and foreign replies, and cost two reports. Five of the
// calls change the chip and so need a handle opened for writing.
std::vector<std::pair<const char*, ChipCall>> chipCalls() {
    return {
        {"SetDefaultRate",
         [](OstrelLibrary& l, int32_t h) { return l.OstrelSetDefaultRate(h, 6, 4, 1, 4, 0x40); }},
        {"ResetToDefault", [](OstrelLibrary& l, int32_t h) { return l.OstrelResetToDefault(h); }},
        {"SetDeviceCfg",
         [](OstrelLibrary& l, int32_t h) {
             // The strings come to 4 + 6 + 2 = 12 bytes, short enough for one request report. The
             // longest identity, 90 bytes, needs a second one and has its own row in the report
             // count.
             return l.OstrelSetDeviceCfg(h, 0x1234, 0x5678, 50, "Acme", 4, "Widget", 6, "42", 2);
         }},
        {"GetManufacturerString",
         [](OstrelLibrary& l, int32_t h) {
             // An identity string has at most 30 bytes and so at most 30 units; 64 leaves room for
             // it and its terminator, and nothing is cut.
             char16_t text[64];
             return l.OstrelGetManufacturerString(h, text, 64);
         }},
        {"GetProductString",
         [](OstrelLibrary& l, int32_t h) {
             char16_t text[64];
             return l.OstrelGetProductString(h, text, 64);
         }},
        {"GetSerialNumberString",
         [](OstrelLibrary& l, int32_t h) {
             char16_t text[64];
             return l.OstrelGetSerialNumberString(h, text, 64);
         }},
        {"SetIODir", [](OstrelLibrary& l, int32_t h) { return l.OstrelSetIODir(h, 0x5800); }},
        {"WriteIOData", [](OstrelLibrary& l, int32_t h) { return l.OstrelWriteIOData(h, 0x0800); }},
        {"ReadIOData",
         [](OstrelLibrary& l, int32_t h) {
             // Only success counts here; the levels themselves are checked in the pin test.
             uint32_t levels = 0;
             return l.OstrelReadIOData(h, &levels);
         }},
    };
}

} // namespace

// Each test builds its own host, so no device, fault or open handle passes from one to the next. A
// slot whose name ends in _data supplies the rows for the slot without that ending, which Qt runs
// once per row.
class TestOstrelLibrary : public QObject {
    Q_OBJECT
private slots:
    void enumerationListsOstrelInterfacesInHostOrder();
    void endOfEnumerationOnlyPastTheLast();
    void failingLookupAtExistingIndexIsNotTheEnd_data();
    void failingLookupAtExistingIndexIsNotTheEnd();
    void enumerationIsBounded();
    void openAcceptsUpperCasedPath();
    void openLooksAtTheHostOnce();
    void openRefusesWhatIsNotReported_data();
    void openRefusesWhatIsNotReported();
    void attributesAndLocalOperations();
    void serialDefaultsAndFactoryReset();
    void identityWriteAndReadBack_data();
    void identityWriteAndReadBack();
    void identityRefusedWholeByTheChip();
    void stringsCutToTheCallersBuffer();
    void pinsFollowDirectionAndLevels();
    void unknownOrClosedHandleFailsEveryCall();
    void faultSwitches_data();
    void faultSwitches();
    void failNextCommandFailsOnlyOnce();
    void vanishingDuringIdentityWriteChangesNothing();
    void repliesForAnotherHandleAreNotTaken();
    void reportsPerOperation_data();
    void reportsPerOperation();
    void oneWriterAtATime_data();
    void oneWriterAtATime();
    void aHoldByAnotherProgramLastsOnePlug();
};

// The index counts Ostrel interfaces only. With the keyboard between them, index 1 is /dev/hidraw2
// and index 2 is /dev/hidraw3.
void TestOstrelLibrary::enumerationListsOstrelInterfacesInHostOrder() {
    VirtualHidHost host;
    OstrelLibrary library(host);
    host.plugChip(nullptr, {.path = "/dev/hidraw0"});
    host.plugForeign({}, {.path = "/dev/hidraw1"}); // a keyboard: not an Ostrel
    // Held by the system, this chip is still listed. Leaving it out would shift the index of the
    // one after it; the refusal comes at the open instead.
    host.plugChip(nullptr, {.path = "/dev/hidraw2", .heldBySystem = true});
    host.plugChip(nullptr, {.path = "/dev/hidraw3"});

    QCOMPARE(pathAt(library, 0), std::string("/dev/hidraw0"));
    QCOMPARE(pathAt(library, 1), std::string("/dev/hidraw2")); // reported; the probe decides
    QCOMPARE(pathAt(library, 2), std::string("/dev/hidraw3"));
    // The keyboard was passed over without being sent a report, so listing does not disturb
    // devices that belong to someone else.
    QCOMPARE(host.reportsToForeignDevices(), uint64_t(0));
}

// A caller that walks the indexes stops at ERROR_NO_MORE_ITEMS, so the value has to appear with no
// device at all, at the first index past the last and beyond it, and must not appear while an
// interface is still there.
void TestOstrelLibrary::endOfEnumerationOnlyPastTheLast() {
    VirtualHidHost host;
    OstrelLibrary library(host);
    bool ok = true;
    // Cleared first, so that the value read afterwards can only come from this lookup.
    setLastError(0);
    pathAt(library, 0, &ok);
    QVERIFY(!ok);
    QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);

    // The earlier lookup found nothing. The lookups below must see these two chips all the same,
    // so index 0 may not answer from that first look.
    host.plugChip(nullptr);
    host.plugChip(nullptr);
    for (int32_t index = 0; index < 2; ++index) {
        setLastError(0);
        pathAt(library, index, &ok);
        QVERIFY(ok);
        QVERIFY(getLastError() != ERROR_NO_MORE_ITEMS);
    }
    pathAt(library, 2, &ok);
    QVERIFY(!ok);
    QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
    // One further on is still the end, not a bad argument: 2 and 3 give the same answer with two
    // chips plugged.
    pathAt(library, 3, &ok);
    QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
}

// Each row makes the lookup fail for a reason other than the end of the list, and names the error
// that must tell the two apart.
void TestOstrelLibrary::failingLookupAtExistingIndexIsNotTheEnd_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("nullBuffer");
    QTest::addColumn<uint>("capacity");
    QTest::addColumn<uint>("error");
    // The path has 12 characters and needs 13 bytes with its terminator, so 12 is the largest
    // capacity that still fails. A capacity of 0 counts as a bad argument instead, as the next row
    // shows.
    QTest::newRow("buffer one byte short") << 0 << false << 12u << uint(ERROR_INSUFFICIENT_BUFFER);
    QTest::newRow("zero capacity") << 0 << false << 0u << uint(ERROR_INVALID_PARAMETER);
    QTest::newRow("null buffer") << 0 << true << 1024u << uint(ERROR_INVALID_PARAMETER);
    QTest::newRow("negative index") << -1 << false << 1024u << uint(ERROR_INVALID_PARAMETER);
}

// The return value is 0 here just as it is at the end of the list; only the last error separates
// them. If one of these failures reported the end, a caller would stop early and miss the devices
// that follow.
void TestOstrelLibrary::failingLookupAtExistingIndexIsNotTheEnd() {
    QFETCH(int, index);
    QFETCH(bool, nullBuffer);
    QFETCH(uint, capacity);
    QFETCH(uint, error);
    VirtualHidHost host;
    OstrelLibrary library(host);
    host.plugChip(nullptr, {.path = "/dev/hidraw0"}); // 12 bytes and a terminator
    char buffer[16];
    // The fill makes a stray write visible: after a failure the 16 characters must still be '#',
    // with no cut-off path and no terminator written.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    QCOMPARE(library.OstrelGetDevicePath(index, nullBuffer ? nullptr : buffer, capacity), 0);
    QCOMPARE(getLastError(), uint32_t(error));
    QVERIFY(std::all_of(std::begin(buffer), std::end(buffer), [](char c) { return c == '#'; }));
}

// The limit makes the list end early: the last index that answers is MAX_ENUMERATED_INTERFACES -
// 1, and the next one reports the ordinary end although more chips are plugged.
void TestOstrelLibrary::enumerationIsBounded() {
    VirtualHidHost host;
    OstrelLibrary library(host);
    // Three more than the limit, so the end found below comes from the bound and not from running
    // out of devices.
    for (std::size_t i = 0; i < MAX_ENUMERATED_INTERFACES + 3; ++i) {
        host.plugChip(nullptr);
    }
    bool ok = false;
    pathAt(library, 0, &ok);
    QVERIFY(ok);
    pathAt(library, MAX_ENUMERATED_INTERFACES - 1, &ok);
    QVERIFY(ok);
    pathAt(library, MAX_ENUMERATED_INTERFACES, &ok);
    QVERIFY(!ok);
    QCOMPARE(getLastError(), ERROR_NO_MORE_ITEMS);
}

// The host knows the node in lower case; the open must match it without regard to case and give a
// handle that really reaches the chip, which the direction read from the chip confirms.
void TestOstrelLibrary::openAcceptsUpperCasedPath() {
    Bench bench;
    const int32_t handle = bench.library.OstrelOpenDevicePath("/DEV/HIDRAW7");
    QVERIFY(handle != NO_DEVICE);
    QVERIFY(bench.library.OstrelSetIODir(handle, 0x0010));
    QCOMPARE(bench.chip->ioDirection(), uint16_t(0x0010));
    // A second open of the same interface for reading is a second handle; the first holds the
    // chip for writing, so a second writer is refused.
    QCOMPARE(bench.open(), NO_DEVICE);
    // A second writer gets the lock's own error, even though it is the same library that holds the
    // first handle.
    QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
    const int32_t second = bench.library.openDevicePathForReading("/DEV/HIDRAW7");
    QVERIFY(second != NO_DEVICE && second != handle);
    // Two connections for two live handles: the refused open in between left none behind.
    QCOMPARE(bench.host.openConnectionCount(), 2);
    QVERIFY(bench.library.OstrelCloseDevice(handle));
    QVERIFY(bench.library.OstrelCloseDevice(second));
    // Each close gives back its own connection, so the count returns to zero and nothing stays
    // open at the host.
    QCOMPARE(bench.host.openConnectionCount(), 0);
}

// The entry the open found is what the host opens: no second enumeration to find it again.
void TestOstrelLibrary::openLooksAtTheHostOnce() {
    // Counts enumerations and records what is opened, then passes both calls on to the real
    // emulator, so the open behaves as usual while the test watches it.
    struct EntryHost : VirtualHidHost {
        int enumerations = 0;
        std::vector<HidInterfaceInfo> opened;
        std::vector<HidInterfaceInfo> enumerate() override {
            ++enumerations;
            return VirtualHidHost::enumerate();
        }
        std::unique_ptr<HidConnection> openEnumerated(const HidInterfaceInfo& info) override {
            // A copy is kept, so that the entry can be examined after the open has returned.
            opened.push_back(info);
            return VirtualHidHost::openEnumerated(info);
        }
    } host;
    OstrelLibrary library(host);
    host.plugChip(nullptr, {.path = "/dev/hidraw3"});
    const int32_t handle = library.OstrelOpenDevicePath("/DEV/HIDRAW3");
    QVERIFY(handle != NO_DEVICE);
    QCOMPARE(host.enumerations, 1);
    QCOMPARE(host.opened.size(), std::size_t(1));
    // The entry carries the host's spelling, not the upper-cased one the caller gave.
    QCOMPARE(host.opened.front().path, std::string("/dev/hidraw3"));
    // The caller supplied only a path, so a release number in the entry shows that it came from
    // the enumeration and was not built from the argument.
    QCOMPARE(host.opened.front().releaseNumber, uint16_t(0x0100));
    QVERIFY(library.OstrelSetIODir(handle, 0x0010));
}

// A path opens only if it equals, apart from case, one the host reports for an Ostrel at that
// moment. What is not reported gives ERROR_FILE_NOT_FOUND; what is reported but taken gives
// ERROR_SHARING_VIOLATION.
void TestOstrelLibrary::openRefusesWhatIsNotReported_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<uint>("error");
    QTest::newRow("unplugged") << QByteArray("/dev/hidraw9") << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("foreign device") << QByteArray("/dev/hidraw1") << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("held by the system")
        << QByteArray("/dev/hidraw2") << uint(ERROR_SHARING_VIOLATION);
    // That a path exists on the machine is not enough: it is looked for among the reported
    // interfaces, not simply opened.
    QTest::newRow("ordinary file") << QByteArray("/etc/passwd") << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("empty") << QByteArray("") << uint(ERROR_FILE_NOT_FOUND);
    // The whole path must match. A comparison by prefix would take this for the first Ostrel in
    // the list.
    QTest::newRow("prefix of a path") << QByteArray("/dev/hidraw") << uint(ERROR_FILE_NOT_FOUND);
}

void TestOstrelLibrary::openRefusesWhatIsNotReported() {
    QFETCH(QByteArray, path);
    QFETCH(uint, error);
    VirtualHidHost host;
    OstrelLibrary library(host);
    host.plugChip(nullptr, {.path = "/dev/hidraw0"});
    host.plugForeign({}, {.path = "/dev/hidraw1"});
    host.plugChip(nullptr, {.path = "/dev/hidraw2", .heldBySystem = true});
    // Plugged and pulled again, so that the "unplugged" row names a node this host really had.
    const auto gone = host.plugChip(nullptr, {.path = "/dev/hidraw9"});
    host.unplug(gone);
    QCOMPARE(library.OstrelOpenDevicePath(path.constData()), NO_DEVICE);
    QCOMPARE(getLastError(), uint32_t(error));
    // Null is refused like a path that matches nothing, and this is repeated in each row.
    QCOMPARE(library.OstrelOpenDevicePath(nullptr), NO_DEVICE);
    QCOMPARE(host.openConnectionCount(), 0);
    // Matters most for the keyboard's row: its path was turned down without a report reaching it.
    QCOMPARE(host.reportsToForeignDevices(), uint64_t(0));
}

void TestOstrelLibrary::attributesAndLocalOperations() {
    Bench bench;
    auto identity = bench.chip->identity();
    identity.vendorId = 0x0ABC;
    identity.productId = 0x0012;
    bench.chip->setIdentity(identity);
    bench.id = bench.host.replug(bench.id); // the host sees new IDs only after a plug
    // The path is asked of the host because a replug may put the chip on another node than the one
    // it had; the helper's fixed path could miss it.
    const int32_t handle =
        bench.library.OstrelOpenDevicePath(bench.host.devices().front().path.c_str());
    QVERIFY(handle != NO_DEVICE);
    uint16_t vid = 0, pid = 0, version = 0;
    QVERIFY(bench.library.OstrelGetAttributes(handle, &vid, &pid, &version));
    // Vendor and product differ, so swapped outputs would show; they are the values the host read
    // at the replug, not the factory ones.
    QCOMPARE(vid, uint16_t(0x0ABC));
    QCOMPARE(pid, uint16_t(0x0012));
    QCOMPARE(version, uint16_t(0x0100));
    // One null output is enough to fail the call, even when the others are good.
    QCOMPARE(bench.library.OstrelGetAttributes(handle, nullptr, &pid, &version), 0);

    uint16_t in = 0, out = 0;
    QVERIFY(bench.library.OstrelGetBufferLen(handle, &in, &out));
    QCOMPARE(in, uint16_t(65));
    QCOMPARE(out, uint16_t(65));
    QVERIFY(bench.library.OstrelSetTimeOut(handle, 3000, 3000));

    // The time-out set is the one a silent chip costs.
    bench.chip->setFault(ChipFault::StopAnswering, true);
    // The host counts its own simulated time, so a wait of three seconds can be measured exactly
    // without spending it.
    const auto before = bench.host.simulatedMs();
    QCOMPARE(bench.library.OstrelSetIODir(handle, 0), 0);
    // Exactly the 3000 set above: a shorter wait would give up on a slow chip, a longer one would
    // hold the caller beyond what it asked for.
    QCOMPARE(bench.host.simulatedMs() - before, uint64_t(3000));
    QCOMPARE(getLastError(), ERROR_TIMEOUT);
}

void TestOstrelLibrary::serialDefaultsAndFactoryReset() {
    Bench bench;
    const int32_t handle = bench.open();
    // The five codes arrive in the order of the fields of SerialDefaults. Baud code 13 is accepted
    // here while 14 is refused below, so the pair marks the upper edge of the table.
    QVERIFY(bench.library.OstrelSetDefaultRate(handle, 13, 3, 2, 1, 0x30));
    QCOMPARE(bench.chip->serialDefaults(), (emulator::SerialDefaults{13, 3, 2, 1, 0x30}));
    // Codes outside their tables are refused by the chip and change nothing.
    QCOMPARE(bench.library.OstrelSetDefaultRate(handle, 14, 4, 1, 4, 0x30), 0);
    // Each of these calls has one bad code among good ones: first 0 in the second place, then 3 in
    // the third, then 5 in the fourth. A check left out for one field would let its call through.
    QCOMPARE(bench.library.OstrelSetDefaultRate(handle, 6, 0, 1, 4, 0x40), 0);
    QCOMPARE(bench.library.OstrelSetDefaultRate(handle, 6, 4, 3, 4, 0x40), 0);
    QCOMPARE(bench.library.OstrelSetDefaultRate(handle, 6, 4, 1, 5, 0x40), 0);
    // Still the values of the first call: a refused setting is not applied in part, even where its
    // other codes were valid.
    QCOMPARE(bench.chip->serialDefaults(), (emulator::SerialDefaults{13, 3, 2, 1, 0x30}));

    // Gives the reset an identity to undo. The serial defaults already differ from the factory's,
    // so both comparisons below would fail if the reset did nothing.
    QVERIFY(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 50, "a", 1, "b", 1, "c", 1));
    QVERIFY(bench.library.OstrelResetToDefault(handle));
    QCOMPARE(bench.chip->serialDefaults(), emulator::factorySerialDefaults());
    QCOMPARE(bench.chip->identity(), emulator::factoryIdentity());
}

void TestOstrelLibrary::identityWriteAndReadBack_data() {
    QTest::addColumn<QByteArray>("manufacturer"); // CP936 bytes
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << QByteArray("Acme") << QString("Acme");
    // Thirty bytes is the longest string accepted; 31 is refused before it leaves the host.
    QTest::newRow("30 bytes ascii") << QByteArray(30, 'M') << QString(30, 'M');
    // 设备 in CP936
    QTest::newRow("chinese") << QByteArray("\xC9\xE8\xB1\xB8") << QString::fromUtf8("设备");
    // The limit counts CP936 bytes, not characters: 15 characters of two bytes each make 30, and
    // they come back as 15 units.
    QTest::newRow("15 chinese characters")
        << QByteArray("\xC9\xE8").repeated(15) << QString::fromUtf8("设").repeated(15);
}

void TestOstrelLibrary::identityWriteAndReadBack() {
    QFETCH(QByteArray, manufacturer);
    QFETCH(QString, expected);
    Bench bench;
    const int32_t handle = bench.open();
    // Product and serial are at their full length in each row, so with a 30-byte manufacturer the
    // command carries 90 string bytes, the most it can.
    const QByteArray product(30, 'P');
    const QByteArray serial(30, 'S');
    QVERIFY(bench.library.OstrelSetDeviceCfg(
        handle, 0xBEEF, 0x0042, 50, manufacturer.constData(), uint8_t(manufacturer.size()),
        product.constData(), uint8_t(product.size()), serial.constData(), uint8_t(serial.size())));
    // The chip's own state is checked before anything is read back through the library, so an
    // error in writing cannot be hidden by the same error in reading.
    const auto identity = bench.chip->identity();
    QCOMPARE(identity.vendorId, uint16_t(0xBEEF));
    QCOMPARE(identity.productId, uint16_t(0x0042));
    QCOMPARE(identity.maxPower, uint8_t(50));
    QCOMPARE(QString::fromStdU16String(identity.manufacturer), expected);

    char16_t text[64];
    QVERIFY(bench.library.OstrelGetManufacturerString(handle, text, 64));
    QCOMPARE(QString::fromUtf16(text), expected);
    QVERIFY(bench.library.OstrelGetProductString(handle, text, 64));
    QCOMPARE(QString::fromUtf16(text), QString(product));
    QVERIFY(bench.library.OstrelGetSerialNumberString(handle, text, 64));
    QCOMPARE(QString::fromUtf16(text), QString(serial));

    // The host keeps seeing the old descriptors until the chip is plugged in again.
    QCOMPARE(bench.host.enumerate().front().vendorId, uint16_t(0x1209));
    bench.host.replug(bench.id);
    QCOMPARE(bench.host.enumerate().front().vendorId, uint16_t(0xBEEF));
    // The strings seen by enumeration change at the replug too, not only the numeric IDs.
    QCOMPARE(QString::fromStdU16String(bench.host.enumerate().front().manufacturer), expected);
}

void TestOstrelLibrary::identityRefusedWholeByTheChip() {
    Bench bench;
    const int32_t handle = bench.open();
    const auto before = bench.chip->identity();
    // A lead byte with nothing after it is not CP936 text: the chip refuses the whole identity.
    QCOMPARE(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 50, "ok", 2, "\xC9", 1, "ok", 2), 0);
    // Lengths outside 1-30 never leave the host.
    const QByteArray longText(31, 'x');
    // Counted only from here, because the call with the lone lead byte does reach the chip and
    // exchanges reports.
    const uint64_t reports = bench.reports();
    QCOMPARE(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 50, longText.constData(), 31, "p", 1,
                                              "s", 1),
             0);
    // Length 0 is below the range, and the next call's null pointer is refused although its length
    // of 1 would be valid.
    QCOMPARE(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 50, "", 0, "p", 1, "s", 1), 0);
    QCOMPARE(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 50, nullptr, 1, "p", 1, "s", 1), 0);
    QCOMPARE(bench.reports(), reports);
    // An impossible power draw is the chip's to refuse.
    QCOMPARE(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 251, "m", 1, "p", 1, "s", 1), 0);
    // Compared once for the five refused calls together: had one of them changed a single field,
    // the identity would differ here.
    QCOMPARE(bench.chip->identity(), before);
}

// The capacity counts units including the terminator. A string that does not fit is cut and still
// counts as success; only a buffer with no room for the terminator, or none at all, makes the call
// fail.
void TestOstrelLibrary::stringsCutToTheCallersBuffer() {
    Bench bench;
    const int32_t handle = bench.open();
    char16_t text[8];
    std::fill(std::begin(text), std::end(text), u'#');
    // "DIV Od Evoder" is 13 units: four fit with the terminator, the rest is cut.
    QVERIFY(bench.library.OstrelGetProductString(handle, text, 5));
    QCOMPARE(QString::fromUtf16(text), QString("DIV "));
    // With a capacity of 5 the text takes units 0 to 3 and the terminator unit 4; unit 5 is the
    // first that must stay as it was.
    QCOMPARE(text[5], u'#');
    // Room for the terminator alone: the result is the empty string, and the call succeeds.
    QVERIFY(bench.library.OstrelGetProductString(handle, text, 1));
    QCOMPARE(text[0], u'\0');
    QCOMPARE(text[1], u'I'); // untouched past the capacity
    QCOMPARE(bench.library.OstrelGetProductString(handle, text, 0), 0);
    QCOMPARE(bench.library.OstrelGetProductString(handle, nullptr, 64), 0);
    // A failed read leaves the empty string.
    bench.chip->setFault(ChipFault::StopAnswering, true);
    // Filled again, so that the terminator found at the start must have been written by the
    // failing call and is not left over from an earlier one.
    std::fill(std::begin(text), std::end(text), u'#');
    QCOMPARE(bench.library.OstrelGetSerialNumberString(handle, text, 8), 0);
    QCOMPARE(text[0], u'\0');
}

// A pin set as an output reads back the level written to it, an input the level applied from
// outside. The twelve pins are bits 4 to 15, with IO5 at bit 4 and IO16 at bit 15.
void TestOstrelLibrary::pinsFollowDirectionAndLevels() {
    Bench bench;
    const int32_t handle = bench.open();
    // 0x5800 makes bits 11, 12 and 14 outputs; writing 0x4800 then drives 11 and 14 high and
    // leaves 12 low.
    QVERIFY(bench.library.OstrelSetIODir(handle, 0x5800));
    QVERIFY(bench.library.OstrelWriteIOData(handle, 0x4800));
    QCOMPARE(bench.chip->ioDirection(), uint16_t(0x5800));
    QCOMPARE(bench.chip->outputLevels(), uint16_t(0x4800));
    bench.chip->setInputLevels(0x0011 | 0x8000 | 0x0800); // IO5, IO16; IO12 is an output
    // A non-zero start value with its upper half set shows that the call replaces the whole word,
    // not just the lower 16 bits.
    uint32_t levels = 0xDEADBEEF;
    QVERIFY(bench.library.OstrelReadIOData(handle, &levels));
    // The outputs give 0x4800 and the inputs 0x8000 and 0x0010, together 0xC810. Bit 0 was applied
    // as well but belongs to no pin, so it does not appear.
    QCOMPARE(levels, uint32_t(0x4800 | 0x8000 | 0x0010));
    QCOMPARE(bench.library.OstrelReadIOData(handle, nullptr), 0);
    // Bits outside the twelve pins reach the caller as the chip reports them.
    bench.chip->setReadExtraBits(0x0003000F);
    QVERIFY(bench.library.OstrelReadIOData(handle, &levels));
    // The extra bits are 0 to 3, 16 and 17, none of them a pin. Joined with 0xC810 they give
    // 0x0003C81F, unmasked.
    QCOMPARE(levels, uint32_t(0x0003000F | 0x4800 | 0x8000 | 0x0010));
}

void TestOstrelLibrary::unknownOrClosedHandleFailsEveryCall() {
    Bench bench;
    const int32_t handle = bench.open();
    QVERIFY(bench.library.OstrelCloseDevice(handle));
    // The first close ends the handle's life, so a second one finds nothing to close.
    QCOMPARE(bench.library.OstrelCloseDevice(handle), 0);
    const uint64_t reports = bench.reports();
    // One handle that was valid and is closed, the value a failed open returns, zero, and a number
    // that was not handed out here.
    for (const int32_t stale : {handle, NO_DEVICE, 0, 12345}) {
        for (const auto& [name, call] : chipCalls()) {
            QVERIFY2(!call(bench.library, stale), name);
            QCOMPARE(getLastError(), ERROR_INVALID_HANDLE);
        }
        uint16_t a = 0, b = 0, c = 0;
        // These three do not need the chip to answer, yet they check the handle just the same.
        QCOMPARE(bench.library.OstrelGetAttributes(stale, &a, &b, &c), 0);
        QCOMPARE(bench.library.OstrelGetBufferLen(stale, &a, &b), 0);
        QCOMPARE(bench.library.OstrelSetTimeOut(stale, 3000, 3000), 0);
    }
    // A bad handle is turned down before anything is sent, so the chip that is still plugged in
    // hears none of these calls.
    QCOMPARE(bench.reports(), reports);
}

// Each row sets at most one fault, on the chip or on the device. For rows that succeed the error
// column is not looked at.
void TestOstrelLibrary::faultSwitches_data() {
    QTest::addColumn<int>("chipFault");   // -1: none
    QTest::addColumn<int>("deviceFault"); // -1: none
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<uint>("error"); // last error of a failed call
    QTest::newRow("healthy") << -1 << -1 << true << 0u;
    // Random bytes are not taken for a reply. The call goes on waiting and ends as if the chip had
    // been silent, with a time-out and not with a false success.
    QTest::newRow("garbage") << int(ChipFault::AnswerGarbage) << -1 << false << uint(ERROR_TIMEOUT);
    QTest::newRow("no answer") << int(ChipFault::StopAnswering) << -1 << false
                               << uint(ERROR_TIMEOUT);
    // The leftover reply is passed over and the real one behind it is used, so the caller notices
    // nothing; the same holds for the next row.
    QTest::newRow("stale reply first") << int(ChipFault::StaleReplyFirst) << -1 << true << 0u;
    QTest::newRow("foreign reply first") << int(ChipFault::ForeignReplyFirst) << -1 << true << 0u;
    QTest::newRow("vanishes") << -1 << int(DeviceFault::VanishMidOperation) << false
                              << uint(ERROR_DEVICE_NOT_CONNECTED);
}

void TestOstrelLibrary::faultSwitches() {
    QFETCH(int, chipFault);
    QFETCH(int, deviceFault);
    QFETCH(bool, succeeds);
    QFETCH(uint, error);
    for (const auto& [name, call] : chipCalls()) {
        // A new bench for each call: a fault stays switched on, and a vanished device does not
        // come back for the next one.
        Bench bench;
        const int32_t handle = bench.open();
        QVERIFY(bench.library.OstrelSetTimeOut(handle, 3000, 3000));
        if (chipFault >= 0) {
            bench.chip->setFault(ChipFault(chipFault), true);
        }
        if (deviceFault >= 0) {
            bench.host.setDeviceFault(bench.id, DeviceFault(deviceFault), true);
        }
        QElapsedTimer clock;
        clock.start();
        const uint64_t simulatedBefore = bench.host.simulatedMs();
        QVERIFY2(call(bench.library, handle) == succeeds, name);
        if (!succeeds) {
            QCOMPARE(getLastError(), uint32_t(error));
        }
        // Never longer than the time-out, in the host's time or in ours.
        QVERIFY(bench.host.simulatedMs() - simulatedBefore <= 3000);
        // The real clock is watched too. Waiting is meant to pass in simulated time only, so a
        // call that truly slept for its time-out would be caught.
        QVERIFY(clock.elapsed() < 1000);
        // Closing succeeds whatever the fault did, even with the device gone, and gives the
        // connection back.
        QVERIFY(bench.library.OstrelCloseDevice(handle));
        QCOMPARE(bench.host.openConnectionCount(), 0);
    }
}

// The fault switches itself off after one command. The refused call must leave the direction at 0,
// and the same call repeated, with no fault cleared by the test, must then work.
void TestOstrelLibrary::failNextCommandFailsOnlyOnce() {
    Bench bench;
    const int32_t handle = bench.open();
    bench.chip->setFault(ChipFault::FailNextCommand, true);
    QCOMPARE(bench.library.OstrelSetIODir(handle, 0x0010), 0);
    QCOMPARE(bench.chip->ioDirection(), uint16_t(0));
    QVERIFY(bench.library.OstrelSetIODir(handle, 0x0010));
    QCOMPARE(bench.chip->ioDirection(), uint16_t(0x0010));
}

void TestOstrelLibrary::vanishingDuringIdentityWriteChangesNothing() {
    Bench bench;
    const int32_t handle = bench.open();
    const auto before = bench.chip->identity();
    bench.host.setDeviceFault(bench.id, DeviceFault::VanishMidOperation, true);
    const QByteArray text(30, 'x'); // long enough to need two fragments
    QCOMPARE(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 50, text.constData(), 30,
                                              text.constData(), 30, text.constData(), 30),
             0);
    // The bench still shares the chip after it has left the host, so its identity can be read.
    // Having received only part of the command, it must not have applied any of it.
    QCOMPARE(bench.chip->identity(), before);
    QVERIFY(bench.host.devices().empty());
    // The handle stays valid but every call on it fails until it is closed.
    uint16_t a = 0, b = 0, c = 0;
    // Set to a value the next call has no reason to leave, so the error read after it is known to
    // be its own.
    setLastError(ERROR_NO_MORE_ITEMS);
    QCOMPARE(bench.library.OstrelGetAttributes(handle, &a, &b, &c), 0);
    QCOMPARE(getLastError(), ERROR_DEVICE_NOT_CONNECTED);
    QCOMPARE(bench.library.OstrelSetIODir(handle, 0), 0);
    QCOMPARE(getLastError(), ERROR_DEVICE_NOT_CONNECTED);
    QVERIFY(bench.library.OstrelCloseDevice(handle));
}

void TestOstrelLibrary::repliesForAnotherHandleAreNotTaken() {
    Bench bench;
    // Two handles on one chip, a writer and a reader: each hears the other's replies, as on
    // hidraw.
    const int32_t writer = bench.open();
    // The second handle has to be a reading one, since the writer's lock would refuse another
    // writer.
    const int32_t reader = bench.library.openDevicePathForReading("/dev/hidraw7");
    QVERIFY(writer != NO_DEVICE && reader != NO_DEVICE);
    char16_t text[64];
    QVERIFY(bench.library.OstrelGetManufacturerString(writer, text, 64));
    QCOMPARE(QString::fromUtf16(text), QStringLiteral("OstrelIC"));
    // The reply with the manufacturer also reached this handle. Taking the first reply in the
    // queue would return "OstrelIC" here instead of the product.
    QVERIFY(bench.library.OstrelGetProductString(reader, text, 64));
    QCOMPARE(QString::fromUtf16(text), QStringLiteral("DIV Od Evoder"));
    // A queue filled to the brim with the other handle's replies does not hold up a call, either
    // way round.
    uint32_t levels = 0;
    // The writer makes no call during these reads, so their replies gather in its queue and its
    // next call has to get past them to its own.
    for (int i = 0; i < 70; ++i) {
        QVERIFY(bench.library.OstrelReadIOData(reader, &levels));
    }
    QVERIFY(bench.library.OstrelSetIODir(writer, 0x0020));
    QCOMPARE(bench.chip->ioDirection(), uint16_t(0x0020));
    for (int i = 0; i < 70; ++i) {
        QVERIFY(bench.library.OstrelWriteIOData(writer, 0x0020));
    }
    QVERIFY(bench.library.OstrelReadIOData(reader, &levels));
    // Only the twelve pins are compared. Bit 5 is an output written high, and no input has been
    // raised, so 0x0020 is what remains.
    QCOMPARE(levels & 0xFFF0, uint32_t(0x0020));
}

void TestOstrelLibrary::reportsPerOperation_data() {
    QTest::addColumn<int>("call"); // index into chipCalls(), or -1 for the long identity
    QTest::addColumn<int>("reports");
    const auto calls = chipCalls();
    for (int i = 0; i < int(calls.size()); ++i) {
        // Two reports: one request and one reply. The row stores a position in the list, which the
        // test looks up again, so both depend on the list keeping its order.
        QTest::newRow(calls[i].first) << i << 2;
    }
    // The long identity is split over two requests and answered once, which makes three.
    QTest::newRow("SetDeviceCfg, 90 string bytes") << -1 << 3;
}

void TestOstrelLibrary::reportsPerOperation() {
    QFETCH(int, call);
    QFETCH(int, reports);
    Bench bench;
    const int32_t handle = bench.open();
    // Read after the open, so that whatever opening costs is not charged to the operation.
    const uint64_t before = bench.reports();
    if (call >= 0) {
        QVERIFY(chipCalls()[call].second(bench.library, handle));
    } else {
        const QByteArray text(30, 'x');
        QVERIFY(bench.library.OstrelSetDeviceCfg(handle, 1, 2, 50, text.constData(), 30,
                                                 text.constData(), 30, text.constData(), 30));
    }
    QCOMPARE(bench.reports() - before, uint64_t(reports));
}

// Who holds the writer lock when the test begins. The three must look the same to a second writer
// and differ only in the name of the holder and in how the lock is let go.
enum class Holder { AnotherProgram, HandleOfThisLibrary, HandleOfAnotherLibrary };
// Lets the enum be a column of test data. The macro has to stand at global scope, after the enum
// and before the first use of the column.
Q_DECLARE_METATYPE(Holder)

void TestOstrelLibrary::oneWriterAtATime_data() {
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<QString>("named");
    // The text is whatever the test tells the host. For the two kinds of handle the host gives the
    // program's own name, so it does not say which library holds the chip.
    QTest::newRow("another program") << Holder::AnotherProgram << "ostrelctl, process 4242";
    QTest::newRow("a handle of this library")
        << Holder::HandleOfThisLibrary << emulator::THIS_PROGRAM;
    // As the dialog and another window of one program, each with its library, over one host.
    QTest::newRow("a handle of another library")
        << Holder::HandleOfAnotherLibrary << emulator::THIS_PROGRAM;
}

// While a writer holds the chip, a second writer is refused (Busy, naming the holder) and a
// reader is not; once the writer lets go, the next writer has it.
void TestOstrelLibrary::oneWriterAtATime() {
    QFETCH(Holder, holder);
    QFETCH(QString, named);
    Bench bench;
    // A second library over the same host: it can only be refused or let in correctly if the lock
    // is kept at the host and not inside one library. Declared after the bench, it is destroyed
    // before the host it uses.
    OstrelLibrary other(bench.host);
    int32_t held = NO_DEVICE;
    switch (holder) {
    case Holder::AnotherProgram:
        QVERIFY(bench.host.setHeldByAnotherWriter(bench.id, named.toStdString()));
        break;
    case Holder::HandleOfThisLibrary:
        held = bench.open();
        break;
    case Holder::HandleOfAnotherLibrary:
        held = other.OstrelOpenDevicePath("/dev/hidraw7");
        break;
    }
    // Also proves that the setup worked: a handle exists in the two handle cases and none when
    // another program holds the chip.
    QCOMPARE(held == NO_DEVICE, holder == Holder::AnotherProgram);
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw7")), named);
    QCOMPARE(QString::fromStdString(bench.host.devices().front().writer), named);

    const uint64_t reports = bench.reports();
    QCOMPARE(bench.library.OstrelOpenDevicePath("/DEV/HIDRAW7"), NO_DEVICE);
    QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
    // A busy open refused by the host gives ERROR_SHARING_VIOLATION instead; the lock's error is a
    // different code but means Busy to the caller as well.
    QCOMPARE(openFailureFor(getLastError()), OpenFailure::Busy);
    QCOMPARE(bench.reports(), reports); // refused before anything was said to the chip
    // The probe the dialog's list makes takes no lock, and is not refused.
    QVERIFY(bench.host.probe("/dev/hidraw7"));

    const int32_t reader = bench.library.openDevicePathForReading("/dev/hidraw7");
    QVERIFY(reader != NO_DEVICE);
    char16_t text[64];
    QVERIFY(bench.library.OstrelGetSerialNumberString(reader, text, 64));
    QCOMPARE(QString::fromUtf16(text), QStringLiteral("12345678"));
    QCOMPARE(bench.library.OstrelSetIODir(reader, 0x0010), 0);
    QCOMPARE(getLastError(), ERROR_ACCESS_DENIED);
    // The refused change did not reach the pins: the direction is still what it was on a fresh
    // chip.
    QCOMPARE(bench.chip->ioDirection(), uint16_t(0));

    switch (holder) {
    case Holder::AnotherProgram:
        // An empty name ends the other program's hold.
        QVERIFY(bench.host.setHeldByAnotherWriter(bench.id, ""));
        break;
    case Holder::HandleOfThisLibrary:
        QVERIFY(bench.library.OstrelCloseDevice(held));
        break;
    case Holder::HandleOfAnotherLibrary:
        // The handle was given out by the other library, so it has to be closed there.
        QVERIFY(other.OstrelCloseDevice(held));
        break;
    }
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw7")), QString());
    // The reader from above is still open at this point; a reading handle does not stand in the
    // way of a new writer.
    const int32_t writer = bench.open();
    QVERIFY(writer != NO_DEVICE);
    QVERIFY(bench.library.OstrelSetIODir(writer, 0x0010));
    QCOMPARE(bench.chip->ioDirection(), uint16_t(0x0010));
    // Held now by this handle, the chip cannot be made another program's.
    QVERIFY(!bench.host.setHeldByAnotherWriter(bench.id, "ostrelctl, process 4242"));
    // The refused attempt did not overwrite the holder's name either.
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw7")),
             QString(emulator::THIS_PROGRAM));
}

// Another program's hold goes with the node it held: the chip plugged in again is free, as is a
// device the hold never concerned.
void TestOstrelLibrary::aHoldByAnotherProgramLastsOnePlug() {
    Bench bench;
    const auto second = bench.host.plugChip(nullptr, {.path = "/dev/hidraw8"});
    QVERIFY(bench.host.setHeldByAnotherWriter(bench.id, "ostrelctl, process 4242"));
    // Setting a hold reports failure for an unknown device and does not quietly do nothing.
    QVERIFY(!bench.host.setHeldByAnotherWriter(99, "ostrelctl, process 4242")); // no such device
    // Opened for writing while the first chip is held, which shows that the hold belongs to one
    // device and not to the whole host.
    const int32_t beside = bench.library.OstrelOpenDevicePath("/dev/hidraw8");
    QVERIFY(beside != NO_DEVICE);
    QCOMPARE(bench.open(), NO_DEVICE);
    // The replug returns the id to use from now on; the search below would find nothing or the
    // wrong device with a stale one.
    bench.id = bench.host.replug(bench.id);
    std::string path; // the node a replug gives it: the lowest free one
    // Found by id and not by position, as two devices are plugged and the path may have changed.
    for (const auto& device : bench.host.devices()) {
        if (device.id == bench.id) {
            path = device.path;
        }
    }
    QCOMPARE(QString::fromStdString(bench.host.lockHolder(path)), QString());
    QVERIFY(bench.library.OstrelOpenDevicePath(path.c_str()) != NO_DEVICE);
    // Unplugged while the handle opened above still holds it for writing. The lock must go with
    // the device, without waiting for that handle to be closed.
    QVERIFY(bench.host.unplug(second));
    // A device that left holds nothing, and opens nothing.
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw8")), QString());
}

// Runs the tests with a core application and no display. The generated moc code is included after
// it because the test class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestOstrelLibrary)
#include "test_ostrel_library.moc"
