// The production log is read back exactly or not at all. Rows holding whatever a chip's strings
// may hold read back as written, one line each, and a log of the previous version reads back and
// goes on in its own form; a row cut short at every byte by a real short write (a file size
// limit) is cut back to the last complete row, in both forms; a log that is not as written is
// refused, naming file and line, and left as it is; and runs over the emulator whose log fills up
// while a chip with such strings is written hand out no serial twice.

#include "cli/failure.h"
#include "cli/production_log.h"
#include "cli/production_run.h"
#include "cli/profile_write.h"
#include "cli/strict_cp936.h"
#include "file_size_limit.h"
#include "ostrelctl_bench.h"
#include "pass_through_host.h"
#include "production_fixture.h"

#include <QTest>
#include <algorithm>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace {

using cli::LogFormat;
using cli::LogRow;
using Rows = std::vector<LogRow>;
using Strings = std::vector<std::string>;

const std::string TIME = "2024-05-06T07:08:09.123Z";

std::string serialNumber(uint64_t counter) {
    return QStringLiteral("OST-%1").arg(counter, 6, 10, QChar(u'0')).toStdString();
}

// A row with `text` where a chip's strings go: the identities, and the error that quotes them.
LogRow rowHolding(const std::string& text, uint64_t counter, const std::string& result) {
    const std::string serial = serialNumber(counter);
    return {TIME,
            serial,
            "1-4.2",
            "/dev/hidraw0",
            "1209:0001 / OstrelIC / " + text + " / old",
            "2e8a:000a / Acme / " + text + " / " + serial,
            result,
            result == "failed"
                ? "/dev/hidraw0: verify failed: the product string reads back as '" + text + "'"
                : ""};
}

// A chip's rows: OST-000001 started and done, OST-000002 started and failed.
Rows rowsHolding(const std::string& text) {
    return {rowHolding(text, 1, "started"), rowHolding(text, 1, "done"),
            rowHolding(text, 2, "started"), rowHolding(text, 2, "failed")};
}

// The previous version's rows, as it wrote them: raw bytes, quoted (quotes doubled) where a
// field holds a comma, a quote, CR or a newline.
std::string previousVersionLine(const LogRow& row) {
    std::string line;
    for (const std::string* field : {&row.time, &row.serial, &row.location, &row.path,
                                     &row.oldIdentity, &row.newIdentity, &row.result, &row.error}) {
        std::string out = *field;
        if (field->find_first_of(",\"\r\n") != std::string::npos) {
            out = "\"";
            for (const char c : *field) {
                out += c == '"' ? "\"\"" : std::string(1, c);
            }
            out += "\"";
        }
        line += (field == &row.time ? "" : ",") + out;
    }
    return line + "\n";
}

void writeText(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A log of these rows as each form writes them: the previous version's, or this one's.
std::string logText(LogFormat format, const Rows& rows) {
    std::string text = cli::headerLine(format);
    for (const LogRow& row : rows) {
        text += format == LogFormat::Legacy ? previousVersionLine(row) : cli::csvLine(row);
    }
    return text;
}

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const cli::CommandFailure& failure) {
        return failure.what();
    }
    return {};
}

QByteArray everyByte() {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += char(b);
    }
    return bytes;
}

// A line break followed by what reads as a complete row of the previous version's form.
const std::string ROW_INSIDE = "\n2024-01-01T00:00:00Z,OST-000099,,,,,done,\n";

std::optional<LogRow> rowOf(const Rows& rows, const std::string& serial,
                            const std::string& result) {
    for (const LogRow& row : rows) {
        if (row.serial == serial && row.result == result) {
            return row;
        }
    }
    return std::nullopt;
}

std::size_t fileSize(const std::string& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? std::size_t(status.st_size) : 0;
}

} // namespace

class TestProductionLog : public QObject {
    Q_OBJECT
private slots:
    void rowsReadBackExactly_data() { hostileTexts(); }
    void rowsReadBackExactly();
    void tornAtEveryByte_data() { hostileTexts(); }
    void tornAtEveryByte();
    void refusedWhenNotAsWritten_data();
    void refusedWhenNotAsWritten();
    void aHeaderCutShortIsWrittenAgain_data();
    void aHeaderCutShortIsWrittenAgain();
    void chipStringsAndALogThatFillsUp_data();
    void chipStringsAndALogThatFillsUp();
    void oneRunAtATime();

private:
    static void hostileTexts();
};

// What a row may come to hold: a chip's strings as describeIdentity converts them (a lone
// surrogate becomes "?"), and bytes no conversion makes, which the log carries all the same.
void TestProductionLog::hostileTexts() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("newline") << QByteArray("Ostrel\nIC");
    QTest::newRow("CR and CRLF") << QByteArray("a\rb\r\nc");
    QTest::newRow("quotes and commas") << QByteArray("say \"hi\", then \"\"");
    QTest::newRow("NUL") << QByteArray("a\0b", 3);
    QTest::newRow("control characters") << QByteArray("\t\x1b[31m\x7f\x07\x01");
    QTest::newRow("backslashes") << QByteArray("C:\\n \\x41 \\\\ \\");
    QTest::newRow("CP936 text with a newline") << QByteArray("台架\n桥");
    QTest::newRow("lone surrogate, converted") << QByteArray::fromStdString(
        cli::toUtf8(std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDFFF)}));
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80\xc3(\xe4\xb8");
    QTest::newRow("overlong, surrogate, past U+10FFFF")
        << QByteArray("\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80");
    QTest::newRow("a row inside a field") << QByteArray::fromStdString(ROW_INSIDE);
    QTest::newRow("every byte") << everyByte();
    QTest::newRow("empty") << QByteArray();
}

void TestProductionLog::rowsReadBackExactly() {
    QFETCH(QByteArray, text);
    const Rows rows = rowsHolding(text.toStdString());
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    {
        cli::ProductionLog log(file);
        for (const LogRow& row : rows) {
            log.append(row);
        }
    }
    const std::string written = readFile(file);
    QCOMPARE(written, logText(LogFormat::OneLinePerRow, rows));
    // One line per row, and nothing a terminal or a text tool takes for more than text.
    QCOMPARE(std::count(written.begin(), written.end(), '\n'), std::ptrdiff_t(rows.size() + 1));
    QVERIFY(std::none_of(written.begin(), written.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7F;
    }));
    QVERIFY(QByteArrayView(written.data(), qsizetype(written.size())).isValidUtf8());
    const cli::ProductionLog reread(file);
    QCOMPARE(reread.format(), LogFormat::OneLinePerRow);
    QVERIFY(reread.rows() == rows);
    QVERIFY(!reread.tornRowDropped());

    // The previous version's log of the first two rows: read as written, and continued in its
    // own form.
    const std::string legacyFile = dir.filePath("legacy.csv").toStdString();
    const std::string legacy = logText(LogFormat::Legacy, {rows[0], rows[1]});
    writeText(legacyFile, legacy);
    {
        cli::ProductionLog log(legacyFile);
        QCOMPARE(log.format(), LogFormat::Legacy);
        QVERIFY(log.rows() == Rows({rows[0], rows[1]}));
        log.append(rows[2]);
        log.append(rows[3]);
    }
    QCOMPARE(readFile(legacyFile),
             legacy + previousVersionLine(rows[2]) + previousVersionLine(rows[3]));
    QVERIFY(cli::ProductionLog(legacyFile).rows() == rows);
}

// Each form, with its third or its fourth row cut short by a real short write at every byte:
// the log reopens with exactly the rows before it, the file cut back to them byte for byte; the
// next row lands on a line of its own; the plan goes on after the highest serial on disk, and a
// serial whose "done" row was cut short is told as started, not confirmed.
void TestProductionLog::tornAtEveryByte() {
    QFETCH(QByteArray, text);
    const Rows rows = rowsHolding(text.toStdString());
    if (!test_support::FileSizeLimit::available()) {
        QSKIP("no per-process file size limit here to make a real short write with (Windows); "
              "tests/windows/windows-tier fills a small file system under a run instead");
    }
    QVERIFY(test_support::FileSizeLimit(1 << 20).active());
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    emulator::VirtualHidHost host;
    int positions = 0;
    for (const LogFormat format : {LogFormat::OneLinePerRow, LogFormat::Legacy}) {
        for (std::size_t torn = 2; torn < rows.size(); ++torn) {
            const Rows complete(rows.begin(), rows.begin() + std::ptrdiff_t(torn));
            const std::string line = cli::csvLine(rows[torn], format);
            const std::string before = logText(format, complete);
            for (std::size_t cut = 0; cut < line.size(); ++cut, ++positions) {
                writeText(file, before);
                const std::string failure = failureOf([&] {
                    cli::ProductionLog log(file);
                    const test_support::FileSizeLimit limit(before.size() + cut);
                    log.append(rows[torn]);
                });
                QVERIFY2(failure.find(": cannot write the log: File too large") !=
                             std::string::npos,
                         failure.c_str());
                QCOMPARE(readFile(file), before + line.substr(0, cut));

                // A field of the previous version's form that holds a line break and then a
                // complete row reads as that version's repairs left logs: refused, not cut.
                if (format == LogFormat::Legacy &&
                    line.substr(0, cut).find(ROW_INSIDE) != std::string::npos) {
                    const std::string refusal = failureOf([&] { cli::ProductionLog{file}; });
                    const int tornLine = int(std::count(before.begin(), before.end(), '\n')) + 1;
                    QVERIFY2(refusal.find(file + ": line " + std::to_string(tornLine) +
                                          ": a quoted field opened here is never closed") == 0,
                             refusal.c_str());
                    QCOMPARE(readFile(file), before + line.substr(0, cut));
                    continue;
                }
                cli::ProductionLog reopened(file);
                QCOMPARE(reopened.tornRowDropped(), cut > 0);
                QCOMPARE(reopened.tornLine(),
                         cut > 0 ? int(std::count(before.begin(), before.end(), '\n')) + 1 : 0);
                QCOMPARE(reopened.tornBytes(), cut);
                QVERIFY(reopened.rows() == complete);
                QCOMPARE(readFile(file), before);

                const cli::RunPlan plan = cli::planRun("OST-{:06}", 1, 10, reopened);
                QCOMPARE(plan.next, uint64_t(torn == 2 ? 2 : 3));
                for (const LogRow& row : complete) {
                    QVERIFY(row.serial != cli::formatSerial(plan.serial, plan.next));
                }
                std::ostringstream out;
                std::istringstream in;
                cli::Environment env{out, out, in, false, {}};
                cli::Session session(host, env);
                cli::CsvRecord record(plan, reopened);
                const cli::ProductionRun run(session, cli::parseProfile("", "p.toml"), record, 200,
                                             false);
                QCOMPARE(run.unconfirmed(), torn == 2 ? Strings{} : Strings{"OST-000002"});

                const LogRow next = rowHolding(text.toStdString(), plan.next, "started");
                reopened.append(next); // on a line of its own, after the rows before the cut
                QCOMPARE(readFile(file), before + cli::csvLine(next, format));
            }
        }
    }
    qInfo("%d torn positions", positions);
}

void TestProductionLog::refusedWhenNotAsWritten_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("why");
    const QByteArray header = QByteArray(cli::LOG_HEADER.data()) + "\n";
    const QByteArray legacy = QByteArray(cli::LEGACY_LOG_HEADER.data()) + "\n";
    const QByteArray good = "T,OST-000001,1-1,/dev/hidraw0,old,new,started,\n";
    QTest::newRow("not a log") << QByteArray("name,value\n1,2\n") << 1 << "not a production log";
    QTest::newRow("no header line") << QByteArray("hello") << 1 << "it has no header line";
    QTest::newRow("CRLF line ends")
        << header + good + "T,OST-000001,1-1,/dev/hidraw0,old,new,done,\r\n"
        << 3 << "its error field is not as ostrelctl writes it";
    QTest::newRow("a field quoted that need not be")
        << header + "\"T\",OST-000001,1-1,/dev/hidraw0,old,new,started,\n"
        << 2 << "its time field";
    QTest::newRow("a line break in a row of the one-line form")
        << header + "T,OST-000001,1-1,/dev/hidraw0,\"Ostrel\nIC\",new,started,\n" + good << 2
        << "its old identity field";
    QTest::newRow("a control character as it is")
        << header + "T,OST-000001,1-1,/dev/hidraw0,old\x1b,new,started,\n"
        << 2 << "its old identity field";
    QTest::newRow("an unknown escape")
        << header + good + "T,OST-000001,1-1,/dev/hidraw0,o\\q,new,done,\n"
        << 3 << "its old identity field";
    QTest::newRow("an upper-case escape")
        << header + "T,OST-000001,1-1,/dev/hidraw0,a\\x0A,new,started,\n"
        << 2 << "its old identity";
    QTest::newRow("a letter escaped")
        << header + "T,OST-000001,1-1,/dev/hidraw0,\\x41,new,started,\n"
        << 2 << "its old identity";
    QTest::newRow("a backslash alone")
        << header + "T,OST-000001,1-1,/dev/hidraw0,a\\b,new,started,\n"
        << 2 << "its old identity";
    QTest::newRow("seven fields") << header + good +
                                         "T,OST-000002,1-1,/dev/hidraw0,old,new,started\n"
                                  << 3 << "7 fields, not 8";
    // The one-line form never breaks a row: a quote left open over lines is no row cut short.
    QTest::newRow("an open quote over the last lines")
        << header + good + "T,OST-000002,1-1,/dev/hidraw0,\"Ostrel\n" + good << 3
        << "a quoted field opened here runs over the lines after it";
    // The previous version cut a torn row inside its quotes, and appended rows inside them.
    QTest::newRow("rows appended inside a field by the previous version")
        << legacy + good + "T,OST-000002,1-1,/dev/hidraw0,\"1209:0001 / Ostrel\n" +
               "T,OST-000002,1-1,/dev/hidraw0,old,new,started,\n" +
               "T,OST-000002,1-1,/dev/hidraw0,old,new,done,\n"
        << 3 << "the complete row on line 4 lies inside it";
}

// Refused with the status for a guard rail, naming file and line, and left as it is: no cut, no
// header written.
void TestProductionLog::refusedWhenNotAsWritten() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    writeText(file, text.toStdString());
    try {
        cli::ProductionLog log(file);
        QFAIL("the log was opened");
    } catch (const cli::CommandFailure& failure) {
        QCOMPARE(failure.status(), cli::ExitStatus::Usage);
        const std::string message = failure.what();
        const std::string where = file + ": line " + std::to_string(line) + ": ";
        QVERIFY2(message.starts_with(where) && message.find(why.toStdString()) != std::string::npos,
                 message.c_str());
    }
    QCOMPARE(readFile(file), text.toStdString());
}

void TestProductionLog::aHeaderCutShortIsWrittenAgain_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("the header's first bytes")
        << QByteArray(cli::LOG_HEADER.substr(0, 12).data(), 12);
    QTest::newRow("the previous header's") << QByteArray(cli::LEGACY_LOG_HEADER.data(), 40);
    QTest::newRow("all but its newline") << QByteArray(cli::LOG_HEADER.data());
}

// A log whose header was cut short (the disk filled as the log was made) starts again.
void TestProductionLog::aHeaderCutShortIsWrittenAgain() {
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    writeText(file, text.toStdString());
    {
        cli::ProductionLog log(file);
        QCOMPARE(log.tornRowDropped(), !text.isEmpty());
        QVERIFY(log.rows().empty());
        log.append(rowHolding("x", 1, "started"));
    }
    QCOMPARE(readFile(file), cli::headerLine(LogFormat::OneLinePerRow) +
                                 cli::csvLine(rowHolding("x", 1, "started")));
}

void TestProductionLog::chipStringsAndALogThatFillsUp_data() {
    QTest::addColumn<QString>("text"); // the chip's manufacturer, product and serial strings
    QTest::newRow("newline") << QStringLiteral("Ostrel\nIC");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb");
    QTest::newRow("quotes and commas") << QStringLiteral("say \"hi\", \"\"");
    QTest::newRow("control characters") << QStringLiteral("\t\x1b[31m\x7f\x07");
    QTest::newRow("backslashes") << QStringLiteral("C:\\n \\x41 \\");
    QTest::newRow("CP936 text with a newline") << QStringLiteral("台架\n桥");
    const char16_t lone[] = {u'x', char16_t(0xD800), u'y'};
    QTest::newRow("lone surrogate") << QString::fromUtf16(lone, 3);
    QTest::newRow("a row inside") << QStringLiteral("\n2024,OST-000099,,,,,done,\n");
}

// A chip holding such strings, and the log filling up (a real short write, at every byte) as
// its "started" row or its "done" row is written: the run stops with the log's error; the next
// run cuts the row cut short and goes on. A chip whose "started" row was cut short was never
// written and gets that serial now; one whose "done" row was is known by the serial it holds,
// told as started, not confirmed, and never programmed again. No serial goes to two chips.
void TestProductionLog::chipStringsAndALogThatFillsUp() {
    QFETCH(QString, text);
    const std::u16string strings = text.toStdU16String();
    const std::string converted = cli::toUtf8(strings);
    const cli::ReadIdentity identity{0x1209, 0x0001, converted, converted, converted};
    if (!test_support::FileSizeLimit::available()) {
        QSKIP("no per-process file size limit here to make a real short write with (Windows); "
              "tests/windows/windows-tier fills a small file system under a run instead");
    }
    QVERIFY(test_support::FileSizeLimit(1 << 20).active());
    int positions = 0;
    for (const int torn : {0, 1}) { // the chip's "started" row, or its "done" row
        // How long the row is: the clock is fixed, so the same in every run.
        std::size_t rowSize = 0;
        {
            QTemporaryDir dir;
            const std::string file = dir.filePath("run.csv").toStdString();
            OstrelctlBench bench;
            cli::ProductionLog log(file);
            RunOver fileRun(bench.host, log, 10, false, [] { return TIME; });
            QVERIFY(fileRun.run.start());
            bench.plug(0, u"")->setIdentity({0x1209, 0x0001, 50, strings, strings, strings});
            settle();
            QCOMPARE(log.rows().size(), std::size_t(2));
            rowSize = cli::csvLine(log.rows()[std::size_t(torn)]).size();
            QCOMPARE(log.rows()[0].oldIdentity, cli::describeIdentity(identity));
        }
        for (std::size_t cut = 0; cut < rowSize; ++cut, ++positions) {
            QTemporaryDir dir;
            const std::string file = dir.filePath("run.csv").toStdString();
            OstrelctlBench bench;
            std::optional<test_support::FileSizeLimit> limit;
            // Once the chip takes its identity, its "started" row is on disk.
            IdentityWriteWatcher host(bench.host, [&](const device::protocol::RequestView&) {
                if (torn == 1 && !limit) {
                    limit.emplace(fileSize(file) + cut);
                }
            });
            std::shared_ptr<emulator::OstrelChip> chip;
            {
                cli::ProductionLog log(file);
                RunOver fileRun(host, log, 10, false, [] { return TIME; });
                QVERIFY(fileRun.run.start());
                if (torn == 0) {
                    limit.emplace(fileSize(file) + cut);
                }
                chip = bench.plug(0, u"");
                chip->setIdentity({0x1209, 0x0001, 50, strings, strings, strings});
                settle();
                limit.reset();
                QVERIFY(fileRun.run.finished());
                QVERIFY2(fileRun.run.fatalError().find("cannot write the log: File too large") !=
                             std::string::npos,
                         fileRun.run.fatalError().c_str());
            }
            QCOMPARE(chip->identity().serialNumber,
                     torn == 0 ? strings : std::u16string(u"OST-000001"));

            cli::ProductionLog log(file);
            QCOMPARE(log.tornRowDropped(), cut > 0);
            QCOMPARE(log.rows().size(), std::size_t(torn));
            RunOver fileRun(bench.host, log, 10, false, [] { return TIME; });
            QCOMPARE(fileRun.run.unconfirmed(), torn == 0 ? Strings{} : Strings{"OST-000001"});
            QVERIFY(fileRun.run.start());
            bench.host.replug(bench.ids["/dev/hidraw0"]);
            settle();
            auto fresh = bench.plug(1, u"fresh");
            settle();
            fileRun.run.stop();
            QCOMPARE(fresh->identity().serialNumber, std::u16string(u"OST-000002"));
            QCOMPARE(chip->identity().serialNumber, std::u16string(u"OST-000001"));
            if (torn == 1) {
                QVERIFY2(fileRun.out.str().find(
                             "/dev/hidraw0: holds OST-000001, given by an earlier run of this log "
                             "(started, not confirmed); not programmed again") != std::string::npos,
                         fileRun.out.str().c_str());
                // The summary on standard error.
                QVERIFY(fileRun.err.str().find("stopped: 1/10 done, 0 failed, 1 started, not "
                                               "confirmed; the next serial is OST-000003") !=
                        std::string::npos);
            }

            // Read back once more: one "started" row per serial, each serial on one chip, and the
            // chip's strings as they were.
            const Rows reread = rowsOnDisk(file);
            std::multiset<std::string> started;
            for (const LogRow& row : reread) {
                if (row.result == "started") {
                    started.insert(row.serial);
                }
            }
            QCOMPARE(started, (std::multiset<std::string>{"OST-000001", "OST-000002"}));
            QCOMPARE(rowOf(reread, "OST-000001", "started")->oldIdentity,
                     cli::describeIdentity(identity));
            QVERIFY(rowOf(reread, "OST-000002", "done"));
            QCOMPARE(rowOf(reread, "OST-000001", "done").has_value(), torn == 0);
        }
    }
    qInfo("%d torn positions", positions);
}

// Two runs on one log would read the same last serial and hand out the same serials: the second
// is refused and changes nothing, until the first has let the log go.
void TestProductionLog::oneRunAtATime() {
    QTemporaryDir dir;
    const std::string file = dir.filePath("run.csv").toStdString();
    std::optional<cli::ProductionLog> first(std::in_place, file);
    first->append(rowHolding("x", 1, "started"));
    const std::string before = readFile(file);
    try {
        cli::ProductionLog second(file);
        QFAIL("a second run opened the log");
    } catch (const cli::CommandFailure& failure) {
        QCOMPARE(failure.status(), cli::ExitStatus::Usage);
        QVERIFY2(std::string(failure.what()).find("another run is using this log") !=
                     std::string::npos,
                 failure.what());
    }
    QCOMPARE(readFile(file), before);
    first.reset();
    cli::ProductionLog again(file);
    QCOMPARE(again.rows().size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestProductionLog)
#include "test_production_log.moc"
