// The hidraw connection's writer lock and who holds it, without a hidraw device (the real-kernel
// tier has those): flock(2) behaves alike on every file, so the connections here are opened on a
// file of the test's own. Two opens of one file in this process conflict; the lock goes with
// the connection, and with a process that holds it when it ends; /proc/locks names the holder,
// read as the kernel writes it and as it must not be misread (malformed, missing).

#include "device/hidraw_connection.h"
#include "device/last_error.h"
#include "device/proc_locks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace device;

namespace {

// A connection on its own open of the file, as LinuxHidHost opens a node.
std::unique_ptr<HidrawConnection> openOn(const QString& file) {
    const int fd = ::open(file.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? nullptr : std::make_unique<HidrawConnection>(fd, 0x0100);
}

LockedFile lockedFileOf(const QString& file) {
    struct stat status {};
    ::stat(file.toLocal8Bit().constData(), &status);
    return {::major(status.st_dev), ::minor(status.st_dev), uint64_t(status.st_ino)};
}

QString ownName() {
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

void writeText(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// A child process that takes the lock on the file through a connection of its own and says so
// on a pipe, then waits to be killed.
class Holder {
public:
    explicit Holder(const QString& file) {
        int ends[2];
        if (::pipe(ends) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            auto connection = openOn(file);
            const char said = connection && connection->lockForWriting() ? 'y' : 'n';
            [[maybe_unused]] const auto n = ::write(ends[1], &said, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ends[1]);
        char said = 0;
        held_ = pid_ > 0 && ::read(ends[0], &said, 1) == 1 && said == 'y';
        ::close(ends[0]);
    }
    ~Holder() { end(); }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

} // namespace

class TestHidrawWriterLock : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString file_;

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("node"));
        writeText(file_, "");
    }

    // Two opens of one node in one process: the second is refused until the first goes; the
    // holder may take it again.
    void twoOpensInOneProcessConflict() {
        auto first = openOn(file_);
        auto second = openOn(file_);
        QVERIFY(first && second);
        QVERIFY(first->lockForWriting());
        QVERIFY(first->lockForWriting());
        setLastError(ERROR_SUCCESS);
        QVERIFY(!second->lockForWriting());
        QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        first.reset();
        QVERIFY(second->lockForWriting());
        // An open that never asks for the lock is not kept out, nor keeps anyone out; and one
        // closed (the dialog's list probes each node so) does not take the holder's lock with
        // it, as closing a descriptor would a POSIX record lock of the process.
        auto reader = openOn(file_);
        QVERIFY(reader);
        const int probe = ::open(file_.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(probe >= 0);
        QCOMPARE(::close(probe), 0);
        auto third = openOn(file_);
        QVERIFY(!third->lockForWriting());
        second.reset();
        QVERIFY(third->lockForWriting());
    }

    // Another process holding it refuses it here and is named; once it has ended, however, the
    // lock is free.
    void heldByAnotherProcess() {
        Holder holder(file_);
        QVERIFY(holder.held());
        auto connection = openOn(file_);
        QVERIFY(!connection->lockForWriting());
        QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
        // A forked child keeps its parent's name.
        QCOMPARE(QString::fromStdString(describeLockHolder(file_.toStdString())),
                 QStringLiteral("%1, process %2").arg(ownName()).arg(holder.pid()));
        holder.end();
        QVERIFY(connection->lockForWriting());
        QCOMPARE(QString::fromStdString(describeLockHolder(file_.toStdString())),
                 QStringLiteral("%1, process %2").arg(ownName()).arg(::getpid()));
        connection.reset();
        QCOMPARE(QString::fromStdString(describeLockHolder(file_.toStdString())), QString());
    }

    void holderInProcLocks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pid"); // 0: none
        // The file looked for is 00:2a:1234 (minor 42, in hex as the kernel prints it).
        QTest::newRow("flock") << "1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF\n" << 4242;
        QTest::newRow("among others") << "1: POSIX  ADVISORY  WRITE 871 00:15:659 0 EOF\n"
                                         "2: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF\n"
                                         "3: FLOCK  ADVISORY  READ 99 fe:00:1234 0 EOF\n"
                                      << 4242;
        QTest::newRow("a shared lock is a holder too")
            << "7: FLOCK  ADVISORY  READ 17 00:2a:1234 0 EOF\n"
            << 17;
        QTest::newRow("posix") << "2: POSIX  ADVISORY  WRITE 55 00:2a:1234 0 EOF\n" << 55;
        QTest::newRow("without a last line end")
            << "1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF" << 4242;
        QTest::newRow("waiter after its holder")
            << "1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF\n"
               "1: -> FLOCK  ADVISORY  WRITE 4343 00:2a:1234 0 EOF\n"
            << 4242;
        QTest::newRow("a waiter alone") << "1: -> FLOCK  ADVISORY  WRITE 4343 00:2a:1234 0 EOF\n"
                                        << 0;
        QTest::newRow("same inode, another file system")
            << "1: FLOCK  ADVISORY  WRITE 4242 00:2b:1234 0 EOF\n"
            << 0;
        QTest::newRow("minor in decimal is another") << "1: FLOCK  ADVISORY  WRITE 4242 00:42:1234 "
                                                        "0 EOF\n"
                                                     << 0;
        QTest::newRow("another inode") << "1: FLOCK  ADVISORY  WRITE 4242 00:2a:12345 0 EOF\n" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("no inode") << "1: FLOCK  ADVISORY  WRITE 4242 <none>:0 0 EOF\n" << 0;
        QTest::newRow("garbage, then the holder")
            << "\xff\xfe garbage\n"
               "1:\n"
               "FLOCK ADVISORY WRITE 1 00:2a:1234 0 EOF\n" // no ID
               "x: FLOCK ADVISORY WRITE 4242 00:2a:1234\n" // cut short
               "1: FLOCK  ADVISORY  WRITE 4242x 00:2a:1234 0 EOF\n"
               "1: FLOCK  ADVISORY  WRITE -1 00:2a:1234 0 EOF\n"
               "1: FLOCK  ADVISORY  WRITE 0 00:2a:1234 0 EOF\n"
               "1: FLOCK  ADVISORY  WRITE 99999999999999999999 00:2a:1234 0 EOF\n"
               "1: FLOCK  ADVISORY  WRITE 12 00:zz:1234 0 EOF\n"
               "1: FLOCK  ADVISORY  WRITE 13 00:2a:12a4 0 EOF\n"
               "2: FLOCK  ADVISORY  WRITE 77 00:2a:1234 0 EOF\n"
            << 77;
        QTest::newRow("only garbage") << "lorem ipsum\n\n\n:::\n1: 2 3 4 5 6\n" << 0;
    }
    void holderInProcLocks() {
        QFETCH(QString, text);
        QFETCH(int, pid);
        const std::string bytes = text.toLatin1().toStdString();
        const auto found = lockHolderPid(bytes, LockedFile{0x00, 0x2a, 1234});
        QCOMPARE(found.value_or(0), pid);
    }

    // The holder's name from a /proc of the test's own, and nothing where it cannot be told.
    void describedFromAProcFolder_data() {
        QTest::addColumn<bool>("locks");    // a locks file is there
        QTest::addColumn<bool>("matching"); // it has an entry on the file
        QTest::addColumn<QString>("comm");  // PID/comm, or "-" for none
        QTest::addColumn<QString>("described");
        QTest::newRow("named") << true << true << "ostrelctl\n"
                               << "ostrelctl, process 4242";
        QTest::newRow("name without a line end") << true << true << "ostrelsetcfg"
                                                 << "ostrelsetcfg, process 4242";
        QTest::newRow("empty name") << true << true << "\n"
                                    << "process 4242";
        QTest::newRow("process gone meanwhile") << true << true << "-"
                                                << "process 4242";
        QTest::newRow("not locked") << true << false << "ostrelctl\n"
                                    << "";
        QTest::newRow("no locks file") << false << true << "ostrelctl\n"
                                       << "";
    }
    void describedFromAProcFolder() {
        QFETCH(bool, locks);
        QFETCH(bool, matching);
        QFETCH(QString, comm);
        QFETCH(QString, described);
        QTemporaryDir proc;
        QVERIFY(proc.isValid());
        const LockedFile file = lockedFileOf(file_);
        if (locks) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "1: FLOCK  ADVISORY  WRITE 4242 %02x:%02x:%llu 0 EOF\n", file.major,
                          file.minor,
                          static_cast<unsigned long long>(file.inode + (matching ? 0 : 1)));
            writeText(proc.filePath(QStringLiteral("locks")),
                      "1: POSIX  ADVISORY  WRITE 1 00:01:1 0 EOF\n" + std::string(line));
        }
        if (comm != QStringLiteral("-")) {
            QVERIFY(QDir(proc.path()).mkdir(QStringLiteral("4242")));
            writeText(proc.filePath(QStringLiteral("4242/comm")), comm.toStdString());
        }
        QCOMPARE(QString::fromStdString(
                     describeLockHolder(file_.toStdString(), proc.path().toStdString())),
                 described);
    }

    void nothingToDescribe() {
        // A file that is not there, and a /proc that is not one.
        QCOMPARE(QString::fromStdString(describeLockHolder(dir_.filePath("gone").toStdString())),
                 QString());
        QCOMPARE(QString::fromStdString(describeLockHolder(file_.toStdString(),
                                                           dir_.filePath("noproc").toStdString())),
                 QString());
    }
};

QTEST_GUILESS_MAIN(TestHidrawWriterLock)
#include "test_hidraw_writer_lock.moc"
