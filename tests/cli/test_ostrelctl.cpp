// ostrelctl over the emulator: the choice of a chip among none, one and several (and the option
// that picks each when a choice is needed), what list and show print, a chip that leaves,
// refuses or stops answering, the exit status of each outcome, and the command line's own
// words: its messages, each verb's help, -V and help VERB.

#include "ostrelctl_bench.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using emulator::ChipFault;
using emulator::ChipIdentity;
using emulator::DeviceFault;

// Runs ostrelctl in process against emulated chips and holds its exit status, standard output and
// standard error to what a user or a script is promised. A test builds a fresh OstrelctlBench,
// plugs chips into its host, sets faults on them, passes a command line to run() and checks the
// Run that comes back. Only the event loop is shared between tests. A slot ending in _data fills a
// table, and Qt Test then calls the slot of the same name once for each row. Besides the output,
// several tests ask the host or the chip what really happened: reports sent, connections left
// open, simulated time spent.
class TestOstrelctlInspect : public QObject {
    Q_OBJECT
private slots:
    void choosesAChip_data();
    void choosesAChip();
    void choosesAChipByAWindowsPath_data();
    void choosesAChipByAWindowsPath();
    void hintsAWindowsPathQuoted();
    void selectorsWhereLocationsDoNotTell();
    void listsEveryChipAndNoForeignDevice();
    void listsInWords();
    void showsOneChip();
    void chipFaults_data();
    void chipFaults();
    void oneTimeOutForAChipThatStopsAnswering_data();
    void oneTimeOutForAChipThatStopsAnswering();
    void helpAndVersion_data();
    void helpAndVersion();
    void parserMessages_data();
    void parserMessages();
    void eachVerbsHelpHasItsOwnOptions_data();
    void eachVerbsHelpHasItsOwnOptions();
    void outputThatCannotBeWrittenFails_data();
    void outputThatCannotBeWrittenFails();
#ifndef OSTREL_HAVE_LEDGER
    // These slots are declared under the same condition as their bodies at the end of the file.
    // The two conditions have to change together: the code moc generates calls a declared slot, so
    // a declaration without its body does not link.
    void ledgerIsRefusedWhereNotBuilt_data();
    void ledgerIsRefusedWhereNotBuilt();
#endif
};

// ---- Choosing a chip ----------------------------------------------------------------------------

void TestOstrelctlInspect::choosesAChip_data() {
    // Rows stream their cells in this column order, and Qt Test checks the type of each cell as it
    // goes in. A row that expects status 0 must pass --json, because the body reads the chosen
    // path from the JSON object. A row that expects a failure may leave it out, as messages()
    // reads both forms.
    QTest::addColumn<int>("chips");
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("chosen"); // the path shown, or a piece of the error
    // Three chips: hidraw0 (1209:0001, SN-A, 1-1), hidraw1 (1209:0001, SN-B, 1-2),
    // hidraw2 (1234:5678, SN-C, 3-1.4); with one, only hidraw0; with four, also hidraw3 (SN-D),
    // which refuses this user.
    QTest::newRow("none plugged") << 0 << Args{"show", "--json"} << 3
                                  << "no Ostrel chip is plugged";
    QTest::newRow("one, no choice") << 1 << Args{"show", "--json"} << 0 << "/dev/hidraw0";
    QTest::newRow("several, no choice")
        << 3 << Args{"show", "--json"} << 3 << "3 Ostrel chips are plugged in";
    QTest::newRow("device") << 3 << Args{"show", "--json", "--device", "/dev/hidraw1"} << 0
                            << "/dev/hidraw1";
    // A node's path is matched whatever its case: /DEV/HIDRAW2 picks the chip at /dev/hidraw2, and
    // the output gives the path as the host spells it.
    QTest::newRow("device in upper case")
        << 3 << Args{"show", "--json", "--device", "/DEV/HIDRAW2"} << 0 << "/dev/hidraw2";
    // A bare name is looked up under /dev, so hidraw1 means /dev/hidraw1. The next row shows the
    // completed path in the error too.
    QTest::newRow("device by its name alone")
        << 3 << Args{"show", "--json", "--device", "hidraw1"} << 0 << "/dev/hidraw1";
    QTest::newRow("name alone, absent")
        << 3 << Args{"show", "--device", "hidraw9"} << 3 << "no Ostrel chip at /dev/hidraw9";
    QTest::newRow("device absent")
        << 3 << Args{"show", "--device", "/dev/hidraw9"} << 3 << "no Ostrel chip at /dev/hidraw9";
    // The body plugs a foreign HID device at this node. Naming it gives the same answer as a node
    // that does not exist, and nothing is sent to it.
    QTest::newRow("foreign device")
        << 3 << Args{"show", "--device", "/dev/hidraw5"} << 3 << "no Ostrel chip at /dev/hidraw5";
    QTest::newRow("serial after the verb")
        << 3 << Args{"show", "--json", "--serial", "SN-B"} << 0 << "/dev/hidraw1";
    QTest::newRow("serial before the verb")
        << 3 << Args{"--serial", "SN-C", "show", "--json"} << 0 << "/dev/hidraw2";
    QTest::newRow("serial absent")
        << 3 << Args{"show", "--serial", "SN-Z"} << 3 << "no Ostrel chip with serial number SN-Z";
    QTest::newRow("location") << 3 << Args{"show", "--json", "--location", "3-1.4"} << 0
                              << "/dev/hidraw2";
    // A location has to match whole. 3-1 is the beginning of 3-1.4, where hidraw2 sits, and still
    // finds nothing.
    QTest::newRow("location absent")
        << 3 << Args{"show", "--location", "3-1"} << 3 << "no Ostrel chip at USB location 3-1";
    QTest::newRow("ids of one") << 3 << Args{"show", "--json", "--id", "1234:5678"} << 0
                                << "/dev/hidraw2";
    // Several matches are an error that lists the candidates, not a silent pick of the first. The
    // list holds just the two chips with these IDs and leaves out hidraw2.
    QTest::newRow("ids of two")
        << 3 << Args{"show", "--id", "1209:0001"} << 3
        << "2 Ostrel chips with IDs 1209:0001; choose one with one of these:\n"
           "  --location 1-1  /dev/hidraw0 1209:0001\n"
           "  --location 1-2  /dev/hidraw1 1209:0001\n";
    // The number after the IDs counts from 1 among the chips that have them. The chips with
    // 1209:0001 are hidraw0 and hidraw1, so :2 is hidraw1, and :3 in the next row is past the end.
    QTest::newRow("second of two")
        << 3 << Args{"show", "--json", "--id", "1209:0001:2"} << 0 << "/dev/hidraw1";
    QTest::newRow("third of two") << 3 << Args{"show", "--id", "1209:0001:3"} << 3
                                  << "no chip 1209:0001:3";
    QTest::newRow("ids absent") << 3 << Args{"show", "--id", "dead:beef"} << 3
                                << "no Ostrel chip with IDs dead:beef";
    QTest::newRow("ids malformed")
        << 3 << Args{"show", "--id", "1209-0001"} << 2 << "expected VID:PID";
    // As counting starts at 1, an ordinal of 0 is a malformed option and gives status 2, unlike a
    // well-formed choice that matches no chip, which gives 3.
    QTest::newRow("ordinal zero") << 3 << Args{"show", "--id", "1209:0001:0"} << 2
                                  << "expected VID:PID";
    QTest::newRow("two choices") << 3
                                 << Args{"show", "--device", "/dev/hidraw0", "--id", "1234:5678"}
                                 << 2 << "choose a chip one way: --device and --id are both given";
    // A choice may stand before or after the verb, and the two places are checked together, so one
    // option on either side is still two choices.
    QTest::newRow("two choices, either side of the verb")
        << 3 << Args{"--serial", "SN-A", "show", "--location", "1-1"} << 2
        << "choose a chip one way: --serial and --location are both given";
    QTest::newRow("the same choice both sides")
        << 3 << Args{"--device", "/dev/hidraw0", "show", "--device", "/dev/hidraw1"} << 2
        << "--device is given twice, before and after the verb";
    // A serial number is known only after a chip has been opened and read. The refused hidraw3
    // might be the one wanted, so the answer is status 4 and names that node, not the plain status
    // 3 for an absent serial number.
    QTest::newRow("serial, the right chip unreadable")
        << 4 << Args{"show", "--serial", "SN-D"} << 4
        << "no Ostrel chip with serial number SN-D among those that could be read; permission "
           "denied on some of /dev/hidraw3";
    // Once a readable chip matches, the unreadable one does not matter. The body also requires
    // standard error to be empty here, so hidraw3 must not even cause a warning.
    QTest::newRow("serial, another chip unreadable")
        << 4 << Args{"show", "--json", "--serial", "SN-C"} << 0 << "/dev/hidraw2";
    QTest::newRow("list takes no choice after the verb")
        << 3 << Args{"list", "--device", "/dev/hidraw0"} << 2
        << "list: --device is no option here; list acts on no one chip";
    // Before the verb, --id is understood but cannot apply to list. After the verb, as in the row
    // above, --device is not an option list has. Hence the two wordings, both with status 2.
    QTest::newRow("list takes no choice before the verb")
        << 3 << Args{"--id", "1209:0001", "list"} << 2
        << "list acts on no one chip: --id does not apply";
    QTest::newRow("udev-rule takes no time-out")
        << 3 << Args{"--timeout", "5", "udev-rule", "1234:abcd"} << 2
        << "udev-rule opens no chip: --timeout does not apply";
}

// Plugs the chips a row asks for, runs its command line once, and then checks either the chosen
// path or a piece of the error, depending on the status.
void TestOstrelctlInspect::choosesAChip() {
    QFETCH(int, chips);
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, chosen);
    OstrelctlBench bench;
    // The number is a step, not a free count: the table uses 0, 1, 3 and 4. A row with 2 would
    // plug hidraw0 alone, since no branch tests for 2.
    if (chips >= 1) {
        bench.plug(0, u"SN-A", "1-1");
    }
    if (chips >= 3) {
        bench.plug(1, u"SN-B", "1-2");
        bench.plug(2, u"SN-C", "3-1.4", 0x1234, 0x5678);
    }
    if (chips >= 4) { // a fourth that this user may not open
        bench.plug(3, u"SN-D", "3-2");
        bench.host.setDeviceFault(bench.ids["/dev/hidraw3"], DeviceFault::RefuseOpen, true);
    }
    // Plugged in every row, also the one with no chips, so that "no Ostrel chip" is said with
    // another HID device present and the counts in the messages are seen to leave it out.
    bench.host.plugForeign({}, {.path = "/dev/hidraw5"});

    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    if (status == 0) {
        QCOMPARE(json(run).object().value("path").toString(), chosen);
        QVERIFY(run.err.empty());
    } else {
        QVERIFY2(messages(run).find(chosen.toStdString()) != std::string::npos, run.err.c_str());
        // A failed run leaves standard output empty, so a script that reads it gets no partial
        // object.
        QVERIFY(run.out.empty());
    }
    // One row gives this message, and it passes --json. Its error is then a single JSON object
    // with the line ends inside the text, which messages() turns back into lines. The paths line
    // up because the selectors are padded to the longest, "--location 3-1.4".
    if (run.err.find("3 Ostrel chips are plugged in") != std::string::npos) {
        // Each with the option that picks exactly that chip.
        QCOMPARE(messages(run), "ostrelctl: 3 Ostrel chips are plugged in; choose one with one of "
                                "these:\n"
                                "  --location 1-1    /dev/hidraw0 1209:0001\n"
                                "  --location 1-2    /dev/hidraw1 1209:0001\n"
                                "  --location 3-1.4  /dev/hidraw2 1234:5678\n");
    }
    QCOMPARE(bench.host.reportsToForeignDevices(), uint64_t(0));
}

// Identical factory chips need no counting: where they share a location, or have none (uhid
// devices), each line carries the node.
void TestOstrelctlInspect::selectorsWhereLocationsDoNotTell() {
    // Two chips have no location and two share 2-1, so a location singles out none of the four.
    // The identical serial numbers do not help either, which leaves the node as the selector.
    OstrelctlBench bench;
    bench.plug(0, u"12345678");
    bench.plug(1, u"12345678");
    bench.plug(2, u"12345678", "2-1");
    bench.plug(3, u"12345678", "2-1"); // two interfaces at one port: the port tells them not
    const Run run = bench.run({"show"});
    QCOMPARE(run.status, 3);
    QCOMPARE(run.err, "ostrelctl: 4 Ostrel chips are plugged in; choose one with one of these:\n"
                      "  --device /dev/hidraw0  /dev/hidraw0 1209:0001\n"
                      "  --device /dev/hidraw1  /dev/hidraw1 1209:0001\n"
                      "  --device /dev/hidraw2  /dev/hidraw2 1209:0001\n"
                      "  --device /dev/hidraw3  /dev/hidraw3 1209:0001\n");
    // And each line's option does pick its chip.
    for (const std::string& line : lines(run.err.substr(run.err.find('\n') + 1))) {
        // Takes the selector between the two leading spaces and the next double space. In "
        // --device /dev/hidraw0  /dev/hidraw0 1209:0001" that double space is at position 23, so
        // 21 characters from position 2 are kept. The single space inside the selector then parts
        // option from value.
        const std::string selector = line.substr(2, line.find("  ", 2) - 2);
        const std::string option = selector.substr(0, selector.find(' '));
        const std::string value = selector.substr(selector.find(' ') + 1);
        const Run chosen = bench.run({"show", "--json", option, value});
        QCOMPARE(chosen.status, 0);
        // The chip reached by the option must be the one its line describes, so the path shown is
        // compared with the end of that same line.
        QVERIFY(line.ends_with(json(chosen).object().value("path").toString().toStdString() +
                               " 1209:0001"));
    }
}

// ---- list and show --------------------------------------------------------------------------

void TestOstrelctlInspect::listsEveryChipAndNoForeignDevice() {
    // Six nodes cover what list can meet: two readable chips, a foreign device, a chip held by the
    // system, one that refuses to open and one that stays silent. The unreadable three must
    // neither hide the others nor make the run fail.
    OstrelctlBench bench;
    bench.plug(0, u"序列一", "1-1");
    bench.host.plugForeign({}, {.path = "/dev/hidraw1"});
    bench.plug(2, u"SN-B", "1-4.2", 0xabcd, 0x0002);
    // There is no chip object behind a node held by the system, so it goes to the host directly
    // and not through bench.plug(). The location that plug() would set has to be set by hand on
    // the next line.
    const auto held = bench.host.plugChip(nullptr, {.path = "/dev/hidraw3", .heldBySystem = true});
    bench.host.setLocation(held, "");
    auto refusing = bench.plug(4, u"SN-D");
    bench.host.setDeviceFault(bench.ids["/dev/hidraw4"], DeviceFault::RefuseOpen, true);
    auto silent = bench.plug(5, u"SN-E");
    silent->setFault(ChipFault::StopAnswering, true);

    const Run run = bench.run({"list", "--json", "--timeout", "300"});
    QCOMPARE(run.status, 0);
    const QJsonArray list = json(run).array();
    // Five entries for nodes 0, 2, 3, 4 and 5. The foreign device at hidraw1 is missing, which is
    // why the second entry below is hidraw2.
    QCOMPARE(list.size(), 5);
    const QJsonObject first = list[0].toObject();
    QCOMPARE(first.value("path").toString(), "/dev/hidraw0");
    // IDs are strings of four lower-case hex digits without a prefix. The product ID "0001" keeps
    // its zeros, which a JSON number would lose.
    QCOMPARE(first.value("vendorId").toString(), "1209");
    QCOMPARE(first.value("productId").toString(), "0001");
    QCOMPARE(first.value("release").toString(), "1.00");
    QCOMPARE(first.value("location").toString(), "1-1");
    QCOMPARE(first.value("access").toString(), "ok");
    QCOMPARE(first.value("manufacturer").toString(), "OstrelIC");
    QCOMPARE(first.value("product").toString(), "DIV Od Evoder");
    // The serial number is set as UTF-16 and has to come out of the JSON as the same characters,
    // so this one is deliberately outside ASCII.
    QCOMPARE(first.value("serialNumber").toString(), QString::fromUtf8("序列一"));
    const QJsonObject second = list[1].toObject();
    QCOMPARE(second.value("path").toString(), "/dev/hidraw2");
    QCOMPARE(second.value("vendorId").toString(), "abcd");
    QCOMPARE(second.value("location").toString(), "1-4.2");
    QCOMPARE(second.value("serialNumber").toString(), "SN-B");

    const QJsonObject busy = list[2].toObject();
    QCOMPARE(busy.value("path").toString(), "/dev/hidraw3");
    QCOMPARE(busy.value("access").toString(), "busy");
    // The key has to be there with the value null: QJsonValue::isNull() is false for a missing
    // key. Strings that could not be read are treated differently, as the next line shows: their
    // key is left out.
    QVERIFY(busy.value("location").isNull());
    QVERIFY(!busy.contains("serialNumber"));
    const QJsonObject denied = list[3].toObject();
    QCOMPARE(denied.value("access").toString(), "permission");
    // The entry carries its own reason, so a program reading the JSON need not match it up with
    // standard error. The wording depends on the system: udev rules on Linux, the machine's policy
    // on Windows.
    QVERIFY(denied.value("error").toString().contains(SYSTEM_HAS_UDEV ? "udev" : "policy"));
    const QJsonObject mute = list[4].toObject();
    QCOMPARE(mute.value("access").toString(), "no-answer");
    QVERIFY(!mute.contains("manufacturer"));
    QVERIFY2(mute.value("error").toString().contains(
                 "/dev/hidraw5: cannot read the manufacturer string: no answer within 300 ms"),
             run.err.c_str());

    // Each chip that could not be read is told on a line of its own, naming its node (with
    // --json, a {"warning": TEXT} object a line).
    const std::string told = messages(run);
    QVERIFY(told.find("ostrelctl: /dev/hidraw3: busy") != std::string::npos);
    // The advice for a factory chip when no rule is installed: install one. Windows has no
    // rule to install: a refusal there is the machine's policy.
    QVERIFY2(told.find(SYSTEM_HAS_UDEV
                           ? "ostrelctl: /dev/hidraw4: permission denied; no installed udev rule "
                             "gives access to 1209:0001: 'ostrelctl udev-rule 1209:0001 | sudo tee "
                             "/etc/udev/rules.d/70-ostrel-local.rules' installs one"
                           : "ostrelctl: /dev/hidraw4: permission denied; Windows opens 1209:0001 "
                             "to every user unless a policy of this machine's says otherwise") !=
                 std::string::npos,
             run.err.c_str());
    QVERIFY(told.find("ostrelctl: /dev/hidraw5: cannot read") != std::string::npos);
    // Counted in the raw text: one line each for hidraw3, hidraw4 and hidraw5. The foreign device
    // gets none, and no warning is split over several lines, long as the udev advice is.
    QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 3);
    QVERIFY(run.err.starts_with("{\"warning\":"));
    QCOMPARE(bench.host.reportsToForeignDevices(), uint64_t(0));
    // Checked last, after a refusal and a time-out in the same run, so a connection kept open on
    // one of those error paths would show here.
    QCOMPARE(bench.host.openConnectionCount(), 0);
}

void TestOstrelctlInspect::listsInWords() {
    OstrelctlBench bench;
    // No chip: the table a script parses is empty, and standard error says why.
    const Run none = bench.run({"list"});
    // An empty list is a success, whereas show with no chip ends with status 3. The reason goes to
    // standard error, so it never mixes with the table or the JSON array.
    QCOMPARE(none.status, 0);
    QCOMPARE(none.out, "");
    QCOMPARE(none.err, "ostrelctl: no Ostrel chip is plugged in\n");
    const Run noneJson = bench.run({"list", "--json"});
    QCOMPARE(noneJson.status, 0);
    QCOMPARE(noneJson.out, "[]\n");
    QCOMPARE(noneJson.err, "{\"warning\":\"no Ostrel chip is plugged in\"}\n");
    // -q drops this notice as well, which leaves a run with no chips entirely silent.
    QCOMPARE(bench.run({"list", "-q"}).err, "");

    bench.plug(0, u"SN-A", "1-1");
    bench.plug(1, u"SN-B");
    const Run run = bench.run({"list"});
    QCOMPARE(run.status, 0);
    // A column is as wide as its widest cell plus two spaces. "/dev/hidraw0" has 12 characters, so
    // PATH is padded to 14, and "DIV Od Evoder" has 13, so PRODUCT is padded to 15. The last
    // column has no padding, and a missing location prints as "-" so that the row keeps its number
    // of cells.
    QCOMPARE(run.out, "PATH          ID         RELEASE  LOCATION  ACCESS  MANUFACTURER  PRODUCT"
                      "        SERIAL\n"
                      "/dev/hidraw0  1209:0001  1.00     1-1       ok      OstrelIC      DIV Od "
                      "Evoder  SN-A\n"
                      "/dev/hidraw1  1209:0001  1.00     -         ok      OstrelIC      DIV Od "
                      "Evoder  SN-B\n");
}

void TestOstrelctlInspect::showsOneChip() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A", "2-3");
    // Bit 4 of the level word is IO5 and bit 5 is IO6, so 0x0030 raises these two and leaves IO7
    // to IO16 at 0.
    chip->setInputLevels(0x0030); // IO5 and IO6 held high from outside
    // The text below is compared whole and has no line for these settings, so show is held to
    // leaving them out.
    chip->setSerialDefaults({13, 4, 1, 4, 0x30});

    const Run words = bench.run({"show"});
    QCOMPARE(words.status, 0);
    QCOMPARE(words.out, "device        /dev/hidraw0\n"
                        "id            1209:0001\n"
                        "release       1.00\n"
                        "location      2-3\n"
                        "manufacturer  OstrelIC\n"
                        "product       DIV Od Evoder\n"
                        "serial        SN-A\n"
                        "pins          IO5=1 IO6=1 IO7=0 IO8=0 IO9=0 IO10=0 IO11=0 IO12=0 IO13=0 "
                        "IO14=0 IO15=0 IO16=0\n");

    const Run run = bench.run({"show", "--json"});
    const QJsonObject pins = json(run).object().value("pins").toObject();
    // Twelve pins, IO5 to IO16. The count matters because toInt() also gives 0 for a key that is
    // missing or no number, so the check of IO7 alone would prove little.
    QCOMPARE(pins.size(), 12);
    QCOMPARE(pins.value("IO5").toInt(), 1);
    QCOMPARE(pins.value("IO7").toInt(), 0);
    QCOMPARE(bench.host.openConnectionCount(), 0);
}

// Windows names a chip by its interface path, backslashes and all, which the list shows
// upper-cased; either way it is that chip, never a node of /dev.
void TestOstrelctlInspect::choosesAChipByAWindowsPath_data() {
    QTest::addColumn<QString>("given");
    // In C++ escapes; the path itself begins with \\?\hid. The body holds the same literal to plug
    // the chip with, and the two must stay equal or the rows find no chip.
    const std::string path = "\\\\?\\hid#vid_1209&pid_0001#7&2f1c0a3b&0&0000#"
                             "{4d1e55b2-f16f-11cf-88cb-001111000030}";
    QTest::newRow("as the system gives it") << QString::fromStdString(path);
    QTest::newRow("as the list shows it") << QString::fromStdString(path).toUpper();
}

void TestOstrelctlInspect::choosesAChipByAWindowsPath() {
    QFETCH(QString, given);
    const std::string path = "\\\\?\\hid#vid_1209&pid_0001#7&2f1c0a3b&0&0000#"
                             "{4d1e55b2-f16f-11cf-88cb-001111000030}";
    OstrelctlBench bench;
    // A second chip at an ordinary node, so that the run has to choose by the given path and
    // cannot succeed just because one chip is plugged.
    bench.plug(0, u"SN-A");
    auto chip = std::make_shared<emulator::OstrelChip>();
    // bench.plug() builds /dev/hidrawN paths, so a chip with a path of another form goes to the
    // host directly.
    bench.host.plugChip(chip, {.path = path});
    const Run run = bench.run({"show", "--json", "--device", given.toStdString()});
    QVERIFY2(run.status == 0, run.err.c_str());
    // The path comes back in the system's own case, also in the row that gave it in upper case.
    QCOMPARE(json(run).object().value("path").toString().toStdString(), path);
}

// The option that chooses each chip, as a user types it back: a Windows path in double quotes,
// as cmd and PowerShell would split it at its & and braces; a node of /dev as it is.
void TestOstrelctlInspect::hintsAWindowsPathQuoted() {
    const std::string path = "\\\\?\\hid#vid_1209&pid_0001#7&2f1c0a3b&0&0000#"
                             "{4d1e55b2-f16f-11cf-88cb-001111000030}";
    OstrelctlBench bench;
    bench.plug(0, u"SN-A");
    const auto id = bench.host.plugChip(std::make_shared<emulator::OstrelChip>(), {.path = path});
    bench.host.setLocation(id, {}); // no location to choose it by
    const Run run = bench.run({"show"});
    QCOMPARE(run.status, 3);
    const std::string quoted = "--device \"" + path + "\"";
    const std::string plain = "--device /dev/hidraw0";
    // The space right after the path shows that the node is printed without quotes. Further spaces
    // may follow, since this selector is padded to the longer quoted one.
    QVERIFY2(run.err.find("\n  " + plain + " ") != std::string::npos, run.err.c_str());
    // The quoted selector is the longest in the list, so exactly two spaces follow it. The path in
    // the next column is for reading, not for typing back, and has no quotes.
    QVERIFY2(run.err.find("\n  " + quoted + "  " + path + " 1209:0001") != std::string::npos,
             run.err.c_str());
}

// ---- Faults and exit status -----------------------------------------------------------------

void TestOstrelctlInspect::chipFaults_data() {
    // The fault is a word the body turns into a fault of the host or of the chip. A word it does
    // not know would leave a healthy chip, and the row would then fail on its status.
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Strings long enough to need two reports: the chip leaves between them.
    const Args identity{"identity",
                        "set",
                        "manufacturer=" + std::string(30, 'M'),
                        "product=" + std::string(30, 'P'),
                        "serial=C",
                        "vid=1209",
                        "pid=0001"};
    QTest::newRow("leaves mid-write")
        << identity << "vanish" << 1
        << "/dev/hidraw0: cannot write the identity: the device has gone";
    QTest::newRow("leaves mid gpio direction")
        << Args{"gpio", "direction", "IO5=out"} << "vanish" << 1
        << "cannot set the pin directions: the device has gone";
    // gpio write asks for the pin levels before it sets them, so a chip that leaves is reported by
    // the read that failed, not as a failed write.
    QTest::newRow("leaves as gpio write reads")
        << Args{"gpio", "write", "IO5=1"} << "vanish" << 1
        << "cannot read the pin levels: the device has gone";
    QTest::newRow("refuses the command") << Args{"serial", "set", "9600", "8N1"} << "fail" << 1
                                         << "cannot store the serial settings: the chip refused";
    // A refusal to open has its own status, 4, so that a script can tell it from a chip that
    // fails. A node held by the system, in the next row, counts as an ordinary failure with status
    // 1.
    QTest::newRow("permission") << Args{"show"} << "permission" << 4
                                << "/dev/hidraw0: permission denied";
    QTest::newRow("held by the system") << Args{"show"} << "busy" << 1 << "busy";
    QTest::newRow("garbage") << Args{"gpio", "read"} << "garbage" << 1
                             << "cannot read the pin levels";
}

void TestOstrelctlInspect::chipFaults() {
    QFETCH(Args, args);
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, message);
    OstrelctlBench bench;
    // Tags every hidraw node for the user at the seat, so advice about a missing rule has no place
    // here and one line of standard error is enough for any row.
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    std::shared_ptr<emulator::OstrelChip> chip;
    if (fault == "busy") {
        bench.host.plugChip(nullptr, {.path = "/dev/hidraw0", .heldBySystem = true});
    } else {
        chip = bench.plug(0, u"SN-A");
    }
    // A "busy" node was plugged without bench.plug(), so the map has no entry for it and yields a
    // default id. None of the branches below uses the id or the chip for that fault.
    const auto id = bench.ids["/dev/hidraw0"];
    if (fault == "vanish") {
        bench.host.setDeviceFault(id, DeviceFault::VanishMidOperation, true);
    } else if (fault == "permission") {
        bench.host.setDeviceFault(id, DeviceFault::RefuseOpen, true);
    } else if (fault == "fail") {
        chip->setFault(ChipFault::FailNextCommand, true);
    } else if (fault == "garbage") {
        chip->setFault(ChipFault::AnswerGarbage, true);
    }
    // Taken before the run to show that a command which failed changed nothing. This matters most
    // for the identity write cut off between two reports: the old identity must still be whole.
    const ChipIdentity before = chip ? chip->identity() : ChipIdentity{};
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.find(message.toStdString()) != std::string::npos, run.err.c_str());
    // One fault gives one line: the first failure ends the command, with no further complaints
    // from later steps or from closing the chip.
    QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    if (chip) {
        QCOMPARE(chip->identity(), before);
    }
    QCOMPARE(bench.host.openConnectionCount(), 0);
}

void TestOstrelctlInspect::oneTimeOutForAChipThatStopsAnswering_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("timeoutMs");
    // Without the option the time-out is 1000 ms. The other rows give their own, before the verb
    // as well as after it.
    QTest::newRow("show") << Args{"show"} << 1000;
    QTest::newRow("show, 250 ms") << Args{"show", "--timeout", "250"} << 250;
    QTest::newRow("identity set") << Args{"--timeout", "40", "identity", "set", "vid=1234"} << 40;
    QTest::newRow("gpio read") << Args{"gpio", "read", "--timeout", "7"} << 7;
}

void TestOstrelctlInspect::oneTimeOutForAChipThatStopsAnswering() {
    QFETCH(Args, args);
    QFETCH(int, timeoutMs);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    chip->setFault(ChipFault::StopAnswering, true);
    const Run run = bench.run(args);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.find("no answer within " + std::to_string(timeoutMs) + " ms") !=
                 std::string::npos,
             run.err.c_str());
    // The command gives up after the first request without an answer. show needs several, so if it
    // went on to the next one, the simulated clock would stand at 2000 or more here, not 1000.
    QCOMPARE(bench.host.simulatedMs(), uint64_t(timeoutMs));
}

void TestOstrelctlInspect::helpAndVersion_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a piece of standard output
    QTest::newRow("help") << Args{"--help"} << 0 << "4 permission denied";
    QTest::newRow("-h") << Args{"-h"} << 0 << "Usage: ostrelctl [OPTIONS] VERB";
    QTest::newRow("verb help") << Args{"gpio", "direction", "--help"} << 0
                               << "pins not named are sent as the dialog";
    QTest::newRow("write help") << Args{"gpio", "write", "--help"} << 0
                                << "output pins not named keep their level";
    QTest::newRow("help verb") << Args{"help", "gpio", "write"} << 0
                               << "Usage: ostrelctl gpio write [OPTIONS] pins...";
    QTest::newRow("help alone") << Args{"help"} << 0 << "Usage: ostrelctl [OPTIONS] VERB";
    QTest::newRow("version") << Args{"--version"} << 0 << "ostrelctl 1.0.0.1\n";
    QTest::newRow("-V") << Args{"-V"} << 0 << "ostrelctl 1.0.0.1\n";
    // An empty piece is found in any text, so for rows that fail the search in the body proves
    // nothing. The body then checks that standard output is empty and standard error is one line.
    QTest::newRow("no verb") << Args{} << 2 << "";
    QTest::newRow("unknown verb") << Args{"flash"} << 2 << "";
    QTest::newRow("timeout out of range") << Args{"show", "--timeout", "0"} << 2 << "";
    // The IDs are given in mixed case to show how they are rewritten: udev compares case, and
    // sysfs spells idVendor and idProduct in lower case but the HID device's name in upper case.
    // The first rule matches through a USB parent; the second goes by the HID name, which also
    // serves a device without such a parent.
    QTest::newRow("udev rule")
        << Args{"udev-rule", "1A2b:00Ff"} << 0
        << "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1a2b\", "
           "ATTRS{idProduct}==\"00ff\", TAG+=\"uaccess\"\n"
           "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", "
           "KERNELS==\"0003:1A2B:00FF.*\", TAG+=\"uaccess\"\n";
    // For a machine without a seat: the group and its mode instead of the seat's tag.
    QTest::newRow("udev rule for a group")
        << Args{"udev-rule", "1234:abcd", "--group", "root"} << 0
        << "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1234\", "
           "ATTRS{idProduct}==\"abcd\", GROUP=\"root\", MODE=\"0660\"\n"
           "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", "
           "KERNELS==\"0003:1234:ABCD.*\", GROUP=\"root\", MODE=\"0660\"\n";
    QTest::newRow("udev rule malformed") << Args{"udev-rule", "1a2b"} << 2 << "";
    // The name is written between double quotes in the rule. A quote inside it would end the value
    // early, so such a name is refused as a usage error before anything is printed.
    QTest::newRow("udev rule, a group name that is none")
        << Args{"udev-rule", "1234:abcd", "--group", "a\"b"} << 2 << "";
}

void TestOstrelctlInspect::helpAndVersion() {
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    // No chip is plugged, so these rows also show that help, the version and the udev rule do not
    // need one.
    OstrelctlBench bench;
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QVERIFY2(run.out.find(out.toStdString()) != std::string::npos, run.out.c_str());
    if (status != 0) {
        QVERIFY(run.out.empty());
        QVERIFY(run.err.starts_with("ostrelctl: "));
        QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    } else {
        QVERIFY2(run.err.empty(), run.err.c_str());
    }
}

// What the parser finds wrong, in the tool's words: the verb it concerns, the near verb or
// option meant, and that verb's own help.
void TestOstrelctlInspect::parserMessages_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("message"); // the whole of standard error
    // Adds the program's name and the final newline, so the table holds just the message. The body
    // compares the whole of standard error, so a second message or a stray line makes a row fail.
    const auto row = [](const char* name, Args args, const std::string& message) {
        QTest::newRow(name) << std::move(args)
                            << QString::fromStdString("ostrelctl: " + message + "\n");
    };
    row("near verb", {"lsit"}, "'lsit' is no verb; did you mean 'list'? (see ostrelctl --help)");
    // A suggestion appears only for a near miss: "lsit" is close to "list", while "flash" is close
    // to no verb and gets none.
    row("verb far from any", {"flash"}, "'flash' is no verb (see ostrelctl --help)");
    row("near verb of a group", {"gpio", "wirte", "IO5=1"},
        "'wirte' is no gpio verb; did you mean 'write'? (see ostrelctl gpio --help)");
    row("no verb", {},
        "no verb given; the verbs are list, show, identity, serial, gpio, factory-reset, backup, "
        "apply, program, ledger, udev-rule, help (see ostrelctl --help)");
    row("group alone", {"gpio"},
        "gpio: give one of read, direction, write (see ostrelctl gpio --help)");
    row("near option", {"list", "--jsno"},
        "list: unknown option --jsno; did you mean '--json'? (see ostrelctl list --help)");
    // Two things are wrong here, the extra operand and the unknown --vid, but one message is
    // given, about the operand.
    row("operand a verb does not take", {"list", "1234", "--vid"},
        "list: '1234' is not expected here (see ostrelctl list --help)");
    row("an option given twice", {"show", "--timeout", "5", "--timeout", "6"},
        "--timeout is given twice (see ostrelctl show --help)");
    row("an option without its value", {"show", "--timeout"},
        "--timeout needs a value (see ostrelctl show --help)");
    // p.toml does not exist, and the message is still about the missing option: the command line
    // is judged before the profile is opened.
    row("a required option", {"program", "p.toml", "--start", "1"},
        "program: --template is needed (see ostrelctl program --help)");
    row("a required operand", {"gpio", "write"},
        "gpio write: give PIN=1|0 (see ostrelctl gpio write --help)");
    row("not a number", {"show", "--timeout", "1s"},
        "--timeout 1s: not a whole number of milliseconds from 1 to 60000");
    // 60001 and 0 lie just outside the range of 1 to 60000. Both are numbers, so the message names
    // the limit that was passed; text that is no whole number, such as "1s", is told the whole
    // range instead.
    row("too large a time-out", {"show", "--timeout", "60001"},
        "--timeout 60001: too large; the largest is 60000");
    row("too small a time-out", {"show", "--timeout", "0"},
        "--timeout 0: too small; the smallest is 1");
    // The -5 is taken as the value of --timeout, not as another option, and then refused as no
    // whole number. It does not count as too small, as 0 does.
    row("a negative time-out", {"show", "--timeout", "-5"},
        "--timeout -5: not a whole number of milliseconds from 1 to 60000");
    // The old forms say what became of them.
    row("identity set's old option", {"identity", "set", "--vid", "1234"},
        "identity set: --vid is no option here; give the field as vid=VALUE (see ostrelctl "
        "identity set --help)");
    row("program's old template option",
        {"program", "p.toml", "--serial", "OST-{:06}", "--start", "1"},
        "program: --serial is no option here; the serial number template is --template, e.g. "
        "--template 'OST-{:06}'; --serial chooses a chip present now, which program does not "
        "take (see ostrelctl program --help)");
    row("help of no verb", {"help", "lsit"},
        "help: 'lsit' is no verb; did you mean 'list'? (see ostrelctl --help)");
    row("help of no gpio verb", {"help", "gpio", "wirte"},
        "help: 'wirte' is no gpio verb; did you mean 'write'? (see ostrelctl gpio --help)");
}

// Runs each faulty command line with a healthy chip plugged, so that one which got past the parser
// would have something to act on.
void TestOstrelctlInspect::parserMessages() {
    QFETCH(Args, args);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    const Run run = bench.run(args);
    QCOMPARE(run.status, 2);
    QCOMPARE(QString::fromStdString(run.err), message);
    QVERIFY(run.out.empty());
    // Status 2 has to mean that nothing was done: the chip has not received a single report, not
    // even a read.
    QCOMPARE(chip->reportsReceived(), uint64_t(0));
}

// Each verb's help lists exactly the options it takes (--json every one, --dry-run those that
// write), and the footer on choosing a chip only where the verb takes a choice.
void TestOstrelctlInspect::eachVerbsHelpHasItsOwnOptions_data() {
    QTest::addColumn<Args>("verb");
    QTest::addColumn<QStringList>("has");
    QTest::addColumn<QStringList>("hasNot");
    // The options shared by verbs that act on one chip, together with the beginning of the footer.
    // Rows add their own pieces to this list, so an option added here is demanded of all those
    // verbs.
    const QStringList choice{"--device PATH",    "--serial S",   "--location L",
                             "--id VID:PID[:N]", "--timeout MS", "choose one with --device"};
    // list opens chips to read their strings and therefore takes --timeout, but it covers all of
    // them and has no option to choose one.
    QTest::newRow("list") << Args{"list"} << QStringList{"--timeout MS", "--json", "-q,--quiet"}
                          << QStringList{"--device", "--serial",        "--location",
                                         "--id",     "choose one with", "--dry-run"};
    QTest::newRow("show") << Args{"show"} << (choice + QStringList{"--json"})
                          << QStringList{"--force", "--dry-run"};
    QTest::newRow("identity set") << Args{"identity", "set"}
                                  << (choice + QStringList{"FIELD=VALUE", "--force", "--no-verify",
                                                           "--json", "--dry-run"})
                                  << QStringList{"--vid"};
    QTest::newRow("gpio write") << Args{"gpio", "write"}
                                << (choice + QStringList{"PIN=1|0 ... REQUIRED", "--dry-run"})
                                << QStringList{"--yes"};
    QTest::newRow("factory-reset")
        << Args{"factory-reset"} << (choice + QStringList{"-y,--yes", "--json", "--dry-run"})
        << QStringList{"--force"};
    QTest::newRow("backup") << Args{"backup"} << (choice + QStringList{"--force", "FILE", "--json"})
                            << QStringList{"--dry-run"};
    // The spaces at the end of two pieces matter. "--id VID:PID " does not match the "--id
    // VID:PID[:N]" of other verbs, so program must take IDs without an ordinal. "--start N "
    // together with the forbidden "--start N REQUIRED" says that the option exists but may be left
    // out.
    QTest::newRow("program") << Args{"program"}
                             << QStringList{"--template T REQUIRED",
                                            "--start N ",
                                            "--count K",
                                            "--log FILE",
                                            "--ledger ADDRESS",
                                            "--station NAME",
                                            "--location L",
                                            "--id VID:PID ",
                                            "--timeout MS",
                                            "PROFILE REQUIRED",
                                            "Which boards to take",
                                            "130 stopped by SIGINT",
                                            "--dry-run",
                                            "--json"}
                             << QStringList{"--device", "--serial", "choose one with",
                                            "--start N REQUIRED"};
#ifdef OSTREL_HAVE_LEDGER // elsewhere the ledger's verbs only refuse (below)
    QTest::newRow("ledger init") << Args{"ledger", "init"}
                                 << QStringList{"--ledger ADDRESS REQUIRED", "--grant ROLE",
                                                "--json", ".pgpass"}
                                 << QStringList{"--device", "--timeout", "choose one with",
                                                "--dry-run"};
    QTest::newRow("ledger show") << Args{"ledger", "show"}
                                 << QStringList{"serial SERIAL", "--ledger ADDRESS REQUIRED",
                                                "--template T",  "--station NAME",
                                                "--csv",         "--json"}
                                 << QStringList{"--device", "--timeout", "choose one with",
                                                "--dry-run"};
#endif
    QTest::newRow("udev-rule") << Args{"udev-rule"}
                               << QStringList{"VID:PID REQUIRED", "--group NAME", "--json"}
                               << QStringList{"--device", "--timeout", "--dry-run",
                                              "choose one with"};
}

// Asks for the help in both ways, requires the same text from each, and then looks for the pieces
// that must and must not be in it.
void TestOstrelctlInspect::eachVerbsHelpHasItsOwnOptions() {
    QFETCH(Args, verb);
    QFETCH(QStringList, has);
    QFETCH(QStringList, hasNot);
    OstrelctlBench bench;
    Args args = verb;
    args.push_back("--help");
    const Run run = bench.run(args);
    QCOMPARE(run.status, 0);
    Args helpVerb{"help"};
    helpVerb.insert(helpVerb.end(), verb.begin(), verb.end());
    QCOMPARE(bench.run(helpVerb).out, run.out); // help VERB prints the same
    const QString help = QString::fromStdString(run.out);
    for (const QString& piece : has) {
        QVERIFY2(help.contains(piece), qPrintable(piece + " missing from:\n" + help));
    }
    // The search covers the whole text, so an option named here may not appear in an explanation
    // or an example either, not just in the list of options.
    for (const QString& piece : hasNot) {
        QVERIFY2(!help.contains(piece), qPrintable(piece + " in:\n" + help));
    }
}

void TestOstrelctlInspect::outputThatCannotBeWrittenFails_data() {
    // Covers output from different places: the parser's help and version, a chip's report and a
    // generated rule. An unwritable standard output must be noticed in each.
    QTest::addColumn<Args>("args");
    QTest::newRow("help") << Args{"--help"};
    QTest::newRow("version") << Args{"--version"};
    QTest::newRow("show") << Args{"show"};
    QTest::newRow("udev rule") << Args{"udev-rule", "1234:abcd"};
}

void TestOstrelctlInspect::outputThatCannotBeWrittenFails() {
    QFETCH(Args, args);
    OstrelctlBench bench;
    bench.plug(0, u"SN-A");
    // run() then sets the bad bit on the output stream before ostrelctl starts, so every write to
    // it fails from the first character on.
    bench.outputFails = true;
    const Run run = bench.run(args);
    // The work itself succeeded, but a result nobody received must not end with status 0, or a
    // script would take an empty or cut-off file for a good one.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "ostrelctl: cannot write to standard output\n");
}

// Makes a main() with a QCoreApplication, so no display is needed. It needs only the class
// declaration and can stand before the last members. The moc file is included at the very end
// because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestOstrelctlInspect)
// ---- A build without the production ledger (Windows) ------------------------------------------

#ifndef OSTREL_HAVE_LEDGER
void TestOstrelctlInspect::ledgerIsRefusedWhereNotBuilt_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("what"); // what the message names
    // For the ledger's own verbs the message names the verb with its group, and for program it
    // names the option that cannot be served.
    QTest::newRow("ledger init") << Args{"ledger", "init", "--ledger", "service=line"}
                                 << "ledger init";
    QTest::newRow("ledger show, any options")
        << Args{"ledger", "show", "OST-000001", "--ledger", "service=line", "--csv"}
        << "ledger show";
    QTest::newRow("program --ledger")
        << Args{"program", "p.toml", "--template", "OST-{:06}", "--ledger", "service=line"}
        << "--ledger";
    // --station is refused even without --ledger, so it is not quietly ignored in a build that has
    // no ledger to record it in.
    QTest::newRow("program --station")
        << Args{"program", "p.toml", "--template", "OST-{:06}", "--start", "1", "--station", "A"}
        << "--station";
}

// The verbs and options are there, as on Linux, and each says that this build cannot do it,
// before any file or chip is looked at: status 2, the same with --json as one error object.
void TestOstrelctlInspect::ledgerIsRefusedWhereNotBuilt() {
    QFETCH(Args, args);
    QFETCH(QString, what);
    OstrelctlBench bench;
    bench.plug(0, u"A1");
    const Run run = bench.run(args);
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.empty());
    const std::string expected = "ostrelctl: " + what.toStdString() +
                                 ": this ostrelctl is built without the production ledger";
    // Just the beginning is compared, so the message may go on after these words.
    QVERIFY2(run.err.starts_with(expected), run.err.c_str());
    Args withJson = args;
    // Put before the verb, where --json is accepted for every row, so one insertion serves the
    // ledger verbs and program alike.
    withJson.insert(withJson.begin(), "--json");
    // This name hides the json() helper, which reads standard output in any case. The error object
    // is on standard error, so it is parsed here directly.
    const Run json = bench.run(withJson);
    QCOMPARE(json.status, 2);
    const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(json.err)).object();
    // The object repeats the exit status as a number, so a reader that has only the text still
    // learns it.
    QCOMPARE(error.value("status").toInt(), 2);
    QVERIFY(error.value("error").toString().contains("built without the production ledger"));
}
#endif

#include "test_ostrelctl.moc"
