// ostrelctl as a process on a real kernel, against ostrel-uhid chips: list them, find that a
// choice is needed (each chip with the option that picks it), show one, re-identify it with
// read-back, replug it and list again; list with no chip and with one that does not answer;
// gpio write keeping the output pins it does not name; backup to standard output and to files
// it may or may not replace; and a user without access to the nodes is told so with exit status
// 4. Needs a usable /dev/uhid (root): tests/kernel/kernel-tier runs it natively where that
// holds, otherwise in a guest kernel.

#include "device/access_advice.h"
#include "device/udev_rules.h"
#include "plugged_chip.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Result {
    int status = -1;
    QString out;
    QString err;
};

// Runs ostrelctl, optionally through a command that changes who runs it.
Result ostrelctl(const QStringList& args, const QStringList& through = {}) {
    QProcess process;
    // A session without a seat, as in the guest; the same natively.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_SEAT"));
    process.setProcessEnvironment(environment);
    QStringList command = through;
    command << QStringLiteral(OSTRELCTL_PROGRAM) << args;
    process.start(command.takeFirst(), command);
    Result result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("ostrelctl did not finish");
        return result;
    }
    result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// One ostrel-uhid process: a chip plugged in as a kernel HID device while it runs.
class UhidChip {
public:
    ~UhidChip() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }

    // Starts the program and waits for its node; empty on failure.
    QString start() {
        process_.start(QStringLiteral(OSTREL_UHID_PROGRAM), {});
        return process_.waitForStarted(10000) ? nextNode() : QString();
    }

    // Unplugs and plugs in again (the chip's stored identity is presented then); the new node.
    QString replug() {
        process_.write("replug\n");
        return nextNode();
    }

private:
    QString nextNode() {
        static const QRegularExpression plugged(
            QStringLiteral(R"(^ostrel-uhid: plugged in as (/dev/hidraw\d+):)"));
        for (int reads = 0; reads < 100; ++reads) {
            while (process_.canReadLine()) {
                const auto match = plugged.match(QString::fromUtf8(process_.readLine()));
                if (match.hasMatch()) {
                    return match.captured(1);
                }
            }
            if (!process_.waitForReadyRead(10000)) {
                return {};
            }
        }
        return {};
    }

    QProcess process_;
};

QJsonObject entryFor(const QJsonArray& list, const QString& node) {
    for (const auto& entry : list) {
        if (entry.toObject().value("path").toString() == node) {
            return entry.toObject();
        }
    }
    return {};
}

} // namespace

class KernelOstrelctl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
    }

    void listsReidentifiesAndListsAgain() {
        UhidChip first, second;
        const QString a = first.start();
        const QString b = second.start();
        QVERIFY2(!a.isEmpty() && !b.isEmpty(), "ostrel-uhid did not plug in its chips");

        const Result listed = ostrelctl({"list", "--json"});
        QCOMPARE(listed.status, 0);
        const QJsonArray list = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        QVERIFY2(list.size() >= 2, qPrintable(listed.out));
        for (const QString& node : {a, b}) {
            const QJsonObject entry = entryFor(list, node);
            QCOMPARE(entry.value("vendorId").toString(), "1209");
            QCOMPARE(entry.value("productId").toString(), "0001");
            QCOMPARE(entry.value("access").toString(), "ok");
            QCOMPARE(entry.value("serialNumber").toString(), "12345678");
            QVERIFY(entry.value("location").isNull()); // a uhid device has no USB parent
        }

        // Two identical chips: a choice is needed, and the IDs alone do not make one. Without a
        // USB location, each line carries the node that picks it.
        const Result ambiguous = ostrelctl({"show", "--id", "1209:0001"});
        QCOMPARE(ambiguous.status, 3);
        for (const QString& node : {a, b}) {
            const QString line = "\n  --device " + node;
            QVERIFY2(ambiguous.err.contains(line) &&
                         ambiguous.err.contains(
                             QRegularExpression(QRegularExpression::escape(line) + " +" +
                                                QRegularExpression::escape(node) + " 1209:0001")),
                     qPrintable(ambiguous.err));
        }

        const Result shown = ostrelctl({"show", "--device", b});
        QCOMPARE(shown.status, 0);
        QVERIFY2(shown.out.startsWith("device        " + b + "\nid            1209:0001\n"),
                 qPrintable(shown.out));
        QVERIFY(shown.out.contains("serial        12345678\n"));

        const Result set = ostrelctl({"identity", "set", "--device", b, "vid=1234", "pid=abcd",
                                      "product=台架桥", "serial=BENCH-02"});
        QCOMPARE(set.status, 0);
        QVERIFY(set.out.contains(b + ": identity 1234:abcd stored and its strings read back"));
        const bool covered = device::grantsUser(
            device::installedGrants(device::systemUdevRuleDirs(), {0x1234, 0xabcd}),
            {false, device::thisUser().groups});
        QCOMPARE(set.err.contains("warning: no installed udev rule"), !covered);

        const QString replugged = second.replug();
        QVERIFY(!replugged.isEmpty());
        const Result again = ostrelctl({"list", "--json"});
        QCOMPARE(again.status, 0);
        const QJsonArray after = QJsonDocument::fromJson(again.out.toUtf8()).array();
        const QJsonObject changed = entryFor(after, replugged);
        QCOMPARE(changed.value("vendorId").toString(), "1234");
        QCOMPARE(changed.value("productId").toString(), "abcd");
        QCOMPARE(changed.value("manufacturer").toString(), "OstrelIC");
        QCOMPARE(changed.value("product").toString(), QStringLiteral("台架桥"));
        QCOMPARE(changed.value("serialNumber").toString(), "BENCH-02");
        QCOMPARE(entryFor(after, a).value("serialNumber").toString(), "12345678");

        // Now the serial number tells them apart.
        const Result bySerial = ostrelctl({"--serial", "BENCH-02", "show", "--json"});
        QCOMPARE(bySerial.status, 0);
        QCOMPARE(QJsonDocument::fromJson(bySerial.out.toUtf8()).object().value("path").toString(),
                 replugged);
    }

    void aUserWithoutAccessIsToldSo() {
        UhidChip chip;
        const QString node = chip.start();
        QVERIFY(!node.isEmpty());
        struct stat status {};
        QCOMPARE(::stat(node.toLocal8Bit().constData(), &status), 0);
        if (status.st_mode & (S_IROTH | S_IWOTH)) {
            QSKIP("the chip's node is open to every user here");
        }
        const QStringList nobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        const Result shown = ostrelctl({"show", "--device", node}, nobody);
        QCOMPARE(shown.status, 4);
        QVERIFY2(shown.err.startsWith("ostrelctl: " + node + ": permission denied; "),
                 qPrintable(shown.err));
        // The session has no seat, so a rule for the seat's user would not do: a group would.
        QVERIFY2(shown.err.contains("'ostrelctl udev-rule 1209:0001 --group GROUP | sudo tee "
                                    "/etc/udev/rules.d/70-ostrel-local.rules'"),
                 qPrintable(shown.err));
        const Result listed = ostrelctl({"list", "--json"}, nobody);
        QCOMPARE(listed.status, 0);
        const QJsonObject entry =
            entryFor(QJsonDocument::fromJson(listed.out.toUtf8()).array(), node);
        QCOMPARE(entry.value("access").toString(), "permission");
        QVERIFY(listed.err.contains(node + ": permission denied"));
    }

    // No Ostrel chip: standard output, the table a script parses, is empty ([] with --json),
    // standard error says so, and the status is 0. Then a chip that opens and does not answer
    // is listed as no-answer.
    void listsNoChipAndASilentOne() {
        const auto listed = [](const QStringList& args) {
            Result last;
            // A chip of an earlier case may still be leaving; the checks below say what was left.
            [[maybe_unused]] const bool settled = QTest::qWaitFor(
                [&] {
                    last = ostrelctl(args);
                    return last.status != 0 || last.out.isEmpty() || last.out == "[]\n";
                },
                10000);
            return last;
        };
        if (const Result plain = listed({"list"}); plain.status == 0 && !plain.out.isEmpty()) {
            QSKIP("Ostrel chips other than this test's are plugged in here");
        }
        const Result none = listed({"list"});
        QCOMPARE(none.status, 0);
        QCOMPARE(none.out, QString());
        QCOMPARE(none.err, "ostrelctl: no Ostrel chip is plugged in\n");
        const Result noneJson = listed({"list", "--json"});
        QCOMPARE(noneJson.out, "[]\n");

        PluggedChip silent;
        QString why;
        QVERIFY2(silent.plug(why), qPrintable(why));
        silent.chip.setFault(emulator::ChipFault::StopAnswering, true);
        const Result mute = ostrelctl({"list", "--json", "--timeout", "300"});
        QCOMPARE(mute.status, 0);
        const QJsonObject entry = entryFor(QJsonDocument::fromJson(mute.out.toUtf8()).array(),
                                           QString::fromStdString(silent.node));
        QCOMPARE(entry.value("access").toString(), "no-answer");
        QVERIFY2(
            mute.err.contains(QString::fromStdString(silent.node) +
                              ": cannot read the manufacturer string: no answer within 300 ms"),
            qPrintable(mute.err));
        const Result table = ostrelctl({"list", "--timeout", "300"});
        QVERIFY2(
            table.out.contains(QRegularExpression(QString::fromStdString(silent.node) +
                                                  " +1209:0001 +[0-9.]+ +- +no-answer +- +- +-\n")),
            qPrintable(table.out));
    }

    // gpio write keeps the output pins it does not name at their level, across processes: the
    // chip reads back what it drives.
    void gpioWriteKeepsOutputsNotNamed() {
        UhidChip chip;
        const QString node = chip.start();
        QVERIFY(!node.isEmpty());
        const QStringList at{"--device", node};
        QCOMPARE(ostrelctl(QStringList{"gpio", "direction", "IO5=out", "IO6=out"} + at).status, 0);
        const Result first = ostrelctl(QStringList{"gpio", "write", "IO5=1"} + at);
        QCOMPARE(first.status, 0);
        QVERIFY2(first.out.startsWith(node + ": pin levels sent: IO5=1 IO6=0 "),
                 qPrintable(first.out));
        const Result second = ostrelctl(QStringList{"gpio", "write", "IO6=1"} + at);
        QCOMPARE(second.status, 0);
        QVERIFY2(second.out.startsWith(node + ": pin levels sent: IO5=1 IO6=1 "),
                 qPrintable(second.out));
        const Result read = ostrelctl(QStringList{"gpio", "read"} + at);
        QCOMPARE(read.status, 0);
        QVERIFY2(read.out.startsWith("IO5=1\nIO6=1\n"), qPrintable(read.out));
        QCOMPARE(ostrelctl(QStringList{"gpio", "write", "IO5=0"} + at).status, 0);
        QVERIFY(ostrelctl(QStringList{"gpio", "read"} + at).out.startsWith("IO5=0\nIO6=1\n"));
    }

    // Every verb's dry run on a real kernel, through hidraw: status 0, and not one write among
    // the requests the kernel hands the chip (reads are allowed); the same verbs for real then
    // do send their writes, so the record sees them. program --dry-run returns at once and
    // creates no log.
    void dryRunsSendNoWrite() {
        PluggedChip plugged;
        std::mutex mutex;
        std::vector<device::protocol::Command> commands;
        plugged.unplugOn = [&](std::span<const uint8_t> report) {
            std::lock_guard lock(mutex);
            commands.push_back(device::protocol::Command(
                report.size() > 1 ? report[1 + device::protocol::RequestHeader::COMMAND] : 0));
            return false;
        };
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        const auto writes = [&] {
            std::lock_guard lock(mutex);
            int count = 0;
            for (const auto command : commands) {
                count += command != device::protocol::Command::GetString &&
                         command != device::protocol::Command::ReadIoData;
            }
            commands.clear();
            return count;
        };
        QTemporaryDir dir;
        const QString profile = dir.filePath("p.toml");
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[identity]\nproduct = \"Widget\"\n[serial]\nsettings = \"57600 8N1\"\n"
                   "[pins.direction]\nIO5 = \"out\"\n[pins.level]\nIO5 = 1\n");
        file.close();
        const QStringList at{"--device", QString::fromStdString(plugged.node)};
        const QList<QStringList> verbs{{"identity", "set", "serial=DRY-1", "vid=1209"},
                                       {"serial", "set", "115200", "8N1"},
                                       {"gpio", "direction", "IO5=out"},
                                       {"gpio", "write", "IO12=1"},
                                       {"apply", profile},
                                       {"factory-reset", "--yes"}};
        for (const QStringList& verb : verbs) {
            const emulator::ChipIdentity before = plugged.chip.identity();
            for (const QStringList& extra :
                 {QStringList{"--dry-run"}, QStringList{"--dry-run", "--json"}}) {
                const Result dry = ostrelctl(verb + at + extra);
                QVERIFY2(dry.status == 0, qPrintable(verb.join(' ') + ": " + dry.err));
                QCOMPARE(writes(), 0);
            }
            QVERIFY(plugged.chip.identity() == before);
            const Result real = ostrelctl(verb + at);
            QVERIFY2(real.status == 0, qPrintable(verb.join(' ') + ": " + real.err));
            QVERIFY2(writes() > 0, qPrintable(verb.join(' ')));
        }
        const QString log = dir.filePath("run.csv");
        const Result plan = ostrelctl({"program", profile, "--template", "OST-{:06}", "--start",
                                       "1", "--log", log, "--dry-run", "--json"});
        QCOMPARE(plan.status, 0);
        QCOMPARE(QJsonDocument::fromJson(plan.out.toUtf8()).object().value("next").toString(),
                 "OST-000001");
        QVERIFY(!QFile::exists(log));
        QCOMPARE(writes(), 0);
    }

    // backup: "-" is standard output; a file that exists is replaced only with --force, and
    // nothing but a regular file ever is (a device is written through, a folder refused); a file
    // the system refuses is status 5, its reason named.
    void backupToStandardOutputAndFiles() {
        UhidChip chip;
        const QString node = chip.start();
        QVERIFY(!node.isEmpty());
        QTemporaryDir dir;
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
        const QStringList at{"--device", node};

        const Result toOut = ostrelctl(QStringList{"backup", "-"} + at);
        QCOMPARE(toOut.status, 0);
        QVERIFY2(toOut.out.contains("[identity]\nvid = \"1209\"\npid = \"0001\"\n"),
                 qPrintable(toOut.out));
        QVERIFY(toOut.out.contains("serial = '12345678'\n"));
        QVERIFY2(toOut.err.startsWith("ostrelctl: " + node +
                                      ": identity 1209:0001 / OstrelIC / DIV "
                                      "Od Evoder / 12345678 saved to standard "
                                      "output"),
                 qPrintable(toOut.err));
        QVERIFY(!QFile::exists(QDir::current().filePath("-")));

        const QString file = dir.filePath("saved.toml");
        QCOMPARE(ostrelctl(QStringList{"backup", file} + at).status, 0);
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), toOut.out);
        saved.close();
        QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
        saved.write("# the bench's own\n");
        saved.close();
        const Result again = ostrelctl(QStringList{"backup", file} + at);
        QCOMPARE(again.status, 2);
        QCOMPARE(again.err, "ostrelctl: " + file + ": exists; give --force to replace it\n");
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("# the bench's own\n"));
        saved.close();
        QCOMPARE(ostrelctl(QStringList{"backup", file, "--force"} + at).status, 0);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), toOut.out);
        saved.close();

        // A device node is never replaced, --force or not: it is written through.
        const Result device = ostrelctl(QStringList{"backup", "/dev/null", "--force"} + at);
        QCOMPARE(device.status, 0);
        struct stat null {};
        QCOMPARE(::stat("/dev/null", &null), 0);
        QVERIFY(S_ISCHR(null.st_mode));
        // A folder is refused and left as it is.
        const Result folder = ostrelctl(QStringList{"backup", dir.path(), "--force"} + at);
        QCOMPARE(folder.status, 2);
        QCOMPARE(folder.err,
                 "ostrelctl: " + dir.path() + ": cannot write the profile: it is a folder\n");

        const Result nowhere = ostrelctl(QStringList{"backup", dir.filePath("no/saved.toml")} + at);
        QCOMPARE(nowhere.status, 5);
        QCOMPARE(nowhere.err, "ostrelctl: " + dir.filePath("no/saved.toml") +
                                  ": cannot write the profile: No such file or directory\n");
        // A folder this user may not write to, as the system says: another user, root's folder.
        QCOMPARE(::chmod(node.toLocal8Bit().constData(), 0666), 0);
        const QStringList nobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        const Result denied =
            ostrelctl(QStringList{"backup", dir.filePath("theirs.toml")} + at, nobody);
        QCOMPARE(::chmod(node.toLocal8Bit().constData(), 0600), 0);
        QCOMPARE(denied.status, 5);
        QCOMPARE(denied.err, "ostrelctl: " + dir.filePath("theirs.toml") +
                                 ": cannot write the profile: Permission denied\n");
    }
};

QTEST_GUILESS_MAIN(KernelOstrelctl)
#include "test_kernel_ostrelctl.moc"
