// The writer lock of the Windows host, on the system's own named mutexes (under wine here): its
// name from the interface path as Windows compares paths, two connections of one process to one
// path (a named mutex alone would let a thread that owns it take it again), and two processes:
// this program run again as the holder, which lets go when asked and, killed, by ending.

#include "device/last_error.h"
#include "device/windows_api.h"
#include "device/windows_hid_connection.h"
#include "device/windows_hid_host.h"
#include "device/windows_writer_lock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace device;

namespace {

// An interface path as SetupAPI lists it, and the same path as a device notice may spell it.
const std::u16string LISTED =
    u"\\\\?\\hid#vid_1209&pid_0001#7&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::u16string NOTICED =
    u"\\\\?\\HID#VID_1209&PID_0001#7&2A3B4C5D&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
const std::u16string OTHER =
    u"\\\\?\\hid#vid_1209&pid_0001#7&2a3b4c5d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The calls of a connection that is never used for reports: only its handles are closed.
class IdleIo : public WindowsHidIo {
public:
    BOOL readFile(HANDLE, void*, DWORD, OVERLAPPED*) override { return FALSE; }
    BOOL writeFile(HANDLE, const void*, DWORD, OVERLAPPED*) override { return FALSE; }
    BOOL getOverlappedResult(HANDLE, OVERLAPPED*, DWORD*, BOOL) override { return FALSE; }
    BOOL cancelIoEx(HANDLE, OVERLAPPED*) override { return TRUE; }
    DWORD waitForSingleObject(HANDLE, DWORD) override { return WAIT_TIMEOUT; }
    BOOL getAttributes(HANDLE, HIDD_ATTRIBUTES*) override { return FALSE; }
    BOOL closeHandle(HANDLE object) override {
        return object == fakeFile() ? TRUE : CloseHandle(object);
    }
    static HANDLE fakeFile() { return reinterpret_cast<HANDLE>(0x4242); }
};

std::unique_ptr<WindowsHidConnection> connectTo(IdleIo& io, const std::u16string& path) {
    return WindowsHidConnection::create(io, IdleIo::fakeFile(), path, 65, 65);
}

std::string utf8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

// This program run as the holder of the lock on LISTED: it says "held" once it has it, and lets
// go when a line comes on its standard input (or it is killed).
int holdTheLock() {
    const auto lock = WindowsWriterLock::take(LISTED);
    if (!lock) {
        std::printf("refused %u\n", static_cast<unsigned>(getLastError()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

class Holder {
public:
    Holder() {
        process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold")});
    }
    ~Holder() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool holds() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(20000)) {
                return false;
            }
        }
        return process_.readLine().trimmed() == "held";
    }
    bool letGo() {
        process_.write("\n");
        process_.closeWriteChannel();
        return process_.waitForFinished(20000) && process_.exitCode() == 0;
    }
    bool kill() {
        process_.kill();
        return process_.waitForFinished(20000);
    }

private:
    QProcess process_;
};

} // namespace

class TestWindowsWriterLock : public QObject {
    Q_OBJECT
private slots:
    void names_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("a path and itself")
            << QString::fromStdU16String(LISTED) << QString::fromStdU16String(LISTED) << true;
        QTest::newRow("spelt in another case")
            << QString::fromStdU16String(LISTED) << QString::fromStdU16String(NOTICED) << true;
        QTest::newRow("another interface")
            << QString::fromStdU16String(LISTED) << QString::fromStdU16String(OTHER) << false;
        QTest::newRow("a prefix of it") << QString::fromStdU16String(LISTED)
                                        << QString::fromStdU16String(LISTED).chopped(1) << false;
    }
    void names() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        const std::u16string a = writerLockName(first.toStdU16String());
        const std::u16string b = writerLockName(second.toStdU16String());
        QCOMPARE(a == b, same);
        // One name in the machine's own namespace, with nothing a name may not hold.
        const QString name = QString::fromStdU16String(a);
        QVERIFY2(name.startsWith(QStringLiteral("Global\\OstrelSetCfg.writer.")), qPrintable(name));
        QCOMPARE(name.size(), qsizetype(27 + 16));
        QVERIFY(!name.mid(7).contains(u'\\'));
    }

    // Two connections of this process to one interface: the second is refused, whatever case
    // its path is spelt in, until the first goes; another interface is another lock.
    void twoConnectionsInOneProcess() {
        IdleIo io;
        auto first = connectTo(io, LISTED);
        auto second = connectTo(io, NOTICED);
        auto other = connectTo(io, OTHER);
        QVERIFY(first && second && other);
        QVERIFY(first->lockForWriting());
        QVERIFY(first->lockForWriting()); // taken again by its holder
        setLastError(ERROR_SUCCESS);
        QVERIFY(!second->lockForWriting());
        QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        QVERIFY(other->lockForWriting());
        QVERIFY(writerLockHeldHere(NOTICED));

        WindowsHidHost host(io);
        const std::string holder = host.lockHolder(utf8(NOTICED));
        QCOMPARE(QString::fromStdString(holder),
                 QStringLiteral("a handle of this program, process %1").arg(GetCurrentProcessId()));

        first.reset();
        QVERIFY(!writerLockHeldHere(LISTED));
        QCOMPARE(QString::fromStdString(host.lockHolder(utf8(LISTED))), QString());
        QVERIFY(second->lockForWriting());
    }

    // Another process holding the lock refuses it here, and lets it go as it ends, asked or
    // killed (the system gives an owner's mutex to the next that asks once the owner is gone).
    void acrossProcesses_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("let go") << false;
        QTest::newRow("killed") << true;
    }
    void acrossProcesses() {
        QFETCH(bool, killed);
        Holder holder;
        QVERIFY(holder.holds());
        QVERIFY(!writerLockHeldHere(LISTED)); // held elsewhere, not by this process
        setLastError(ERROR_SUCCESS);
        QVERIFY(WindowsWriterLock::take(NOTICED) == nullptr);
        QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        IdleIo io;
        auto connection = connectTo(io, LISTED);
        QVERIFY(!connection->lockForWriting());
        QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        // Nobody here holds it: the host cannot say who does.
        QCOMPARE(QString::fromStdString(WindowsHidHost(io).lockHolder(utf8(LISTED))), QString());
        QVERIFY(killed ? holder.kill() : holder.letGo());
        QVERIFY(connection->lockForWriting());
    }
};

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--hold") == 0) {
        return holdTheLock();
    }
    QCoreApplication app(argc, argv);
    TestWindowsWriterLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_writer_lock.moc"
