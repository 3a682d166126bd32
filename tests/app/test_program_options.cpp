// The built programs answer --help and --version on standard output and end with status 0, before
// Qt starts: with no display at all, and whatever else is on the command line. An answer that
// cannot be written out ends them with status 1. Any other argument, Qt's own included, changes
// nothing: Qt is given only the program's name.

#include "app/program_texts.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <string_view>

namespace {

// Neither an X11 nor a Wayland display, nor a Qt platform that needs none.
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

// A console program's text-mode line ends: Windows' C library writes "\n" as "\r\n".
QByteArray withPlatformLineEnds(QByteArray text) {
#if defined(_WIN32)
    text.replace("\n", "\r\n");
#endif
    return text;
}

QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

const app::ProgramTexts& textsOf(const QString& program) {
    return program == QStringLiteral(OSTREL_PROGRAM) ? app::OSTRELSETCFG_TEXTS : app::BENCH_TEXTS;
}

} // namespace

class TestProgramOptions : public QObject {
    Q_OBJECT
private slots:
    void answers_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help"); // or the version

        for (const QString& program :
             {QStringLiteral(OSTREL_PROGRAM), QStringLiteral(OSTREL_BENCH_PROGRAM)}) {
            const QByteArray name = bytes(textsOf(program).name);
            QTest::addRow("%s --version", name.constData())
                << program << QStringList{"--version"} << false;
            QTest::addRow("%s --help", name.constData())
                << program << QStringList{"--help"} << true;
            QTest::addRow("%s, Qt's options first", name.constData())
                << program << QStringList{"-platform", "xcb", "-style", "fusion", "--help"} << true;
        }
    }

    void answers() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        const app::ProgramTexts& texts = textsOf(program);
        QProcess process;
        process.setProcessEnvironment(withoutDisplay());
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(30000));
        const QByteArray errors = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, errors.constData());
        QVERIFY2(errors.isEmpty(), errors.constData());
        const QByteArray out = process.readAllStandardOutput();
        if (help) {
            QCOMPARE(out, withPlatformLineEnds(bytes(texts.help)));
            QVERIFY(out.startsWith("Usage: " + bytes(texts.name) + " "));
        } else {
            QCOMPARE(out,
                     withPlatformLineEnds(bytes(texts.name) + " " OSTREL_PROJECT_VERSION "\n"));
        }
    }

    void unwritableAnswer_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("ostrelsetcfg") << QStringLiteral(OSTREL_PROGRAM);
        QTest::newRow("ostrelsetcfg-bench") << QStringLiteral(OSTREL_BENCH_PROGRAM);
    }

    void unwritableAnswer() {
        QFETCH(QString, program);
        QProcess process;
        process.setProcessEnvironment(withoutDisplay());
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(program, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().contains("cannot write to standard output"));
    }

    // On the offscreen platform, -platform xcb would make Qt abort for want of a display. Where
    // the tests run on another platform (Windows', under wine, which has no xcb at all) the
    // programs run on that one, with its display.
    void qtOptionsIgnored() {
        const QString platform =
            qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
        QProcessEnvironment environment = platform == QStringLiteral("offscreen")
                                              ? withoutDisplay()
                                              : QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        const QStringList qtOptions{"-platform", "xcb"};

        // The bench ends by itself once it has saved a picture of its windows.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString picture = dir.filePath(QStringLiteral("bench.png"));
        environment.insert(QStringLiteral("OSTREL_BENCH_SCREENSHOT"), picture);
        QProcess bench;
        bench.setProcessEnvironment(environment);
        bench.start(QStringLiteral(OSTREL_BENCH_PROGRAM), qtOptions);
        QVERIFY(bench.waitForFinished(60000));
        QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
        QVERIFY2(bench.exitCode() == 0, bench.readAllStandardError().constData());
        QVERIFY(QFileInfo::exists(picture));

        // OstrelSetCfg runs until its dialog is closed: it is still up after a while.
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(OSTREL_PROGRAM), qtOptions);
        QVERIFY(program.waitForStarted(10000));
        QVERIFY2(!program.waitForFinished(2000), program.readAllStandardError().constData());
        program.kill();
        QVERIFY(program.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "test_program_options.moc"
