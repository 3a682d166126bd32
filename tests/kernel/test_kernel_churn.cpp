// Boards plugged in and pulled out at random, 0-30 ms apart (PlugChurn), on a real kernel through
// /dev/uhid, while the host enumerates them: `ostrelctl program` as a process, and the main
// dialog over LinuxHidHost in this process. A device that leaves while it is listed must simply
// not be listed: nothing dies, the program ends as asked with its log exact (each serial
// started once and finished, each "done" board holding its serial, no serial on two boards), and
// the dialog's list ends up holding the boards plugged in, which open. The seed is printed;
// OSTREL_CHURN_SEED=N repeats a run. Needs a usable /dev/uhid (root): tests/kernel/kernel-tier
// runs it natively where that holds, otherwise in a guest kernel.

#include "cli/production_log.h"
#include "message_box_answerer.h"
#include "modal_run.h"
#include "plug_churn.h"
#include "ui/resource_ids.h"
#include "ui/template_builder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Events per run: hundreds, at 15 ms apart on average.
constexpr int PROGRAM_EVENTS = 400;
constexpr int DIALOG_ROUNDS = 4;
constexpr int DIALOG_EVENTS_PER_ROUND = 100;
// Long enough for a guest kernel under software emulation to add a chip and a run to write it.
constexpr int CHIP_TIMEOUT_MS = 30000;

const QString SERIAL_PREFIX = QStringLiteral("CH-");

uint32_t churnSeed(const char* what) {
    bool given = false;
    const uint32_t seed = qEnvironmentVariableIntValue("OSTREL_CHURN_SEED", &given);
    const uint32_t chosen = given ? seed : std::random_device{}();
    qInfo("%s: churn seed %u (OSTREL_CHURN_SEED=%u repeats it)", what, chosen, chosen);
    return chosen;
}

// Runs the churn on its own thread, this thread's event loop turning meanwhile.
bool churnWhile(PlugChurn& churn, int events, QString& why) {
    std::atomic<bool> ended{false};
    bool made = false;
    std::thread thread([&] {
        made = churn.run(events, why);
        ended = true;
    });
    while (!QTest::qWaitFor([&] { return ended.load(); }, 1000)) {
    }
    thread.join();
    return made;
}

std::vector<cli::LogRow> logRows(const QString& file) {
    std::ifstream in(file.toStdString());
    std::ostringstream text;
    text << in.rdbuf();
    return cli::parseLog(text.str(), file.toStdString()).rows;
}

QStringList listed(const ui::ConfigDialog& dialog) {
    QStringList entries;
    for (int i = 0; i < dialog.deviceCombo->count(); ++i) {
        entries << dialog.deviceCombo->itemText(i);
    }
    entries.sort();
    return entries;
}

QStringList upperNodes(const std::vector<std::string>& nodes) {
    QStringList out;
    for (const std::string& node : nodes) {
        out << QString::fromStdString(node).toUpper();
    }
    out.sort();
    return out;
}

} // namespace

class KernelChurn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
        QVERIFY(dir_.isValid());
    }

    void programUnderChurn();
    void dialogUnderChurn();

private:
    QTemporaryDir dir_;
};

void KernelChurn::programUnderChurn() {
    const QString profile = dir_.filePath("churn.toml");
    const QString log = dir_.filePath("churn.csv");
    {
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[identity]\nvid = \"2e8a\"\npid = \"000a\"\nmanufacturer = \"Acme\"\n");
    }
    PlugChurn churn(churnSeed("program"));
    QProcess program;
    // The outcomes come on standard output, the tally on standard error: both are read.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(
        QStringLiteral(OSTRELCTL_PROGRAM),
        {"program", profile, "--template", SERIAL_PREFIX + "{:06}", "--start", "1", "--log", log});
    QString out;
    const auto waitFor = [&](const QString& text) {
        return QTest::qWaitFor(
                   [&] {
                       out += QString::fromUtf8(program.readAllStandardOutput());
                       return out.contains(text) || program.state() == QProcess::NotRunning;
                   },
                   CHIP_TIMEOUT_MS) &&
               out.contains(text);
    };
    QVERIFY2(waitFor("waiting for the next chip"), qPrintable(out));

    QString why;
    QVERIFY2(churnWhile(churn, PROGRAM_EVENTS, why), qPrintable(why));
    QVERIFY2(program.state() == QProcess::Running,
             qPrintable(QStringLiteral("ostrelctl program ended during the churn (%1, status "
                                       "%2); its output:\n%3\n%4")
                            .arg(program.exitStatus() == QProcess::CrashExit ? "killed by a signal"
                                                                             : "exited")
                            .arg(program.exitCode())
                            .arg(out, QString::fromUtf8(program.readAllStandardOutput()))));

    // The run still takes a new board after all that.
    emulator::OstrelChip* last = churn.plugNewBoard(why);
    QVERIFY2(last != nullptr, qPrintable(why));
    QVERIFY2(QTest::qWaitFor([&] { return last->identity().serialNumber.starts_with(u"CH-"); },
                             CHIP_TIMEOUT_MS),
             qPrintable(out));
    // Once the board's "done" is printed, the run is waiting again; then it is stopped.
    const QString lastSerial = QString::fromStdU16String(last->identity().serialNumber);
    QVERIFY2(waitFor(lastSerial + " done"), qPrintable(out));
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    QVERIFY(program.waitForFinished(CHIP_TIMEOUT_MS));
    out += QString::fromUtf8(program.readAllStandardOutput());
    const QString& err = out; // standard error comes merged into it
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(out.right(800) + err));
    churn.pullAll(); // every board's device thread stopped: what they hold can be read

    // Every serial is started once, then finished once, in that order; a row without a serial
    // is a board that could not be read before one was handed out.
    const std::vector<cli::LogRow> rows = logRows(log);
    std::map<std::string, std::vector<std::string>> results;
    int failedUnread = 0;
    for (const cli::LogRow& row : rows) {
        if (row.serial.empty()) {
            QCOMPARE(QString::fromStdString(row.result), QStringLiteral("failed"));
            ++failedUnread;
            continue;
        }
        results[row.serial].push_back(row.result);
    }
    int done = 0;
    int failedWritten = 0;
    for (const auto& [serial, events] : results) {
        QVERIFY2(events.size() == 2 && events[0] == "started" &&
                     (events[1] == "done" || events[1] == "failed"),
                 qPrintable(QString::fromStdString(serial) + ": " +
                            QString::fromStdString(events.front()) + " ... (" +
                            QString::number(events.size()) + " rows)"));
        done += events[1] == "done";
    }
    // Each board holding a serial of the run was given it by a row, and no other board has it;
    // each "done" serial is on a board.
    std::map<std::string, int> holders;
    for (const auto& board : churn.boards()) {
        const std::string held =
            QString::fromStdU16String(board->identity().serialNumber).toStdString();
        if (!held.starts_with(SERIAL_PREFIX.toStdString())) {
            continue;
        }
        ++holders[held];
        QVERIFY2(results.contains(held), held.c_str());
        failedWritten += results[held][1] == "failed";
    }
    for (const auto& [serial, count] : holders) {
        QVERIFY2(count == 1, qPrintable(QString::fromStdString(serial) + " is on " +
                                        QString::number(count) + " boards"));
    }
    for (const auto& [serial, events] : results) {
        if (events[1] == "done") {
            QVERIFY2(holders.contains(serial), qPrintable(QString::fromStdString(serial) +
                                                          " is done, but no board holds it"));
        }
    }
    // A run in which boards failed says how many, and ends with status 1.
    const int failed = int(rows.size()) - int(results.size()) - done;
    if (failed > 0) {
        QVERIFY2(program.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("%1 chip(s) failed in this run").arg(failed)),
                 qPrintable(err));
    } else {
        QVERIFY2(program.exitCode() == 0, qPrintable(err));
    }
    const QRegularExpression summary(QStringLiteral("stopped: (\\d+) done"));
    const QRegularExpressionMatch match = summary.match(out);
    QVERIFY2(match.hasMatch(), qPrintable(out));
    QCOMPARE(match.captured(1).toInt(), done);
    qInfo("%d plugs and %d pulls of %zu boards; %d programmed, %d failed after their serial was "
          "written (holding it), %d failed after their serial was given, %d failed unread",
          churn.plugs(), churn.pulls(), churn.boards().size(), done, failedWritten,
          int(results.size()) - done - failedWritten, failedUnread);
}

void KernelChurn::dialogUnderChurn() {
    PlugChurn churn(churnSeed("dialog"));
    MessageBoxAnswerer answerer;
    runTheProgram([&](ui::ConfigDialog& dialog) {
        // After each round of churn, the list settles on the boards plugged in.
        for (int round = 0; round < DIALOG_ROUNDS; ++round) {
            QString why;
            QVERIFY2(churnWhile(churn, DIALOG_EVENTS_PER_ROUND, why), qPrintable(why));
            const auto nodes = churn.pluggedBoardNodes();
            QVERIFY2(nodes, "a plugged board got no hidraw node");
            QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), upperNodes(*nodes), 15000);
        }
        // And a board plugged in after it all opens from the list.
        QString why;
        QVERIFY2(churn.plugNewBoard(why) != nullptr, qPrintable(why));
        const auto nodes = churn.pluggedBoardNodes();
        QVERIFY(nodes);
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), upperNodes(*nodes), 15000);
        dialog.deviceCombo->setCurrentIndex(0);
        auto* open = dialog.findChild<QAbstractButton*>(ui::controlName(ui::IDC_OPEN_DEVICE));
        QVERIFY(open != nullptr && open->isEnabled());
        open->click();
        QVERIFY(dialog.deviceHandle != device::NO_DEVICE);
    });
    QCOMPARE(answerer.texts, QStringList());
    qInfo("%d plugs and %d pulls of %zu boards and a foreign device", churn.plugs(), churn.pulls(),
          churn.boards().size());
}

int main(int argc, char** argv) {
    ConfigApp app(argc, argv);
    KernelChurn test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kernel_churn.moc"
