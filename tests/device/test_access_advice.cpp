// What a user is told about access to a chip's node, for every combination that changes the
// advice: what the installed rules grant, whether the session sits at a seat, and the user's
// groups; and the warning before writing IDs no rule opens to the user.

#include "device/access_advice.h"
#include "device/permission_notices.h"

#include <QTest>

using device::InstalledGrants;
using device::UserStanding;

// Qt Test keeps row values by meta type, so both structs are declared here, outside any namespace
// and before the first addColumn that names them.
Q_DECLARE_METATYPE(InstalledGrants)
Q_DECLARE_METATYPE(UserStanding)

class TestAccessAdvice : public QObject {
    Q_OBJECT
private slots:
    void permissionAdvice_data();
    void permissionAdvice();
    void lockOutWarning_data();
    void lockOutWarning();
    void noticesOncePerNode();
};

namespace {

// The flag says whether the session sits at a seat; the list holds the user's groups.
const UserStanding AT_SEAT{true, {"alice"}};
const UserStanding NO_SEAT{false, {"alice"}};
const InstalledGrants NONE{};
// The fields are, in order, access for the user at the seat, access for everyone, and the groups
// given access.
const InstalledGrants SEAT{true, false, {}};
const InstalledGrants GROUP{false, false, {"plugdev"}};

} // namespace

void TestAccessAdvice::permissionAdvice_data() {
    QTest::addColumn<InstalledGrants>("grants");
    QTest::addColumn<UserStanding>("user");
    // The whole text is compared, so any change of wording in the advice has to be made here too.
    QTest::addColumn<QString>("advice"); // exactly
    const QString seatRule =
        "'ostrelctl udev-rule 1234:abcd | sudo tee /etc/udev/rules.d/70-ostrel-local.rules'";
    // Shared by the two rows where a session without a seat needs a group rule. GROUP stays a
    // placeholder in the expected text, for the user to fill in.
    const QString groupRule = "'ostrelctl udev-rule 1234:abcd --group GROUP | sudo tee "
                              "/etc/udev/rules.d/70-ostrel-local.rules' gives a group access; "
                              "add this user to the group, log in again and replug the chip";
    // With no rule installed, the seat alone decides the advice: a rule for the seat's user here,
    // one for a group in the next row.
    QTest::newRow("no rule, at a seat")
        << NONE << AT_SEAT
        << "no installed udev rule gives access to 1234:abcd: " + seatRule +
               " installs one for the user at the seat; then replug the chip";
    QTest::newRow("no rule, no seat")
        << NONE << NO_SEAT
        << "no installed udev rule gives access to 1234:abcd, and this session has no seat "
           "(SSH, a CI runner, a headless rig), so a rule for the seat's user would not do: " +
               groupRule;
    // The packaged rule is there: installing it again is no advice.
    QTest::newRow("seat rule, at a seat")
        << SEAT << AT_SEAT
        << "an installed udev rule gives this user access to 1234:abcd, but it has not reached "
           "this node yet: replug the chip (or run 'sudo udevadm trigger')";
    // The seat rule exists but does not reach this session, so the advice is the group rule, as if
    // none were installed, with a different reason in front.
    QTest::newRow("seat rule, no seat")
        << SEAT << NO_SEAT
        << "the installed udev rules give 1234:abcd to the user at the machine's seat, and this "
           "session has no seat (SSH, a CI runner, a headless rig): " +
               groupRule;
    // The user is only in "alice". A rule for a group already exists, so the remedy is to join it,
    // and the group's name is filled in from the grants.
    QTest::newRow("group rule, not a member")
        << GROUP << NO_SEAT
        << "the installed udev rules give 1234:abcd to the group plugdev, which this user is not "
           "in: 'sudo usermod -aG plugdev $USER', then log in again";
    // Membership is enough without a seat. Once some grant covers the user, the text is the same
    // whichever grant it was, as in the seat row above and the last row.
    QTest::newRow("group rule, a member")
        << GROUP << UserStanding{false, {"alice", "plugdev"}}
        << "an installed udev rule gives this user access to 1234:abcd, but it has not reached "
           "this node yet: replug the chip (or run 'sudo udevadm trigger')";
    QTest::newRow("open to everyone")
        << InstalledGrants{false, true, {}} << NO_SEAT
        << "an installed udev rule gives this user access to 1234:abcd, but it has not reached "
           "this node yet: replug the chip (or run 'sudo udevadm trigger')";
}

void TestAccessAdvice::permissionAdvice() {
    QFETCH(InstalledGrants, grants);
    QFETCH(UserStanding, user);
    QFETCH(QString, advice);
    // The IDs are fixed for every row, which is why the expected texts can spell out 1234:abcd.
    QCOMPARE(QString::fromStdString(device::permissionAdvice({0x1234, 0xabcd}, grants, user)),
             advice);
}

void TestAccessAdvice::lockOutWarning_data() {
    QTest::addColumn<InstalledGrants>("grants");
    QTest::addColumn<UserStanding>("user");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::newRow("covered for the seat") << SEAT << AT_SEAT << "";
    // The seat flag is false, so only the match on "plugdev" keeps the warning away.
    QTest::newRow("covered for a group of the user")
        << GROUP << UserStanding{false, {"plugdev"}} << "";
    // The rule's lines are taken from udevRuleFor itself, so this row checks that they follow the
    // warning, not what they say.
    QTest::newRow("no rule, at a seat")
        << NONE << AT_SEAT
        << "no installed udev rule gives the user at the seat access to 1234:abcd; after the "
           "replug only root can open the chip. These lines in "
           "/etc/udev/rules.d/70-ostrel-local.rules would:\n" +
               QString::fromStdString(device::udevRuleFor({0x1234, 0xabcd}));
    // Without a seat the warning names a command instead of printing rule lines, and it ends in a
    // newline of its own.
    QTest::newRow("a seat rule, no seat")
        << SEAT << NO_SEAT
        << "no installed udev rule gives this user access to 1234:abcd; after the replug only "
           "root can open the chip. As this session has no seat (SSH, a CI runner, a headless "
           "rig), a rule for the seat's user would not do: 'ostrelctl udev-rule 1234:abcd "
           "--group GROUP' prints the lines that give a group access\n";
}

void TestAccessAdvice::lockOutWarning() {
    QFETCH(InstalledGrants, grants);
    QFETCH(UserStanding, user);
    QFETCH(QString, warning);
    QCOMPARE(QString::fromStdString(device::lockOutWarning({0x1234, 0xabcd}, grants, user)),
             warning);
}

// The dialog's notices: the advice for the node's IDs, once per node.
void TestAccessAdvice::noticesOncePerNode() {
    // open_memstream allocates the buffer and sets both variables when the stream is flushed or
    // closed, so neither may be read before fclose. Freeing the buffer is the caller's job.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    QVERIFY(out != nullptr);
    {
        // The inner scope ends the notices object before the stream it was given is closed. The
        // lambda stands in for the real advice, so the test depends on neither the installed rules
        // nor the user's groups.
        device::PermissionNotices notices(
            out, [](const config::IdPair& ids) { return "advice for " + config::idPairText(ids); });
        // tell() returns true when it has written a notice and false when the node already had
        // one; a different node gets its own.
        QVERIFY(notices.tell("/dev/hidraw3", {0x1209, 0x0001}));
        QVERIFY(!notices.tell("/dev/hidraw3", {0x1209, 0x0001}));
        QVERIFY(notices.tell("/dev/hidraw4", {0x1234, 0xabcd}));
    }
    std::fclose(out);
    // Copied after the close has settled text and size, and before the free, so the comparison
    // below no longer needs the buffer.
    const std::string written(text, size);
    std::free(text);
    // Exactly two lines: the repeated call for hidraw3 added nothing. The IDs show as four
    // lower-case hex digits each, so 0x0001 becomes 0001.
    QCOMPARE(written, std::string("/dev/hidraw3: permission denied; advice for 1209:0001\n"
                                  "/dev/hidraw4: permission denied; advice for 1234:abcd\n"));
}

QTEST_GUILESS_MAIN(TestAccessAdvice)
#include "test_access_advice.moc"
