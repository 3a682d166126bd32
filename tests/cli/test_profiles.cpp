// Profiles: every fault a file can hold is refused with its file, line, column and key before
// any chip is touched, in the tool's words (TOML's syntax, a value of the wrong type with what
// to write); backup writes what a chip reports as a profile that apply takes back, to a file
// (replacing one only with --force, and only a regular one) or to standard output; apply
// writes the serial settings and pins too, says what it could not read back, and refuses a
// profile with nothing in it; a file the system will not read or write has its own status.

#include "cli/failure.h"
#include "cli/file_io.h"
#include "cli/profile.h"
#include "ostrelctl_bench.h"

#include <QDir>
#include <QTest>
#if defined(_WIN32)
#include <windows.h>
#endif
#include <sys/stat.h>

using emulator::ChipIdentity;
using emulator::SerialDefaults;

// Checks the profile reader on strings alone, and the whole ostrelctl command against emulated
// chips, by comparing exit status, both output streams, the files left behind and the state the
// chip ends in. Qt Test runs each private slot as a test; where a slot has a partner ending in
// _data, that one fills a table first and the test runs once per row, fetching the columns by
// name. The class has no fields, so tests share nothing: each one that needs a chip builds its own
// OstrelctlBench. Within a test the chip is plugged and the profile file written before the
// command runs.
class TestProfiles : public QObject {
    Q_OBJECT
private slots:
    void faultsNameFileLineAndKey_data();
    void faultsNameFileLineAndKey();
    void readsEverySection();
    void backupThenApplyCopiesTheIdentity();
    void applyWritesSerialSettingsAndPins();
    void badProfileLeavesTheChipAlone();
    void emptyProfileIsRefused_data();
    void emptyProfileIsRefused();
    void backupToStandardOutput();
    void backupTargets_data();
    void backupTargets();
    void filesTheSystemRefuses_data();
    void filesTheSystemRefuses();
};

// Lines and columns in the messages count from 1. A syntax fault is placed where the parser
// stopped, an unknown key at the key, and a bad value at the value: IO4 below is refused at 2:1,
// IO5 = 2 at 2:7. A row may give only the start of a message, since the test compares a prefix.
void TestProfiles::faultsNameFileLineAndKey_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // after "p.toml:"
    // The text "vid = " is six characters long, so column 7 is the end of the line, where the
    // value should begin.
    QTest::newRow("syntax")
        << "[identity]\nvid = \n"
        << "2:7: not valid TOML: expected a value, saw the end of the line (in a key-value pair)";
    QTest::newRow("unclosed table")
        << "[identity\n"
        << "1:10: not valid TOML: expected ']', saw the end of the line "
           "(in a table header)";
    // TOML reads 2e8 as a number with an exponent and stops only at the a, in column 10. The
    // syntax error alone would not tell the user about quotes, so the message must carry the hint
    // as well.
    QTest::newRow("a hex ID without quotes")
        << "[identity]\nvid = 2e8a\n"
        << "2:10: not valid TOML: expected decimal digit, saw 'a' (in a floating-point); an ID is "
           "a string in quotes, e.g. vid = \"2e8a\"";
    QTest::newRow("unknown table") << "[idnetity]\nvid = \"1209\"\n"
                                   << "1:2: idnetity: unknown key; did you mean 'identity'?; this "
                                      "table takes identity, serial, pins";
    QTest::newRow("unknown identity key") << "[identity]\nvid = \"1209\"\nname = \"x\"\n"
                                          << "3:1: identity.name: unknown key; this table takes "
                                             "vid, pid, manufacturer, product, serial";
    QTest::newRow("identity not a table") << "identity = \"x\"\n"
                                          << "1:12: identity: expected a table";
    // 4617 is 0x1209: what the author meant, in quotes.
    QTest::newRow("vid an integer")
        << "[identity]\nvid = 4617\n"
        << "2:7: identity.vid: expected a string in quotes, not an integer: write vid = \"1209\"";
    // To TOML 0x000a is just the integer 10, so the suggested text has to be padded back to four
    // digits.
    QTest::newRow("pid in hex notation")
        << "[identity]\npid = 0x000a\n"
        << "2:7: identity.pid: expected a string in quotes, not an integer: write pid = \"000a\"";
    // 70000 is above 65535, the largest value four hex digits can hold, so there is no converted
    // ID to suggest and the message falls back on a sample one.
    QTest::newRow("vid too large a number")
        << "[identity]\nvid = 70000\n"
        << "2:7: identity.vid: expected a string in quotes, not an integer: write vid = \"2e8a\"";
    QTest::newRow("product a boolean")
        << "[identity]\nproduct = true\n"
        << "2:11: identity.product: expected a string in quotes, not a boolean";
    QTest::newRow("vid five digits") << "[identity]\nvid = \"12090\"\n"
                                     << "2:7: identity.vid: '12090': not four hex digits";
    // ffff passes the four-digit check of the row above and is refused for its value.
    QTest::newRow("pid ffff") << "[identity]\npid = \"ffff\"\n"
                              << "2:7: identity.pid: 'ffff': no USB host accepts this ID";
    QTest::newRow("empty product") << "[identity]\nproduct = \"\"\n"
                                   << "2:11: identity.product: empty; it takes 1 to 30 bytes";
    // One byte over the limit of 30, as the empty product above is one under the minimum of 1. The
    // limit counts bytes, not characters.
    QTest::newRow("serial of 31 bytes")
        << "[identity]\nserial = \"" + QString(31, 'x') + "\"\n"
        << "2:10: identity.serial: 31 bytes; it takes 1 to 30 bytes";
    // Only the character without a CP936 code is named, not the whole value: the A before it can
    // be encoded.
    QTest::newRow("manufacturer CP936 lacks") << "[identity]\nmanufacturer = \"A😀\"\n"
                                              << "2:16: identity.manufacturer: holds '😀'";
    QTest::newRow("serial settings without frame") << "[serial]\nsettings = \"115200\"\n"
                                                   << "2:12: serial.settings: '115200': expected "
                                                      "BAUD FRAME";
    QTest::newRow("baud the chip lacks") << "[serial]\nsettings = \"250000 8N1\"\n"
                                         << "2:12: serial.settings: baud rate '250000' is not one";
    QTest::newRow("data bits the chip lacks") << "[serial]\nsettings = \"9600 9N1\"\n"
                                              << "2:12: serial.settings: data bits '9' is not one";
    QTest::newRow("unknown serial key") << "[serial]\nbaud = 9600\n"
                                        << "2:1: serial.baud: unknown key; this table takes "
                                           "settings";
    QTest::newRow("no such pin") << "[pins.direction]\nIO4 = \"out\"\n"
                                 << "2:1: pins.direction.IO4: no such pin";
    QTest::newRow("direction a word") << "[pins.direction]\nIO5 = \"output!\"\n"
                                      << "2:7: pins.direction.IO5: 'output!': expected";
    // "in" is a valid word for other pins, so this refusal depends on the pin and not on the
    // value.
    QTest::newRow("fixed output as input") << "[pins.direction]\nIO12 = \"in\"\n"
                                           << "2:8: pins.direction.IO12: IO12, IO13 and IO15 "
                                              "are always outputs";
    QTest::newRow("level 2") << "[pins.level]\nIO5 = 2\n"
                             << "2:7: pins.level.IO5: expected 1 or 0";
    // The quoted 1 is refused although it reads like a valid level: levels are integers, while IDs
    // must be strings.
    QTest::newRow("level a string") << "[pins.level]\nIO5 = \"1\"\n"
                                    << "2:7: pins.level.IO5: expected 1 or 0, not a string";
    // The inline table is empty, yet the key is still refused: a misspelled name counts as a fault
    // even when it holds nothing.
    QTest::newRow("unknown pins key") << "[pins]\nlevels = {}\n"
                                      << "2:1: pins.levels: unknown key";
}

// Parses each row's text directly, with no chip or file; "p.toml" is only the name to be quoted in
// messages.
void TestProfiles::faultsNameFileLineAndKey() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        cli::parseProfile(text.toStdString(), "p.toml");
        // QFAIL records the failure and returns from the test; it does not throw, so the handler
        // below is not entered.
        QFAIL("the profile was taken");
    } catch (const cli::CommandFailure& failure) {
        QCOMPARE(failure.status(), cli::ExitStatus::Usage);
        const std::string what = failure.what();
        // A prefix comparison, so that rows can leave out the end of a long message. The full text
        // is printed if it fails.
        QVERIFY2(what.starts_with("p.toml:" + message.toStdString()), what.c_str());
    }
}

// Parses one valid profile that touches every table and checks the values in the form they take
// for the chip: numbers, CP936 bytes and pin words.
void TestProfiles::readsEverySection() {
    const cli::Profile profile = cli::parseProfile(R"(# a product
[identity]
vid = "2e8a"
product = "串口桥"
[serial]
settings = "115200 7E2"
[pins.direction]
IO5 = "out"
IO6 = "in"
[pins.level]
IO5 = 1
)",
                                                   "p.toml");
    QCOMPARE(profile.vendorId, std::optional<uint16_t>(0x2e8a));
    // Keys the file leaves out stay empty optionals instead of getting defaults, which is how a
    // caller can tell "not given" from a value.
    QVERIFY(!profile.productId && !profile.manufacturer && !profile.serial);
    QCOMPARE(profile.product->size(), std::size_t(6)); // CP936: two bytes a character
    QCOMPARE(profile.serialSettings->baud, uint8_t(13));
    QCOMPARE(profile.serialSettingsText, std::string("115200 7E2"));
    // IO12, IO13 and IO15 stay outputs beside IO5.
    QCOMPARE(*profile.directionWord, uint16_t(0x5800 | 0x0010));
    // Pin IOn has bit n - 1 in both words: IO5 is bit 4, 0x0010. In the direction word 0x5800 is
    // bits 11, 12 and 14, for IO12, IO13 and IO15, and IO6 = "in" leaves bit 5 clear.
    QCOMPARE(*profile.levelWord, uint16_t(0x0010));
}

// Takes an identity from one chip to another through a file. The strings are chosen to strain the
// round trip: double quotes must survive TOML quoting, and the Chinese text must survive the
// change between CP936 and the file's encoding.
void TestProfiles::backupThenApplyCopiesTheIdentity() {
    OstrelctlBench bench;
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    auto source = bench.plug(0, u"编号-7", "1-2", 0x2e8a, 0x000a);
    auto identity = source->identity();
    identity.manufacturer = u"Acme \"Bridges\"";
    identity.product = u"串口桥";
    // The changes above were made to a local copy, so they reach the emulated chip only through
    // this call.
    source->setIdentity(identity);
    const std::string file = bench.rules.filePath("saved.toml").toStdString();

    const Run backup = bench.run({"--device", "/dev/hidraw0", "backup", file});
    QCOMPARE(backup.status, 0);
    QVERIFY(backup.out.find("serial settings and pin directions cannot be read") !=
            std::string::npos);
    const std::string text = readFile(file);
    QVERIFY2(text.find("cannot report its default serial settings or its pin directions") !=
                 std::string::npos,
             text.c_str());
    QVERIFY(text.find("vid = \"2e8a\"") != std::string::npos);

    // The second chip starts with a different serial number, so the comparison below can hold only
    // if apply wrote the one from the file. With two chips plugged in, each command names its own
    // by --device.
    auto target = bench.plug(1, u"other");
    const Run apply = bench.run({"--device", "/dev/hidraw1", "apply", file});
    QCOMPARE(apply.status, 0);
    QCOMPARE(target->identity(),
             (ChipIdentity{0x2e8a, 0x000a, 50, u"Acme \"Bridges\"", u"串口桥", u"编号-7"}));
    // The summary must keep apart what was read back and what was only written: the strings are
    // confirmed, the IDs are not.
    QVERIFY2(apply.out.find("read back and matching: the three strings; not verified: the IDs "
                            "2e8a:000a") != std::string::npos,
             apply.out.c_str());
}

// Applies a profile without an [identity] table and looks at the emulated chip itself, because the
// command cannot read back the serial settings or the directions.
void TestProfiles::applyWritesSerialSettingsAndPins() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    const std::string file = bench.rules.filePath("p.toml").toStdString();
    std::ofstream(file) << "[serial]\nsettings = \"115200 8N1\"\n"
                           "[pins.direction]\nIO5 = \"out\"\n[pins.level]\nIO5 = 1\nIO6 = 1\n";
    const Run run = bench.run({"apply", file});
    QCOMPARE(run.status, 0);
    QCOMPARE(chip->serialDefaults(), (SerialDefaults{13, 4, 1, 4, 0x30}));
    // 0x5800 for the three pins that are always outputs, plus 0x0010 for IO5. IO6 has a level but
    // no direction in the profile, so its bit 5 stays clear and it is an input.
    QCOMPARE(chip->ioDirection(), uint16_t(0x5810));
    // IO5 is 0x0010 and IO6 is 0x0020. The level of IO6 is written although the pin is an input,
    // which is why the summary below lists such levels as not verified.
    QCOMPARE(chip->outputLevels(), uint16_t(0x0030));
    QCOMPARE(chip->identity().serialNumber, std::u16string(u"SN-A")); // no identity: none written
    QVERIFY2(run.out.find("read back and matching: the levels of the output pins; not verified: "
                          "the serial settings 115200 8N1 (the chip cannot report them), the pin "
                          "directions (the chip cannot report them), the levels of pins the "
                          "profile makes inputs") != std::string::npos,
             run.out.c_str());
}

void TestProfiles::badProfileLeavesTheChipAlone() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    const std::string file = bench.rules.filePath("p.toml").toStdString();
    std::ofstream(file) << "[identity]\nserial = \"new\"\n[pins.level]\nIO5 = 3\n";
    // Counted after plugging in and just before the command, so that an equal count afterwards
    // means the command sent the chip no report at all.
    const uint64_t before = chip->reportsReceived();
    const Run run = bench.run({"apply", file});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, "ostrelctl: " + file + ":4:7: pins.level.IO5: expected 1 or 0\n");
    QCOMPARE(chip->reportsReceived(), before);
}

// A profile that gives nothing is no profile to apply: refused, not "written".
void TestProfiles::emptyProfileIsRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("an empty file") << "";
    QTest::newRow("comments only") << "# widget\n# nothing yet\n";
    QTest::newRow("an empty identity table") << "[identity]\n";
    // Tables that are present but hold no keys count as nothing given, the same as an empty file.
    QTest::newRow("empty pin tables") << "[pins.direction]\n[pins.level]\n";
}

void TestProfiles::emptyProfileIsRefused() {
    QFETCH(QString, text);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    const std::string file = bench.rules.filePath("empty.toml").toStdString();
    std::ofstream(file) << text.toStdString();
    const Run run = bench.run({"apply", file});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, "ostrelctl: " + file +
                          ": nothing to write; a profile gives values in [identity], [serial] or "
                          "[pins] (see ostrelctl apply --help)\n");
    QVERIFY(run.out.empty());
    // Zero and not merely unchanged: the refusal comes before the first report to the chip.
    QCOMPARE(chip->reportsReceived(), uint64_t(0));
}

// "backup -": the profile alone on standard output, the summary on standard error; and it reads
// back as the chip's identity.
void TestProfiles::backupToStandardOutput() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"编号-7", "1-2", 0x2e8a, 0x000a);
    const QDir here(bench.rules.path());
    const Run run = bench.run({"backup", "-"});
    QCOMPARE(run.status, 0);
    // The dash must not be taken as a file name.
    QVERIFY(!QFile::exists(here.filePath("-")));
    QVERIFY2(run.out.starts_with("# Ostrel profile, backed up by ostrelctl from /dev/hidraw0 at "
                                 "USB location 1-2.\n"),
             run.out.c_str());
    // The whole of standard output is parsed, so a summary line mixed into it would be a syntax
    // error here. The heading checked above passes because it is a TOML comment.
    const cli::Profile profile = cli::parseProfile(run.out, "-");
    QCOMPARE(profile.vendorId, std::optional<uint16_t>(0x2e8a));
    QCOMPARE(profile.serial, std::optional<std::string>("\xB1\xE0\xBA\xC5-7")); // 编号 in CP936
    QCOMPARE(run.err, "ostrelctl: /dev/hidraw0: identity 2e8a:000a / OstrelIC / DIV Od Evoder / "
                      "编号-7 saved to standard output; the serial settings and pin directions "
                      "cannot be read from the chip and are not in it\n");
    // With -q the summary goes too, leaving standard error empty on success.
    QCOMPARE(bench.run({"-q", "backup", "-"}).err, "");
}

// What backup finds at the file's name: nothing (written), a file (replaced only with --force),
// anything else (never replaced).
void TestProfiles::backupTargets_data() {
    QTest::addColumn<QString>("there"); // none, file, directory, symlink
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // a piece of standard error, for a refusal
    QTest::newRow("nothing there") << "none" << false << 0 << "";
    QTest::newRow("a file") << "file" << false << 2 << "exists; give --force to replace it";
    QTest::newRow("a file, forced") << "file" << true << 0 << "";
    // What else may be there is judged whatever --force says (the test of backup's file has
    // every kind).
    QTest::newRow("a directory, forced")
        << "directory" << true << 2 << "cannot write the profile: it is a folder";
    // QFile::link makes a shortcut on Windows, which is a file like any other (wine makes no
    // symbolic links).
    if (SYSTEM_HAS_UDEV) {
        QTest::newRow("a link to a file, forced")
            << "symlink" << true << 2
            << "cannot write the profile: it is a symbolic link to a file";
    }
}

// Sets up what the row asks for under the name saved.toml, runs backup onto it, then checks the
// file written or, after a refusal, that the old content is still there.
void TestProfiles::backupTargets() {
    QFETCH(QString, there);
    QFETCH(bool, force);
    QFETCH(int, status);
    QFETCH(QString, message);
    OstrelctlBench bench;
    bench.plug(0, u"SN-A");
    const QDir dir(bench.rules.path());
    const std::string file = dir.filePath("saved.toml").toStdString();
    const std::string other = dir.filePath("other.toml").toStdString();
    if (there == "file") {
        // Binary mode keeps Windows from turning the newline into two characters, so the content
        // can be compared exactly later.
        std::ofstream(file, std::ios::binary) << "# kept\n";
    } else if (there == "directory") {
        QVERIFY(dir.mkdir("saved.toml"));
    } else if (there == "symlink") {
        std::ofstream(other, std::ios::binary) << "# kept\n";
        // The first argument is the file pointed to, the second the name of the link, so backup is
        // given the link.
        QVERIFY(QFile::link(QString::fromStdString(other), QString::fromStdString(file)));
    }
    Args args{"backup", file};
    if (force) {
        args.push_back("--force");
    }
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    if (status == 0) {
        // The serial number shows that a profile was written and, in the forced row, that it
        // replaced the old content. It is expected in single quotes, TOML's literal string.
        QVERIFY2(readFile(file).find("serial = 'SN-A'") != std::string::npos,
                 readFile(file).c_str());
        QVERIFY2(run.out.find("saved to " + file) != std::string::npos, run.out.c_str());
    } else {
        QVERIFY2(run.err.find(file + ": " + message.toStdString()) != std::string::npos,
                 run.err.c_str());
        if (there == "file") {
            QCOMPARE(readFile(file), std::string("# kept\n"));
        }
        if (there == "symlink") {
            // Reads the file behind the link: a backup that followed the link would have
            // overwritten it.
            QCOMPARE(readFile(other), std::string("# kept\n"));
        }
    }
    // No temporary is left beside it, whatever happened.
    for (const QString& name : dir.entryList(QDir::Files | QDir::System)) {
        QVERIFY2(name == "saved.toml" || name == "other.toml", qPrintable(name));
    }
}

// A file the system does not let the program read or write: the system's reason, status 5.
void TestProfiles::filesTheSystemRefuses_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("message"); // after "ostrelctl: DIR/"
    // The system's own words, as ostrelctl quotes them.
#if defined(_WIN32)
    const QString missing = QString::fromStdString(cli::systemErrorText(ERROR_FILE_NOT_FOUND));
    const QString noPath = QString::fromStdString(cli::systemErrorText(ERROR_PATH_NOT_FOUND));
    const QString folder = QString::fromStdString(
        cli::systemErrorText(336)); // ERROR_DIRECTORY_NOT_SUPPORTED, not in mingw-w64's headers
#else
    const QString missing = "No such file or directory";
    const QString noPath = missing;
    const QString folder = "Is a directory";
#endif
    QTest::newRow("apply, no such file")
        << Args{"apply", "missing.toml"} << "missing.toml: cannot read the profile: " + missing;
    QTest::newRow("apply, a directory")
        << Args{"apply", "folder"} << "folder: cannot read the profile: " + folder;
    QTest::newRow("backup into no directory")
        << Args{"backup", "nowhere/saved.toml"}
        << "nowhere/saved.toml: cannot write the profile: " + noPath;
    QTest::newRow("program, no such profile")
        << Args{"program", "missing.toml", "--template", "OST-{:06}", "--start", "1"}
        << "missing.toml: cannot read the profile: " + missing;
    // Here p.toml exists and is valid, so the command gets past reading the profile and fails on
    // the log.
    QTest::newRow("program, a log in no directory")
        << Args{"program", "p.toml", "--template", "OST-{:06}",
                "--start", "1",      "--log",      "nowhere/run.csv"}
        << "nowhere/run.csv: cannot open the log: " + noPath;
}

// Runs every row in a folder that holds a valid p.toml and a directory named folder, but neither
// missing.toml nor nowhere.
void TestProfiles::filesTheSystemRefuses() {
    QFETCH(Args, args);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    const QDir dir(bench.rules.path());
    QVERIFY(dir.mkdir("folder"));
    std::ofstream(dir.filePath("p.toml").toStdString()) << "[identity]\nproduct = \"P\"\n";
    for (auto& arg : args) {
        // Turns the rows' relative names into full paths, because the temporary folder is not
        // known when the table is filled. Commands, options and the serial template match none of
        // the three tests and pass unchanged; a new row with another kind of file name needs a
        // test here.
        if (arg.find(".toml") != std::string::npos || arg == "folder" || arg.ends_with(".csv")) {
            arg = dir.filePath(QString::fromStdString(arg)).toStdString();
        }
    }
    const Run run = bench.run(args);
    QCOMPARE(run.status, 5);
    QCOMPARE(QString::fromStdString(run.err), "ostrelctl: " + dir.path() + "/" + message + "\n");
    // The product is still the one the chip was plugged in with. In the log row p.toml would have
    // set it to "P", so this shows that the log is opened before anything is written.
    QCOMPARE(chip->identity().product, std::u16string(u"DIV Od Evoder"));
}

// Supplies a main without a GUI application, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestProfiles)
#include "test_profiles.moc"
