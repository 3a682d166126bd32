// The wire bytes of every request and reply layout, as docs/protocol.md writes them out: a change
// of a byte position in device/protocol.h moves both ends of the wire at once, so only bytes
// written down here from the document can tell.

#include "device/protocol.h"

#include <QTest>

using namespace device::protocol;

namespace {

QByteArray bytes(std::span<const uint8_t> data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

// A report cut after its last non-zero byte: the rest is zeros by the layout.
QByteArray used(const Report& report) {
    QByteArray out = bytes(report);
    while (!out.isEmpty() && out.back() == '\0') {
        out.chop(1);
    }
    return out;
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void layoutsAsDocumented_data();
    void layoutsAsDocumented();
};

void TestProtocol::layoutsAsDocumented_data() {
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("documented"); // hex
    const uint8_t pins[] = {0x10, 0x00};
    QTest::newRow("request header")
        << used(encodeRequest(Command::SetIoDirection, 9, pins)) << QByteArray("05 09 02 01 10");
    QTest::newRow("second of two fragments")
        << used(encodeRequest(Command::SetIdentity, 200, pins, 1, 2))
        << QByteArray("03 c8 02 12 10");
    QTest::newRow("reply header") << used(encodeReply(Command::GetString, 255, Status::BadValue))
                                  << QByteArray("84 ff 03");
    QTest::newRow("SetDefaultRate")
        << bytes(encodeDefaultRate({13, 3, 2, 1, 0x40})) << QByteArray("0d 03 02 01 40");
    QTest::newRow("GetString") << bytes(encodeStringRequest(StringId::SerialNumber))
                               << QByteArray("03");
    QTest::newRow("GetString reply") << bytes(encodeString(u"A中")) << QByteArray("41 00 2d 4e");
    QTest::newRow("pin word") << bytes(encodePinWord(0x5810)) << QByteArray("10 58");
    QTest::newRow("level word") << bytes(encodeLevels(0x0003A5F0)) << QByteArray("f0 a5 03 00");
    IdentityRecord record;
    record.vendorId = 0x1209;
    record.productId = 0x00A1;
    record.maxPower = 50;
    record.manufacturer = {'M'};
    record.product = {0xC9, 0xE8};
    record.serialNumber = {'4', '2'};
    QTest::newRow("identity record")
        << bytes(encodeIdentity(record)) << QByteArray("09 12 a1 00 32 01 4d 02 c9 e8 02 34 32");
}

void TestProtocol::layoutsAsDocumented() {
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, documented);
    QCOMPARE(encoded.toHex(' '), documented);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
