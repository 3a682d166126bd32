// ostrelctl's verbs that change a chip, over the emulator, each checked in the chip's state:
// identity set (FIELD=VALUE operands, fields kept, field rules and guard rails, read-back, the
// warnings on kept IDs and on IDs no rule opens), serial set, the pins (levels not named kept as
// read) and factory-reset (not confirmed: one status); bad input changes nothing.

#include "config/hex_ids.h"
#include "device/protocol.h"
#include "ostrelctl_bench.h"
#include "pass_through_host.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using emulator::ChipIdentity;
using emulator::SerialDefaults;

// Qt's meta-type system must know both structs, because they travel through the data tables as
// columns: addColumn stores them and QFETCH takes them out again by type. The declarations stand
// at global scope and ahead of the first use, as the macro requires.
Q_DECLARE_METATYPE(ChipIdentity)
Q_DECLARE_METATYPE(SerialDefaults)

class TestOstrelctlChanges : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls private slots as test functions, and pairs a slot with its table by name:
    // X_data fills the rows, then X runs once for each row. Renaming one of a pair without the
    // other leaves the test without its data. Each test function builds its own bench, so no row
    // sees the chips, rules or input of another.
    void identityKeepsWhatIsNotGiven_data();
    void identityKeepsWhatIsNotGiven();
    void fieldRulesAndGuardRails_data();
    void fieldRulesAndGuardRails();
    void serialChoosesAndSerialEqualsWrites();
    void verifyCatchesAChipThatKeepsSomethingElse();
    void warnsOfKeptIds_data();
    void warnsOfKeptIds();
    void warnsBeforeIdsNoRuleCovers_data();
    void warnsBeforeIdsNoRuleCovers();
    void serialSettings_data();
    void serialSettings();
    void pinDirections_data();
    void pinDirections();
    void pinLevels();
    void pinLevelsNotNamedAreKept();
    void factoryReset_data();
    void factoryReset();
};

// ---- identity set ---------------------------------------------------------------------------

void TestOstrelctlChanges::identityKeepsWhatIsNotGiven_data() {
    QTest::addColumn<Args>("args");
    // The identity the chip must store after the run, compared whole. An ID that the operands
    // leave out is expected as 1209 or 0001, what the host saw at plug-in, and not as the
    // 4321:8765 put into the chip since.
    QTest::addColumn<ChipIdentity>("stored");
    // The chip starts as 1209:0001 "OstrelIC" / "DIV Od Evoder" / "SN-A", and the host has seen
    // that; then its stored IDs were changed to 4321:8765 without a replug.
    const auto with = [](uint16_t vid, uint16_t pid, std::u16string m, std::u16string p,
                         std::u16string s) {
        // The 50 is the same in every row, as no operand sets it; the set must carry it through
        // unchanged.
        return ChipIdentity{vid, pid, 50, std::move(m), std::move(p), std::move(s)};
    };
    QTest::newRow("serial only") << Args{"identity", "set", "serial=42"}
                                 << with(0x1209, 0x0001, u"OstrelIC", u"DIV Od Evoder", u"42");
    // Hex digits are taken in either case: AbCd is stored as 0xabcd.
    QTest::newRow("IDs only") << Args{"identity", "set", "vid=1234", "pid=AbCd"}
                              << with(0x1234, 0xabcd, u"OstrelIC", u"DIV Od Evoder", u"SN-A");
    QTest::newRow("product only") << Args{"identity", "set", "product=Bench rig"}
                                  << with(0x1209, 0x0001, u"OstrelIC", u"Bench rig", u"SN-A");
    QTest::newRow("everything, in Chinese")
        << Args{"identity",       "set",          "vid=2e8a", "pid=000a", "manufacturer=奥斯特电子",
                "product=串口桥", "serial=编号-7"}
        << with(0x2e8a, 0x000a, u"奥斯特电子", u"串口桥", u"编号-7");
    // The operand is split at its first equals sign only, so product=a=b stores "a=b".
    QTest::newRow("a value holding =") << Args{"identity", "set", "product=a=b"}
                                       << with(0x1209, 0x0001, u"OstrelIC", u"a=b", u"SN-A");
    QTest::newRow("without verify") << Args{"identity", "set", "--no-verify", "manufacturer=Acme"}
                                    << with(0x1209, 0x0001, u"Acme", u"DIV Od Evoder", u"SN-A");
    // The old serial picks the chip and the new one replaces it in the same run, so the choice has
    // to be made before the write.
    QTest::newRow("chosen by serial, serial changed")
        << Args{"--serial", "SN-A", "identity", "set", "serial=SN-Z"}
        << with(0x1209, 0x0001, u"OstrelIC", u"DIV Od Evoder", u"SN-Z");
    QTest::newRow("chosen by serial after the verb")
        << Args{"identity", "set", "--serial", "SN-A", "serial=SN-Z"}
        << with(0x1209, 0x0001, u"OstrelIC", u"DIV Od Evoder", u"SN-Z");
}

void TestOstrelctlChanges::identityKeepsWhatIsNotGiven() {
    QFETCH(Args, args);
    QFETCH(ChipIdentity, stored);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    // Changes only what the chip stores. What it presents to the host stays at 1209:0001 until a
    // replug, which makes the two sources of "kept" IDs differ and shows which one the command
    // uses.
    auto identity = chip->identity();
    identity.vendorId = 0x4321;
    identity.productId = 0x8765;
    chip->setIdentity(identity);
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");

    args.push_back("-q"); // the kept IDs' warning is tested apart
    const Run run = bench.run(args);
    QCOMPARE(run.status, 0);
    QCOMPARE(chip->identity(), stored);
    QVERIFY2(run.err.empty(), run.err.c_str());
    QVERIFY(run.out.starts_with("/dev/hidraw0: identity "));
    QVERIFY(run.out.find("once the chip is replugged") != std::string::npos);
    // The host still sees the old identity until the chip is plugged in again.
    QCOMPARE(chip->presentedIdentity().vendorId, 0x1209);
    // The replug makes the chip present what it stores. The show command then has to report the
    // new vendor ID as four lower-case hex digits, for example "2e8a".
    bench.host.replug(bench.ids["/dev/hidraw0"]);
    QCOMPARE(json(bench.run({"show", "--json"})).object().value("vendorId").toString(),
             QString::asprintf("%04x", stored.vendorId));
}

void TestOstrelctlChanges::fieldRulesAndGuardRails_data() {
    QTest::addColumn<Args>("options");
    QTest::addColumn<int>("status");
    // The column is a QString because Qt Test turns a plain string literal streamed into a row
    // into a QString; with another type here the rows would fail on a type mismatch.
    QTest::addColumn<QString>("message"); // a piece of the error, or of the output
    const std::string thirty(30, 'x');
    // This value, 0x12 and "12 4" are all four characters long, so a check of length alone would
    // let them through: each character has to be a hex digit.
    QTest::newRow("vid with a letter past f")
        << Args{"vid=12g4"} << 2 << "vid=12g4: not four hex digits";
    QTest::newRow("vid of three digits") << Args{"vid=123"} << 2 << "not four hex digits";
    QTest::newRow("vid of five digits") << Args{"vid=12345"} << 2 << "not four hex digits";
    QTest::newRow("vid with 0x") << Args{"vid=0x12"} << 2 << "not four hex digits";
    QTest::newRow("pid with a space") << Args{"pid=12 4"} << 2 << "pid=12 4: not four";
    QTest::newRow("vid 0000") << Args{"vid=0000"} << 2
                              << "vid=0000: no USB host accepts this ID; give --force";
    QTest::newRow("vid FFFF") << Args{"vid=FFFF"} << 2 << "give --force";
    QTest::newRow("pid ffff") << Args{"pid=ffff"} << 2 << "give --force";
    // With --force the reserved value goes through. The output also shows the vendor ID that was
    // not given, kept as 1209.
    QTest::newRow("pid 0000 forced") << Args{"pid=0000", "--force"} << 0 << "identity 1209:0000";
    QTest::newRow("manufacturer empty")
        << Args{"manufacturer="} << 2 << "manufacturer: empty; it takes 1 to 30 bytes";
    // The limit is inclusive: 30 bytes are stored, and the next row, one byte longer, is refused.
    QTest::newRow("product of 30 bytes") << Args{"product=" + thirty} << 0 << "stored";
    QTest::newRow("product of 31 bytes")
        << Args{"product=" + thirty + "y"} << 2 << "product: 31 bytes; it takes 1 to 30 bytes";
    // The bytes are counted in CP936, where each of these characters takes two: 15 make 30 and
    // fit, 16 make 32 and do not. Counted in UTF-8, at three bytes each, the 15 would already be
    // 45 and be refused.
    QTest::newRow("serial of 15 Chinese characters")
        << Args{"serial=一二三四五六七八九十一二三四五"} << 0 << "stored";
    QTest::newRow("serial of 16 Chinese characters")
        << Args{"serial=一二三四五六七八九十一二三四五六"} << 2 << "serial: 32 bytes";
    // The four bytes are the UTF-8 form of U+1F600, which UTF-16 holds as two units; the message
    // has to name the whole code point, not half of the pair.
    QTest::newRow("character CP936 lacks")
        << Args{"product=Rig \xF0\x9F\x98\x80"} << 2 << "(U+1F600), which CP936 lacks";
    QTest::newRow("Thai letter") << Args{"manufacturer=\xE0\xB8\x81"} << 2 << "U+0E01";
    // Encoders often put a question mark in place of a character they lack. A check that looked
    // for one in the result would refuse this serial, so a real question mark has to pass.
    QTest::newRow("a question mark is a character") << Args{"serial=what?"} << 0 << "stored";
    // The bytes FF and FE occur nowhere in valid UTF-8.
    QTest::newRow("invalid UTF-8") << Args{"serial=\xFF\xFE"} << 2 << "not valid UTF-8";
    QTest::newRow("nothing to set") << Args{} << 2 << "nothing to set; give FIELD=VALUE";
    // --serial chooses a chip, and says so when nothing else was given.
    QTest::newRow("the serial option alone")
        << Args{"--serial", "SN-A"} << 2
        << "--serial chooses the chip by the serial number it holds";
    QTest::newRow("no equals sign") << Args{"BENCH-02"} << 2 << "'BENCH-02': expected FIELD=VALUE";
    // The message holds both a near match for the misspelt name and the full list of fields.
    QTest::newRow("unknown field")
        << Args{"prodcut=X"} << 2
        << "unknown field 'prodcut'; did you mean 'product'?; the fields are vid, pid, "
           "manufacturer, product, serial";
    // Field names are matched exactly, unlike the hex digits of their values and the pin names of
    // the gpio verbs.
    QTest::newRow("field in upper case") << Args{"VID=1234"} << 2 << "unknown field 'VID'";
    QTest::newRow("field twice") << Args{"serial=A", "serial=B"} << 2 << "serial is given twice";
    QTest::newRow("unknown option") << Args{"--colour", "red"} << 2 << "--colour";
    QTest::newRow("an old option")
        << Args{"--product", "X"} << 2 << "give the field as product=VALUE";
}

void TestOstrelctlChanges::fieldRulesAndGuardRails() {
    QFETCH(Args, options);
    QFETCH(int, status);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    const ChipIdentity before = chip->identity();
    // Taken after the chip is plugged in and before the run, so that any command the run itself
    // gets accepted shows up as a difference.
    const uint64_t commandsBefore = chip->commandsAccepted();

    Args args{"identity", "set"};
    args.insert(args.end(), options.begin(), options.end());
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    // An accepted row is looked for in standard output, a refused one in standard error. Both
    // branches are members of run, so the reference stays valid to the end of the function.
    const std::string& text = status == 0 ? run.out : run.err;
    QVERIFY2(text.find(message.toStdString()) != std::string::npos, text.c_str());
    if (status != 0) {
        // Refused before the chip was asked anything.
        QCOMPARE(chip->identity(), before);
        QCOMPARE(chip->commandsAccepted(), commandsBefore);
        QVERIFY(run.err.starts_with("ostrelctl: "));
        // A refusal is a single line: exactly one newline in all of standard error, with no usage
        // text or second message after it.
        QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    } else {
        // An accepted row must change something, so a new row with status 0 has to give a value
        // that the chip does not hold yet.
        QVERIFY(chip->identity() != before);
    }
}

// The trap of one name with two meanings: --serial chooses the chip holding that serial, with
// two chips as with one; the new serial is an operand.
void TestOstrelctlChanges::serialChoosesAndSerialEqualsWrites() {
    OstrelctlBench bench;
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    auto a = bench.plug(0, u"BENCH-01");
    auto b = bench.plug(1, u"BENCH-02");
    // Both chips are present and only the second holds BENCH-02. The product must land there, its
    // serial must stay as it was, and the first chip must keep its product.
    const Run run = bench.run({"identity", "set", "--serial", "BENCH-02", "product=X"});
    QCOMPARE(run.status, 0);
    QCOMPARE(b->identity().product, std::u16string(u"X"));
    QCOMPARE(b->identity().serialNumber, std::u16string(u"BENCH-02"));
    QCOMPARE(a->identity().product, std::u16string(u"DIV Od Evoder"));

    // With one chip, a --serial it does not hold chooses nothing, and overwrites nothing.
    bench.host.unplug(bench.ids["/dev/hidraw1"]);
    // The one chip left is not taken as a fallback when its serial does not match. Status 3 sets
    // "no such chip" apart from the 2 of bad operands and the 1 of a failed verify.
    const Run none = bench.run({"identity", "set", "--serial", "BENCH-03", "product=Y"});
    QCOMPARE(none.status, 3);
    QCOMPARE(none.err, "ostrelctl: no Ostrel chip with serial number BENCH-03\n");
    QCOMPARE(a->identity().serialNumber, std::u16string(u"BENCH-01"));
    QCOMPARE(a->identity().product, std::u16string(u"DIV Od Evoder"));
}

void TestOstrelctlChanges::verifyCatchesAChipThatKeepsSomethingElse() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    // A chip that stores something else than it was sent, once it has the whole record.
    IdentityWriteWatcher host(bench.host, [&](const device::protocol::RequestView& fragment) {
        // The index counts from 0, so the last of n fragments has index n - 1. The change waits
        // for that one, since before it the chip does not yet have the whole record.
        if (fragment.fragmentIndex + 1 == fragment.fragmentCount) {
            auto identity = chip->identity();
            // This has the same length as the "Widget!" sent below and differs in its last
            // character, so the verify must compare the text itself and not just its size.
            identity.product = u"Widget?";
            chip->setIdentity(identity);
        }
    });

    const Run run = bench.run({"identity", "set", "product=Widget™"}, &host);
    QCOMPARE(run.status, 2); // ™ has no CP936 code: refused before anything is written
    const Run checked = bench.run({"-q", "identity", "set", "product=Widget!"}, &host);
    QCOMPARE(checked.status, 1);
    QCOMPARE(checked.err, "ostrelctl: /dev/hidraw0: verify failed: the product string reads back "
                          "as 'Widget?', not 'Widget!'\n");
    // The success line must not appear when the read-back disagrees.
    QVERIFY(checked.out.empty());
    // The watcher still alters the record here, yet the run succeeds: --no-verify gives up the
    // comparison, and the output says so.
    const Run unchecked = bench.run({"identity", "set", "--no-verify", "product=Widget!"}, &host);
    QCOMPARE(unchecked.status, 0);
    QVERIFY(unchecked.out.find("(not read back)") != std::string::npos);
}

// The chip cannot report the IDs it stores: a write that keeps IDs from the host's view says so
// every time, naming them; one given both IDs says nothing. apply the same as identity set.
void TestOstrelctlChanges::warnsOfKeptIds_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("warning"); // the whole of standard error
    // The part shared by all the warnings. It begins with a space because each row puts it
    // straight after a comma, and ends just before the words that tell how to give the IDs, which
    // differ between the two verbs.
    const QString undone = " as the chip cannot report the IDs it stores; IDs written since it "
                           "was plugged in are undone unless you give ";
    QTest::newRow("strings only")
        << Args{"identity", "set", "serial=S-2"}
        << "ostrelctl: warning: /dev/hidraw0: this write keeps the IDs the host sees, 1209:0001," +
               undone + "vid= and pid=\n";
    QTest::newRow("vid only")
        << Args{"identity", "set", "vid=1234"}
        << "ostrelctl: warning: /dev/hidraw0: this write keeps the product ID the host sees, "
           "0001," +
               undone + "vid= and pid=\n";
    QTest::newRow("pid only")
        << Args{"identity", "set", "pid=abcd"}
        << "ostrelctl: warning: /dev/hidraw0: this write keeps the vendor ID the host sees, "
           "1209," +
               undone + "vid= and pid=\n";
    // With both IDs given, nothing is taken from the host's view, so there is nothing to warn of.
    QTest::newRow("both IDs") << Args{"identity", "set", "vid=1234", "pid=abcd"} << "";
    QTest::newRow("quiet") << Args{"-q", "identity", "set", "serial=S-2"} << "";
    // For a profile the advice names the keys of its identity table in place of the operands.
    QTest::newRow("apply, strings only")
        << Args{"apply", "strings.toml"}
        << "ostrelctl: warning: /dev/hidraw0: this write keeps the IDs the host sees, 1209:0001," +
               undone + "identity.vid and identity.pid in the profile\n";
    // A profile with serial settings alone writes no identity, so no ID is kept and standard error
    // stays empty.
    QTest::newRow("apply, no identity") << Args{"apply", "serial.toml"} << "";
}

void TestOstrelctlChanges::warnsOfKeptIds() {
    QFETCH(Args, args);
    QFETCH(QString, warning);
    OstrelctlBench bench;
    // This rule covers chips with any IDs. Without it the rows that give a new ID would also draw
    // the missing-rule warning where udev is in use, and standard error, compared whole below,
    // would not match.
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    auto chip = bench.plug(0, u"SN-A");
    // The stream is a temporary, destroyed at the end of the statement; that closes the file, so
    // its text is on disk before the run reads it.
    std::ofstream(bench.rules.filePath("strings.toml").toStdString())
        << "[identity]\nproduct = \"P\"\n";
    std::ofstream(bench.rules.filePath("serial.toml").toStdString())
        << "[serial]\nsettings = \"9600 8N1\"\n";
    // The table is filled before the bench and its directory exist, so the rows hold bare file
    // names, which become full paths here.
    for (auto& arg : args) {
        if (arg.ends_with(".toml")) {
            arg = bench.rules.filePath(QString::fromStdString(arg)).toStdString();
        }
    }
    const Run run = bench.run(args);
    QCOMPARE(run.status, 0);
    QCOMPARE(QString::fromStdString(run.err), warning);

    // What it warns of: a second write before the replug puts the host's IDs back.
    if (args[0] == "identity" && args.back() == "vid=1234") {
        // The first write stored 1234 while the host still saw 1209. The second gives only a
        // serial, so it fills in the vendor ID from the host's view, and the stored 1234 turns
        // back into 1209.
        QCOMPARE(chip->identity().vendorId, uint16_t(0x1234));
        QCOMPARE(bench.run({"-q", "identity", "set", "serial=S-3"}).status, 0);
        QCOMPARE(chip->identity().vendorId, uint16_t(0x1209));
    }
}

void TestOstrelctlChanges::warnsBeforeIdsNoRuleCovers_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<Args>("options");
    QTest::addColumn<bool>("warned");
    const QString packaged = "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1209\", "
                             "ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"\n";
    // The ID given here equals the one the chip already has, and the warning is still due: it
    // depends on an ID being given and no rule covering the result, not on the ID changing.
    QTest::newRow("no rules at all") << QString() << Args{"vid=1209"} << true;
    QTest::newRow("factory IDs, packaged rule") << packaged << Args{"pid=0001"} << false;
    QTest::newRow("new IDs, packaged rule") << packaged << Args{"vid=1234", "pid=abcd"} << true;
    QTest::newRow("new IDs, their own rule")
        << packaged + "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1234\", "
                      "ATTRS{idProduct}==\"abcd\", TAG+=\"uaccess\"\n"
        << Args{"vid=1234", "pid=abcd"} << false;
    // No ID is given, so this write is not blamed for the missing rules.
    QTest::newRow("strings only, no rules") << QString() << Args{"serial=9"} << false;
    QTest::newRow("quiet") << QString() << Args{"-q", "vid=1234", "pid=abcd"} << false;
}

void TestOstrelctlChanges::warnsBeforeIdsNoRuleCovers() {
    QFETCH(QString, rules);
    QFETCH(Args, options);
    QFETCH(bool, warned);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    // An empty string means that no rules file is installed at all, rather than an empty one.
    if (!rules.isEmpty()) {
        bench.addRules("70-ostrel.rules", rules.toStdString());
    }
    Args args{"identity", "set"};
    args.insert(args.end(), options.begin(), options.end());
    const Run run = bench.run(args);
    // A warning, not a refusal: the identity is written either way.
    QCOMPARE(run.status, 0);
    QVERIFY(chip->commandsAccepted() > 0);
    // Windows opens a chip to every user whatever its IDs: nothing to warn of there.
    QCOMPARE(run.err.find("warning: no installed udev rule") != std::string::npos,
             warned && SYSTEM_HAS_UDEV);
    // Built from the chip's stored IDs and not from the options, as a row may give just one of
    // them: vid=1209 alone is completed by the product ID that was kept.
    const std::string ids =
        config::idPairText(chip->identity().vendorId, chip->identity().productId);
    if (warned && SYSTEM_HAS_UDEV) {
        // The warning must end with exactly what the udev-rule verb prints for the same IDs, so
        // the two texts cannot drift apart.
        const auto rule = bench.run({"udev-rule", ids});
        QVERIFY2(run.err.ends_with(rule.out), run.err.c_str());
    }

    // On a machine without a seat the seat's rule would not do: the warning says to use a
    // group instead, for whatever the rules give the seat.
    if (SYSTEM_HAS_UDEV && args.back() == "pid=abcd" && args[2] != "-q") {
        // This also runs for the row whose own rule covers the new IDs and which had no warning
        // above: that rule's uaccess tag gives access to the user at the seat, so without a seat
        // it does not help. args[2] is the first option of the row, and the test for -q there
        // leaves out the quiet row.
        bench.user = {false, {}};
        const Run seatless = bench.run(args);
        QCOMPARE(seatless.status, 0);
        QVERIFY2(seatless.err.find("no installed udev rule gives this user access to " + ids +
                                   "; after the replug only root can open the chip. As this "
                                   "session has no seat") != std::string::npos,
                 seatless.err.c_str());
        QVERIFY2(seatless.err.ends_with("'ostrelctl udev-rule " + ids +
                                        " --group GROUP' prints the lines that give a group "
                                        "access\n"),
                 seatless.err.c_str());
    }
}

// ---- serial set ---------------------------------------------------------------------------

void TestOstrelctlChanges::serialSettings_data() {
    QTest::addColumn<Args>("options");
    QTest::addColumn<int>("status");
    // The first four values are codes, not the settings themselves. Baud is the place in the list
    // of rates counted from 1 (300 is 1, 115200 is 13); parity is 1 odd, 2 even, 3 S, 4 none; then
    // come the stop bits; data bits run from 1 for five to 4 for eight. So 4800 7E2 begins 5, 2,
    // 2, 3.
    QTest::addColumn<SerialDefaults>("stored"); // for status 0
    QTest::addColumn<QString>("message");
    // Fills the column in refused rows, where the test compares with the settings from before the
    // run instead.
    const SerialDefaults none{};
    QTest::newRow("115200 8N1") << Args{"115200", "8N1"} << 0 << SerialDefaults{13, 4, 1, 4, 0x30}
                                << "default serial settings 115200 8N1 stored";
    // The frame letter is taken in lower case and reported in upper case.
    QTest::newRow("300 5O2") << Args{"300", "5o2"} << 0 << SerialDefaults{1, 1, 2, 1, 0xC0}
                             << "300 5O2";
    QTest::newRow("long options") << Args{"--baud",      "4800", "--parity",    "even",
                                          "--stop-bits", "2",    "--data-bits", "7"}
                                  << 0 << SerialDefaults{5, 2, 2, 3, 0x30} << "4800 7E2";
    // Options left out fall back to 8N1, not to what the chip holds.
    QTest::newRow("baud alone") << Args{"--baud", "19200"} << 0 << SerialDefaults{8, 4, 1, 4, 0x30}
                                << "19200 8N1";
    QTest::newRow("parity letter") << Args{"--baud", "600", "--parity", "S"} << 0
                                   << SerialDefaults{2, 3, 1, 4, 0x80} << "600 8S1";
    QTest::newRow("baud not in the table")
        << Args{"250000", "8N1"} << 2 << none
        << "baud rate '250000' is not one of 300 600 1200 2400 4800 9600 14400 19200 28800 38400 "
           "57600 76800 115200";
    // The frame has the right shape, so the message can name the digit at fault; 8X1 below has an
    // unknown letter and is refused as a whole.
    QTest::newRow("data bits not in the table")
        << Args{"9600", "9N1"} << 2 << none << "data bits '9' is not one of 5 6 7 8";
    QTest::newRow("stop bits not in the table")
        << Args{"9600", "8N3"} << 2 << none << "stop bits '3' is not one of 1 2";
    QTest::newRow("parity not in the table") << Args{"--baud", "9600", "--parity", "mark"} << 2
                                             << none << "parity 'mark' is not one of odd even";
    QTest::newRow("frame letter unknown")
        << Args{"9600", "8X1"} << 2 << none << "expected BAUD FRAME";
    QTest::newRow("baud without frame") << Args{"9600"} << 2 << none << "expected BAUD FRAME";
    QTest::newRow("both forms") << Args{"9600", "8N1", "--baud", "9600"} << 2 << none << "not both";
    QTest::newRow("neither form") << Args{} << 2 << none << "not neither";
    QTest::newRow("parity without baud")
        << Args{"--parity", "odd"} << 2 << none << "--baud is needed";
}

void TestOstrelctlChanges::serialSettings() {
    QFETCH(Args, options);
    QFETCH(int, status);
    QFETCH(SerialDefaults, stored);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    // Rate code 9 is in none of the expected rows, so a run that stored nothing cannot pass as a
    // success.
    const SerialDefaults before{9, 1, 2, 2, 0x30};
    chip->setSerialDefaults(before);
    Args args{"serial", "set"};
    args.insert(args.end(), options.begin(), options.end());
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QCOMPARE(chip->serialDefaults(), status == 0 ? stored : before);
    const std::string& text = status == 0 ? run.out : run.err;
    QVERIFY2(text.find(message.toStdString()) != std::string::npos, text.c_str());
}

// ---- gpio -----------------------------------------------------------------------------------

void TestOstrelctlChanges::pinDirections_data() {
    QTest::addColumn<Args>("pins");
    QTest::addColumn<int>("status");
    // Pin IOn is bit n - 1. The fixed outputs IO12, IO13 and IO15 are bits 11, 12 and 14, together
    // 0x5800, and are set in every mask sent; IO5 adds 0x0010 to give 0x5810, and IO16 adds 0x8000
    // to give 0xD810.
    QTest::addColumn<int>("direction"); // sent, for status 0
    QTest::addColumn<QString>("message");
    QTest::newRow("one output")
        << Args{"IO5=out"} << 0 << 0x5810
        << "/dev/hidraw0: pin directions sent: IO5=out IO6=in IO7=in IO8=in IO9=in IO10=in "
           "IO11=in IO12=out IO13=out IO14=in IO15=out IO16=in\n";
    QTest::newRow("several, any case")
        << Args{"io5=OUT", "IO16=output", "IO9=in"} << 0 << 0xD810
        << "sent: IO5=out IO6=in IO7=in IO8=in IO9=in IO10=in IO11=in IO12=out IO13=out IO14=in "
           "IO15=out IO16=out\n";
    // Naming a fixed output as an output is allowed and adds nothing to the mask; only turning one
    // into an input is refused.
    QTest::newRow("fixed output named as output") << Args{"IO12=out"} << 0 << 0x5800 << "sent";
    QTest::newRow("fixed output made input")
        << Args{"IO13=in"} << 2 << 0 << "IO12, IO13 and IO15 are always outputs";
    QTest::newRow("pin below the range") << Args{"IO4=out"} << 2 << 0 << "'IO4=out' names no pin";
    QTest::newRow("pin above the range") << Args{"IO17=in"} << 2 << 0 << "names no pin";
    QTest::newRow("leading zero") << Args{"IO05=in"} << 2 << 0 << "names no pin";
    QTest::newRow("no value") << Args{"IO5"} << 2 << 0 << "names no pin";
    QTest::newRow("unknown direction")
        << Args{"IO5=sideways"} << 2 << 0 << "the direction is out or in";
    // The pin is refused for being named twice, even before asking which direction should win.
    QTest::newRow("pin twice") << Args{"IO5=out", "IO5=in"} << 2 << 0
                               << "IO5 is given more than once";
    QTest::newRow("no pin") << Args{} << 2 << 0 << "gpio direction: give PIN=out|in";
}

void TestOstrelctlChanges::pinDirections() {
    QFETCH(Args, pins);
    QFETCH(int, status);
    QFETCH(int, direction);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    chip->powerOn();
    // Read after power-on, so that a refused row is compared with the directions the chip really
    // started the run with.
    const uint16_t before = chip->ioDirection();
    Args args{"gpio", "direction"};
    args.insert(args.end(), pins.begin(), pins.end());
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QCOMPARE(chip->ioDirection(), status == 0 ? uint16_t(direction) : before);
    const std::string& text = status == 0 ? run.out : run.err;
    QVERIFY2(text.find(message.toStdString()) != std::string::npos, text.c_str());
}

void TestOstrelctlChanges::pinLevels() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    QCOMPARE(bench.run({"gpio", "direction", "IO5=out", "IO6=out", "IO7=out"}).status, 0);
    // Bit 8 is IO9, by the same pin-to-bit rule as the directions.
    chip->setInputLevels(0x0100); // IO9, an input, held high

    // The three named pins take all the accepted kinds of value seen here, a digit or a word. The
    // levels sent are 0x0010 for IO5, 0x0020 for IO6 and 0x0100 for the IO9 that was read high:
    // 0x0130.
    const Run write = bench.run({"gpio", "write", "IO5=1", "IO6=high", "IO7=0"});
    QCOMPARE(write.status, 0);
    // Pins not named keep the level they read at: IO9, an input held high, is sent high, which
    // drives nothing while it is an input.
    QCOMPARE(chip->outputLevels(), uint16_t(0x0130));
    QCOMPARE(write.out, "/dev/hidraw0: pin levels sent: IO5=1 IO6=1 IO7=0 IO8=0 IO9=1 IO10=0 "
                        "IO11=0 IO12=0 IO13=0 IO14=0 IO15=0 IO16=0\n");

    const Run read = bench.run({"gpio", "read"});
    QCOMPARE(read.status, 0);
    QCOMPARE(read.out, "IO5=1\nIO6=1\nIO7=0\nIO8=0\nIO9=1\nIO10=0\nIO11=0\nIO12=0\nIO13=0\n"
                       "IO14=0\nIO15=0\nIO16=0\n");
    const QJsonObject levels = json(bench.run({"gpio", "read", "--json"})).object();
    // One key for each pin from IO5 to IO16.
    QCOMPARE(levels.size(), 12);
    QCOMPARE(levels.value("IO9").toInt(), 1);
    QCOMPARE(levels.value("IO7").toInt(), 0);

    // Counts reports rather than accepted commands, so that a request which only reads the pins
    // would show up too.
    const uint64_t before = chip->reportsReceived();
    const Run bad = bench.run({"gpio", "write", "IO5=2"});
    QCOMPARE(bad.status, 2);
    QVERIFY(bad.err.find("the level is 1 or 0") != std::string::npos);
    QCOMPARE(chip->outputLevels(), uint16_t(0x0130));
    QCOMPARE(chip->reportsReceived(), before); // refused before the pins are read
}

// A second write names other pins: the first one's output pins keep their levels, high and low.
void TestOstrelctlChanges::pinLevelsNotNamedAreKept() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    QCOMPARE(bench.run({"gpio", "direction", "IO5=out", "IO6=out", "IO7=out"}).status, 0);
    QCOMPARE(bench.run({"gpio", "write", "IO5=1"}).status, 0);
    QCOMPARE(bench.run({"gpio", "write", "IO6=1"}).status, 0);
    // The mask 0x0070 keeps IO5, IO6 and IO7 and ignores the rest. Writing IO6 alone must leave
    // IO5 high: 0x0010 and 0x0020 make 0x0030.
    QCOMPARE(chip->outputLevels() & 0x0070, 0x0030);
    QCOMPARE(bench.run({"gpio", "write", "IO5=0", "IO7=1"}).status, 0);
    // IO5 drops, IO7 rises and IO6, not named this time, stays high: 0x0020 and 0x0040 make
    // 0x0060.
    QCOMPARE(chip->outputLevels() & 0x0070, 0x0060);
    // Three lines of six characters each, newline included, make the 18 compared.
    QCOMPARE(bench.run({"gpio", "read"}).out.substr(0, 18), std::string("IO5=0\nIO6=1\nIO7=1\n"));
}

// ---- factory-reset --------------------------------------------------------------------------

void TestOstrelctlChanges::factoryReset_data() {
    QTest::addColumn<Args>("options");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::newRow("--yes") << Args{"--yes"} << false << "" << 0;
    QTest::newRow("terminal, yes") << Args{} << true << "y\n" << 0;
    QTest::newRow("-y") << Args{"-y"} << false << "" << 0;
    // Not confirmed: one status, on a terminal or without one.
    QTest::newRow("terminal, no") << Args{} << true << "n\n" << 2;
    // The input ends without an answer, which counts as a no.
    QTest::newRow("terminal, nothing") << Args{} << true << "" << 2;
    // The "y" waiting in the input must not count: without a terminal only the option confirms.
    QTest::newRow("no terminal") << Args{} << false << "y\n" << 2;
}

void TestOstrelctlChanges::factoryReset() {
    QFETCH(Args, options);
    QFETCH(bool, terminal);
    QFETCH(QString, answer);
    QFETCH(int, status);
    OstrelctlBench bench;
    // The IDs and the serial settings are set away from the factory values first; otherwise a
    // reset that did nothing would look the same as one that worked.
    auto chip = bench.plug(0, u"SN-A", {}, 0x1234, 0x5678);
    chip->setSerialDefaults({13, 4, 1, 4, 0x30});
    const ChipIdentity before = chip->identity();
    bench.terminal = terminal;
    bench.input = answer.toStdString();
    Args args{"factory-reset"};
    args.insert(args.end(), options.begin(), options.end());
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QCOMPARE(chip->identity(), status == 0 ? emulator::factoryIdentity() : before);
    // Checks both directions at once: the settings equal the factory ones after a confirmed reset,
    // and differ from them after a refused one.
    QCOMPARE(chip->serialDefaults() == emulator::factorySerialDefaults(), status == 0);
    // The question goes to standard error, and only on a terminal. No row combines a terminal with
    // --yes, so the terminal flag alone tells whether to expect it.
    QCOMPARE(run.err.starts_with("Restore the factory settings of /dev/hidraw0"), terminal);
    if (status == 2) {
        QVERIFY2(run.err.find("factory-reset not confirmed") != std::string::npos, run.err.c_str());
    }
}

// The guiless main sets up a core application without a GUI, so the tests run on a machine with no
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestOstrelctlChanges)
#include "test_ostrelctl_changes.moc"
