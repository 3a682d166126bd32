#pragma once
// `ostrelctl program` as a process for the real-kernel tests: its log read back, and one run of
// it whose output is read as it comes.

#include "cli/log_format.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Long enough for a guest kernel under software emulation to add a chip and the run to write it.
inline constexpr int CHIP_TIMEOUT_MS = 30000;

inline QString serialNumber(int counter) {
    return QStringLiteral("OST-%1").arg(counter, 6, 10, QChar(u'0'));
}

// The bench's profile, and the identities a chip has before and after it.
inline const QString PRODUCT = QStringLiteral("台架桥");
inline const QString FACTORY = QStringLiteral("1209:0001 / OstrelIC / DIV Od Evoder / 12345678");

inline QString programmed(int counter) {
    return "2e8a:000a / Acme / " + PRODUCT + " / " + serialNumber(counter);
}

inline bool writeBenchProfile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write("# the bench's product\n[identity]\nvid = \"2e8a\"\npid = \"000a\"\n"
                      "manufacturer = \"Acme\"\nproduct = \"" +
                      PRODUCT.toUtf8() + "\"\n") > 0;
}

// The rows of the log, read as the program reads them (throws when it would refuse them).
inline std::vector<cli::LogRow> logRows(const QString& file) {
    std::ifstream in(file.toStdString(), std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return cli::parseLog(text.str(), file.toStdString()).rows;
}

inline bool logHolds(const QString& file, const QString& serial, const std::string& result) {
    for (const cli::LogRow& row : logRows(file)) {
        if (row.serial == serial.toStdString() && row.result == result) {
            return true;
        }
    }
    return false;
}

// Starts `ostrelctl program` over OST-000001 to OST-{count} with the profile and the log, and
// any options more.
inline void startProgram(QProcess& process, const QString& profile, const QString& log,
                         int count = 3, const QStringList& more = {}) {
    process.start(QStringLiteral(OSTRELCTL_PROGRAM),
                  QStringList{"program", profile, "--template", "OST-{:06}", "--start", "1",
                              "--count", QString::number(count), "--log", log} +
                      more);
}

// A process that is killed when it has not ended by the time it goes.
class OwnedProcess : public QProcess {
public:
    void interrupt() { ::kill(static_cast<pid_t>(processId()), SIGINT); }
    // The exit status, or -1 when the program does not end by itself in time (or ends by a
    // signal). A program that ended while an earlier wait ran the event loop has ended already:
    // waitForFinished() says false for it, as for one that never ends.
    int waitForExitStatus() {
        if (error() == QProcess::FailedToStart) {
            return -1;
        }
        if (state() != QProcess::NotRunning && !waitForFinished(CHIP_TIMEOUT_MS)) {
            return -1;
        }
        return exitStatus() == QProcess::NormalExit ? exitCode() : -1;
    }

    ~OwnedProcess() override {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished();
        }
    }
};

// One run of `ostrelctl program`, its standard output and error read together as they come (the
// outcomes and the tally and messages in the order the program wrote them); each wait looks for
// its text after what the waits before it found, so that they also check the order of events.
class ProgramRun {
public:
    ProgramRun(const QString& profile, const QString& log, int count = 3,
               const QStringList& more = {}) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        startProgram(process_, profile, log, count, more);
    }
    // ostrelctl with these arguments.
    explicit ProgramRun(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(OSTRELCTL_PROGRAM), arguments);
    }

    bool waitFor(const QString& text) {
        const bool found = QTest::qWaitFor(
            [&] {
                out_ += QString::fromUtf8(process_.readAllStandardOutput());
                const qsizetype at = out_.indexOf(text, seen_);
                if (at < 0) {
                    return false;
                }
                seen_ = at + text.size();
                return true;
            },
            CHIP_TIMEOUT_MS);
        if (!found) {
            qWarning("ostrelctl program printed no \"%s\"; its output:\n%s", qPrintable(text),
                     qPrintable(out_));
        }
        return found;
    }

    // Waits for the first of the texts to come, after what the waits before found: its index,
    // or -1 when none comes.
    int waitForAny(const QStringList& texts) {
        int found = -1;
        const bool any = QTest::qWaitFor(
            [&] {
                out_ += QString::fromUtf8(process_.readAllStandardOutput());
                qsizetype first = -1;
                for (int i = 0; i < texts.size(); ++i) {
                    const qsizetype at = out_.indexOf(texts[i], seen_);
                    if (at >= 0 && (first < 0 || at < first)) {
                        first = at;
                        found = i;
                    }
                }
                if (first < 0) {
                    return false;
                }
                seen_ = first + texts[found].size();
                return true;
            },
            CHIP_TIMEOUT_MS);
        if (!any) {
            qWarning("ostrelctl program printed none of \"%s\"; its output:\n%s",
                     qPrintable(texts.join(QStringLiteral("\", \""))), qPrintable(out_));
        }
        return found;
    }

    void interrupt() { process_.interrupt(); }
    void terminate() { process_.terminate(); } // SIGTERM
    pid_t processId() const { return static_cast<pid_t>(process_.processId()); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // The exit status, or -1 when the run does not end by itself.
    int exitStatus() {
        const int status = process_.waitForExitStatus();
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        return status;
    }
    // Waits for the run to end by a signal; false when it ends otherwise or not at all.
    bool waitForKill() {
        if (process_.state() != QProcess::NotRunning &&
            !process_.waitForFinished(CHIP_TIMEOUT_MS)) {
            return false;
        }
        return process_.exitStatus() == QProcess::CrashExit;
    }

    // What it has written so far, on both streams.
    const QString& out() {
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        return out_;
    }
    const QString& err() { return out(); }

private:
    OwnedProcess process_;
    QString out_;
    qsizetype seen_ = 0;
};
