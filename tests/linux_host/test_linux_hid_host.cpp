// The real host where no HID device is at hand: probing paths, the errno and uevent mappings,
// the udev monitor, enumeration, refused opens, notices reaching their handlers, and the hidraw
// connection's report exchange over stand-in descriptors (a packet socket pair carries one
// message per send, as a hidraw node carries one report per read or write).

#include "device/hidraw_connection.h"
#include "device/last_error.h"
#include "device/linux_hid_host.h"
#include "device/poll_loop.h"
#include "device/protocol.h"
#include "file_modes_enforced.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

using namespace device;

namespace {

// Counts the entries of /proc/self/fd. The iterator's own descriptor is among them, one too many
// on each call, which cancels out when two counts are compared. The count covers the whole
// process, so nothing else may open or close descriptors between the two calls.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Our end is non-blocking, as the host opens its nodes; the far end plays the device.
struct StandIn {
    // -1 means no descriptor. A test hands ours to a HidrawConnection, which closes it when
    // destroyed; theirs stays with the test, which ends it through closeTheirs(). Closing ours
    // here as well would close it twice.
    int ours = -1;
    int theirs = -1;

    static StandIn packetPair() {
        int fds[2];
        // SOCK_SEQPACKET keeps message borders, which a stream socket would not: two reports sent
        // could then arrive as one read.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            // Both ends stay -1, and the callers' check of ours >= 0 turns that into a test
            // failure.
            return {};
        }
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        // Only our end was made non-blocking. The far end would block, which is why the tests read
        // it with MSG_DONTWAIT.
        return {fds[0], fds[1]};
    }
    // Ours is the read end, theirs the write end. Once the writer closes, poll on an empty pipe
    // reports POLLHUP without POLLIN, which a closed socket pair does not do: there POLLIN comes
    // along.
    static StandIn pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return {};
        }
        return {fds[0], fds[1]};
    }
    // May be called twice: connectionRead() closes the far end early in some rows and again at its
    // end. Without the reset to -1 the second call could close a descriptor opened since under the
    // same number.
    void closeTheirs() {
        if (theirs >= 0) {
            ::close(theirs);
            theirs = -1;
        }
    }
};

// Bytes count up from 0x40, so neighbours differ and a report shifted by one byte would not
// compare equal. The first byte is not 0 and cannot be taken for the report number sent ahead of
// it.
std::array<uint8_t, REPORT_SIZE> pattern() {
    std::array<uint8_t, REPORT_SIZE> report{};
    for (std::size_t i = 0; i < report.size(); ++i) {
        report[i] = static_cast<uint8_t>(0x40 + i);
    }
    return report;
}

// Does nothing, but has to exist: by default SIGALRM ends the process, and an ignored signal would
// not interrupt a wait.
void onAlarm(int) {}

} // namespace

// Needed for these enums to stand in data columns and be fetched again; like every use of this
// macro, outside any namespace.
Q_DECLARE_METATYPE(ReadStatus)
Q_DECLARE_METATYPE(OpenFailure)

class LinuxHidHostTest : public QObject {
    Q_OBJECT

private slots:
    void probe_data();
    void probe();
    void errnoMapping_data();
    void errnoMapping();
    void udevAction_data();
    void udevAction();

    void subscribeCreatesOneMonitor();
    void subscribeRejectsMalformedFilter_data();
    void subscribeRejectsMalformedFilter();
    void noticesReachHidSubscribers();

    void enumerateLeaksNothing();
    void openRefusesUnreportedPath_data();
    void openRefusesUnreportedPath();
    void openEnumeratedTakesTheEntryAsItStands_data();
    void openEnumeratedTakesTheEntryAsItStands();

    void connectionWritesUnnumberedReport();
    void connectionWriteWaitsForRoom();
    void connectionRead_data();
    void connectionRead();
    void connectionReadWaitsThroughSignal();
    void connectionClosesDescriptor();
};

// ---- Probe and the small mappings -----------------------------------------------------------

void LinuxHidHostTest::probe_data() {
    // An empty name in makeFile or makeDir means that nothing of that kind is made.
    QTest::addColumn<QString>("makeFile"); // a file of this name is made first
    QTest::addColumn<QString>("makeDir");  // a directory of this name is made first
    QTest::addColumn<bool>("noAccess");    // the file made has mode 000
    QTest::addColumn<QString>("probed");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<uint>("lastError");
    QTest::addColumn<OpenFailure>("reason");

    // ERROR_SUCCESS is a real expectation: probe() plants another value first, so a successful
    // probe has to clear it.
    QTest::newRow("writable file")
        << "hidraw0"
        << "" << false << "hidraw0" << true << ERROR_SUCCESS << OpenFailure::None;
    QTest::newRow("missing node") << ""
                                  << "" << false << "hidraw9" << false << ERROR_FILE_NOT_FOUND
                                  << OpenFailure::Missing;
    // The path exists but does not open as a node. The value and reason are those the EISDIR row
    // of errnoMapping_data() pins down.
    QTest::newRow("directory") << ""
                               << "hidraw1" << false << "hidraw1" << false << ERROR_GEN_FAILURE
                               << OpenFailure::Other;
    // Names are matched in exact case, so "HIDRAWa" does not find "hidrawA".
    QTest::newRow("case differs") << "hidrawA"
                                  << "" << false << "HIDRAWa" << false << ERROR_FILE_NOT_FOUND
                                  << OpenFailure::Missing;
    QTest::newRow("no permission")
        << "hidraw2"
        << "" << true << "hidraw2" << false << ERROR_ACCESS_DENIED << OpenFailure::Permission;
}

void LinuxHidHostTest::probe() {
    QFETCH(QString, makeFile);
    QFETCH(QString, makeDir);
    QFETCH(bool, noAccess);
    QFETCH(QString, probed);
    QFETCH(bool, opens);
    QFETCH(uint, lastError);
    QFETCH(OpenFailure, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!makeFile.isEmpty()) {
        // The file object closes its descriptor at the end of this block, ahead of the first count
        // below.
        QFile file(dir.filePath(makeFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (noAccess) {
            // An empty set of permissions is mode 000. The file already open is not affected; the
            // mode is checked at the next open.
            QVERIFY(file.setPermissions({}));
        }
    }
    if (!makeDir.isEmpty()) {
        QVERIFY(QDir(dir.path()).mkdir(makeDir));
    }

    // Root would open the mode-000 file all the same; this thread is held to the modes.
    const FileModesEnforced modes;
    // Fails the row here if the modes do not bind this thread, since the "no permission" row would
    // otherwise open its file when run as root. The guard is made after dir and so is destroyed
    // before it, giving the capabilities back before the directory is removed.
    QVERIFY(modes.holds());
    LinuxHidHost host;
    const std::string path = dir.filePath(probed).toStdString();
    const int before = openDescriptorCount();
    // No row expects ERROR_TIMEOUT, so a probe that left the last error untouched would be
    // noticed, on success as well as on failure.
    setLastError(ERROR_TIMEOUT);
    QCOMPARE(host.probe(path), opens);
    QCOMPARE(getLastError(), lastError);
    QCOMPARE(openDescriptorCount(), before);
    setLastError(ERROR_TIMEOUT);
    // Asked with a planted last error again, so the reason has to come from its own look at the
    // path and not from what probe() left.
    QCOMPARE(host.probeFailure(path), reason);
    QCOMPARE(openDescriptorCount(), before);
}

// One errno can map to two values, depending on whether an open or a transfer failed. ENODEV on
// open means there is no such node, ERROR_FILE_NOT_FOUND; on a read or write it means that the
// device has gone, ERROR_DEVICE_NOT_CONNECTED.
void LinuxHidHostTest::errnoMapping_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<uint>("onOpen");        // lastErrorForErrno
    QTest::addColumn<uint>("onIo");          // lastErrorForIoErrno
    QTest::addColumn<OpenFailure>("reason"); // of the value an open leaves

    QTest::newRow("ENOENT") << ENOENT << ERROR_FILE_NOT_FOUND << ERROR_GEN_FAILURE
                            << OpenFailure::Missing;
    QTest::newRow("ENODEV") << ENODEV << ERROR_FILE_NOT_FOUND << ERROR_DEVICE_NOT_CONNECTED
                            << OpenFailure::Missing;
    QTest::newRow("ENXIO") << ENXIO << ERROR_FILE_NOT_FOUND << ERROR_DEVICE_NOT_CONNECTED
                           << OpenFailure::Missing;
    // EIO and ESHUTDOWN are the reverse of ENOENT: they say something definite on a transfer,
    // where they count as a lost device, and are a general failure on open.
    QTest::newRow("EIO") << EIO << ERROR_GEN_FAILURE << ERROR_DEVICE_NOT_CONNECTED
                         << OpenFailure::Other;
    QTest::newRow("ESHUTDOWN") << ESHUTDOWN << ERROR_GEN_FAILURE << ERROR_DEVICE_NOT_CONNECTED
                               << OpenFailure::Other;
    QTest::newRow("EACCES") << EACCES << ERROR_ACCESS_DENIED << ERROR_GEN_FAILURE
                            << OpenFailure::Permission;
    QTest::newRow("EPERM") << EPERM << ERROR_ACCESS_DENIED << ERROR_GEN_FAILURE
                           << OpenFailure::Permission;
    QTest::newRow("EBUSY") << EBUSY << ERROR_SHARING_VIOLATION << ERROR_GEN_FAILURE
                           << OpenFailure::Busy;
    // Only a transfer can time out in a way callers tell apart; on open it falls to the general
    // failure.
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << ERROR_GEN_FAILURE << ERROR_TIMEOUT
                               << OpenFailure::Other;
    QTest::newRow("EISDIR") << EISDIR << ERROR_GEN_FAILURE << ERROR_GEN_FAILURE
                            << OpenFailure::Other;
    QTest::newRow("EINVAL") << EINVAL << ERROR_GEN_FAILURE << ERROR_GEN_FAILURE
                            << OpenFailure::Other;
}

void LinuxHidHostTest::errnoMapping() {
    QFETCH(int, error);
    QFETCH(uint, onOpen);
    QFETCH(uint, onIo);
    QFETCH(OpenFailure, reason);
    QCOMPARE(lastErrorForErrno(error), onOpen);
    QCOMPARE(lastErrorForIoErrno(error), onIo);
    // The reason is derived from the last error, not from errno, so two steps are tested in a row:
    // EBUSY gives ERROR_SHARING_VIOLATION, and that gives Busy.
    QCOMPARE(openFailureFor(lastErrorForErrno(error)), reason);
}

void LinuxHidHostTest::udevAction_data() {
    QTest::addColumn<QByteArray>("action"); // a null QByteArray stands for no action at all
    QTest::addColumn<int>("event");         // -1: not reported

    QTest::newRow("add") << QByteArray("add") << int(DBT_DEVICEARRIVAL);
    QTest::newRow("remove") << QByteArray("remove") << int(DBT_DEVICEREMOVECOMPLETE);
    QTest::newRow("bind") << QByteArray("bind") << -1;
    QTest::newRow("unbind") << QByteArray("unbind") << -1;
    QTest::newRow("change") << QByteArray("change") << -1;
    QTest::newRow("move") << QByteArray("move") << -1;
    // Actions are compared whole and in exact case, so neither this nor "addx" below counts as an
    // add.
    QTest::newRow("upper case") << QByteArray("ADD") << -1;
    QTest::newRow("prefix") << QByteArray("addx") << -1;
    // QByteArray("") is empty but not null, so udevAction() passes an empty string for it; the
    // default-made one in the next row becomes a null pointer.
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("none") << QByteArray() << -1;
}

void LinuxHidHostTest::udevAction() {
    QFETCH(QByteArray, action);
    QFETCH(int, event);
    const std::optional<uint32_t> mapped =
        deviceEventForUdevAction(action.isNull() ? nullptr : action.constData());
    // Ties the two ways of saying "not reported" together: -1 in the table and an empty optional
    // from the mapping.
    QCOMPARE(mapped.has_value(), event >= 0);
    if (mapped) {
        QCOMPARE(*mapped, uint32_t(event));
    }
}

// ---- Subscription ---------------------------------------------------------------------------

void LinuxHidHostTest::subscribeCreatesOneMonitor() {
    // Without an event loop to read them on, notices could never come: no subscription.
    LinuxHidHost loopless;
    // A subscription refused this way must not have started a monitor either, hence the check of
    // monitorSource() after it.
    QVERIFY(!loopless.subscribe(interfaceClassFilter(HID_INTERFACE_CLASS),
                                [](uint32_t, const DevBroadcastHdr*) {}));
    QVERIFY(loopless.monitorSource().empty());

    PollLoop loop;
    LinuxHidHost host(loop);
    // The constructor opens no monitor even when it has a loop; the first accepted subscription
    // does.
    QVERIFY(host.monitorSource().empty());

    // Creating a netlink uevent socket is an ordinary unprivileged operation on Linux; a failure
    // here is a failure of the host, not of the machine.
    QVERIFY(host.subscribe(interfaceClassFilter(HID_INTERFACE_CLASS),
                           [](uint32_t, const DevBroadcastHdr*) {}));
    // Which source is right depends on the machine, so the expectation is worked out at run time:
    // udev's own events where its daemon runs, the kernel's where it does not.
    QCOMPARE(QString::fromStdString(host.monitorSource()),
             udevDaemonRunning() ? QStringLiteral("udev") : QStringLiteral("kernel"));

    // Taken once the first subscription has opened what it needs, so anything opened for a later
    // one would raise the count.
    const int afterFirst = openDescriptorCount();
    DevBroadcastDeviceInterface otherClass = interfaceClassFilter(HID_INTERFACE_CLASS);
    // Changing one byte makes it a different class. It is accepted all the same and shares the one
    // monitor; the class matters only when notices are handed out.
    otherClass.dbcc_classguid.bytes[0] ^= 0xFF;
    QVERIFY(host.subscribe(otherClass, [](uint32_t, const DevBroadcastHdr*) {}));
    QVERIFY(host.subscribe(interfaceClassFilter(HID_INTERFACE_CLASS),
                           [](uint32_t, const DevBroadcastHdr*) {}));
    QCOMPARE(openDescriptorCount(), afterFirst);
}

void LinuxHidHostTest::subscribeRejectsMalformedFilter_data() {
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("deviceType");

    // The accepted size is 32; 31 and 33 stand right beside it, so a check for "at least" or "at
    // most" would let one of them pass.
    QTest::newRow("size 0") << 0u << DBT_DEVTYP_DEVICEINTERFACE;
    QTest::newRow("size 31") << 31u << DBT_DEVTYP_DEVICEINTERFACE;
    QTest::newRow("size 33") << 33u << DBT_DEVTYP_DEVICEINTERFACE;
    // From here on the size is right and only the device type is wrong, so the two checks are
    // tested apart.
    QTest::newRow("type 0") << 32u << 0u;
    QTest::newRow("volume") << 32u << DBT_DEVTYP_VOLUME;
    QTest::newRow("port") << 32u << DBT_DEVTYP_PORT;
}

void LinuxHidHostTest::subscribeRejectsMalformedFilter() {
    QFETCH(uint, size);
    QFETCH(uint, deviceType);
    // Starts from a valid filter, the kind subscribeCreatesOneMonitor() sees accepted, so the
    // overwritten header is the only ground for refusal.
    DevBroadcastDeviceInterface filter = interfaceClassFilter(HID_INTERFACE_CLASS);
    filter.header.dbch_size = size;
    filter.header.dbch_devicetype = deviceType;

    PollLoop loop;
    LinuxHidHost host(loop);
    // Counted after loop and host are made, so descriptors they hold themselves are not taken for
    // a leak.
    const int before = openDescriptorCount();
    QVERIFY(!host.subscribe(filter, [](uint32_t, const DevBroadcastHdr*) {}));
    QVERIFY(host.monitorSource().empty());
    QCOMPARE(openDescriptorCount(), before);
}

void LinuxHidHostTest::noticesReachHidSubscribers() {
    // The notice a handler gets is the head of a DeviceInterfaceNotice, so the name can be read.
    static_assert(std::is_standard_layout_v<DeviceInterfaceNotice>);

    struct Heard {
        uint32_t event;
        DevBroadcastDeviceInterface record;
        std::string name;
    };
    // These outlive the host, being declared before it: the handlers write into them by reference
    // and must not be left with dangling ones.
    std::vector<Heard> first;
    std::vector<uint32_t> late;
    int otherClass = 0;

    PollLoop loop;
    LinuxHidHost host(loop);
    bool subscribedLate = false;
    QVERIFY(host.subscribe(
        interfaceClassFilter(HID_INTERFACE_CLASS),
        [&](uint32_t event, const DevBroadcastHdr* header) {
            const auto* notice = reinterpret_cast<const DeviceInterfaceNotice*>(header);
            // Record and name are copied out, so that the checks at the end do not lean on the
            // notice after the call is over.
            first.push_back({event, notice->record, notice->name});
            if (!subscribedLate) {
                // Subscribing from inside a handler: the new one hears from the next event on.
                subscribedLate = true;
                // Inside a lambda a failing QVERIFY returns from the lambda only; the failure is
                // recorded, but the test function goes on.
                QVERIFY(host.subscribe(interfaceClassFilter(HID_INTERFACE_CLASS),
                                       [&](uint32_t lateEvent, const DevBroadcastHdr*) {
                                           late.push_back(lateEvent);
                                       }));
            }
        }));
    DevBroadcastDeviceInterface otherFilter = interfaceClassFilter(HID_INTERFACE_CLASS);
    // This time the last byte differs, by a single bit, so the match has to take in the whole
    // class GUID.
    otherFilter.dbcc_classguid.bytes[15] ^= 0x01;
    QVERIFY(host.subscribe(otherFilter, [&](uint32_t, const DevBroadcastHdr*) { ++otherClass; }));

    // Events are fed in by hand, so no device is needed. The add reaches the first handler, which
    // then subscribes the late one; bind and the null action map to no event; the remove reaches
    // both. That leaves two notices in first and one in late.
    host.dispatch("add", "/dev/hidraw7");
    host.dispatch("bind", "/dev/hidraw7");
    host.dispatch(nullptr, "/dev/hidraw7");
    host.dispatch("remove", "/dev/hidraw7");
    host.onMonitorReadable(); // nothing waits on the socket: returns at once, delivers nothing

    QCOMPARE(first.size(), std::size_t(2));
    QCOMPARE(first[0].event, DBT_DEVICEARRIVAL);
    QCOMPARE(first[1].event, DBT_DEVICEREMOVECOMPLETE);
    for (const Heard& heard : first) {
        // The size is that of the fixed record, 32 as in a filter, and does not grow with the name
        // that travels behind it.
        QCOMPARE(heard.record.header.dbch_size, uint32_t(32));
        QCOMPARE(heard.record.header.dbch_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
        QCOMPARE(heard.record.header.dbch_reserved, uint32_t(0));
        QVERIFY(heard.record.dbcc_classguid == HID_INTERFACE_CLASS);
        QCOMPARE(QString::fromStdString(heard.name), QStringLiteral("/dev/hidraw7"));
    }
    // The late handler was added while the add was being handed out. Hearing the add as well would
    // make two entries here.
    QCOMPARE(late, std::vector<uint32_t>{DBT_DEVICEREMOVECOMPLETE});
    QCOMPARE(otherClass, 0);
}

// ---- Enumeration and open -------------------------------------------------------------------

// Whatever this machine has (the real-kernel tier checks a listed chip): every entry has a path,
// and enumerating leaves no descriptor open.
void LinuxHidHostTest::enumerateLeaksNothing() {
    LinuxHidHost host;
    // Counted before the first enumeration, so whatever the host sets up on first use and keeps
    // must not hold a descriptor either.
    const int before = openDescriptorCount();
    const std::vector<HidInterfaceInfo> interfaces = host.enumerate();
    // With no HID device on the machine the list may be empty and the loop checks nothing; the
    // descriptor count below still does.
    for (const HidInterfaceInfo& info : interfaces) {
        QVERIFY(!info.path.empty());
    }
    QCOMPARE(openDescriptorCount(), before);
}

// Both rows expect ERROR_FILE_NOT_FOUND: open() goes by what enumeration reports, so a file that
// exists outside that list is treated as missing, even with a hidraw name.
void LinuxHidHostTest::openRefusesUnreportedPath_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("ordinary file") << true;
    QTest::newRow("missing") << false;
}

void LinuxHidHostTest::openRefusesUnreportedPath() {
    QFETCH(bool, exists);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("hidraw0");
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    LinuxHidHost host;
    host.enumerate(); // the udev context, made on first use, is in place before counting
    const int before = openDescriptorCount();
    // Success is planted so that the refusal has to set the error itself.
    setLastError(ERROR_SUCCESS);
    QVERIFY(host.open(path.toStdString()) == nullptr);
    QCOMPARE(getLastError(), ERROR_FILE_NOT_FOUND);
    QCOMPARE(openDescriptorCount(), before);
}

void LinuxHidHostTest::openEnumeratedTakesTheEntryAsItStands_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint>("error");
    // A node no enumeration reports is opened all the same, and refused only because it does
    // not answer as a hidraw node; what is not there at all is missing.
    QTest::newRow("character device, not hidraw") << "/dev/null" << uint(ERROR_GEN_FAILURE);
    QTest::newRow("missing") << "/dev/hidraw-none" << uint(ERROR_FILE_NOT_FOUND);
}

void LinuxHidHostTest::openEnumeratedTakesTheEntryAsItStands() {
    QFETCH(QString, path);
    QFETCH(uint, error);
    LinuxHidHost host;
    host.enumerate();
    const int before = openDescriptorCount();
    // Only the path is filled in, by hand. Nothing else is needed to reach the open, and no
    // earlier listing has to contain the path.
    HidInterfaceInfo info;
    info.path = path.toStdString();
    setLastError(ERROR_SUCCESS);
    QVERIFY(host.openEnumerated(info) == nullptr);
    QCOMPARE(getLastError(), uint32_t(error));
    QCOMPARE(openDescriptorCount(), before);
}

// ---- The connection over stand-in descriptors -----------------------------------------------

void LinuxHidHostTest::connectionWritesUnnumberedReport() {
    StandIn pair = StandIn::packetPair();
    QVERIFY(pair.ours >= 0);
    // The connection owns our end from here on, so the test closes just the far one.
    HidrawConnection connection(pair.ours, 0x0100);

    const auto report = pattern();
    QVERIFY(connection.writeReport(report, 100));

    std::array<uint8_t, 128> received{};
    // One byte more than the report: hidraw expects the report number first, and 0 stands for a
    // device that does not number its reports. MSG_DONTWAIT makes a missing message fail the
    // comparison at once, where a plain recv would hang.
    QCOMPARE(::recv(pair.theirs, received.data(), received.size(), MSG_DONTWAIT),
             ssize_t(REPORT_SIZE + 1));
    QCOMPARE(received[0], uint8_t(0));
    QVERIFY(std::equal(report.begin(), report.end(), received.begin() + 1));
    pair.closeTheirs();
}

void LinuxHidHostTest::connectionWriteWaitsForRoom() {
    StandIn pair = StandIn::packetPair();
    QVERIFY(pair.ours >= 0);
    HidrawConnection connection(pair.ours, 0);
    const auto report = pattern();

    // Fill the far end's queue until a write without waiting time fails.
    int queued = 0;
    // How many reports fit depends on the kernel's socket buffers, so they are counted, not
    // assumed. The upper bound ends the loop should writes never start to fail.
    while (queued < 100000 && connection.writeReport(report, 0)) {
        ++queued;
    }
    QVERIFY(queued > 0 && queued < 100000);
    QCOMPARE(getLastError(), ERROR_TIMEOUT);

    QElapsedTimer timer;
    timer.start();
    QVERIFY(!connection.writeReport(report, 60));
    // One millisecond of slack under the 60 asked for, as the timer reports whole milliseconds.
    QVERIFY(timer.elapsed() >= 59);
    QCOMPARE(getLastError(), ERROR_TIMEOUT);

    // The far end drains its queue after a while; the waiting write then goes through.
    int drained = 0;
    // Plays a device that starts to read late. It changes drained without a lock, which works
    // because the main thread touches that only after join().
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::array<uint8_t, 128> buffer{};
        while (::recv(pair.theirs, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
            ++drained;
        }
    });
    timer.restart();
    // The result is kept and checked after the join: a failing QVERIFY would return at once, and
    // destroying a thread not yet joined ends the program.
    const bool written = connection.writeReport(report, 5000);
    const qint64 waited = timer.elapsed();
    device.join();
    std::array<uint8_t, 128> buffer{};
    // The waiting write goes through as soon as there is room, which may be before or after the
    // thread sees an empty queue. Whatever the thread missed is collected here.
    while (::recv(pair.theirs, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        ++drained;
    }
    QVERIFY(written);
    // The lower bound is 40 and not 50 because the thread may begin its sleep before the timer is
    // restarted. The upper one shows that room in the queue ended the wait and not the time-out.
    QVERIFY(waited >= 40 && waited < 5000);
    QCOMPARE(drained, queued + 1); // the waiting write sent its report exactly once
    pair.closeTheirs();
}

void LinuxHidHostTest::connectionRead_data() {
    QTest::addColumn<bool>("pipe");       // a pipe instead of the packet pair
    QTest::addColumn<QByteArray>("sent"); // what the far end sends (nothing when empty)
    QTest::addColumn<bool>("farEndGone"); // the far end closes after sending
    QTest::addColumn<ReadStatus>("status");
    QTest::addColumn<uint>("lastError"); // after a failed read
    QTest::addColumn<bool>("noWait");    // a time-out of 0: one read(2), no poll(2)

    const QByteArray full(REPORT_SIZE, '\x5a');
    // Adds each case twice, with a wait and with a time-out of 0, as both have to give the same
    // status.
    const auto rows = [&](bool noWait) {
        const char* wait = noWait ? ", no wait" : "";
        QTest::addRow("full report%s", wait)
            << false << full << false << ReadStatus::Ok << 0u << noWait;
        // The length is given because these bytes are meant as data, not as text. Three bytes
        // count as a full success; connectionRead() then expects zeros after them.
        QTest::addRow("short report%s", wait)
            << false << QByteArray("\x01\x02\x03", 3) << false << ReadStatus::Ok << 0u << noWait;
        // 80 bytes are more than a report holds. The read still succeeds, with the first
        // REPORT_SIZE bytes.
        QTest::addRow("long report%s", wait)
            << false << QByteArray(80, '\x33') << false << ReadStatus::Ok << 0u << noWait;
        // A report that was sent before the far end closed must still be delivered; the hang-up
        // may not hide it.
        QTest::addRow("report left behind%s", wait)
            << false << full << true << ReadStatus::Ok << 0u << noWait;
        QTest::addRow("nothing%s", wait)
            << false << QByteArray() << false << ReadStatus::Timeout << ERROR_TIMEOUT << noWait;
        // On the socket pair a closed far end shows as readable with a read of 0 bytes, which has
        // to count as gone and not as an empty report.
        QTest::addRow("far end gone%s", wait) << false << QByteArray() << true << ReadStatus::Gone
                                              << ERROR_DEVICE_NOT_CONNECTED << noWait;
        // The pipe gives the hang-up alone. A wait that looks only for readable data would miss it
        // and run until the time-out.
        QTest::addRow("hang-up only%s", wait) << true << QByteArray() << true << ReadStatus::Gone
                                              << ERROR_DEVICE_NOT_CONNECTED << noWait;
    };
    rows(false);
    rows(true);
}

void LinuxHidHostTest::connectionRead() {
    QFETCH(bool, pipe);
    QFETCH(QByteArray, sent);
    QFETCH(bool, farEndGone);
    QFETCH(ReadStatus, status);
    QFETCH(uint, lastError);
    QFETCH(bool, noWait);

    StandIn standIn = pipe ? StandIn::pipe() : StandIn::packetPair();
    QVERIFY(standIn.ours >= 0);
    HidrawConnection connection(standIn.ours, 0);
    if (!sent.isEmpty()) {
        // The rows that send use the socket pair, and send() works on sockets only; a row with
        // data for the pipe would need write().
        QCOMPARE(::send(standIn.theirs, sent.constData(), sent.size(), 0), ssize_t(sent.size()));
    }
    if (farEndGone) {
        standIn.closeTheirs();
    }

    std::array<uint8_t, REPORT_SIZE> report;
    // Filled with a value no row sends, so bytes the read leaves untouched show up in the check
    // for zeros.
    report.fill(0xAA);
    // A short wait where it is to run out; a long one where data or a hang-up must end it early.
    const int timeoutMs = noWait ? 0 : status == ReadStatus::Timeout ? 50 : 5000;
    setLastError(ERROR_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(connection.readReport(report, timeoutMs), status);
    const qint64 elapsed = timer.elapsed();

    if (status == ReadStatus::Ok) {
        // For the 3-byte report the first 3 bytes must match and the rest be 0; for the 80-byte
        // one kept is REPORT_SIZE and no rest remains to check.
        const auto kept = std::min<std::size_t>(std::size_t(sent.size()), REPORT_SIZE);
        QVERIFY(std::equal(report.begin(), report.begin() + kept,
                           reinterpret_cast<const uint8_t*>(sent.constData())));
        QVERIFY(std::all_of(report.begin() + kept, report.end(), [](uint8_t b) { return b == 0; }));
    } else {
        QCOMPARE(getLastError(), lastError);
    }
    if (noWait) {
        QVERIFY(elapsed < 1000);
    } else if (status == ReadStatus::Timeout) {
        QVERIFY(elapsed >= timeoutMs - 1);
    } else {
        // Half of the 5000 ms is a generous limit on a busy machine and still shows that data or a
        // hang-up ended the wait, not the time-out.
        QVERIFY(elapsed < timeoutMs / 2);
    }
    standIn.closeTheirs();
}

void LinuxHidHostTest::connectionReadWaitsThroughSignal() {
    struct sigaction action {};
    action.sa_handler = onAlarm; // no SA_RESTART: the wait is interrupted with EINTR
    struct sigaction previous {};
    QCOMPARE(::sigaction(SIGALRM, &action, &previous), 0);

    StandIn pair = StandIn::packetPair();
    QVERIFY(pair.ours >= 0);
    HidrawConnection connection(pair.ours, 0);
    std::array<uint8_t, REPORT_SIZE> report{};

    // The interval stays zero, so the alarm fires once, about 30 ms into the 200 ms wait.
    itimerval alarmIn30Ms{};
    alarmIn30Ms.it_value.tv_usec = 30000;
    QCOMPARE(::setitimer(ITIMER_REAL, &alarmIn30Ms, nullptr), 0);
    QElapsedTimer timer;
    timer.start();
    // The signal interrupts the wait with most of it still to go. The connection has to go on
    // waiting for the remainder; giving up at the signal would return after about 30 ms and fail
    // the check of 199.
    const ReadStatus status = connection.readReport(report, 200);
    const qint64 elapsed = timer.elapsed();
    ::sigaction(SIGALRM, &previous, nullptr);

    // These checks come after the old handler is back in place, because a failing one leaves the
    // function at once.
    QCOMPARE(status, ReadStatus::Timeout);
    QVERIFY2(elapsed >= 199, qPrintable(QString("returned after %1 ms").arg(elapsed)));
    QVERIFY(elapsed < 1000);
    pair.closeTheirs();
}

void LinuxHidHostTest::connectionClosesDescriptor() {
    // Counted before the pair is made, so at the end both descriptors have to be gone: ours closed
    // by the connection, theirs by the test.
    const int before = openDescriptorCount();
    StandIn pair = StandIn::packetPair();
    QVERIFY(pair.ours >= 0);
    {
        // The inner block ends the connection's life ahead of the last count. A failed
        // attributes() call in between must not keep the descriptor from being closed.
        HidrawConnection connection(pair.ours, 0x0123);
        HidAttributes attributes;
        setLastError(ERROR_SUCCESS);
        QVERIFY(!connection.attributes(attributes)); // no hidraw node: HIDIOCGRAWINFO fails
        QCOMPARE(getLastError(), ERROR_GEN_FAILURE);
    }
    pair.closeTheirs();
    QCOMPARE(openDescriptorCount(), before);
}

// Makes a QCoreApplication without any GUI. The moc output is included below because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(LinuxHidHostTest)
#include "test_linux_hid_host.moc"
