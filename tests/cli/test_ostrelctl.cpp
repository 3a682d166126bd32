// ostrelctl over the emulator: each verb's result in the chip's state, the choice of a chip
// among none, one and several, the field rules and guard rails, a chip that leaves or stops
// answering, and the exit status of each outcome.

#include "cli/identity_args.h"
#include "device/protocol.h"
#include "ostrelctl_bench.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using emulator::ChipFault;
using emulator::ChipIdentity;
using emulator::DeviceFault;
using emulator::SerialDefaults;
using Args = std::vector<std::string>;

Q_DECLARE_METATYPE(Args)
Q_DECLARE_METATYPE(ChipIdentity)
Q_DECLARE_METATYPE(SerialDefaults)

namespace {

QJsonDocument json(const Run& run) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
}

// A host that passes everything through, and calls a hook once a chip has taken an identity
// write: a chip that stores something else than it was sent.
class InterceptingHost : public device::HidHost {
public:
    InterceptingHost(device::HidHost& inner, std::function<void()> afterIdentityWrite)
        : inner_(inner), hook_(std::move(afterIdentityWrite)) {}

    std::vector<device::HidInterfaceInfo> enumerate() override { return inner_.enumerate(); }
    bool probe(const std::string& path) override { return inner_.probe(path); }
    bool subscribe(const device::DevBroadcastDeviceInterface& f,
                   device::DeviceChangeHandler h) override {
        return inner_.subscribe(f, std::move(h));
    }
    std::unique_ptr<device::HidConnection> open(const std::string& path) override {
        auto connection = inner_.open(path);
        return connection ? std::make_unique<Connection>(std::move(connection), hook_) : nullptr;
    }

private:
    class Connection : public device::HidConnection {
    public:
        Connection(std::unique_ptr<device::HidConnection> inner, std::function<void()> hook)
            : inner_(std::move(inner)), hook_(std::move(hook)) {}
        bool attributes(device::HidAttributes& out) override { return inner_->attributes(out); }
        bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report,
                         int timeoutMs) override {
            const bool ok = inner_->writeReport(report, timeoutMs);
            const auto request = device::protocol::decodeRequest(report);
            if (ok && request && request->command == device::protocol::Command::SetIdentity &&
                request->fragmentIndex + 1 == request->fragmentCount) {
                hook_();
            }
            return ok;
        }
        device::ReadStatus readReport(std::span<uint8_t, device::REPORT_SIZE> report,
                                      int timeoutMs) override {
            return inner_->readReport(report, timeoutMs);
        }

    private:
        std::unique_ptr<device::HidConnection> inner_;
        std::function<void()> hook_;
    };

    device::HidHost& inner_;
    std::function<void()> hook_;
};

} // namespace

class TestOstrelctl : public QObject {
    Q_OBJECT
private slots:
    void choosesAChip_data();
    void choosesAChip();
    void listsEveryChipAndNoForeignDevice();
    void listsInWords();
    void showsOneChip();
    void identityKeepsWhatIsNotGiven_data();
    void identityKeepsWhatIsNotGiven();
    void fieldRulesAndGuardRails_data();
    void fieldRulesAndGuardRails();
    void verifyCatchesAChipThatKeepsSomethingElse();
    void warnsBeforeIdsNoRuleCovers_data();
    void warnsBeforeIdsNoRuleCovers();
    void serialSettings_data();
    void serialSettings();
    void pinDirections_data();
    void pinDirections();
    void pinLevels();
    void factoryReset_data();
    void factoryReset();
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

void TestOstrelctl::choosesAChip_data() {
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

void TestOstrelctl::choosesAChip() {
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

void TestOstrelctl::listsEveryChipAndNoForeignDevice() {
    OstrelctlBench bench;
    bench.plug(0, u"序列一", "1-1");
    bench.host.plugForeign({}, {.path = "/dev/hidraw1"});
    bench.plug(2, u"SN-B", "1-4.2", 0xabcd, 0x0002);
    bench.host.plugChip(nullptr, {.path = "/dev/hidraw3", .heldBySystem = true});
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

void TestOstrelctl::listsInWords() {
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

void TestOstrelctl::showsOneChip() {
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

// ---- identity set ---------------------------------------------------------------------------

void TestOstrelctl::identityKeepsWhatIsNotGiven_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<ChipIdentity>("stored");
    // The chip starts as 1209:0001 "OstrelIC" / "DIV Od Evoder" / "SN-A", and the host has seen
    // that; then its stored IDs were changed to 4321:8765 without a replug.
    const auto with = [](uint16_t vid, uint16_t pid, std::u16string m, std::u16string p,
                         std::u16string s) {
        return ChipIdentity{vid, pid, 50, std::move(m), std::move(p), std::move(s)};
    };
    QTest::newRow("serial only") << Args{"identity", "set", "--serial", "42"}
                                 << with(0x1209, 0x0001, u"OstrelIC", u"DIV Od Evoder", u"42");
    QTest::newRow("IDs only") << Args{"identity", "set", "--vid", "1234", "--pid", "AbCd"}
                              << with(0x1234, 0xabcd, u"OstrelIC", u"DIV Od Evoder", u"SN-A");
    QTest::newRow("product only") << Args{"identity", "set", "--product", "Bench rig"}
                                  << with(0x1209, 0x0001, u"OstrelIC", u"Bench rig", u"SN-A");
    QTest::newRow("everything, in Chinese")
        << Args{"identity",       "set",        "--vid",     "2e8a",   "--pid",    "000a",
                "--manufacturer", "奥斯特电子", "--product", "串口桥", "--serial", "编号-7"}
        << with(0x2e8a, 0x000a, u"奥斯特电子", u"串口桥", u"编号-7");
    QTest::newRow("without verify")
        << Args{"identity", "set", "--no-verify", "--manufacturer", "Acme"}
        << with(0x1209, 0x0001, u"Acme", u"DIV Od Evoder", u"SN-A");
    QTest::newRow("chosen by serial, serial changed")
        << Args{"--serial", "SN-A", "identity", "set", "--serial", "SN-Z"}
        << with(0x1209, 0x0001, u"OstrelIC", u"DIV Od Evoder", u"SN-Z");
}

void TestOstrelctl::identityKeepsWhatIsNotGiven() {
    QFETCH(Args, args);
    QFETCH(ChipIdentity, stored);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    auto identity = chip->identity();
    identity.vendorId = 0x4321;
    identity.productId = 0x8765;
    chip->setIdentity(identity);
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");

    const Run run = bench.run(args);
    QCOMPARE(run.status, 0);
    QCOMPARE(chip->identity(), stored);
    QVERIFY2(run.err.empty(), run.err.c_str());
    QVERIFY(run.out.starts_with("/dev/hidraw0: identity "));
    QVERIFY(run.out.find("once the chip is replugged") != std::string::npos);
    // The host still sees the old identity until the chip is plugged in again.
    QCOMPARE(chip->presentedIdentity().vendorId, 0x1209);
    bench.host.replug(bench.ids["/dev/hidraw0"]);
    QCOMPARE(json(bench.run({"show", "--json"})).object().value("vendorId").toString(),
             QString::asprintf("%04x", stored.vendorId));
}

void TestOstrelctl::fieldRulesAndGuardRails_data() {
    QTest::addColumn<Args>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // a piece of the error, or of the output
    const std::string thirty(30, 'x');
    QTest::newRow("vid with a letter past f")
        << Args{"--vid", "12g4"} << 2 << "--vid 12g4: not four hex digits";
    QTest::newRow("vid of three digits") << Args{"--vid", "123"} << 2 << "not four hex digits";
    QTest::newRow("vid of five digits") << Args{"--vid", "12345"} << 2 << "not four hex digits";
    QTest::newRow("vid with 0x") << Args{"--vid", "0x12"} << 2 << "not four hex digits";
    QTest::newRow("pid with a space") << Args{"--pid", "12 4"} << 2 << "--pid 12 4: not four";
    QTest::newRow("vid 0000") << Args{"--vid", "0000"} << 2 << "give --force";
    QTest::newRow("vid FFFF") << Args{"--vid", "FFFF"} << 2 << "give --force";
    QTest::newRow("pid ffff") << Args{"--pid", "ffff"} << 2 << "give --force";
    QTest::newRow("pid 0000 forced")
        << Args{"--pid", "0000", "--force"} << 0 << "identity 1209:0000";
    QTest::newRow("manufacturer empty")
        << Args{"--manufacturer", ""} << 2 << "--manufacturer: empty";
    QTest::newRow("product of 30 bytes") << Args{"--product", thirty} << 0 << "stored";
    QTest::newRow("product of 31 bytes")
        << Args{"--product", thirty + "y"} << 2 << "--product: 31 bytes; it takes 1 to 30 bytes";
    QTest::newRow("serial of 15 Chinese characters")
        << Args{"--serial", "一二三四五六七八九十一二三四五"} << 0 << "stored";
    QTest::newRow("serial of 16 Chinese characters")
        << Args{"--serial", "一二三四五六七八九十一二三四五六"} << 2 << "--serial: 32 bytes";
    QTest::newRow("character CP936 lacks")
        << Args{"--product", "Rig \xF0\x9F\x98\x80"} << 2 << "(U+1F600), which CP936 lacks";
    QTest::newRow("Thai letter") << Args{"--manufacturer", "\xE0\xB8\x81"} << 2 << "U+0E01";
    QTest::newRow("a question mark is a character") << Args{"--serial", "what?"} << 0 << "stored";
    QTest::newRow("invalid UTF-8") << Args{"--serial", "\xFF\xFE"} << 2 << "not valid UTF-8";
    QTest::newRow("nothing to set") << Args{} << 2 << "nothing to set";
    QTest::newRow("unknown option") << Args{"--colour", "red"} << 2 << "--colour";
}

void TestOstrelctl::fieldRulesAndGuardRails() {
    QFETCH(Args, options);
    QFETCH(int, status);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    const ChipIdentity before = chip->identity();
    const uint64_t commandsBefore = chip->commandsAccepted();

    Args args{"identity", "set"};
    args.insert(args.end(), options.begin(), options.end());
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    const std::string& text = status == 0 ? run.out : run.err;
    QVERIFY2(text.find(message.toStdString()) != std::string::npos, text.c_str());
    if (status != 0) {
        // Refused before the chip was asked anything.
        QCOMPARE(chip->identity(), before);
        QCOMPARE(chip->commandsAccepted(), commandsBefore);
        QVERIFY(run.err.starts_with("ostrelctl: "));
        QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    } else {
        QVERIFY(chip->identity() != before);
    }
}

void TestOstrelctl::verifyCatchesAChipThatKeepsSomethingElse() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    bench.addRules("70-all.rules", "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n");
    InterceptingHost host(bench.host, [&] {
        auto identity = chip->identity();
        identity.product = u"Widget?";
        chip->setIdentity(identity);
    });

    const Run run = bench.run({"identity", "set", "--product", "Widget™"}, &host);
    QCOMPARE(run.status, 2); // ™ has no CP936 code: refused before anything is written
    const Run checked = bench.run({"identity", "set", "--product", "Widget!"}, &host);
    QCOMPARE(checked.status, 1);
    QCOMPARE(checked.err, "ostrelctl: /dev/hidraw0: verify failed: the product string reads back "
                          "as 'Widget?', not 'Widget!'\n");
    QVERIFY(checked.out.empty());
    const Run unchecked =
        bench.run({"identity", "set", "--no-verify", "--product", "Widget!"}, &host);
    QCOMPARE(unchecked.status, 0);
    QVERIFY(unchecked.out.find("(not read back)") != std::string::npos);
}

void TestOstrelctl::warnsBeforeIdsNoRuleCovers_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<Args>("options");
    QTest::addColumn<bool>("warned");
    const QString packaged = "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1209\", "
                             "ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"\n";
    QTest::newRow("no rules at all") << QString() << Args{"--vid", "1209"} << true;
    QTest::newRow("factory IDs, packaged rule") << packaged << Args{"--pid", "0001"} << false;
    QTest::newRow("new IDs, packaged rule")
        << packaged << Args{"--vid", "1234", "--pid", "abcd"} << true;
    QTest::newRow("new IDs, their own rule")
        << packaged + "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1234\", "
                      "ATTRS{idProduct}==\"abcd\", TAG+=\"uaccess\"\n"
        << Args{"--vid", "1234", "--pid", "abcd"} << false;
    QTest::newRow("strings only, no rules") << QString() << Args{"--serial", "9"} << false;
}

void TestOstrelctl::warnsBeforeIdsNoRuleCovers() {
    QFETCH(QString, rules);
    QFETCH(Args, options);
    QFETCH(bool, warned);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    if (!rules.isEmpty()) {
        bench.addRules("70-ostrel.rules", rules.toStdString());
    }
    Args args{"identity", "set"};
    args.insert(args.end(), options.begin(), options.end());
    const Run run = bench.run(args);
    // A warning, not a refusal: the identity is written either way.
    QCOMPARE(run.status, 0);
    QVERIFY(chip->commandsAccepted() > 0);
    QCOMPARE(run.err.find("warning: no installed udev rule") != std::string::npos, warned);
    if (warned) {
        const auto rule = bench.run({"udev-rule", cli::hexId(chip->identity().vendorId) + ":" +
                                                      cli::hexId(chip->identity().productId)});
        QVERIFY2(run.err.ends_with(rule.out), run.err.c_str());
    }
}

// ---- serial set ---------------------------------------------------------------------------

void TestOstrelctl::serialSettings_data() {
    QTest::addColumn<Args>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<SerialDefaults>("stored"); // for status 0
    QTest::addColumn<QString>("message");
    const SerialDefaults none{};
    QTest::newRow("115200 8N1") << Args{"115200", "8N1"} << 0 << SerialDefaults{13, 4, 1, 4, 0x30}
                                << "default serial settings 115200 8N1 stored";
    QTest::newRow("300 5O2") << Args{"300", "5o2"} << 0 << SerialDefaults{1, 1, 2, 1, 0xC0}
                             << "300 5O2";
    QTest::newRow("long options") << Args{"--baud",      "4800", "--parity",    "even",
                                          "--stop-bits", "2",    "--data-bits", "7"}
                                  << 0 << SerialDefaults{5, 2, 2, 3, 0x30} << "4800 7E2";
    QTest::newRow("baud alone") << Args{"--baud", "19200"} << 0 << SerialDefaults{8, 4, 1, 4, 0x30}
                                << "19200 8N1";
    QTest::newRow("parity letter") << Args{"--baud", "600", "--parity", "S"} << 0
                                   << SerialDefaults{2, 3, 1, 4, 0x80} << "600 8S1";
    QTest::newRow("baud not in the table")
        << Args{"250000", "8N1"} << 2 << none
        << "baud rate '250000' is not one of 300 600 1200 2400 4800 9600 14400 19200 28800 38400 "
           "57600 76800 115200";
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

void TestOstrelctl::serialSettings() {
    QFETCH(Args, options);
    QFETCH(int, status);
    QFETCH(SerialDefaults, stored);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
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

void TestOstrelctl::pinDirections_data() {
    QTest::addColumn<Args>("pins");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("direction"); // sent, for status 0
    QTest::addColumn<QString>("message");
    QTest::newRow("one output") << Args{"IO5=out"} << 0 << 0x5810 << "pin directions set";
    QTest::newRow("several, any case")
        << Args{"io5=OUT", "IO16=output", "IO9=in"} << 0 << 0xD810 << "set";
    QTest::newRow("fixed output named as output") << Args{"IO12=out"} << 0 << 0x5800 << "set";
    QTest::newRow("fixed output made input")
        << Args{"IO13=in"} << 2 << 0 << "IO12, IO13 and IO15 are always outputs";
    QTest::newRow("pin below the range") << Args{"IO4=out"} << 2 << 0 << "'IO4=out' names no pin";
    QTest::newRow("pin above the range") << Args{"IO17=in"} << 2 << 0 << "names no pin";
    QTest::newRow("leading zero") << Args{"IO05=in"} << 2 << 0 << "names no pin";
    QTest::newRow("no value") << Args{"IO5"} << 2 << 0 << "names no pin";
    QTest::newRow("unknown direction")
        << Args{"IO5=sideways"} << 2 << 0 << "the direction is out or in";
    QTest::newRow("pin twice") << Args{"IO5=out", "IO5=in"} << 2 << 0
                               << "IO5 is given more than once";
    QTest::newRow("no pin") << Args{} << 2 << 0 << "pins is required";
}

void TestOstrelctl::pinDirections() {
    QFETCH(Args, pins);
    QFETCH(int, status);
    QFETCH(int, direction);
    QFETCH(QString, message);
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    chip->powerOn();
    const uint16_t before = chip->ioDirection();
    Args args{"gpio", "direction"};
    args.insert(args.end(), pins.begin(), pins.end());
    const Run run = bench.run(args);
    QCOMPARE(run.status, status);
    QCOMPARE(chip->ioDirection(), status == 0 ? uint16_t(direction) : before);
    const std::string& text = status == 0 ? run.out : run.err;
    QVERIFY2(text.find(message.toStdString()) != std::string::npos, text.c_str());
}

void TestOstrelctl::pinLevels() {
    OstrelctlBench bench;
    auto chip = bench.plug(0, u"SN-A");
    QCOMPARE(bench.run({"gpio", "direction", "IO5=out", "IO6=out", "IO7=out"}).status, 0);
    chip->setInputLevels(0x0100); // IO9, an input, held high

    const Run write = bench.run({"gpio", "write", "IO5=1", "IO6=high", "IO7=0"});
    QCOMPARE(write.status, 0);
    QCOMPARE(chip->outputLevels(), uint16_t(0x0030)); // pins not named are sent low

    const Run read = bench.run({"gpio", "read"});
    QCOMPARE(read.status, 0);
    QCOMPARE(read.out, "IO5=1\nIO6=1\nIO7=0\nIO8=0\nIO9=1\nIO10=0\nIO11=0\nIO12=0\nIO13=0\n"
                       "IO14=0\nIO15=0\nIO16=0\n");
    const QJsonObject levels = json(bench.run({"gpio", "read", "--json"})).object();
    QCOMPARE(levels.size(), 12);
    QCOMPARE(levels.value("IO9").toInt(), 1);
    QCOMPARE(levels.value("IO7").toInt(), 0);

    const Run bad = bench.run({"gpio", "write", "IO5=2"});
    QCOMPARE(bad.status, 2);
    QVERIFY(bad.err.find("the level is 1 or 0") != std::string::npos);
    QCOMPARE(chip->outputLevels(), uint16_t(0x0030));
}

// ---- factory-reset --------------------------------------------------------------------------

void TestOstrelctl::factoryReset_data() {
    QTest::addColumn<Args>("options");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::newRow("--yes") << Args{"--yes"} << false << "" << 0;
    QTest::newRow("terminal, yes") << Args{} << true << "y\n" << 0;
    QTest::newRow("terminal, no") << Args{} << true << "n\n" << 1;
    QTest::newRow("terminal, nothing") << Args{} << true << "" << 1;
    QTest::newRow("no terminal") << Args{} << false << "y\n" << 2;
}

void TestOstrelctl::factoryReset() {
    QFETCH(Args, options);
    QFETCH(bool, terminal);
    QFETCH(QString, answer);
    QFETCH(int, status);
    OstrelctlBench bench;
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
    QCOMPARE(chip->serialDefaults() == emulator::factorySerialDefaults(), status == 0);
    QCOMPARE(run.err.starts_with("Restore the factory settings of /dev/hidraw0"), terminal);
}

// ---- Faults and exit status -----------------------------------------------------------------

void TestOstrelctl::chipFaults_data() {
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

void TestOstrelctl::chipFaults() {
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

void TestOstrelctl::oneTimeOutForAChipThatStopsAnswering_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("show") << Args{"show"} << 1000;
    QTest::newRow("show, 250 ms") << Args{"show", "--timeout", "250"} << 250;
    QTest::newRow("identity set") << Args{"--timeout", "40", "identity", "set", "--vid", "1234"}
                                  << 40;
    QTest::newRow("gpio read") << Args{"gpio", "read", "--timeout", "7"} << 7;
}

void TestOstrelctl::oneTimeOutForAChipThatStopsAnswering() {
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

void TestOstrelctl::helpAndVersion_data() {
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

void TestOstrelctl::helpAndVersion() {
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

void TestOstrelctl::outputThatCannotBeWrittenFails_data() {
    QTest::addColumn<Args>("args");
    QTest::newRow("help") << Args{"--help"};
    QTest::newRow("version") << Args{"--version"};
    QTest::newRow("show") << Args{"show"};
    QTest::newRow("udev rule") << Args{"udev-rule", "1234:abcd"};
}

void TestOstrelctl::outputThatCannotBeWrittenFails() {
    QFETCH(Args, args);
    OstrelctlBench bench;
    bench.plug(0, u"SN-A");
    bench.outputFails = true;
    const Run run = bench.run(args);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "ostrelctl: cannot write to standard output\n");
}

QTEST_GUILESS_MAIN(TestOstrelctl)
#include "test_ostrelctl.moc"
