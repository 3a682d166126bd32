// ostrelctl for machines and first tries, over the emulator: every verb's --json parses and holds
// what the chip holds (pins in IO5 to IO16 order, IDs as four hex digits, numbers as numbers);
// errors as one JSON object on standard error with the exit status; program's JSON Lines; and
// --dry-run checked at the report level: every check as for real, what would be written told
// (the same as the real write then sends), and not one write report sent.

#include "config/hex_ids.h"
#include "config/serial_settings.h"
#include "ostrelctl_bench.h"
#include "pass_through_host.h"
#include "production_fixture.h"
#include "stop_request.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <csignal>
#include <nlohmann/json.hpp>

namespace {

using Command = device::protocol::Command;
using Commands = std::vector<Command>;
using nlohmann::ordered_json;

// Standard output as one JSON document, parsed by a parser other than the one that wrote it.
QJsonObject object(const Run& run) {
    // QJsonParseError is checked together with isObject(), because valid JSON of another kind,
    // such as an array, would otherwise turn into an empty object without a word.
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The warning alone fails no test. It puts the raw text in the log, and the empty object
        // returned then makes the caller's next comparison fail with an explanation beside it.
        qWarning("not a JSON object: %s", run.out.c_str());
    }
    return document.object();
}

// The keys of a JSON object in the order the text holds them.
QStringList keysInOrder(const std::string& text) {
    // QJsonObject sorts its keys, so it would put IO10 ahead of IO5 whatever the text said.
    // ordered_json keeps the order of the text, which is why order checks come through here. Text
    // that doesn't parse throws.
    QStringList keys;
    const ordered_json document = ordered_json::parse(text);
    for (const auto& [key, value] : document.items()) {
        keys << QString::fromStdString(key);
    }
    return keys;
}

// Standard error as --json leaves it: nothing but warnings, one JSON object a line.
bool onlyWarnings(const Run& run) {
    // Output with no lines at all passes too, so this says that nothing else was printed, not that
    // a warning was.
    for (const std::string& line : lines(run.err)) {
        if (!QJsonDocument::fromJson(QByteArray::fromStdString(line))
                 .object()
                 .contains("warning")) {
            qWarning("not a warning: %s", line.c_str());
            return false;
        }
    }
    return true;
}

// Twelve names in number order, to compare with keysInOrder; compared with QJsonObject::keys()
// they would fail, as that list is in text order.
QStringList ioKeys() {
    QStringList keys;
    for (int pin = 5; pin <= 16; ++pin) {
        keys << QStringLiteral("IO%1").arg(pin);
    }
    return keys;
}

// The emulator holds its strings as UTF-16 std::u16string, while QCOMPARE against a JSON value
// wants a QString.
QString text(const std::u16string& value) {
    return QString::fromStdU16String(value);
}

// What a chip holds, to see that a dry run changed nothing.
struct Held {
    // The members are values, not references, so a Held taken before a run stays as it was while
    // the chip goes on changing.
    emulator::ChipIdentity identity;
    emulator::SerialDefaults serial;
    uint16_t directions;
    uint16_t outputs;
    // Compares member by member. A field added to Held joins the comparison by itself, but held()
    // must fill it in the same order as the fields are declared.
    friend bool operator==(const Held&, const Held&) = default;
};

// Taken once before a run and again after it; equal results mean that identity, serial defaults,
// pin directions and output levels all stayed the same.
Held held(const emulator::OstrelChip& chip) {
    return {chip.identity(), chip.serialDefaults(), chip.ioDirection(), chip.outputLevels()};
}

} // namespace

// Lets a vector of commands be a column type for QTest::addColumn and QFETCH. The macro
// specializes a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Commands)

class TestOstrelctlMachine : public QObject {
    Q_OBJECT
private slots:
    void readsAsJson();
    // Qt Test pairs a slot with its data by name: the slot ending in _data fills the table, then
    // the slot without the suffix runs once for each row. Renaming one without the other breaks
    // the pair.
    void writesSayWhatWasSentReadBackAndNotVerified_data();
    void writesSayWhatWasSentReadBackAndNotVerified();
    void theRestAsJson();
    void errorsAsOneObject_data();
    void errorsAsOneObject();
    void dryRunSendsNoWrite_data();
    void dryRunSendsNoWrite();
    void dryRunChecksAsForReal_data();
    void dryRunChecksAsForReal();
    void programDryRunPlansWithoutWaiting();
    void programAsJsonLines();
};

// show, list and gpio read: what the chip holds, pins in order, IDs as typed.
void TestOstrelctlMachine::readsAsJson() {
    OstrelctlBench bench;
    // The product ID starts with zeros and the serial number isn't ASCII, so lost padding or a
    // wrong text encoding would show in the comparisons below.
    auto chip = bench.plug(3, u"序号-7", "1-4.2", 0x2e8a, 0x000a);
    chip->setInputLevels(0x0030); // IO5 and IO6 held high from outside
    // --json stands before the verb here and after it in the runs below, so both places are
    // covered.
    const Run show = bench.run({"--json", "show"});
    QCOMPARE(show.status, 0);
    const QJsonObject shown = object(show);
    QCOMPARE(shown.value("path").toString(), "/dev/hidraw3");
    QCOMPARE(shown.value("vendorId").toString(), "2e8a");
    QCOMPARE(shown.value("productId").toString(), "000a");
    QCOMPARE(shown.value("release").toString(), "1.00");
    QCOMPARE(shown.value("location").toString(), "1-4.2");
    QCOMPARE(shown.value("manufacturer").toString(), text(chip->identity().manufacturer));
    QCOMPARE(shown.value("serialNumber").toString(), QString::fromUtf8("序号-7"));
    const QJsonObject pins = shown.value("pins").toObject();
    for (int pin = 5; pin <= 16; ++pin) {
        // IOn is bit n - 1 of the level word: IO5 is bit 4 and IO6 bit 5, which together make the
        // 0x0030 set above.
        const QJsonValue level = pins.value(QStringLiteral("IO%1").arg(pin));
        // Needed beside the comparison below: toInt() on a string gives 0, so a low pin written as
        // "0" would pass there.
        QVERIFY(level.isDouble()); // a number, not a string
        QCOMPARE(level.toInt(), (chip->pinLevels() >> (pin - 1)) & 1);
    }
    // The pins object is cut out with the order-keeping parser and dumped again, since the
    // QJsonObject above has already lost the order.
    QCOMPARE(keysInOrder(ordered_json::parse(show.out)["pins"].dump()), ioKeys());

    const Run read = bench.run({"gpio", "read", "--json"});
    // Here the pins are the top-level object itself, not a "pins" member as in show.
    QCOMPARE(keysInOrder(read.out), ioKeys());
    QCOMPARE(object(read).value("IO5").toInt(), 1);
    // IO7 is bit 6, which 0x0030 leaves clear, so a low pin is checked as well as a high one.
    QCOMPARE(object(read).value("IO7").toInt(), 0);

    const Run list = bench.run({"list", "--json"});
    // list gives an array even for one chip, so object(), which wants a JSON object, can't be
    // used. The size check below also guards listed[0], as a failed QCOMPARE leaves the test.
    const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromStdString(list.out)).array();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].toObject().value("serialNumber").toString(), QString::fromUtf8("序号-7"));
    QCOMPARE(listed[0].toObject().value("vendorId").toString(), "2e8a");
}

// Each write's object: the values sent, those read back, and what could not be verified; and
// the chip holds what "sent" says.
void TestOstrelctlMachine::writesSayWhatWasSentReadBackAndNotVerified_data() {
    // The column names must match the QFETCH names in the test, and the types too; a mismatch
    // shows up when the test runs, not when it compiles.
    QTest::addColumn<Args>("args");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("readBack");
    QTest::addColumn<QStringList>("notVerified");
    // Reading back covers the three strings; the new IDs are still listed as not verified, even
    // though the write itself succeeded.
    QTest::newRow("identity set") << Args{"identity", "set", "vid=1234", "pid=abcd",
                                          "serial=BENCH-02"}
                                  << QStringList{"identity"}
                                  << QStringList{"manufacturer", "product", "serialNumber"}
                                  << QStringList{"ids"};
    // With --no-verify nothing is read back, so the strings move to the unverified list, ahead of
    // the IDs. That order counts, as the lists are compared entry by entry.
    QTest::newRow("identity set --no-verify")
        << Args{"identity", "set", "product=P", "--no-verify"} << QStringList{"identity"}
        << QStringList{} << QStringList{"strings", "ids"};
    // The settings checks in the test have 115200, 7 data bits, even parity and 2 stop bits
    // written in, so changing this row means changing them too.
    QTest::newRow("serial set") << Args{"serial", "set", "115200", "7E2"}
                                << QStringList{"serialSettings"} << QStringList{}
                                << QStringList{"serialSettings"};
    QTest::newRow("gpio direction")
        << Args{"gpio", "direction", "IO5=out"} << QStringList{"directions"} << QStringList{}
        << QStringList{"directions"};
    QTest::newRow("gpio write") << Args{"gpio", "write", "IO12=1"} << QStringList{"levels"}
                                << QStringList{} << QStringList{"levels"};
    QTest::newRow("factory-reset")
        << Args{"factory-reset", "--yes"} << QStringList{"factoryReset"} << QStringList{}
        << QStringList{"ids", "strings", "serialSettings"};
}

// Each row gets its own bench and chip, so one row's write can't pass for another's. The run is
// judged twice: by what its JSON says, then by what the emulated chip holds afterwards.
void TestOstrelctlMachine::writesSayWhatWasSentReadBackAndNotVerified() {
    QFETCH(Args, args);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, readBack);
    QFETCH(QStringList, notVerified);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    args.push_back("--json");
    const Run run = bench.run(args);
    QCOMPARE(run.status, 0);
    // Warnings are allowed beside a successful write, but they must be JSON as well.
    QVERIFY(onlyWarnings(run));
    const QJsonObject written = object(run);
    // Checked on the raw text for order. All five keys must be there even when a part is empty, so
    // a reader of the output can count on them.
    QCOMPARE(keysInOrder(run.out),
             (QStringList{"path", "dryRun", "sent", "readBack", "notVerified"}));
    QCOMPARE(written.value("path").toString(), "/dev/hidraw0");
    QCOMPARE(written.value("dryRun").toBool(), false);
    // keys() comes sorted by text. Each row sends one part, so its list needs no sorting; a row
    // with several would have to name them in that order.
    QCOMPARE(written.value("sent").toObject().keys(), sent);
    QStringList readKeys = written.value("readBack").toObject().keys();
    // The expected names are sorted to match keys(), so a row may list them in any order.
    std::sort(readBack.begin(), readBack.end());
    QCOMPARE(readKeys, readBack);
    QStringList unverified;
    // Each entry names what wasn't verified and must also give a reason; the wording of the reason
    // is left open.
    for (const QJsonValue& entry : written.value("notVerified").toArray()) {
        unverified << entry.toObject().value("what").toString();
        QVERIFY(!entry.toObject().value("why").toString().isEmpty());
    }
    QCOMPARE(unverified, notVerified);

    // What "sent" says is what the chip holds.
    const QJsonObject values = written.value("sent").toObject();
    // Read after the run, so this is the identity as written, or as reset.
    const emulator::ChipIdentity identity = chip->identity();
    if (values.contains("identity")) {
        // Fields the command line left out are compared too: the first row gives no product, yet
        // "sent" must hold the product the chip has, because an identity write carries the whole
        // identity.
        const QJsonObject id = values.value("identity").toObject();
        QCOMPARE(id.value("vendorId").toString(),
                 QString::fromStdString(config::hexId(identity.vendorId)));
        QCOMPARE(id.value("productId").toString(),
                 QString::fromStdString(config::hexId(identity.productId)));
        QCOMPARE(id.value("product").toString(), text(identity.product));
        QCOMPARE(id.value("serialNumber").toString(), text(identity.serialNumber));
        // The --no-verify row has nothing read back, so there is no serial number to compare.
        if (!readBack.isEmpty()) {
            QCOMPARE(written.value("readBack").toObject().value("serialNumber").toString(),
                     text(identity.serialNumber));
        }
    }
    if (values.contains("serialSettings")) {
        const QJsonObject settings = values.value("serialSettings").toObject();
        // The settings come both as one text, in the form the command line takes, and split into
        // typed fields; the two must agree.
        QCOMPARE(settings.value("text").toString(), "115200 7E2");
        QCOMPARE(settings.value("baud").toInt(), 115200);
        QCOMPARE(settings.value("dataBits").toInt(), 7);
        QCOMPARE(settings.value("parity").toString(), "even");
        QCOMPARE(settings.value("stopBits").toInt(), 2);
        // The chip keeps a code for the baud rate, not the rate itself, so 115200 is turned into
        // its code before the comparison.
        QCOMPARE(chip->serialDefaults().baudCode, config::findBaud("115200")->code);
    }
    if (values.contains("directions")) {
        const QJsonObject pins = values.value("directions").toObject();
        // A set bit means output. IO5=out is bit 4, and the other eleven pins must be reported as
        // well, with the direction they have on the chip.
        for (int pin = 5; pin <= 16; ++pin) {
            QCOMPARE(pins.value(QStringLiteral("IO%1").arg(pin)).toString(),
                     (chip->ioDirection() >> (pin - 1)) & 1 ? "out" : "in");
        }
    }
    if (values.contains("levels")) {
        const QJsonObject pins = values.value("levels").toObject();
        // Same bit order as the directions: IO12=1 shows as bit 11, 0x0800, and the pins not named
        // on the command line must match too.
        for (int pin = 5; pin <= 16; ++pin) {
            QCOMPARE(pins.value(QStringLiteral("IO%1").arg(pin)).toInt(),
                     int((chip->outputLevels() >> (pin - 1)) & 1));
        }
    }
    if (values.contains("factoryReset")) {
        // The chip starts with serial number SN-A, so this holds only if the reset reached it. The
        // report is then checked for the factory vendor ID as hex text.
        QCOMPARE(identity, emulator::factoryIdentity());
        QCOMPARE(values.value("factoryReset")
                     .toObject()
                     .value("identity")
                     .toObject()
                     .value("vendorId")
                     .toString(),
                 "1209");
    }
}

// backup, udev-rule, help and --version: one object each; nothing else on standard output.
void TestOstrelctlMachine::theRestAsJson() {
    OstrelctlBench bench;
    bench.plug(0, u"SN-A");
    // The file name "-" sends the backup to standard output. With --json the profile becomes a
    // string inside the object, so the output stays one JSON document.
    const Run toStdout = bench.run({"backup", "-", "--json"});
    QCOMPARE(toStdout.status, 0);
    const QJsonObject backup = object(toStdout);
    QCOMPARE(backup.value("identity").toObject().value("serialNumber").toString(), "SN-A");
    QVERIFY2(backup.value("profile").toString().contains("serial = 'SN-A'"), toStdout.out.c_str());
    QCOMPARE(backup.value("notSaved").toArray().size(), 2);
    // The same backup to a real file: the object names the file and leaves the profile text out,
    // and the text is looked for in the file instead.
    const std::string file = bench.rules.filePath("b.toml").toStdString();
    const QJsonObject saved = object(bench.run({"--json", "backup", file}));
    QCOMPARE(saved.value("file").toString(), QString::fromStdString(file));
    QVERIFY(!saved.contains("profile"));
    QVERIFY(readFile(file).find("serial = 'SN-A'") != std::string::npos);

    // The ID is given in capitals and must come back in lower case, the form the other verbs use.
    const QJsonObject rule = object(bench.run({"udev-rule", "1234:ABCD", "--json"}));
    QCOMPARE(rule.value("vendorId").toString(), "1234");
    QCOMPARE(rule.value("productId").toString(), "abcd");
    // The key must be there and hold null: a missing key reads as undefined, for which isNull() is
    // false.
    QVERIFY(rule.value("group").isNull());
    QCOMPARE(rule.value("lines").toArray().size(), 2);
    QVERIFY(rule.value("lines").toArray()[0].toString().contains("ATTRS{idVendor}==\"1234\""));

    QVERIFY(object(bench.run({"help", "gpio", "write", "--json"}))
                .value("help")
                .toString()
                .contains("PIN=1|0"));
    QVERIFY(object(bench.run({"--json", "--help"})).value("help").toString().contains("VERB"));
    QVERIFY(object(bench.run({"--version", "--json"}))
                .value("version")
                .toString()
                .startsWith("ostrelctl "));
}

// An error with --json: one object on standard error, its status the exit status, the chip's
// node apart when the error concerns one; standard output empty.
void TestOstrelctlMachine::errorsAsOneObject_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("error");
    // The verb itself is misspelt, so --json has to take effect even when no verb could be
    // recognised.
    QTest::newRow("usage") << Args{"lsit", "--json"} << 2 << ""
                           << "did you mean 'list'";
    // A value refused without --force counts as a usage error, status 2, and is tied to no chip,
    // so the device stays empty.
    QTest::newRow("a guard rail") << Args{"--json", "identity", "set", "vid=0000"} << 2 << ""
                                  << "give --force";
    // A chip that was asked for but isn't there has its own status, 3. Its name appears in the
    // message, not as the device.
    QTest::newRow("no such chip") << Args{"--json", "--device", "hidraw9", "show"} << 3 << ""
                                  << "hidraw9";
    // The one row where a chip was found and then failed, so its node is expected under "device".
    // The short timeout keeps the test quick.
    QTest::newRow("no answer") << Args{"show", "--json", "--timeout", "50"} << 1 << "/dev/hidraw0"
                               << "no answer within 50 ms";
    // This row and the next refuse the same flag before and after the verb, each with its own
    // wording, so both messages are pinned.
    QTest::newRow("dry run of a verb that writes nothing")
        << Args{"--dry-run", "list", "--json"} << 2 << ""
        << "--dry-run does not apply";
    QTest::newRow("dry run after a verb that writes nothing")
        << Args{"show", "--dry-run", "--json"} << 2 << ""
        << "show writes nothing";
}

void TestOstrelctlMachine::errorsAsOneObject() {
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, device);
    QFETCH(QString, error);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    // The fault is tied to the row's name. If the row is renamed without this line, the chip
    // answers and the row fails on its status.
    if (QTest::currentDataTag() == QLatin1String("no answer")) {
        chip->setFault(emulator::ChipFault::StopAnswering, true);
    }
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, std::string());
    // Exactly one newline means one object on one line, with no plain-text message before or after
    // it.
    QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    const QJsonObject failure =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.err)).object();
    QCOMPARE(failure.value("status").toInt(), status);
    QVERIFY2(failure.value("error").toString().contains(error), run.err.c_str());
    // A missing "device" reads as an empty string, so the rows that expect none accept either
    // form.
    QCOMPARE(failure.value("device").toString(), device);
}

// Each verb that writes, with --dry-run: status 0, the chip unchanged, not one write report
// among those sent (reads are allowed), and "sent" the same as the real run's that follows,
// which does send the writes listed.
void TestOstrelctlMachine::dryRunSendsNoWrite_data() {
    QTest::addColumn<Args>("args");
    // The write commands the real run must send, in order. The dry runs are compared with an empty
    // list instead.
    QTest::addColumn<Commands>("realWrites");
    QTest::newRow("identity set") << Args{"identity", "set", "vid=1234", "product=Rig"}
                                  << Commands{Command::SetIdentity};
    QTest::newRow("serial set") << Args{"serial", "set", "115200", "8N1"}
                                << Commands{Command::SetDefaultRate};
    QTest::newRow("gpio direction")
        << Args{"gpio", "direction", "IO5=out"} << Commands{Command::SetIoDirection};
    QTest::newRow("gpio write") << Args{"gpio", "write", "IO12=1"}
                                << Commands{Command::WriteIoData};
    QTest::newRow("apply") << Args{"apply", "PROFILE"}
                           << Commands{Command::SetIdentity, Command::SetDefaultRate,
                                       Command::SetIoDirection, Command::WriteIoData};
    QTest::newRow("factory-reset, not asked")
        << Args{"factory-reset"} << Commands{Command::ResetToDefault};
}

void TestOstrelctlMachine::dryRunSendsNoWrite() {
    QFETCH(Args, args);
    QFETCH(Commands, realWrites);
    OstrelctlBench bench;
    ReportRecorder recorder(bench.host);
    auto chip = bench.plug(0, u"SN-A");
    const std::string profile = bench.rules.filePath("p.toml").toStdString();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any run reads it.
    std::ofstream(profile)
        << "[identity]\nproduct = \"Widget\"\n[serial]\nsettings = \"57600 8N1\"\n"
           "[pins.direction]\nIO5 = \"out\"\n[pins.level]\nIO5 = 1\n";
    std::replace(args.begin(), args.end(), std::string("PROFILE"), profile);
    bench.terminal = true; // factory-reset would ask here; its dry run does not
    const Held before = held(*chip);

    // Text and JSON output are both tried, since a write slipping into either would count.
    for (const bool json : {false, true}) {
        Args dry = args;
        dry.push_back("--dry-run");
        if (json) {
            dry.push_back("--json");
        }
        // Cleared before each run so that a run is judged by its own reports.
        recorder.sent.clear();
        const Run run = bench.run(dry, &recorder);
        QCOMPARE(run.status, 0);
        // For gpio write some report must have been recorded, which shows that the recorder does
        // see traffic and that the empty list below means something. The order of the conditions
        // matters: factory-reset has one argument, and args[1] isn't reached for it.
        QVERIFY2(!recorder.sent.empty() || args[0] != "gpio" || args[1] != "write",
                 "gpio write reads the pins first");
        QCOMPARE(recorder.writes(), Commands{});
        QVERIFY(held(*chip) == before);
        if (!json) {
            QVERIFY2(run.out.find("dry run: would ") != std::string::npos, run.out.c_str());
            QVERIFY2(run.out.ends_with("; nothing written\n"), run.out.c_str());
        }
    }
    // Run once more to keep the parsed object for comparison with the real run.
    Args dry = args;
    dry.insert(dry.end(), {"--dry-run", "--json"});
    const QJsonObject wouldSend = object(bench.run(dry, &recorder));
    QCOMPARE(wouldSend.value("dryRun").toBool(), true);
    // Null, not an empty object: a dry run reads nothing back, and the key is still there.
    QVERIFY(wouldSend.value("readBack").isNull());

    // The real run sends the writes, and the same values the dry run said it would.
    Args real = args;
    real.push_back("--json");
    // The bench still acts as a terminal, where the real reset would ask for confirmation; --yes
    // answers beforehand.
    if (args[0] == "factory-reset") {
        real.push_back("--yes");
    }
    recorder.sent.clear();
    const Run run = bench.run(real, &recorder);
    QCOMPARE(run.status, 0);
    QCOMPARE(recorder.writes(), realWrites);
    // Compares the whole "sent" value, nested fields included, so any difference between the
    // promise and the write shows.
    QCOMPARE(object(run).value("sent"), wouldSend.value("sent"));
    // The real run must change something, or the unchanged chip after the dry runs would prove
    // little. A new row therefore has to ask for values the chip doesn't already hold.
    QVERIFY(!(held(*chip) == before));
}

// A dry run makes every check a real run makes, with the same status.
void TestOstrelctlMachine::dryRunChecksAsForReal_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("a guard rail") << Args{"identity", "set", "pid=ffff"} << 2 << "give --force";
    QTest::newRow("a pin that is none") << Args{"gpio", "write", "IO17=1"} << 2 << "IO17";
    QTest::newRow("a baud rate the chip lacks")
        << Args{"serial", "set", "1234", "8N1"} << 2 << "1234";
    // Only the serial number is given, so the manufacturer set in the test has to be kept and
    // written again, which fails. That is found after reading the chip, hence status 1 and not 2.
    QTest::newRow("a kept string that cannot go back")
        << Args{"identity", "set", "serial=X"} << 1 << "cannot be written back";
    QTest::newRow("no chip") << Args{"--device", "hidraw7", "gpio", "direction", "IO5=out"} << 3
                             << "hidraw7";
    QTest::newRow("a profile with a mistake") << Args{"apply", "BAD"} << 2 << "identity.vid";
}

void TestOstrelctlMachine::dryRunChecksAsForReal() {
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, error);
    OstrelctlBench bench;
    ReportRecorder recorder(bench.host);
    auto chip = bench.plug(0, u"SN-A");
    auto identity = chip->identity();
    identity.manufacturer = u"Rig 😀"; // CP936 lacks it: a write cannot keep it
    chip->setIdentity(identity);
    const std::string bad = bench.rules.filePath("bad.toml").toStdString();
    std::ofstream(bad) << "[identity]\nvid = 0x2e8a\n";
    std::replace(args.begin(), args.end(), std::string("BAD"), bad);
    // Both runs share one chip. That works because each is expected to fail before it writes, so
    // the first leaves nothing behind for the second.
    for (const bool dry : {true, false}) {
        Args given = args;
        if (dry) {
            given.push_back("--dry-run");
        }
        recorder.sent.clear();
        const Run run = bench.run(given, &recorder);
        QCOMPARE(run.status, status);
        QVERIFY2(QString::fromStdString(run.err).contains(error), run.err.c_str());
        // Holds for the real run too: the checks come before the first write, so a refused command
        // leaves no chip half written.
        QCOMPARE(recorder.writes(), Commands{});
    }
}

// program --dry-run: the plan and what the log holds, the chips present, and back at once; the
// log neither created nor cut, no chip written.
void TestOstrelctlMachine::programDryRunPlansWithoutWaiting() {
    OstrelctlBench bench;
    ReportRecorder recorder(bench.host);
    // Plugged in before any run starts, so it counts as already present and is expected in the
    // plan as left alone.
    bench.plug(0, u"fresh");
    const std::string profile = bench.rules.filePath("p.toml").toStdString();
    std::ofstream(profile) << "[identity]\nproduct = \"Widget\"\n";
    const std::string file = bench.rules.filePath("run.csv").toStdString();
    // {:06} pads the number to six digits, so a start of 1 and a count of 100 give the range
    // OST-000001 to OST-000100.
    const Args program{"program", profile, "--template", "OST-{:06}", "--start",  "1",
                       "--count", "100",   "--log",      file,        "--dry-run"};

    // First with no log file at all: the plan starts at the first number and tells that the log
    // would be created. Comparing find() with 0 asks for the text at the very start of the output.
    const Run none = bench.run(program, &recorder);
    QCOMPARE(none.status, 0);
    QVERIFY2(none.out.find("dry run: would program OST-000001 onwards (range OST-000001 to "
                           "OST-000100)\n") == 0,
             none.out.c_str());
    QVERIFY2(none.out.find(" does not exist yet; the run would create it") != std::string::npos,
             none.out.c_str());
    QVERIFY(!QFile::exists(QString::fromStdString(file)));

    // OST-000001 is started and done, OST-000002 only started. Three rows thus give 1 done and 1
    // not confirmed, and the next number is OST-000003, as a number once started isn't handed out
    // again.
    writeLog(file, {{"T", "OST-000001", "", "/dev/hidraw0", "", "", "started", ""},
                    {"T", "OST-000001", "", "/dev/hidraw0", "", "", "done", ""},
                    {"T", "OST-000002", "", "/dev/hidraw0", "", "", "started", ""}});
    // Added in binary mode and without a line end, so the bytes are exactly these. The torn row
    // names OST-000003, but it isn't counted among the rows and doesn't use up that number.
    std::ofstream(file, std::ios::app | std::ios::binary) << "2026,OST-000003,"; // a row cut short
    const std::string before = readFile(file);
    const Run run = bench.run(program, &recorder);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.find("would program OST-000003 onwards") != std::string::npos,
             run.out.c_str());
    QVERIFY2(run.out.find("holds 3 rows: 1/100 done, 0 failed, 1 started, not confirmed\n") !=
                 std::string::npos,
             run.out.c_str());
    QVERIFY(run.out.find("started, not confirmed: OST-000002\n") != std::string::npos);
    QVERIFY(run.out.find("1 Ostrel chip(s) plugged in now would be left alone\n") !=
            std::string::npos);
    QCOMPARE(readFile(file), before); // the torn row is told, not cut

    Args json = program;
    json.push_back("--json");
    const QJsonObject plan = object(bench.run(json, &recorder));
    QCOMPARE(plan.value("event").toString(), "plan");
    QCOMPARE(plan.value("next").toString(), "OST-000003");
    QCOMPARE(plan.value("range").toObject().value("count").toInt(), 100);
    const QJsonObject log = plan.value("log").toObject();
    QCOMPARE(log.value("rows").toInt(), 3);
    QCOMPARE(log.value("done").toInt(), 1);
    QCOMPARE(log.value("unconfirmed").toArray(), QJsonArray{"OST-000002"});
    // "2026,OST-000003," is 4 + 1 + 10 + 1 = 16 bytes.
    QCOMPARE(log.value("tornRow").toObject().value("bytes").toInt(), 16);
    QCOMPARE(plan.value("presentLeftAlone").toArray(), QJsonArray{"/dev/hidraw0"});
    QCOMPARE(readFile(file), before);
    // The recorder is not cleared between the three runs, so this covers all of them, and it looks
    // at every report sent, reads included.
    QCOMPARE(recorder.sent, Commands{}); // no chip opened at all
}

// program --json: one object a line on standard output, the start, each chip, the summary with
// the exit status; standard error holds no tally.
void TestOstrelctlMachine::programAsJsonLines() {
    OstrelctlBench bench;
    const std::string profile = bench.rules.filePath("p.toml").toStdString();
    std::ofstream(profile) << "[identity]\nproduct = \"Widget\"\n";
    std::vector<std::shared_ptr<emulator::OstrelChip>> plugged;
    std::unique_ptr<device::EventLoop::Handle> driver;
    // Plays the operator from inside the event loop while run() blocks: plug in a chip, wait until
    // it is programmed, plug in the next, then stop the run. It captures locals by reference, so
    // it must not fire after they are gone.
    std::function<void()> drive = [&] {
        // Sets the next tick first, so the early return below simply means looking again in a
        // millisecond.
        driver = testLoop().after(1, drive);
        // The product turning into Widget is the sign that the last chip has been written. Without
        // this wait both chips would be plugged in at once.
        if (!plugged.empty() && plugged.back()->identity().product != u"Widget") {
            return;
        }
        if (plugged.size() < 2) {
            plugged.push_back(std::make_shared<emulator::OstrelChip>());
            bench.host.plugChip(plugged.back());
        } else {
            driver.reset();
            // No --count is given, so the run has to be stopped from outside. A failed QVERIFY
            // here leaves only the lambda, not the test.
            QVERIFY(test_support::requestStop(SIGINT));
        }
    };
    driver = testLoop().after(1, drive);
    const Run run =
        bench.run({"program", profile, "--template", "OST-{:06}", "--start", "1", "--json"});
    // Drops any tick still pending, in case the run ended before the lambda did so itself.
    driver.reset();
    // 128 plus the signal number, the usual shell convention: SIGINT is 2, which gives 130.
    QCOMPARE(run.status, 130);
    QVERIFY(onlyWarnings(run)); // no tally there
    const std::vector<std::string> shown = lines(run.out);
    // Checked before shown[2] and shown[3] are used below. The cast gives both sides the same
    // type, as QCOMPARE needs.
    QCOMPARE(shown.size(), std::size_t(4));
    QStringList events;
    for (const std::string& line : shown) {
        QJsonParseError error{};
        // Each line is parsed alone, so an object spread over several lines would fail here.
        const QJsonObject event =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        events << event.value("event").toString();
    }
    QCOMPARE(events, (QStringList{"start", "chip", "chip", "summary"}));
    const QJsonObject second =
        QJsonDocument::fromJson(QByteArray::fromStdString(shown[2])).object();
    QCOMPARE(second.value("result").toString(), "done");
    QCOMPARE(second.value("serial").toString(), "OST-000002");
    QCOMPARE(second.value("newIdentity").toObject().value("product").toString(), "Widget");
    QCOMPARE(second.value("done").toInt(), 2);
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(shown[3])).object();
    // The summary repeats the exit status and names the signal. Two numbers were used, so the next
    // run would begin with OST-000003.
    QCOMPARE(summary.value("status").toInt(), 130);
    QCOMPARE(summary.value("stoppedBy").toString(), "SIGINT");
    QCOMPARE(summary.value("next").toString(), "OST-000003");
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestOstrelctlMachine)
#include "test_ostrelctl_machine.moc"
