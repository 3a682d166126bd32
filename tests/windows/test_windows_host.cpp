// The Windows host where wine's HID stack cannot show it: a write that never completes, a read or
// write that completes while it is being cancelled, the system's reasons for a failure, and
// notices the system hands over, over the narrowest fake of the calls an open interface makes.
// (A handle shared with nothing refuses nobody under wine, so the sharing violation is shown by
// the reasons' table only.)

#include "device/last_error.h"
#include "device/windows_api.h"
#include "device/windows_device_notices.h"
#include "device/windows_hid_connection.h"
#include "device/windows_host_support.h"

#include <QElapsedTimer>
#include <QTest>
#include <array>
#include <cstring>
#include <functional>

using namespace device;

namespace {

// The calls of one open interface, each answering as the test says; the events are the
// connection's own, set and waited on for real.
class FakeIo : public WindowsHidIo {
public:
    // What the next read or write does when started: complete at once with these bytes, stay
    // pending, or fail with a reason.
    enum class Start { Complete, Pending, Fail };
    Start readStart = Start::Pending;
    Start writeStart = Start::Pending;
    DWORD failure = ERROR_GEN_FAILURE;
    // How an operation still pending ends when cancelled: aborted, or completed all the same
    // (it was done as the cancel came).
    bool completesWhileCancelled = false;
    std::array<uint8_t, 65> incoming{};

    int cancels = 0;
    int waitsForEnd = 0; // GetOverlappedResult calls that wait for the operation's end
    bool pending = false;

    BOOL readFile(HANDLE, void* buffer, DWORD bytes, OVERLAPPED* overlapped) override {
        ResetEvent(overlapped->hEvent);
        buffer_ = buffer;
        bytes_ = bytes;
        return start(readStart, overlapped);
    }
    BOOL writeFile(HANDLE, const void*, DWORD bytes, OVERLAPPED* overlapped) override {
        ResetEvent(overlapped->hEvent);
        buffer_ = nullptr;
        bytes_ = bytes;
        return start(writeStart, overlapped);
    }
    BOOL getOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override {
        if (wait) {
            ++waitsForEnd;
        }
        if (pending && !wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
        if (overlapped->Internal != 0) {
            SetLastError(static_cast<DWORD>(overlapped->Internal));
            return FALSE;
        }
        return TRUE;
    }
    BOOL cancelIoEx(HANDLE, OVERLAPPED* overlapped) override {
        ++cancels;
        if (pending) {
            pending = false;
            if (completesWhileCancelled) {
                complete(overlapped);
            } else {
                overlapped->Internal = ERROR_OPERATION_ABORTED;
                SetEvent(overlapped->hEvent);
            }
        }
        return TRUE;
    }
    DWORD waitForSingleObject(HANDLE object, DWORD milliseconds) override {
        return WaitForSingleObject(object, milliseconds);
    }
    BOOL getAttributes(HANDLE, HIDD_ATTRIBUTES* attributes) override {
        attributes->VendorID = 0x1209;
        attributes->ProductID = 0x0001;
        attributes->VersionNumber = 0x0100;
        return TRUE;
    }
    BOOL closeHandle(HANDLE object) override {
        // The file is no real handle here; the events are.
        return object == fakeFile() ? TRUE : CloseHandle(object);
    }

    static HANDLE fakeFile() { return reinterpret_cast<HANDLE>(0x4242); }

private:
    BOOL start(Start how, OVERLAPPED* overlapped) {
        switch (how) {
        case Start::Complete:
            complete(overlapped);
            return TRUE;
        case Start::Pending:
            pending = true;
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        case Start::Fail:
            SetLastError(failure);
            return FALSE;
        }
        return FALSE;
    }
    void complete(OVERLAPPED* overlapped) {
        if (buffer_ != nullptr) {
            std::memcpy(buffer_, incoming.data(), std::min<std::size_t>(bytes_, incoming.size()));
        }
        overlapped->Internal = 0;
        overlapped->InternalHigh = bytes_;
        SetEvent(overlapped->hEvent);
    }

    void* buffer_ = nullptr;
    DWORD bytes_ = 0;
};

std::unique_ptr<WindowsHidConnection> connectTo(FakeIo& io) {
    return WindowsHidConnection::create(io, FakeIo::fakeFile(), u"\\\\?\\hid#vid_1209&pid_0001", 65,
                                        65);
}

} // namespace

class TestWindowsHost : public QObject {
    Q_OBJECT

private slots:
    void ioReasons_data() {
        QTest::addColumn<uint>("system");
        QTest::addColumn<uint>("library");
        QTest::newRow("device not connected") << 1167u << ERROR_DEVICE_NOT_CONNECTED;
        QTest::newRow("no such device") << 433u << ERROR_DEVICE_NOT_CONNECTED;
        QTest::newRow("aborted by the system") << 995u << ERROR_DEVICE_NOT_CONNECTED;
        QTest::newRow("access denied on an open handle") << 5u << ERROR_DEVICE_NOT_CONNECTED;
        QTest::newRow("semaphore time-out") << 121u << ERROR_TIMEOUT;
        QTest::newRow("time-out") << 1460u << ERROR_TIMEOUT;
        QTest::newRow("no reason given") << 0u << ERROR_GEN_FAILURE;
        QTest::newRow("crc") << 23u << ERROR_GEN_FAILURE;
    }
    void ioReasons() {
        QFETCH(uint, system);
        QFETCH(uint, library);
        QCOMPARE(ioErrorFor(system), library);
    }

    void openReasons_data() {
        QTest::addColumn<uint>("system");
        QTest::addColumn<int>("failure");
        QTest::newRow("file not found") << 2u << int(OpenFailure::Missing);
        QTest::newRow("path not found") << 3u << int(OpenFailure::Missing);
        QTest::newRow("device not connected") << 1167u << int(OpenFailure::Missing);
        QTest::newRow("delete pending") << 303u << int(OpenFailure::Missing);
        QTest::newRow("held by the system") << 5u << int(OpenFailure::Permission);
        QTest::newRow("sharing violation") << 32u << int(OpenFailure::Busy);
        QTest::newRow("no reason given") << 0u << int(OpenFailure::Other);
        QTest::newRow("anything else") << 1u << int(OpenFailure::Other);
    }
    void openReasons() {
        QFETCH(uint, system);
        QFETCH(int, failure);
        QCOMPARE(int(openFailureFor(openErrorFor(system))), failure);
    }

    void text() {
        QCOMPARE(utf8FromUtf16(u"\\\\?\\hid#vid_1209"), std::string("\\\\?\\hid#vid_1209"));
        QCOMPARE(utf8FromUtf16(u"测试"), std::string("\xE6\xB5\x8B\xE8\xAF\x95"));
        QCOMPARE(utf8FromUtf16(std::u16string(1, char16_t(0xD800))), std::string("\xEF\xBF\xBD"));
        QCOMPARE(*utf16FromUtf8("\xE6\xB5\x8B"), std::u16string(u"测"));
        QVERIFY(!utf16FromUtf8(std::string("a\0b", 3)));
        QVERIFY(!utf16FromUtf8("\xFF\xFE"));
    }

    void location_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("location");
        QTest::newRow("composite device")
            << QStringList{"USB\\VID_1209&PID_0001&MI_00\\7&1", "USB\\VID_1209&PID_0001\\12345678"}
            << "Port_#0002.Hub_#0004";
        QTest::newRow("plain device")
            << QStringList{"USB\\VID_1209&PID_0001\\12345678"} << "Port_#0002.Hub_#0004";
        QTest::newRow("virtual bus") << QStringList{"WINEBUS\\VID_1209&PID_0001\\0&12345678"} << "";
        QTest::newRow("nothing above") << QStringList{} << "";
    }
    void location() {
        QFETCH(QStringList, ids);
        QFETCH(QString, location);
        std::vector<DeviceNodeFacts> ancestors;
        for (const QString& id : ids) {
            ancestors.push_back({id.toStdU16String(), u"Port_#0002.Hub_#0004"});
        }
        QCOMPARE(QString::fromStdString(usbLocationOf(ancestors)), location);
    }

    // A write the device never takes ends at its time-out, cancelled, and only once the system
    // is done with its buffer.
    void writeNeverCompletes() {
        FakeIo io;
        auto connection = connectTo(io);
        QVERIFY(connection);
        const std::array<uint8_t, REPORT_SIZE> report{0x07};
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!connection->writeReport(report, 200));
        QVERIFY(timer.elapsed() >= 190);
        QCOMPARE(getLastError(), ERROR_TIMEOUT);
        QCOMPARE(io.cancels, 1);
        QCOMPARE(io.waitsForEnd, 1);
    }

    // One that completes as the cancel comes was sent: it is reported so.
    void writeCompletesWhileCancelled() {
        FakeIo io;
        io.completesWhileCancelled = true;
        auto connection = connectTo(io);
        const std::array<uint8_t, REPORT_SIZE> report{0x07};
        QVERIFY(connection->writeReport(report, 50));
        QCOMPARE(io.cancels, 1);
    }

    void writeFailsAtOnce() {
        FakeIo io;
        io.writeStart = FakeIo::Start::Fail;
        io.failure = ERROR_DEVICE_NOT_CONNECTED;
        auto connection = connectTo(io);
        const std::array<uint8_t, REPORT_SIZE> report{};
        QVERIFY(!connection->writeReport(report, 1000));
        QCOMPARE(getLastError(), ERROR_DEVICE_NOT_CONNECTED);
        QCOMPARE(io.cancels, 0);
    }

    // A read that finds nothing in time is cancelled and says so; one whose report comes in
    // while it is cancelled delivers the report, without its report ID.
    void readTimesOut() {
        FakeIo io;
        auto connection = connectTo(io);
        std::array<uint8_t, REPORT_SIZE> report{};
        QCOMPARE(connection->readReport(report, 100), ReadStatus::Timeout);
        QCOMPARE(getLastError(), ERROR_TIMEOUT);
        QCOMPARE(io.cancels, 1);
        QCOMPARE(io.waitsForEnd, 1);
        QVERIFY(!io.pending);
    }

    void readCompletesWhileCancelled() {
        FakeIo io;
        io.completesWhileCancelled = true;
        io.incoming = {0x00, 0x87, 0x21};
        auto connection = connectTo(io);
        std::array<uint8_t, REPORT_SIZE> report{};
        report.fill(0xEE);
        QCOMPARE(connection->readReport(report, 0), ReadStatus::Ok);
        QCOMPARE(report[0], uint8_t(0x87));
        QCOMPARE(report[1], uint8_t(0x21));
        QCOMPARE(report[63], uint8_t(0x00));
    }

    void readOfADeviceThatLeft() {
        FakeIo io;
        io.readStart = FakeIo::Start::Fail;
        io.failure = ERROR_ACCESS_DENIED; // what wine says for a chip pulled out
        auto connection = connectTo(io);
        std::array<uint8_t, REPORT_SIZE> report{};
        QCOMPARE(connection->readReport(report, 1000), ReadStatus::Gone);
        QCOMPARE(getLastError(), ERROR_DEVICE_NOT_CONNECTED);
    }

    // Notices as the system hands them over: only device-interface ones of the subscribed
    // class pass, and a name is read no further than the notice's own size says.
    void notices() {
        auto notices = WindowsDeviceNotices::create();
        QVERIFY(notices);
        std::vector<std::pair<uint32_t, std::string>> heard;
        QVERIFY(notices->add(HID_INTERFACE_CLASS, [&](uint32_t code, const DevBroadcastHdr* n) {
            heard.emplace_back(code, noticePath(n));
        }));
        struct {
            DEV_BROADCAST_DEVICEINTERFACE_W record;
            wchar_t rest[64];
        } notice{};
        std::memcpy(&notice.record.dbcc_classguid, HID_INTERFACE_CLASS.bytes.data(), 16);
        notice.record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        const wchar_t name[] = L"\\\\?\\hid#vid_1209&pid_0001";
        std::memcpy(notice.record.dbcc_name, name, sizeof name);
        notice.record.dbcc_size = sizeof notice;
        notices->deliver(DBT_DEVICEARRIVAL, &notice);
        // The same notice, said to end after its first five characters, without a zero there.
        notice.record.dbcc_size =
            offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + 5 * sizeof(wchar_t);
        notices->deliver(DBT_DEVICEREMOVECOMPLETE, &notice);
        notice.record.dbcc_size = sizeof notice;
        notice.record.dbcc_devicetype = DBT_DEVTYP_VOLUME;
        notices->deliver(DBT_DEVICEARRIVAL, &notice);
        notice.record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        notice.record.dbcc_classguid.Data1 ^= 1; // another class
        notices->deliver(DBT_DEVICEARRIVAL, &notice);
        QCOMPARE(heard.size(), std::size_t(2));
        QCOMPARE(heard[0],
                 std::make_pair(DBT_DEVICEARRIVAL, std::string("\\\\?\\hid#vid_1209&pid_0001")));
        QCOMPARE(heard[1], std::make_pair(DBT_DEVICEREMOVECOMPLETE, std::string("\\\\?\\h")));
    }
};

QTEST_GUILESS_MAIN(TestWindowsHost)
#include "test_windows_host.moc"
