// ostrelctl as a process on a real kernel, against two ostrel-uhid chips: list them, find that a
// choice is needed, show one, re-identify it with read-back, replug it and list again; and a user
// without access to the nodes is told so with exit status 4. Needs a usable /dev/uhid (root):
// tests/kernel/kernel-tier runs it natively where that holds, otherwise in a guest kernel.

#include "cli/strict_cp936.h"
#include "device/access_advice.h"
#include "device/udev_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>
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

        // Two identical chips: a choice is needed, and the IDs alone do not make one.
        const Result ambiguous = ostrelctl({"show", "--id", "1209:0001"});
        QCOMPARE(ambiguous.status, 3);
        QVERIFY(ambiguous.err.contains("\n  " + a + " 1209:0001"));
        QVERIFY(ambiguous.err.contains("\n  " + b + " 1209:0001"));

        const Result shown = ostrelctl({"show", "--device", b});
        QCOMPARE(shown.status, 0);
        QVERIFY2(shown.out.startsWith("device        " + b + "\nid            1209:0001\n"),
                 qPrintable(shown.out));
        QVERIFY(shown.out.contains("serial        12345678\n"));

        const Result set = ostrelctl({"identity", "set", "--device", b, "--vid", "1234", "--pid",
                                      "abcd", "--product", "台架桥", "--serial", "BENCH-02"});
        QCOMPARE(set.status, 0);
        QVERIFY(set.out.contains(b + ": identity 1234:abcd stored and its strings read back"));
        const bool covered = device::grantsUser(
            device::installedGrants(device::systemUdevRuleDirs(), {0x1234, 0xabcd}),
            device::thisUser());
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
        QVERIFY2(shown.err.startsWith("ostrelctl: " + node + ": permission denied"),
                 qPrintable(shown.err));
        const Result listed = ostrelctl({"list", "--json"}, nobody);
        QCOMPARE(listed.status, 0);
        const QJsonObject entry =
            entryFor(QJsonDocument::fromJson(listed.out.toUtf8()).array(), node);
        QCOMPARE(entry.value("access").toString(), "permission");
        QVERIFY(listed.err.contains(node + ": permission denied"));
    }
};

QTEST_GUILESS_MAIN(KernelOstrelctl)
#include "test_kernel_ostrelctl.moc"
