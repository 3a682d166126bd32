// `ostrelctl backup FILE` over the emulator, for whatever FILE names: a regular file is replaced
// only with --force, and then whole through a new file nobody could foresee, keeping its
// permissions (nothing there gets a new file); a pipe or a character device, or a link to one, is
// written through; a folder, a block device, a socket and links to a file or to nothing are
// refused with the reason and left as they were (status 2), and what the system refuses has the
// system's reason (status 5).

#include "ostrelctl_bench.h"

#include <QDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum class Target {
    Nothing,
    RegularFile,
    BesideAPlantedTemporary,
    Folder,
    LinkToAFile,
    LinkToNothing,
    Pipe,
    LinkToAPipe,
    DeviceThatTakesAll,
    DeviceThatIsFull,
    BlockDevice,
    Socket,
};

const std::string OLD = "# the old profile\n";

mode_t fileType(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

mode_t permissions(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

ino_t inode(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A device node of our own in the test's folder where we may make one (root), so that nothing
// of the system's is at stake; else the system's own, which only root could replace.
std::string deviceNode(const std::string& at, mode_t type, unsigned major, unsigned minor,
                       const char* system) {
    if (::mknod(at.c_str(), type | 0666, makedev(major, minor)) == 0) {
        return at;
    }
    return system ? system : std::string();
}

// The names in the folder, hidden ones too, sorted.
std::vector<std::string> entriesOf(const QString& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(folder).entryList(
             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        names.push_back(name.toStdString());
    }
    return names;
}

} // namespace

Q_DECLARE_METATYPE(Target)

class TestBackupFile : public QObject {
    Q_OBJECT
private slots:
    void whatBackupDoesWithItsFile_data();
    void whatBackupDoesWithItsFile();
};

void TestBackupFile::whatBackupDoesWithItsFile_data() {
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // after "FILE: "
    const QString cannot = "cannot write the profile: ";
    QTest::newRow("nothing there") << Target::Nothing << false << 0 << "";
    QTest::newRow("a regular file")
        << Target::RegularFile << false << 2 << "exists; give --force to replace it";
    QTest::newRow("a regular file, forced") << Target::RegularFile << true << 0 << "";
    QTest::newRow("beside a planted FILE.tmp")
        << Target::BesideAPlantedTemporary << false << 0 << "";
    QTest::newRow("a folder, forced") << Target::Folder << true << 2 << cannot + "it is a folder";
    QTest::newRow("a link to a file, forced")
        << Target::LinkToAFile << true << 2
        << cannot + "it is a symbolic link to a file; give the file's own name";
    QTest::newRow("a link to nothing")
        << Target::LinkToNothing << false << 2 << cannot + "it is a symbolic link to nothing";
    QTest::newRow("a pipe") << Target::Pipe << false << 0 << "";
    QTest::newRow("a link to a pipe, as /dev/stdout can be")
        << Target::LinkToAPipe << false << 0 << "";
    QTest::newRow("a device that takes all, as /dev/null")
        << Target::DeviceThatTakesAll << false << 0 << "";
    QTest::newRow("a device that is full, as /dev/full")
        << Target::DeviceThatIsFull << false << 5 << cannot + "No space left on device";
    QTest::newRow("a block device, forced")
        << Target::BlockDevice << true << 2 << cannot + "it is a block device";
    QTest::newRow("a socket") << Target::Socket << false << 2 << cannot + "it is a socket";
}

void TestBackupFile::whatBackupDoesWithItsFile() {
    QFETCH(Target, target);
    QFETCH(bool, force);
    QFETCH(int, status);
    QFETCH(QString, error);
    OstrelctlBench bench;
    bench.plug(0, u"SN-7");
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::string file = folder + "/saved.toml";
    const std::string victim = folder + "/victim.toml"; // what a link or a planted name points at
    std::ofstream(victim) << OLD;
    int pipeReader = -1;
    int socketFd = -1;

    switch (target) {
    case Target::Nothing:
        break;
    case Target::RegularFile:
        std::ofstream(file) << OLD;
        QCOMPARE(::chmod(file.c_str(), 0640), 0);
        break;
    case Target::BesideAPlantedTemporary: // the name a backup's temporary file once had
        QCOMPARE(::symlink(victim.c_str(), (file + ".tmp").c_str()), 0);
        break;
    case Target::Folder:
        QVERIFY(QDir().mkpath(QString::fromStdString(file)));
        break;
    case Target::LinkToAFile:
        QCOMPARE(::symlink(victim.c_str(), file.c_str()), 0);
        break;
    case Target::LinkToNothing:
        QCOMPARE(::symlink((folder + "/nowhere.toml").c_str(), file.c_str()), 0);
        break;
    case Target::Pipe:
    case Target::LinkToAPipe: {
        const std::string fifo = folder + "/pipe";
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        if (target == Target::LinkToAPipe) {
            QCOMPARE(::symlink(fifo.c_str(), file.c_str()), 0);
        } else {
            file = fifo;
        }
        // A reader that is there before the writer, so that opening the pipe never waits.
        pipeReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(pipeReader >= 0);
        break;
    }
    case Target::DeviceThatTakesAll:
        file = deviceNode(folder + "/null", S_IFCHR, 1, 3, "/dev/null");
        break;
    case Target::DeviceThatIsFull:
        file = deviceNode(folder + "/full", S_IFCHR, 1, 7, "/dev/full");
        break;
    case Target::BlockDevice:
        file = deviceNode(folder + "/loop", S_IFBLK, 7, 0, nullptr);
        if (file.empty()) {
            QSKIP("no block device can be made here (mknod needs root)");
        }
        break;
    case Target::Socket: {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(file.size() < sizeof address.sun_path);
        file.copy(address.sun_path, file.size());
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
    }
    }
    const mode_t typeBefore = fileType(file);
    const ino_t inodeBefore = inode(file);
    const std::vector<std::string> entriesBefore = entriesOf(dir.path());

    Args args{"backup", file};
    if (force) {
        args.push_back("--force");
    }
    const Run run = bench.run(args);
    std::string piped; // what the reader at the pipe got
    if (pipeReader >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeReader, buffer, sizeof buffer)) > 0) {
            piped.append(buffer, std::size_t(n));
        }
        ::close(pipeReader);
    }
    if (socketFd >= 0) {
        ::close(socketFd);
    }
    QCOMPARE(run.status, status);
    if (status != 0) {
        QCOMPARE(QString::fromStdString(run.err),
                 QString::fromStdString("ostrelctl: " + file + ": ") + error + "\n");
    }
    // Nothing is left behind beside it, whatever happened: the temporary file is renamed or gone.
    const std::vector<std::string> entries = entriesOf(dir.path());
    std::vector<std::string> expected = entriesBefore;
    if (target == Target::Nothing || target == Target::BesideAPlantedTemporary) {
        expected.insert(std::upper_bound(expected.begin(), expected.end(), "saved.toml"),
                        "saved.toml");
    }
    QCOMPARE(entries, expected);
    QCOMPARE(readFile(victim), OLD);

    const bool regular = target == Target::Nothing || target == Target::RegularFile ||
                         target == Target::BesideAPlantedTemporary;
    if (regular && status != 0) {
        QCOMPARE(readFile(file), OLD); // not replaced
        QCOMPARE(inode(file), inodeBefore);
    } else if (regular) {
        const std::string saved = readFile(file);
        QVERIFY2(saved.find("serial = 'SN-7'") != std::string::npos, saved.c_str());
        QCOMPARE(fileType(file), mode_t(S_IFREG));
        if (target == Target::RegularFile) {
            QCOMPARE(permissions(file), mode_t(0640));
            QVERIFY(inode(file) != inodeBefore); // a new file renamed over the old one
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            QCOMPARE(permissions(file), mode_t(0666 & ~mask));
        }
    } else {
        QCOMPARE(fileType(file), typeBefore); // still what it was
        QCOMPARE(inode(file), inodeBefore);
    }
    if (target == Target::Pipe || target == Target::LinkToAPipe) {
        QVERIFY2(piped.find("serial = 'SN-7'") != std::string::npos, piped.c_str());
    }
}

QTEST_GUILESS_MAIN(TestBackupFile)
#include "test_backup_file.moc"
