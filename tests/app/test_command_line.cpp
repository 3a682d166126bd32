// The programs' argument logic: which arguments make them print their help or version and end,
// and which are ignored.

#include "app/command_line.h"

#include <QTest>
#include <string>
#include <vector>

namespace {

enum class Answer { Starts, Help, Version };

const app::ProgramTexts PROGRAM{"prog", "Usage: prog\n"};

} // namespace

// addColumn and QFETCH need Answer as a metatype; the macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Each row becomes one run of answer(), with its arguments and the answer expected for them.
    void answer_data() {
        QTest::addColumn<QStringList>("arguments"); // after the program's name
        QTest::addColumn<Answer>("answer");

        QTest::newRow("none") << QStringList{} << Answer::Starts;
        QTest::newRow("--help") << QStringList{"--help"} << Answer::Help;
        QTest::newRow("--version") << QStringList{"--version"} << Answer::Version;
        QTest::newRow("the first of the two decides, help")
            << QStringList{"--help", "--version"} << Answer::Help;
        QTest::newRow("the first of the two decides, version")
            << QStringList{"--version", "--help"} << Answer::Version;
        QTest::newRow("after other arguments")
            << QStringList{"-platform", "xcb", "--version"} << Answer::Version;
        QTest::newRow("Qt's options alone") << QStringList{"-platform", "xcb"} << Answer::Starts;
        QTest::newRow("an operand") << QStringList{"/dev/hidraw0"} << Answer::Starts;
        QTest::newRow("an empty argument") << QStringList{""} << Answer::Starts;
        // The -- ends the options, so the --help behind it is an operand; in the next row it
        // stands in front and still counts.
        QTest::newRow("after --, an operand") << QStringList{"--", "--help"} << Answer::Starts;
        QTest::newRow("before --") << QStringList{"--help", "--"} << Answer::Help;
        // The near misses share one command line: a single one taken for an option would already
        // change the answer from Starts.
        QTest::newRow("only whole words")
            << QStringList{"--hel", "--helpme", "--version=1", "-help", "--HELP", "help"}
            << Answer::Starts;
        QTest::newRow("short forms are not options")
            << QStringList{"-h", "-V", "-v"} << Answer::Starts;
    }

    void answer() {
        QFETCH(QStringList, arguments);
        QFETCH(Answer, answer);
        std::vector<std::string> words{"prog"};
        for (const QString& argument : arguments) {
            words.push_back(argument.toStdString());
        }
        // Filled only once words is complete, since a later push_back there could move the strings
        // and leave these pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        // As for main, a null pointer closes argv but is not counted: --help alone gives an argc
        // of 2 and three entries.
        argv.push_back(nullptr);

        const auto text = app::answerCommandLine(PROGRAM, int(words.size()), argv.data());
        switch (answer) {
        case Answer::Starts:
            // If a text comes back after all, the failure message shows it.
            QVERIFY2(!text, text ? text->c_str() : "");
            break;
        case Answer::Help:
            QVERIFY(text);
            QCOMPARE(*text, std::string(PROGRAM.help));
            break;
        case Answer::Version:
            QVERIFY(text);
            QCOMPARE(*text, "prog " + std::string(app::version()) + "\n");
            break;
        }
    }
};

// No application object is created, so Qt's own handling of arguments plays no part in the
// results.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
