// Whether installed udev rules give the seat's user an Ostrel's node: one rule line judged for
// given IDs, the rule folders in udev's order, and the rule ostrelctl prints covering its IDs.

#include "cli/udev_rules.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

// Checks the judgement of udev rules from three sides: single lines handed over as text, folders
// of rule files, and the rules that ostrelctl prints or that are packaged. The first test fixes
// what ruleGrantsAccess accepts, and the test of printed rules then uses the same function as its
// measure. Folder tests go through udevRulesCover, which takes the folders in order of precedence,
// so they run on temporary folders and need neither udev nor a device.
class TestUdevRules : public QObject {
    Q_OBJECT
private slots:
    void judgesOneRule_data();
    void judgesOneRule();
    void earlierFoldersHideLaterFiles();
    void printedRuleCoversItsIds_data();
    void printedRuleCoversItsIds();
    void packagedRuleCoversTheFactoryIds();
};

// Each row gives a rule, the IDs of a device and whether the rule opens its hidraw node to the
// user. When a rule cannot be judged the expected answer is false, so that access is not reported
// without grounds.
void TestUdevRules::judgesOneRule_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<bool>("grants");
    const QString usb = "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1209\", "
                        "ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"";
    QTest::newRow("USB rule, its IDs") << usb << 0x1209 << 0x0001 << true;
    QTest::newRow("USB rule, other product") << usb << 0x1209 << 0x0002 << false;
    QTest::newRow("USB rule, other vendor") << usb << 0x1234 << 0x0001 << false;
    // A HID parent is named bus:vendor:product.instance with upper-case hex digits, so 0xabcd and
    // 0x00ef must be found in 0003:ABCD:00EF.*.
    QTest::newRow("hid parent's name") << "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", "
                                          "KERNELS==\"0003:ABCD:00EF.*\", TAG+=\"uaccess\""
                                       << 0xabcd << 0x00ef << true;
    QTest::newRow("hid parent's name, other IDs")
        << "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:ABCD:00EF.*\", "
           "TAG+=\"uaccess\""
        << 0xabcd << 0x00e0 << false;
    QTest::newRow("IDs in upper case")
        << "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"ABCD\", ATTRS{idProduct}==\"00EF\", "
           "TAG+=\"uaccess\""
        << 0xabcd << 0x00ef << true;
    // The bar separates alternatives inside one value, and 0x0002 matches the second. No vendor is
    // named, so the vendor ID does not matter.
    QTest::newRow("alternatives") << "KERNEL==\"hidraw*\", ATTRS{idProduct}==\"0001|0002\", "
                                     "TAG+=\"uaccess\""
                                  << 0x1209 << 0x0002 << true;
    QTest::newRow("glob") << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"12*\", TAG+=\"uaccess\""
                          << 0x1299 << 0x0002 << true;
    QTest::newRow("every hidraw node")
        << "KERNEL==\"hidraw*\", TAG+=\"uaccess\"" << 0x4444 << 0x5555 << true;
    QTest::newRow("world-writable")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", MODE=\"0666\"" << 0x1209 << 0x0001
        << true;
    // Unlike 0666 above, 0660 gives others no access, and a rule line does not tell whether the
    // user is in the group.
    QTest::newRow("group only") << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", MODE=\"0660\""
                                << 0x1209 << 0x0001 << false;
    QTest::newRow("no grant") << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", GROUP=\"plugdev\""
                              << 0x1209 << 0x0001 << false;
    QTest::newRow("not equal, other vendor")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}!=\"1209\", TAG+=\"uaccess\"" << 0x1234 << 0x0001
        << true;
    QTest::newRow("not equal, this vendor")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}!=\"1209\", TAG+=\"uaccess\"" << 0x1209 << 0x0001
        << false;
    // SUBSYSTEM looks at the device itself and SUBSYSTEMS also at its parents. This rule therefore
    // applies to the USB device's node and leaves the hidraw node as it was.
    QTest::newRow("USB device node, not hidraw")
        << "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"1209\", TAG+=\"uaccess\"" << 0x1209 << 0x0001
        << false;
    // The value of the ENV property cannot be known from the IDs, so the condition counts as not
    // met.
    QTest::newRow("a condition it cannot judge")
        << "SUBSYSTEM==\"hidraw\", ENV{ID_SECURITY_TOKEN}==\"1\", TAG+=\"uaccess\"" << 0x1209
        << 0x0001 << false;
    QTest::newRow("on add") << "ACTION==\"add|change\", KERNEL==\"hidraw*\", TAG+=\"uaccess\""
                            << 0x1209 << 0x0001 << true;
    QTest::newRow("on remove only")
        << "ACTION==\"remove\", KERNEL==\"hidraw*\", TAG+=\"uaccess\"" << 0x1209 << 0x0001 << false;
    // The value runs on to the next quote, the one after TAG+=, and the rest no longer forms a
    // rule.
    QTest::newRow("unterminated value")
        << "KERNEL==\"hidraw*, TAG+=\"uaccess\"" << 0x1209 << 0x0001 << false;
}

void TestUdevRules::judgesOneRule() {
    QFETCH(QString, rule);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(bool, grants);
    QCOMPARE(cli::ruleGrantsAccess(rule.toStdString(), uint16_t(vendorId), uint16_t(productId)),
             grants);
}

// Builds up the folders step by step, so each check depends on the files written before it. The
// streams are temporaries that close at the end of their statement, which puts the text on disk
// before the next check reads it.
void TestUdevRules::earlierFoldersHideLaterFiles() {
    QTemporaryDir etc, lib;
    const std::string rule = "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", "
                             "ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"\n";
    std::ofstream(lib.filePath("70-ostrel.rules").toStdString()) << "# a comment\n" << rule;
    // The order is the precedence: etc hides lib. The folder in the middle does not exist and must
    // be passed over without stopping the search.
    const std::vector<std::filesystem::path> dirs{etc.path().toStdString(), "/nonexistent/rules.d",
                                                  lib.path().toStdString()};
    QVERIFY(cli::udevRulesCover(dirs, 0x1209, 0x0001));
    // A file of the same name in a folder read first replaces it, as an empty one masks it.
    std::ofstream(etc.filePath("70-ostrel.rules").toStdString()) << "# masked\n";
    QVERIFY(!cli::udevRulesCover(dirs, 0x1209, 0x0001));
    // Only *.rules files count; continued lines are one rule.
    std::ofstream(etc.filePath("71-extra.rules.bak").toStdString()) << rule;
    QVERIFY(!cli::udevRulesCover(dirs, 0x1209, 0x0001));
    std::ofstream(etc.filePath("71-extra.rules").toStdString())
        << "KERNEL==\"hidraw*\", \\\n  ATTRS{idVendor}==\"1209\", TAG+=\"uaccess\"\n";
    // The file in lib is still masked, so the grant comes from 71-extra.rules. Its two lines count
    // only when joined: the first has no grant, and the second does not name a hidraw node.
    QVERIFY(cli::udevRulesCover(dirs, 0x1209, 0x0001));
}

void TestUdevRules::printedRuleCoversItsIds_data() {
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::newRow("1234:abcd") << 0x1234 << 0xabcd;
    // Leading zeros matter here: the vendor must be printed as 0001, not 1, to match.
    QTest::newRow("0001:fffe") << 0x0001 << 0xfffe;
}

// Judges each printed line by itself, so that either would be enough without the other.
void TestUdevRules::printedRuleCoversItsIds() {
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    const std::string rules = cli::udevRuleFor(uint16_t(vendorId), uint16_t(productId));
    QCOMPARE(std::count(rules.begin(), rules.end(), '\n'), 2);
    std::size_t start = 0;
    while (start < rules.size()) {
        const std::size_t end = rules.find('\n', start);
        const std::string line = rules.substr(start, end - start);
        QVERIFY2(cli::ruleGrantsAccess(line, uint16_t(vendorId), uint16_t(productId)),
                 line.c_str());
        // Flipping the lowest bit gives a neighbouring product, abcc for abcd and ffff for fffe,
        // which the line must not cover.
        QVERIFY2(!cli::ruleGrantsAccess(line, uint16_t(vendorId), uint16_t(productId ^ 1)),
                 line.c_str());
        // Steps over the newline to the next line. The loop ends because the last line has a
        // newline too, which takes start to the size of the text.
        start = end + 1;
    }
}

// OSTREL_PACKAGING_DIR has to be defined by the build as the path of the folder with the packaged
// rules. The second check makes sure that the rule is not so wide that it opens other devices.
void TestUdevRules::packagedRuleCoversTheFactoryIds() {
    const std::vector<std::filesystem::path> dirs{OSTREL_PACKAGING_DIR};
    QVERIFY(cli::udevRulesCover(dirs, 0x1209, 0x0001));
    QVERIFY(!cli::udevRulesCover(dirs, 0x1234, 0xabcd));
}

QTEST_GUILESS_MAIN(TestUdevRules)
#include "test_udev_rules.moc"
