// Profiles: every fault a file can hold is refused with its file, line, column and key before
// any chip is touched; backup writes what a chip reports as a profile that apply takes back;
// apply writes the serial settings and pins too and says what it could not read back.

#include "cli/failure.h"
#include "cli/profile.h"
#include "ostrelctl_bench.h"

#include <QTest>

using emulator::ChipIdentity;
using emulator::SerialDefaults;

class TestProfiles : public QObject {
    Q_OBJECT
private slots:
    void faultsNameFileLineAndKey_data();
    void faultsNameFileLineAndKey();
    void readsEverySection();
    void backupThenApplyCopiesTheIdentity();
    void applyWritesSerialSettingsAndPins();
    void badProfileLeavesTheChipAlone();
};

void TestProfiles::faultsNameFileLineAndKey_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // after "p.toml:"
    QTest::newRow("syntax") << "[identity]\nvid = \n"
                            << "2:7: (syntax): ";
    QTest::newRow("unknown table") << "[idnetity]\nvid = \"1209\"\n"
                                   << "1:2: idnetity: unknown key; this table takes identity, "
                                      "serial, pins";
    QTest::newRow("unknown identity key") << "[identity]\nvid = \"1209\"\nname = \"x\"\n"
                                          << "3:1: identity.name: unknown key";
    QTest::newRow("identity not a table") << "identity = \"x\"\n"
                                          << "1:12: identity: expected a table";
    QTest::newRow("vid an integer") << "[identity]\nvid = 4617\n"
                                    << "2:7: identity.vid: expected a string, not a integer";
    QTest::newRow("vid five digits") << "[identity]\nvid = \"12090\"\n"
                                     << "2:7: identity.vid: '12090' is not four hex digits";
    QTest::newRow("pid ffff") << "[identity]\npid = \"ffff\"\n"
                              << "2:7: identity.pid: 'ffff': no USB host accepts this ID";
    QTest::newRow("empty product") << "[identity]\nproduct = \"\"\n"
                                   << "2:11: identity.product: 0 bytes; it takes 1 to 30 bytes";
    QTest::newRow("serial of 31 bytes")
        << "[identity]\nserial = \"" + QString(31, 'x') + "\"\n"
        << "2:10: identity.serial: 31 bytes; it takes 1 to 30 bytes";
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
    QTest::newRow("fixed output as input") << "[pins.direction]\nIO12 = \"in\"\n"
                                           << "2:8: pins.direction.IO12: IO12, IO13 and IO15 "
                                              "are always outputs";
    QTest::newRow("level 2") << "[pins.level]\nIO5 = 2\n"
                             << "2:7: pins.level.IO5: expected 1 or 0";
    QTest::newRow("level a string") << "[pins.level]\nIO5 = \"1\"\n"
                                    << "2:7: pins.level.IO5: expected 1 or 0, not a string";
    QTest::newRow("unknown pins key") << "[pins]\nlevels = {}\n"
                                      << "2:1: pins.levels: unknown key";
}

void TestProfiles::faultsNameFileLineAndKey() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        cli::parseProfile(text.toStdString(), "p.toml");
        QFAIL("the profile was taken");
    } catch (const cli::CommandFailure& failure) {
        QCOMPARE(failure.status(), cli::ExitStatus::Usage);
        const std::string what = failure.what();
        QVERIFY2(what.starts_with("p.toml:" + message.toStdString()), what.c_str());
    }
}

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
    QVERIFY(!profile.productId && !profile.manufacturer && !profile.serial);
    QCOMPARE(profile.product->size(), std::size_t(6)); // CP936: two bytes a character
    QCOMPARE(profile.serialSettings->baud, uint8_t(13));
    QCOMPARE(profile.serialSettingsText, std::string("115200 7E2"));
    // IO12, IO13 and IO15 stay outputs beside IO5.
    QCOMPARE(*profile.directionWord, uint16_t(0x5800 | 0x0010));
    QCOMPARE(*profile.levelWord, uint16_t(0x0010));
}

void TestProfiles::backupThenApplyCopiesTheIdentity() {
    OstrelctlBench bench;
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    auto source = bench.plug(0, u"编号-7", "1-2", 0x2e8a, 0x000a);
    auto identity = source->identity();
    identity.manufacturer = u"Acme \"Bridges\"";
    identity.product = u"串口桥";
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

    auto target = bench.plug(1, u"other");
    const Run apply = bench.run({"--device", "/dev/hidraw1", "apply", file});
    QCOMPARE(apply.status, 0);
    QCOMPARE(target->identity(),
             (ChipIdentity{0x2e8a, 0x000a, 50, u"Acme \"Bridges\"", u"串口桥", u"编号-7"}));
    QVERIFY2(apply.out.find("read back and matching: the three strings; not verified: the IDs "
                            "2e8a:000a") != std::string::npos,
             apply.out.c_str());
}

void TestProfiles::applyWritesSerialSettingsAndPins() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    const std::string file = bench.rules.filePath("p.toml").toStdString();
    std::ofstream(file) << "[serial]\nsettings = \"115200 8N1\"\n"
                           "[pins.direction]\nIO5 = \"out\"\n[pins.level]\nIO5 = 1\nIO6 = 1\n";
    const Run run = bench.run({"apply", file});
    QCOMPARE(run.status, 0);
    QCOMPARE(chip->serialDefaults(), (SerialDefaults{13, 4, 1, 4, 0x30}));
    QCOMPARE(chip->ioDirection(), uint16_t(0x5810));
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
    const uint64_t before = chip->reportsReceived();
    const Run run = bench.run({"apply", file});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, "ostrelctl: " + file + ":4:7: pins.level.IO5: expected 1 or 0\n");
    QCOMPARE(chip->reportsReceived(), before);
    QCOMPARE(bench.run({"apply", file + ".missing"}).status, 2);
}

QTEST_GUILESS_MAIN(TestProfiles)
#include "test_profiles.moc"
