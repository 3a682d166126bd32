// The emulated chip's side of the protocol, checked with hand-made reports, and the virtual
// host's plugging, probing and notices.

#include "device/last_error.h"
#include "device/protocol.h"
#include "emulator/ostrel_chip.h"
#include "emulator/virtual_hid_host.h"

#include <QSignalSpy>
#include <QTest>

using namespace device;
using namespace device::protocol;
using emulator::OstrelChip;
using emulator::VirtualHidHost;

namespace {

// The defaults, index 0 of 1, make a request that fits in one report.
Report request(Command command, uint8_t sequence, std::vector<uint8_t> payload, uint8_t index = 0,
               uint8_t count = 1) {
    return encodeRequest(command, sequence, payload, index, count);
}

// The chip's one answer to a request, with its status; fails the test if there is not one.
Status answer(OstrelChip& chip, const Report& report, std::vector<uint8_t>* payload = nullptr) {
    // Sends one request and checks the form of the reply before trusting its status. The 0xFF
    // returned on a malformed exchange makes the caller's comparison fail, and the warning says
    // why.
    const auto replies = chip.handleOutputReport(report);
    if (replies.size() != 1) {
        qWarning("expected one reply, got %zu", replies.size());
        return Status(0xFF);
    }
    const auto sent = readRequestHeader(report);
    const auto reply = readReplyHeader(replies.front());
    // The reply's command is the request's with the reply bit set, so 0x05 comes back as 0x85. A
    // command that already has the bit keeps its value.
    if (reply.command != (sent.command | REPLY_FLAG) || reply.sequence != sent.sequence) {
        qWarning("reply does not echo the command and sequence");
        return Status(0xFF);
    }
    if (payload != nullptr) {
        // Just reply.length bytes after the header are payload; the rest of the report is padding.
        const auto bytes = std::span(replies.front()).subspan(HEADER_SIZE, reply.length);
        payload->assign(bytes.begin(), bytes.end());
    }
    return Status(reply.status);
}

// The strings go into the record byte for byte, without any conversion, so a test can place broken
// CP936 in them. The power byte counts units of 2 mA: the default 50 is 100 mA.
std::vector<uint8_t> identityBytes(std::string manufacturer, std::string product,
                                   std::string serial, uint8_t maxPower = 50) {
    IdentityRecord record;
    record.vendorId = 0x1234;
    record.productId = 0x5678;
    record.maxPower = maxPower;
    record.manufacturer.assign(manufacturer.begin(), manufacturer.end());
    record.product.assign(product.begin(), product.end());
    record.serialNumber.assign(serial.begin(), serial.end());
    return encodeIdentity(record);
}

// Keeps the padding, so the bytes sent on have the full length of a report.
QByteArray bytesOf(const Report& report) {
    return QByteArray(reinterpret_cast<const char*>(report.data()), qsizetype(report.size()));
}

// The status of the chip's one answer to `bytes`, sent as an output report of that length, or
// -1 when it does not answer. Fails the test when the answer does not echo the first two bytes
// (as zero when the report is shorter).
int statusOfReply(OstrelChip& chip, const QByteArray& bytes) {
    // Takes raw bytes instead of a Report, so that reports shorter than a header can be sent as
    // well.
    const auto replies = chip.handleOutputReport(
        std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
    if (replies.empty()) {
        return -1;
    }
    const auto reply = readReplyHeader(replies.back());
    // Reads a missing byte as zero, so an empty report is expected to be answered with command 0
    // plus the reply bit and sequence 0.
    const auto byte = [&](qsizetype at) { return at < bytes.size() ? uint8_t(bytes[at]) : 0; };
    if (replies.size() != 1 || reply.command != (byte(RequestHeader::COMMAND) | REPLY_FLAG) ||
        reply.sequence != byte(RequestHeader::SEQUENCE)) {
        qWarning("not one reply echoing the command and sequence");
        // Differs from the -1 for silence, so a malformed answer is not mistaken for none.
        return 0xFF;
    }
    return reply.status;
}

// The handler refers to this object, so the log has to stay in place for as long as notices can
// arrive.
struct NoticeLog {
    std::vector<std::pair<uint32_t, uint32_t>> seen; // event code, device type
    DeviceChangeHandler handler() {
        return [this](uint32_t code, const DevBroadcastHdr* notice) {
            // The type is copied out at once, so the log does not depend on the notice living on
            // after the call.
            seen.emplace_back(code, notice->dbch_devicetype);
        };
    }
};

} // namespace

// Each slot builds its own chip or host, so no flash content, staged fragment or device path
// passes from one to the next. The chip tests hand it reports directly; the host tests go through
// paths, connections and notices.
class TestOstrelChip : public QObject {
    Q_OBJECT
private slots:
    void identityRecordRoundTrip();
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();
    void valuesOutsideTheirRangesAreRefused_data();
    void valuesOutsideTheirRangesAreRefused();
    void fragmentsMustFollowEachOther();
    void edgesAnswerAsDocumented_data();
    void edgesAnswerAsDocumented();
    void flashSurvivesPowerPinsDoNot();
    void garbageIsNotAReply();
    void hostProbeAndPaths();
    void hostNotices();
    void subscriptionFailures();
    void everyConnectionHearsEachReply();
};

void TestOstrelChip::identityRecordRoundTrip() {
    const auto bytes = identityBytes("Acme", "设备", "0001");
    const auto record = decodeIdentity(bytes);
    QVERIFY(record);
    QCOMPARE(record->vendorId, uint16_t(0x1234));
    // The two characters of the product take three bytes each in this source's UTF-8, hence 6.
    QCOMPARE(record->product.size(), std::size_t(6)); // UTF-8 here; the record carries bytes
    // Truncated or over-long records are not records.
    QVERIFY(!decodeIdentity(std::span(bytes).first(bytes.size() - 1)));
    // The lengths inside the record have to account for every byte: one missing from the serial
    // number is refused, and so is one left over.
    auto longer = bytes;
    longer.push_back(0);
    QVERIFY(!decodeIdentity(longer));
    QVERIFY(!decodeIdentity({}));
}

// Each row overwrites one byte of a request that is otherwise valid, so the status can be put down
// to that byte alone.
void TestOstrelChip::malformedRequestsAreRefused_data() {
    QTest::addColumn<int>("byteIndex");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("status");
    // A report has room for 60 payload bytes, as the full first fragment below uses; 61 would
    // reach past its end.
    QTest::newRow("length past the report")
        << int(RequestHeader::LENGTH) << 61 << int(Status::BadLength);
    // The high four bits are the fragment's index and the low four the count: 0x01 is the usual 0
    // of 1, and 0x00 has a count of zero.
    QTest::newRow("zero fragment count")
        << int(RequestHeader::FRAGMENT) << 0x00 << int(Status::BadLength);
    // 0x11 is index 1 of 1, while the last valid index is one below the count.
    QTest::newRow("fragment index past count")
        << int(RequestHeader::FRAGMENT) << 0x11 << int(Status::BadSequence);
    // Byte 40 lies far behind the four header bytes and two payload bytes, where a report must
    // hold zeros.
    QTest::newRow("noise in the padding") << 40 << 0x55 << int(Status::BadLength);
    QTest::newRow("unknown command")
        << int(RequestHeader::COMMAND) << 0x3C << int(Status::UnknownCommand);
    QTest::newRow("sequence zero") << int(RequestHeader::SEQUENCE) << 0 << int(Status::BadLength);
    // 0x85 is this request's own command, 0x05, with the reply bit set.
    QTest::newRow("a reply sent back")
        << int(RequestHeader::COMMAND) << 0x85 << int(Status::BadLength);
}

void TestOstrelChip::malformedRequestsAreRefused() {
    QFETCH(int, byteIndex);
    QFETCH(int, value);
    QFETCH(int, status);
    OstrelChip chip;
    auto report = request(Command::SetIoDirection, 9, {0x10, 0x00});
    report[byteIndex] = uint8_t(value);
    QCOMPARE(answer(chip, report), Status(status));
    // The request would have set the direction to 0x0010. A refusal leaves the pins at zero and is
    // not counted as accepted.
    QCOMPARE(chip.ioDirection(), uint16_t(0));
    QCOMPARE(chip.commandsAccepted(), uint64_t(0));
}

// The header is valid in all these rows, so the refusal has to come from the payload: its size
// gives BadLength, a value in it BadValue.
void TestOstrelChip::valuesOutsideTheirRangesAreRefused_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<std::vector<uint8_t>>("payload");
    QTest::addColumn<int>("status");
    const auto c = [](Command command) { return int(command); };
    // One byte short of the five that the rate takes.
    QTest::newRow("rate: short") << c(Command::SetDefaultRate) << std::vector<uint8_t>{6, 4, 1, 4}
                                 << int(Status::BadLength);
    // The first byte is a code for the baud rate, not the rate itself. 0 and 14 are refused, while
    // flashSurvivesPowerPinsDoNot has 13 accepted.
    QTest::newRow("rate: baud 0") << c(Command::SetDefaultRate)
                                  << std::vector<uint8_t>{0, 4, 1, 4, 0x40}
                                  << int(Status::BadValue);
    QTest::newRow("rate: baud 14")
        << c(Command::SetDefaultRate) << std::vector<uint8_t>{14, 4, 1, 4, 0x40}
        << int(Status::BadValue);
    QTest::newRow("rate: parity 5")
        << c(Command::SetDefaultRate) << std::vector<uint8_t>{6, 5, 1, 4, 0x40}
        << int(Status::BadValue);
    QTest::newRow("string id 4") << c(Command::GetString) << std::vector<uint8_t>{4}
                                 << int(Status::BadValue);
    QTest::newRow("reset with payload")
        << c(Command::ResetToDefault) << std::vector<uint8_t>{1} << int(Status::BadLength);
    QTest::newRow("identity: empty string")
        << c(Command::SetIdentity) << identityBytes("", "p", "s") << int(Status::BadLength);
    // One byte over the 30 that the fragment tests store. The record is 41 bytes and fits in one
    // report, so it is the string that is refused and not the transfer.
    QTest::newRow("identity: 31 bytes")
        << c(Command::SetIdentity) << identityBytes(std::string(31, 'm'), "p", "s")
        << int(Status::BadLength);
    // C9 opens a two-byte character and the string ends there: the lengths are right, the text is
    // not.
    QTest::newRow("identity: broken CP936")
        << c(Command::SetIdentity) << identityBytes("m", "p\xC9", "s") << int(Status::BadValue);
    // 251 units of 2 mA are 502 mA, just over the 500 mA that 250 would give.
    QTest::newRow("identity: 502 mA")
        << c(Command::SetIdentity) << identityBytes("m", "p", "s", 251) << int(Status::BadValue);
    // The manufacturer's length says 9, but a single byte follows.
    QTest::newRow("identity: truncated")
        << c(Command::SetIdentity) << std::vector<uint8_t>{1, 2, 3, 4, 50, 9, 'a'}
        << int(Status::BadLength);
}

void TestOstrelChip::valuesOutsideTheirRangesAreRefused() {
    QFETCH(int, command);
    QFETCH(std::vector<uint8_t>, payload);
    QFETCH(int, status);
    OstrelChip chip;
    // Taken before the request, so the comparison afterwards shows that a refused payload changed
    // no part of the stored settings.
    const auto serial = chip.serialDefaults();
    const auto identity = chip.identity();
    QCOMPARE(answer(chip, request(Command(command), 1, payload)), Status(status));
    QCOMPARE(chip.serialDefaults(), serial);
    QCOMPARE(chip.identity(), identity);
}

// An identity too long for one report is sent in two. The sequence numbers 5 to 10 are chosen so
// that each refusal has one cause.
void TestOstrelChip::fragmentsMustFollowEachOther() {
    OstrelChip chip;
    // 5 fixed bytes, 31 for each long string with its length byte and 2 for the serial number make
    // 69: 60 in the first fragment and 9 in the last.
    const auto bytes = identityBytes(std::string(30, 'm'), std::string(30, 'p'), "s");
    const auto first = std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60);
    const auto rest = std::vector<uint8_t>(bytes.begin() + 60, bytes.end());
    // A last fragment with nothing before it, or after a gap in the sequence, is refused.
    QCOMPARE(answer(chip, request(Command::SetIdentity, 5, rest, 1, 2)), Status::BadSequence);
    // A fragment that is not the last is stored without a reply, so answer(), which wants exactly
    // one, cannot be used here.
    QVERIFY(chip.handleOutputReport(request(Command::SetIdentity, 6, first, 0, 2)).empty());
    // Sequence 8 does not follow 6, so the pair is refused although index and count are right.
    QCOMPARE(answer(chip, request(Command::SetIdentity, 8, rest, 1, 2)), Status::BadSequence);
    QCOMPARE(chip.identity(), emulator::factoryIdentity());
    // In order, the two fragments make one identity.
    QVERIFY(chip.handleOutputReport(request(Command::SetIdentity, 9, first, 0, 2)).empty());
    // The one reply to the transfer comes with the last fragment and carries that fragment's
    // sequence, 10.
    QCOMPARE(answer(chip, request(Command::SetIdentity, 10, rest, 1, 2)), Status::Ok);
    QCOMPARE(chip.identity().manufacturer, std::u16string(30, u'm'));
    QCOMPARE(chip.identity().serialNumber, std::u16string(u"s"));
}

// A row is a whole exchange: the reports in order, the status expected for each, and the
// manufacturer's name at the end, which tells whether an identity was stored.
void TestOstrelChip::edgesAnswerAsDocumented_data() {
    QTest::addColumn<QList<QByteArray>>("reports"); // output reports, in order
    QTest::addColumn<QList<int>>("statuses");       // of each one's reply; -1: none
    QTest::addColumn<QString>("manufacturer");      // the chip holds afterwards
    const QString factory = QString::fromStdU16String(emulator::factoryIdentity().manufacturer);
    const int none = -1;
    const int ok = int(Status::Ok);
    const int badLength = int(Status::BadLength);
    const int badValue = int(Status::BadValue);
    const int badSequence = int(Status::BadSequence);

    // A header the chip cannot read is answered, its first two bytes echoed.
    const auto pins = [](uint8_t command, uint8_t sequence) {
        // Builds a valid request and then overwrites its first two bytes, which leaves the rest of
        // the report in order.
        auto report = request(Command::SetIoDirection, 9, {0x10, 0x00});
        report[RequestHeader::COMMAND] = command;
        report[RequestHeader::SEQUENCE] = sequence;
        return bytesOf(report);
    };
    QTest::newRow("sequence 0") << QList{pins(0x05, 0)} << QList{badLength} << factory;
    QTest::newRow("command bit 7") << QList{pins(0x85, 9)} << QList{badLength} << factory;
    // 0xFF already has the reply bit, so the echo is 0xFF with sequence 0.
    QTest::newRow("both") << QList{pins(0xFF, 0)} << QList{badLength} << factory;

    // Short reports read as if zero-filled.
    QTest::newRow("empty report") << QList{QByteArray()} << QList{badLength} << factory;
    // The missing fragment byte reads as 0x00, a count of zero, hence BadLength.
    QTest::newRow("2 bytes: command and sequence")
        << QList{QByteArray("\x07\x09", 2)} << QList{badLength} << factory;
    // The fourth byte, 0x01, says fragment 0 of 1 and the third a length of 0, which is complete
    // for a command without payload. The two missing bytes are all that sets the row above apart.
    QTest::newRow("4 bytes: a whole request")
        << QList{QByteArray("\x07\x09\x00\x01", 4)} << QList{ok} << factory;

    // A later fragment that cannot follow ends the transfer staged before it.
    const auto bytes = identityBytes(std::string(30, 'm'), std::string(30, 'p'), "s");
    const auto first = std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60);
    const auto rest = std::vector<uint8_t>(bytes.begin() + 60, bytes.end());
    // The flag picks the bytes and the index is given separately, so the last part can be sent
    // with a wrong index.
    const auto fragment = [&](uint8_t sequence, bool last, uint8_t index) {
        return bytesOf(request(Command::SetIdentity, sequence, last ? rest : first, index, 2));
    };
    QTest::newRow("fragments in order") << QList{fragment(6, false, 0), fragment(7, true, 1)}
                                        << QList{none, ok} << QString(30, 'm');
    // Index 2 of 2 is refused and also drops the first part, sent with sequence 6. The correct
    // last part, sequence 7, then has nothing to follow and is refused in turn.
    QTest::newRow("index not below count discards the staged one")
        << QList{fragment(6, false, 0), fragment(7, true, 2), fragment(7, true, 1)}
        << QList{none, badSequence, badSequence} << factory;
    // The same header fault as 0x11 among the malformed requests, here on a command that carries
    // no payload.
    QTest::newRow("index 1 of 1, nothing staged")
        << QList{bytesOf(request(Command::ReadIoData, 3, {}, 1, 1))} << QList{badSequence}
        << factory;

    // CP936 as glibc's table has it.
    const auto named = [](const char* manufacturer) {
        // One complete request that differs from row to row in the manufacturer's bytes alone.
        // Where they are refused, the factory name has to remain.
        return QList{
            bytesOf(request(Command::SetIdentity, 1, identityBytes(manufacturer, "p", "s")))};
    };
    QTest::newRow("0x80 alone is the euro sign")
        << named("\x80") << QList{ok} << QString::fromUtf8("€");
    QTest::newRow("a double-byte character")
        << named("\xB0\xA1") << QList{ok} << QString::fromUtf8("啊");
    QTest::newRow("0xFF alone is none") << named("a\xFF") << QList{badValue} << factory;
    // 0x81 opens a two-byte character, but 0x7F is never a second byte.
    QTest::newRow("trail byte 0x7F") << named("\x81\x7F") << QList{badValue} << factory;
    QTest::newRow("user-defined area") << named("\xAA\xA1") << QList{badValue} << factory;
    QTest::newRow("unassigned symbol") << named("\xA2\xAB") << QList{badValue} << factory;
}

void TestOstrelChip::edgesAnswerAsDocumented() {
    QFETCH(QList<QByteArray>, reports);
    QFETCH(QList<int>, statuses);
    QFETCH(QString, manufacturer);
    // One chip serves the whole row, so that a fragment staged by one report is still there for
    // the next.
    OstrelChip chip;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        QCOMPARE(statusOfReply(chip, reports[i]), statuses[i]);
    }
    QCOMPARE(QString::fromStdU16String(chip.identity().manufacturer), manufacturer);
}

// The rate and the identity are stored and outlast a power cycle; pin directions and levels start
// again at zero.
void TestOstrelChip::flashSurvivesPowerPinsDoNot() {
    OstrelChip chip;
    QCOMPARE(answer(chip, request(Command::SetDefaultRate, 1, {13, 1, 2, 3, 0x30})), Status::Ok);
    QCOMPARE(answer(chip, request(Command::SetIdentity, 2, identityBytes("M", "P", "S"))),
             Status::Ok);
    QCOMPARE(answer(chip, request(Command::SetIoDirection, 3, {0xFF, 0xFF})), Status::Ok);
    QCOMPARE(answer(chip, request(Command::WriteIoData, 4, {0x0F, 0x80})), Status::Ok);
    // The request asks for 0xFFFF, and the lowest four bits are dropped without an error.
    QCOMPARE(chip.ioDirection(), uint16_t(0xFFF0)); // bits 0-3 are no pins
    // The payload is little-endian: 0F 80 is 0x800F, and without the low four bits 0x8000.
    QCOMPARE(chip.pinLevels(), uint16_t(0x8000));
    // The new identity is stored but not yet shown: until the next power-on the chip presents
    // itself with its old IDs.
    QCOMPARE(chip.presentedIdentity().vendorId, uint16_t(0x1209));

    // Stands for unplugging and plugging in again, and it is here that the stored identity becomes
    // the presented one.
    chip.powerOn();
    QCOMPARE(chip.serialDefaults(), (emulator::SerialDefaults{13, 1, 2, 3, 0x30}));
    QCOMPARE(chip.identity().manufacturer, std::u16string(u"M"));
    QCOMPARE(chip.presentedIdentity().vendorId, uint16_t(0x1234));
    QCOMPARE(chip.ioDirection(), uint16_t(0));
    QCOMPARE(chip.outputLevels(), uint16_t(0));
}

void TestOstrelChip::garbageIsNotAReply() {
    OstrelChip chip;
    chip.setFault(emulator::ChipFault::AnswerGarbage, true);
    // Many sequence numbers are tried, because a single one could miss garbage that happens to
    // look like a reply. It starts at 1 since zero is not a valid sequence.
    for (uint8_t sequence = 1; sequence < 200; ++sequence) {
        const auto replies = chip.handleOutputReport(request(Command::ReadIoData, sequence, {}));
        QCOMPARE(replies.size(), std::size_t(1));
        ReplyView view;
        // Discard means that the report is passed over, not taken as an answer with an error in
        // it.
        QVERIFY(checkReply(replies.front(), Command::ReadIoData, sequence, LEVELS_SIZE, view) ==
                ReplyVerdict::Discard);
    }
}

// Follows paths and ids through plugging and unplugging, then compares what probe and open report.
// Each last-error check comes right after its call, before another call can replace the value.
void TestOstrelChip::hostProbeAndPaths() {
    VirtualHidHost host;
    const auto a = host.plugChip(nullptr);
    host.plugChip(nullptr);
    // This chip has id 3 and a path of its own, so it takes none of the numbered ones.
    host.plugChip(nullptr, {.path = "/dev/hidraw-Held", .heldBySystem = true});
    QCOMPARE(host.devices()[0].path, std::string("/dev/hidraw0"));
    QCOMPARE(host.devices()[1].path, std::string("/dev/hidraw1"));
    host.unplug(a);
    // Ids 1 to 3 have been given out, so the next is 4, although the device with id 1 has gone.
    QCOMPARE(host.plugChip(nullptr), 4);                               // ids are never reused...
    QCOMPARE(host.devices().back().path, std::string("/dev/hidraw0")); // ...paths are

    QVERIFY(host.probe("/dev/hidraw1"));
    QCOMPARE(getLastError(), ERROR_SUCCESS);
    QVERIFY(!host.probe("/dev/hidraw-Held"));
    QCOMPARE(getLastError(), ERROR_SHARING_VIOLATION);
    QVERIFY(!host.probe("/dev/hidraw-held")); // paths are case-sensitive, like files
    QCOMPARE(getLastError(), ERROR_FILE_NOT_FOUND);
    QVERIFY(!host.open("/dev/hidraw-Held"));
    // Id 2 is the chip at /dev/hidraw1. This fault affects open alone, so the probe still
    // succeeds, unlike the held device, which fails both.
    host.setDeviceFault(2, emulator::DeviceFault::RefuseOpen, true);
    QVERIFY(host.probe("/dev/hidraw1"));
    QVERIFY(!host.open("/dev/hidraw1"));
    QCOMPARE(getLastError(), ERROR_ACCESS_DENIED);
}

void TestOstrelChip::hostNotices() {
    VirtualHidHost host;
    NoticeLog log;
    QVERIFY(host.subscribe(interfaceClassFilter(HID_INTERFACE_CLASS), log.handler()));
    QSignalSpy changed(&host, &VirtualHidHost::changed);
    const auto id = host.plugChip(nullptr);
    QVERIFY(log.seen.empty()); // never from inside plug()
    // Notices wait for the event loop, so each check of the log needs the events processed first.
    QCoreApplication::processEvents();
    QCOMPARE(log.seen.size(), std::size_t(1));
    QCOMPARE(log.seen[0], std::make_pair(DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE));

    // The second argument asks for the pending notice ahead of the complete one. The repeated
    // unplug fails and adds no notice.
    QVERIFY(host.unplug(id, true));
    QVERIFY(!host.unplug(id));
    host.raiseNotice(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME);
    QCoreApplication::processEvents();
    // One arrival, two for the removal and one raised by hand.
    QCOMPARE(log.seen.size(), std::size_t(4));
    QCOMPARE(log.seen[1], std::make_pair(DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE));
    QCOMPARE(log.seen[2], std::make_pair(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE));
    QCOMPARE(log.seen[3], std::make_pair(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME));
    // Changes to the device list are counted: the plug and the unplug. The failed unplug and the
    // raised notice change nothing.
    QCOMPARE(changed.count(), 2);
}

void TestOstrelChip::subscriptionFailures() {
    VirtualHidHost host;
    NoticeLog log;
    auto filter = interfaceClassFilter(HID_INTERFACE_CLASS);
    // Everything but the size is still valid, so the refusal comes from the size.
    filter.header.dbch_size = 28;
    QVERIFY(!host.subscribe(filter, log.handler()));
    // A fresh filter for each case, so that the fault of one does not cause the refusal of the
    // next.
    filter = interfaceClassFilter(HID_INTERFACE_CLASS);
    filter.header.dbch_devicetype = DBT_DEVTYP_VOLUME;
    QVERIFY(!host.subscribe(filter, log.handler()));
    // From here a correct filter fails too, until the switch is taken back.
    host.setSubscriptionFails(true);
    QVERIFY(!host.subscribe(interfaceClassFilter(HID_INTERFACE_CLASS), log.handler()));
    host.setSubscriptionFails(false);
    // Another device class subscribes, but HID notices are not for it.
    filter = interfaceClassFilter(HID_INTERFACE_CLASS);
    // One flipped bit makes it a different interface class while the filter stays well formed.
    filter.dbcc_classguid.bytes[0] ^= 1;
    QVERIFY(host.subscribe(filter, log.handler()));
    host.plugChip(nullptr);
    // Without this the log would be empty in any case, since notices arrive through the event
    // loop.
    QCoreApplication::processEvents();
    QVERIFY(log.seen.empty());
}

void TestOstrelChip::everyConnectionHearsEachReply() {
    VirtualHidHost host;
    host.plugChip(nullptr, {.path = "/dev/hidraw0"});
    // Both connections are to the same path, and each gets its own copy of what the chip sends.
    auto first = host.open("/dev/hidraw0");
    auto second = host.open("/dev/hidraw0");
    QVERIFY(first && second);
    QCOMPARE(host.openConnectionCount(), 2);
    QVERIFY(first->writeReport(request(Command::ReadIoData, 1, {}), 100));
    Report report{};
    // The second connection reads the reply to a request that it did not send, so a client has to
    // tell its own replies by command and sequence.
    QCOMPARE(second->readReport(report, 100), ReadStatus::Ok);
    QCOMPARE(readReplyHeader(report).sequence, uint8_t(1));
    QCOMPARE(first->readReport(report, 100), ReadStatus::Ok);
    // The one reply has been taken from this connection's queue, so the read runs into its
    // timeout.
    QCOMPARE(first->readReport(report, 100), ReadStatus::Timeout);
    // Time is simulated: the timeout moved the clock by its 100 ms, while the write and the reads
    // that found a reply moved it by nothing.
    QCOMPARE(host.simulatedMs(), uint64_t(100));
    // Destroying a connection closes it; the host counts those still open.
    second.reset();
    QCOMPARE(host.openConnectionCount(), 1);
}

// This main creates the QCoreApplication that processEvents in the notice tests depends on.
QTEST_GUILESS_MAIN(TestOstrelChip)
#include "test_ostrel_chip.moc"
