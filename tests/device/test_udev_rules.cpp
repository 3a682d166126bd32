// What installed udev rules grant on an Ostrel's node: one rule line judged for given IDs (to the
// seat's user, a group, everyone), the rule folders in udev's order, and the rules ostrelctl
// prints covering their IDs, for the seat and for a group.

#include "device/udev_rules.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

// A rule line is judged on its own by ruleGrant, and whole folders by installedGrants. The printed
// rules are fed back through ruleGrant, so what is printed and what is judged have to agree; the
// folder tests write real files into temporary folders.
class TestUdevRules : public QObject {
    Q_OBJECT
private slots:
    void judgesOneRule_data();
    void judgesOneRule();
    void earlierFoldersHideLaterFiles();
    void printedRuleCoversItsIds_data();
    void printedRuleCoversItsIds();
    void packagedRuleCoversTheFactoryIds();
    void groupNames_data();
    void groupNames();
};

// Each row is one rule line, the IDs of the node asked about, and who gets access. An empty result
// means that the rule gives nothing, whether it does not match or does not grant enough.
void TestUdevRules::judgesOneRule_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("grants"); // "seat", "everyone", "group NAME" or ""
    const QString usb = "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1209\", "
                        "ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"";
    QTest::newRow("USB rule, its IDs") << usb << 0x1209 << 0x0001 << "seat";
    QTest::newRow("USB rule, other product") << usb << 0x1209 << 0x0002 << "";
    QTest::newRow("USB rule, other vendor") << usb << 0x1234 << 0x0001 << "";
    // The IDs are part of the parent's name here, in upper-case hex, so they are matched without
    // any ATTRS condition.
    QTest::newRow("hid parent's name") << "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", "
                                          "KERNELS==\"0003:ABCD:00EF.*\", TAG+=\"uaccess\""
                                       << 0xabcd << 0x00ef << "seat";
    QTest::newRow("hid parent's name, other IDs")
        << "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:ABCD:00EF.*\", "
           "TAG+=\"uaccess\""
        << 0xabcd << 0x00e0 << "";
    // "ABCD" has to match 0xabcd: the case of the hex digits does not decide.
    QTest::newRow("IDs in upper case")
        << "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"ABCD\", ATTRS{idProduct}==\"00EF\", "
           "TAG+=\"uaccess\""
        << 0xabcd << 0x00ef << "seat";
    // A bar separates alternatives within one value; product 0002 matches the second.
    QTest::newRow("alternatives") << "KERNEL==\"hidraw*\", ATTRS{idProduct}==\"0001|0002\", "
                                     "TAG+=\"uaccess\""
                                  << 0x1209 << 0x0002 << "seat";
    // The ID is compared as four hex digits, so "12*" takes in 1299.
    QTest::newRow("glob") << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"12*\", TAG+=\"uaccess\""
                          << 0x1299 << 0x0002 << "seat";
    QTest::newRow("every hidraw node")
        << "KERNEL==\"hidraw*\", TAG+=\"uaccess\"" << 0x4444 << 0x5555 << "seat";
    QTest::newRow("world-writable")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", MODE=\"0666\"" << 0x1209 << 0x0001
        << "everyone";
    // Mode 0660 opens the node to its group, but the rule names none, so there is nobody to
    // report.
    QTest::newRow("group mode, no group")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", MODE=\"0660\"" << 0x1209 << 0x0001
        << "";
    // Naming a group does not count without a mode in the same rule that lets it read and write.
    QTest::newRow("group, no mode")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", GROUP=\"plugdev\"" << 0x1209 << 0x0001
        << "";
    QTest::newRow("group and its mode")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", GROUP=\"plugdev\", MODE=\"0660\""
        << 0x1209 << 0x0001 << "group plugdev";
    // 0640 lets the group read but not write, which is not counted as access.
    QTest::newRow("group with read only")
        << "KERNEL==\"hidraw*\", GROUP=\"plugdev\", MODE=\"0640\"" << 0x1209 << 0x0001 << "";
    QTest::newRow("group, other vendor")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", GROUP=\"plugdev\", MODE=\"0660\""
        << 0x1234 << 0x0001 << "";
    // With != the condition holds for every vendor but 1209, so 1234 is granted and 1209, in the
    // next row, is not.
    QTest::newRow("not equal, other vendor")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}!=\"1209\", TAG+=\"uaccess\"" << 0x1234 << 0x0001
        << "seat";
    QTest::newRow("not equal, this vendor")
        << "KERNEL==\"hidraw*\", ATTRS{idVendor}!=\"1209\", TAG+=\"uaccess\"" << 0x1209 << 0x0001
        << "";
    // The vendor matches, but the rule is for nodes of the usb subsystem and so does not reach the
    // hidraw node.
    QTest::newRow("USB device node, not hidraw")
        << "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"1209\", TAG+=\"uaccess\"" << 0x1209 << 0x0001
        << "";
    // A condition the judge cannot evaluate counts as not met, so access is never reported on a
    // guess.
    QTest::newRow("a condition it cannot judge")
        << "SUBSYSTEM==\"hidraw\", ENV{ID_SECURITY_TOKEN}==\"1\", TAG+=\"uaccess\"" << 0x1209
        << 0x0001 << "";
    QTest::newRow("on add") << "ACTION==\"add|change\", KERNEL==\"hidraw*\", TAG+=\"uaccess\""
                            << 0x1209 << 0x0001 << "seat";
    // A rule that runs on removal alone gives nobody access to a node that is present.
    QTest::newRow("on remove only")
        << "ACTION==\"remove\", KERNEL==\"hidraw*\", TAG+=\"uaccess\"" << 0x1209 << 0x0001 << "";
    // The quote after hidraw* is missing, so the line does not split into proper conditions and
    // grants nothing.
    QTest::newRow("unterminated value")
        << "KERNEL==\"hidraw*, TAG+=\"uaccess\"" << 0x1209 << 0x0001 << "";
}

void TestUdevRules::judgesOneRule() {
    QFETCH(QString, rule);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, grants);
    const device::RuleGrant grant =
        device::ruleGrant(rule.toStdString(), {uint16_t(vendorId), uint16_t(productId)});
    // Folds the grant into one word, the seat first, then everyone, then the group. A rule
    // granting several of these would show just the first.
    const QString found = grant.seat            ? "seat"
                          : grant.everyone      ? "everyone"
                          : grant.group.empty() ? ""
                                                : "group " + QString::fromStdString(grant.group);
    QCOMPARE(found, grants);
}

void TestUdevRules::earlierFoldersHideLaterFiles() {
    QTemporaryDir etc, lib;
    const std::string rule = "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", "
                             "ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"\n";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the next read. The other files below are written the same way.
    std::ofstream(lib.filePath("70-ostrel.rules").toStdString()) << "# a comment\n" << rule;
    // The order of the list is the order of precedence. The folder in the middle does not exist
    // and must be passed over without ending the search.
    const std::vector<std::filesystem::path> dirs{etc.path().toStdString(), "/nonexistent/rules.d",
                                                  lib.path().toStdString()};
    const config::IdPair factory{0x1209, 0x0001};
    QVERIFY(device::installedGrants(dirs, factory).seat);
    // A file of the same name in a folder read first replaces it, as an empty one masks it.
    std::ofstream(etc.filePath("70-ostrel.rules").toStdString()) << "# masked\n";
    // The file in etc holds just a comment, yet it hides the one in lib, so the grant seen above
    // is gone.
    QVERIFY(!device::installedGrants(dirs, factory).any());
    // Only *.rules files count; continued lines are one rule.
    std::ofstream(etc.filePath("71-extra.rules.bak").toStdString()) << rule;
    // The .bak file has a rule that would grant the seat, so an unchanged result shows that its
    // name kept it out.
    QVERIFY(!device::installedGrants(dirs, factory).any());
    // The first line ends in a backslash. Read apart, its second line would have lost the KERNEL
    // condition; joined, the two grant the seat for any product of vendor 1209.
    std::ofstream(etc.filePath("71-extra.rules").toStdString())
        << "KERNEL==\"hidraw*\", \\\n  ATTRS{idVendor}==\"1209\", TAG+=\"uaccess\"\n";
    QVERIFY(device::installedGrants(dirs, factory).seat);
    // Group rules of several files are all found, each group once.
    std::ofstream(lib.filePath("72-bench.rules").toStdString())
        << "KERNEL==\"hidraw*\", GROUP=\"bench\", MODE=\"0660\"\n"
        << "KERNEL==\"hidraw*\", GROUP=\"bench\", MODE=\"0660\"\n"
        << "KERNEL==\"hidraw*\", GROUP=\"rig\", MODE=\"0660\"\n";
    // Three rules name two groups: the repeated "bench" is listed once, and "rig" follows in the
    // order of the file.
    QCOMPARE(device::installedGrants(dirs, factory).groups,
             (std::vector<std::string>{"bench", "rig"}));
}

void TestUdevRules::printedRuleCoversItsIds_data() {
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("group"); // empty: for the seat
    QTest::newRow("1234:abcd") << 0x1234 << 0xabcd << "";
    QTest::newRow("0001:fffe") << 0x0001 << 0xfffe << "";
    QTest::newRow("1234:abcd for a group") << 0x1234 << 0xabcd << "ci-runner";
}

// Judges each printed line by itself, first for the IDs it was made for and then for a
// neighbouring product.
void TestUdevRules::printedRuleCoversItsIds() {
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, group);
    const config::IdPair ids{uint16_t(vendorId), uint16_t(productId)};
    // Flipping the lowest bit gives a product one away: abcd becomes abcc, and fffe becomes ffff.
    const config::IdPair other{uint16_t(vendorId), uint16_t(productId ^ 1)};
    const auto given = group.isEmpty() ? std::nullopt : std::optional(group.toStdString());
    const std::string rules = device::udevRuleFor(ids, given);
    // Two rules are printed, each ended by its own newline.
    QCOMPARE(std::count(rules.begin(), rules.end(), '\n'), 2);
    std::size_t start = 0;
    // The walk relies on the text ending in a newline: after the last line, start equals
    // rules.size() and the loop stops.
    while (start < rules.size()) {
        const std::size_t end = rules.find('\n', start);
        const std::string line = rules.substr(start, end - start);
        const device::RuleGrant grant = device::ruleGrant(line, ids);
        // Each line has to grant the seat exactly when no group was given; neither may lean on the
        // other.
        QVERIFY2(grant.seat == group.isEmpty(), line.c_str());
        QCOMPARE(QString::fromStdString(grant.group), group);
        QVERIFY2(!grant.everyone, line.c_str()); // nobody beyond those named
        QVERIFY2(!device::ruleGrant(line, other).any(), line.c_str());
        start = end + 1;
    }
}

void TestUdevRules::packagedRuleCoversTheFactoryIds() {
    // The packaging folder is read as if it were a rule folder, so the file shipped there is
    // tested as it stands.
    const std::vector<std::filesystem::path> dirs{OSTREL_PACKAGING_DIR};
    QVERIFY(device::installedGrants(dirs, {0x1209, 0x0001}).seat);
    QVERIFY(!device::installedGrants(dirs, {0x1234, 0xabcd}).any());
}

// A group name goes into a rule between quotes: nothing that could end the value passes.
void TestUdevRules::groupNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    QTest::newRow("plugdev") << "plugdev" << true;
    QTest::newRow("with digits, dash, underscore") << "ci-runner_2" << true;
    QTest::newRow("leading underscore") << "_hw" << true;
    // 32 characters is the longest name taken; the next row is one over.
    QTest::newRow("32 characters") << QString(32, 'g') << true;
    QTest::newRow("33 characters") << QString(33, 'g') << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("upper case") << "Plugdev" << false;
    QTest::newRow("leading digit") << "1bench" << false;
    // Put between quotes, this would read GROUP="x", MODE="0666" and open the node to everyone.
    QTest::newRow("a quote") << "x\", MODE=\"0666" << false;
    QTest::newRow("a space") << "bench a" << false;
}

void TestUdevRules::groupNames() {
    QFETCH(QString, name);
    QFETCH(bool, taken);
    QCOMPARE(device::isGroupName(name.toStdString()), taken);
}

QTEST_GUILESS_MAIN(TestUdevRules)
#include "test_udev_rules.moc"
