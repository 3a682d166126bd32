// ostrelctl over the emulator: the choice of a chip among none, one and several, what list and
// show print, a chip that leaves, refuses or stops answering, and the exit status of each outcome.

#include "ostrelctl_bench.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using emulator::ChipFault;
using emulator::ChipIdentity;
using emulator::DeviceFault;

class TestOstrelctlInspect : public QObject {
    Q_OBJECT
private slots:
    void choosesAChip_data();
    void choosesAChip();
    void listsEveryChipAndNoForeignDevice();
    void listsInWords();
    void showsOneChip();
    void chipFaults_data();
    void chipFaults();
    void oneTimeOutForAChipThatStopsAnswering_data();
    void oneTimeOutForAChipThatStopsAnswering();
    void helpAndVersion_data();
    void helpAndVersion();
    void outputThatCannotBeWrittenFails_data();
    void outputThatCannotBeWrittenFails();
};

// ---- Choosing a chip ----------------------------------------------------------------------------

void TestOstrelctlInspect::choosesAChip_data() {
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
    QTest::newRow("device in upper case")
        << 3 << Args{"show", "--json", "--device", "/DEV/HIDRAW2"} << 0 << "/dev/hidraw2";
    QTest::newRow("device absent")
        << 3 << Args{"show", "--device", "/dev/hidraw9"} << 3 << "no Ostrel chip at /dev/hidraw9";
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
    QTest::newRow("location absent")
        << 3 << Args{"show", "--location", "3-1"} << 3 << "no Ostrel chip at USB location 3-1";
    QTest::newRow("ids of one") << 3 << Args{"show", "--json", "--id", "1234:5678"} << 0
                                << "/dev/hidraw2";
    QTest::newRow("ids of two") << 3 << Args{"show", "--id", "1209:0001"} << 3
                                << "2 Ostrel chips with IDs 1209:0001";
    QTest::newRow("second of two")
        << 3 << Args{"show", "--json", "--id", "1209:0001:2"} << 0 << "/dev/hidraw1";
    QTest::newRow("third of two") << 3 << Args{"show", "--id", "1209:0001:3"} << 3
                                  << "no chip 1209:0001:3";
    QTest::newRow("ids absent") << 3 << Args{"show", "--id", "dead:beef"} << 3
                                << "no Ostrel chip with IDs dead:beef";
    QTest::newRow("ids malformed")
        << 3 << Args{"show", "--id", "1209-0001"} << 2 << "expected VID:PID";
    QTest::newRow("ordinal zero") << 3 << Args{"show", "--id", "1209:0001:0"} << 2
                                  << "expected VID:PID";
    QTest::newRow("two choices") << 3
                                 << Args{"show", "--device", "/dev/hidraw0", "--id", "1234:5678"}
                                 << 2 << "excludes";
    QTest::newRow("serial, the right chip unreadable")
        << 4 << Args{"show", "--serial", "SN-D"} << 4
        << "no Ostrel chip with serial number SN-D among those that could be read; permission "
           "denied on some of /dev/hidraw3";
    QTest::newRow("serial, another chip unreadable")
        << 4 << Args{"show", "--json", "--serial", "SN-C"} << 0 << "/dev/hidraw2";
    QTest::newRow("list takes no choice")
        << 3 << Args{"list", "--device", "/dev/hidraw0"} << 2 << "takes no choice";
}

void TestOstrelctlInspect::choosesAChip() {
    QFETCH(int, chips);
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, chosen);
    OstrelctlBench bench;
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
    bench.host.plugForeign({}, {.path = "/dev/hidraw5"});

    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    if (status == 0) {
        QCOMPARE(json(run).object().value("path").toString(), chosen);
        QVERIFY(run.err.empty());
    } else {
        QVERIFY2(run.err.find(chosen.toStdString()) != std::string::npos, run.err.c_str());
        QVERIFY(run.out.empty());
    }
    if (run.err.find("3 Ostrel chips are plugged in") != std::string::npos) {
        for (const char* line :
             {"\n  /dev/hidraw0 1209:0001 at 1-1", "\n  /dev/hidraw1 1209:0001 at 1-2",
              "\n  /dev/hidraw2 1234:5678 at 3-1.4"}) {
            QVERIFY2(run.err.find(line) != std::string::npos, run.err.c_str());
        }
    }
    QCOMPARE(bench.host.reportsToForeignDevices(), uint64_t(0));
}

// ---- list and show --------------------------------------------------------------------------

void TestOstrelctlInspect::listsEveryChipAndNoForeignDevice() {
    OstrelctlBench bench;
    bench.plug(0, u"序列一", "1-1");
    bench.host.plugForeign({}, {.path = "/dev/hidraw1"});
    bench.plug(2, u"SN-B", "1-4.2", 0xabcd, 0x0002);
    const auto held = bench.host.plugChip(nullptr, {.path = "/dev/hidraw3", .heldBySystem = true});
    bench.host.setLocation(held, "");
    auto refusing = bench.plug(4, u"SN-D");
    bench.host.setDeviceFault(bench.ids["/dev/hidraw4"], DeviceFault::RefuseOpen, true);
    auto silent = bench.plug(5, u"SN-E");
    silent->setFault(ChipFault::StopAnswering, true);

    const Run run = bench.run({"list", "--json", "--timeout", "300"});
    QCOMPARE(run.status, 0);
    const QJsonArray list = json(run).array();
    QCOMPARE(list.size(), 5);
    const QJsonObject first = list[0].toObject();
    QCOMPARE(first.value("path").toString(), "/dev/hidraw0");
    QCOMPARE(first.value("vendorId").toString(), "1209");
    QCOMPARE(first.value("productId").toString(), "0001");
    QCOMPARE(first.value("release").toString(), "1.00");
    QCOMPARE(first.value("location").toString(), "1-1");
    QCOMPARE(first.value("access").toString(), "ok");
    QCOMPARE(first.value("manufacturer").toString(), "OstrelIC");
    QCOMPARE(first.value("product").toString(), "DIV Od Evoder");
    QCOMPARE(first.value("serialNumber").toString(), QString::fromUtf8("序列一"));
    const QJsonObject second = list[1].toObject();
    QCOMPARE(second.value("path").toString(), "/dev/hidraw2");
    QCOMPARE(second.value("vendorId").toString(), "abcd");
    QCOMPARE(second.value("location").toString(), "1-4.2");
    QCOMPARE(second.value("serialNumber").toString(), "SN-B");

    const QJsonObject busy = list[2].toObject();
    QCOMPARE(busy.value("path").toString(), "/dev/hidraw3");
    QCOMPARE(busy.value("access").toString(), "busy");
    QVERIFY(busy.value("location").isNull());
    QVERIFY(!busy.contains("serialNumber"));
    const QJsonObject denied = list[3].toObject();
    QCOMPARE(denied.value("access").toString(), "permission");
    QVERIFY(denied.value("error").toString().contains("udev"));
    const QJsonObject mute = list[4].toObject();
    QCOMPARE(mute.value("access").toString(), "error");
    QVERIFY(!mute.contains("manufacturer"));
    QVERIFY2(mute.value("error").toString().contains(
                 "/dev/hidraw5: cannot read the manufacturer string: no answer within 300 ms"),
             run.err.c_str());

    // Each chip that could not be read is told on a line of its own, naming its node.
    QVERIFY(run.err.find("ostrelctl: /dev/hidraw3: busy") != std::string::npos);
    QVERIFY(run.err.find("ostrelctl: /dev/hidraw4: permission denied") != std::string::npos);
    QVERIFY(run.err.find("ostrelctl: /dev/hidraw5: cannot read") != std::string::npos);
    QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 3);
    QCOMPARE(bench.host.reportsToForeignDevices(), uint64_t(0));
    QCOMPARE(bench.host.openConnectionCount(), 0);
}

void TestOstrelctlInspect::listsInWords() {
    OstrelctlBench bench;
    QCOMPARE(bench.run({"list"}).out, "no Ostrel chip is plugged in\n");
    bench.plug(0, u"SN-A", "1-1");
    bench.plug(1, u"SN-B");
    const Run run = bench.run({"list"});
    QCOMPARE(run.status, 0);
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
    chip->setInputLevels(0x0030); // IO5 and IO6 held high from outside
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
    QCOMPARE(pins.size(), 12);
    QCOMPARE(pins.value("IO5").toInt(), 1);
    QCOMPARE(pins.value("IO7").toInt(), 0);
    QCOMPARE(bench.host.openConnectionCount(), 0);
}

// ---- Faults and exit status -----------------------------------------------------------------

void TestOstrelctlInspect::chipFaults_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Strings long enough to need two reports: the chip leaves between them.
    const Args identity{"identity",           "set",       "--manufacturer",
                        std::string(30, 'M'), "--product", std::string(30, 'P'),
                        "--serial",           "C"};
    QTest::newRow("leaves mid-write")
        << identity << "vanish" << 1
        << "/dev/hidraw0: cannot write the identity: the device has gone";
    QTest::newRow("leaves mid gpio write") << Args{"gpio", "write", "IO5=1"} << "vanish" << 1
                                           << "cannot write the pin levels: the device has gone";
    QTest::newRow("refuses the command") << Args{"serial", "set", "9600", "8N1"} << "fail" << 1
                                         << "cannot store the serial settings: the chip refused";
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
    std::shared_ptr<emulator::OstrelChip> chip;
    if (fault == "busy") {
        bench.host.plugChip(nullptr, {.path = "/dev/hidraw0", .heldBySystem = true});
    } else {
        chip = bench.plug(0, u"SN-A");
    }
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
    const ChipIdentity before = chip ? chip->identity() : ChipIdentity{};
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.find(message.toStdString()) != std::string::npos, run.err.c_str());
    QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    if (chip) {
        QCOMPARE(chip->identity(), before);
    }
    QCOMPARE(bench.host.openConnectionCount(), 0);
}

void TestOstrelctlInspect::oneTimeOutForAChipThatStopsAnswering_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("show") << Args{"show"} << 1000;
    QTest::newRow("show, 250 ms") << Args{"show", "--timeout", "250"} << 250;
    QTest::newRow("identity set") << Args{"--timeout", "40", "identity", "set", "--vid", "1234"}
                                  << 40;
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
    QCOMPARE(bench.host.simulatedMs(), uint64_t(timeoutMs));
}

void TestOstrelctlInspect::helpAndVersion_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a piece of standard output
    QTest::newRow("help") << Args{"--help"} << 0 << "4 permission denied";
    QTest::newRow("verb help") << Args{"gpio", "direction", "--help"} << 0
                               << "pins not named are sent as the dialog starts them";
    QTest::newRow("write help") << Args{"gpio", "write", "--help"} << 0
                                << "pins not named are sent low";
    QTest::newRow("version") << Args{"--version"} << 0 << "ostrelctl 1.0.0.1\n";
    QTest::newRow("no verb") << Args{} << 2 << "";
    QTest::newRow("unknown verb") << Args{"flash"} << 2 << "";
    QTest::newRow("timeout out of range") << Args{"show", "--timeout", "0"} << 2 << "";
    QTest::newRow("udev rule")
        << Args{"udev-rule", "1A2b:00Ff"} << 0
        << "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1a2b\", "
           "ATTRS{idProduct}==\"00ff\", TAG+=\"uaccess\"\n"
           "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", "
           "KERNELS==\"0003:1A2B:00FF.*\", TAG+=\"uaccess\"\n";
    QTest::newRow("udev rule malformed") << Args{"udev-rule", "1a2b"} << 2 << "";
}

void TestOstrelctlInspect::helpAndVersion() {
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    OstrelctlBench bench;
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QVERIFY2(run.out.find(out.toStdString()) != std::string::npos, run.out.c_str());
    if (status != 0) {
        QVERIFY(run.out.empty());
        QVERIFY(run.err.starts_with("ostrelctl: "));
        QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
}

void TestOstrelctlInspect::outputThatCannotBeWrittenFails_data() {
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
    bench.outputFails = true;
    const Run run = bench.run(args);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "ostrelctl: cannot write to standard output\n");
}

QTEST_GUILESS_MAIN(TestOstrelctlInspect)
#include "test_ostrelctl.moc"
