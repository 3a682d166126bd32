// Serial-settings tables and the identity form's rules.

#include "config/identity_fields.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"

#include <QTest>

using namespace config;

namespace {

// The CP936 bytes of UTF-8 text.
std::string gbk(const char* utf8) {
    // Decodes to UTF-16 first, since the converter takes that, so the tests can write Chinese text
    // as UTF-8 literals and still pass the bytes the form's rules count. "设" is three bytes in
    // UTF-8 but two here.
    return device::utf16ToCp936(QString::fromUtf8(utf8).toStdU16String());
}

} // namespace

// Qt Test runs each private slot as a test. One with a partner named _data runs once for each row
// the partner adds, with the columns fetched by name and type.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void baudRates_data();
    void baudRates();
    void optionTablesCountFromOne();
    void lookupIsExactWholeText();
    void describesSettingsInWords();
    void hexDigits_data();
    void hexDigits();
    void identityFields_data();
    void identityFields();
    void untickedStringsTakeTheirDefaultsInTurn();
};

void TestConfig::baudRates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("aux");
    // Position counts from 0 and code from 1, so code is position + 1 in each row. The aux byte
    // follows no such rule: it falls to 0x30 at 4800, is 0x40 again at 9600, then 0x30 from there
    // on, so it has to be held per rate.
    QTest::newRow("300") << "300" << 0 << 1 << 0xC0;
    QTest::newRow("600") << "600" << 1 << 2 << 0x80;
    QTest::newRow("1200") << "1200" << 2 << 3 << 0x60;
    QTest::newRow("2400") << "2400" << 3 << 4 << 0x40;
    QTest::newRow("4800") << "4800" << 4 << 5 << 0x30;
    QTest::newRow("9600") << "9600" << 5 << 6 << 0x40;
    QTest::newRow("14400") << "14400" << 6 << 7 << 0x30;
    QTest::newRow("19200") << "19200" << 7 << 8 << 0x30;
    QTest::newRow("28800") << "28800" << 8 << 9 << 0x30;
    QTest::newRow("38400") << "38400" << 9 << 10 << 0x30;
    QTest::newRow("57600") << "57600" << 10 << 11 << 0x30;
    QTest::newRow("76800") << "76800" << 11 << 12 << 0x30;
    QTest::newRow("115200") << "115200" << 12 << 13 << 0x30;
}

void TestConfig::baudRates() {
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, code);
    QFETCH(int, aux);
    // Checked before indexing: QCOMPARE leaves the function on a mismatch, so positions 0 to 12
    // are known to be in range on the next line.
    QCOMPARE(baudTable().size(), std::size_t(13));
    QCOMPARE(QString::fromUtf8(baudTable()[position].text), text);
    const auto found = findBaud(text.toStdString());
    // The result is dereferenced below, so a rate that is not found has to end the test here.
    QVERIFY(found);
    QCOMPARE(int(found->code), code);
    QCOMPARE(int(found->aux), aux);
}

void TestConfig::optionTablesCountFromOne() {
    for (const auto table : {stopBitsTable(), parityTable(), dataBitsTable()}) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            // The code is the entry's place counted from one, so inserting or reordering an entry
            // changes the codes of those after it.
            QCOMPARE(table[i].code, uint8_t(i + 1));
        }
    }
    // Code 3 means index 2 in the table. These three lookups pin real texts to codes, which the
    // loop above does not: it would still pass if two texts changed places.
    QCOMPARE(findOption(parityTable(), "空白位")->code, uint8_t(3));
    QCOMPARE(findOption(stopBitsTable(), "2位")->code, uint8_t(2));
    QCOMPARE(findOption(dataBitsTable(), "7位")->code, uint8_t(3));
    // The default is a position from 0, not a code: "无校验" has code 4, so its position is 3.
    QCOMPARE(QString::fromUtf8(parityTable()[DEFAULT_PARITY_POSITION].text),
             QString::fromUtf8("无校验"));
    // The default rate is stated twice, as a position and as a code with its aux byte. These two
    // lines keep the statements in step when the table or a constant changes.
    QCOMPARE(baudTable()[DEFAULT_BAUD_POSITION].code, DEFAULT_BAUD_CODE);
    QCOMPARE(baudTable()[DEFAULT_BAUD_POSITION].aux, DEFAULT_BAUD_AUX);
}

void TestConfig::lookupIsExactWholeText() {
    // A prefix of a real entry, an entry with a trailing space and the empty text all have to
    // miss, so a lookup by prefix or with trimming would fail here.
    QVERIFY(!findBaud("960"));
    QVERIFY(!findBaud("9600 "));
    QVERIFY(!findBaud(""));
    QVERIFY(!findOption(dataBitsTable(), "8"));
    QVERIFY(!findOption(dataBitsTable(), "8位 "));
}

void TestConfig::describesSettingsInWords() {
    // The arguments run baud, parity, stop bits, data bits, while the text puts data bits before
    // parity. Here 6 is 9600, parity 4 is N, stop 1 is 1 and data 4 is 8, giving "9600 8N1".
    QCOMPARE(describeSerialSettings(6, 4, 1, 4), std::string("9600 8N1"));
    QCOMPARE(describeSerialSettings(13, 2, 2, 3), std::string("115200 7E2"));
    QCOMPARE(describeSerialSettings(1, 3, 1, 1), std::string("300 5S1"));
    // Each code lies outside its table, 0 included as codes start at 1, and each one becomes its
    // own "?" while the space stays in place.
    QCOMPARE(describeSerialSettings(0, 9, 3, 5), std::string("? ???"));
}

void TestConfig::hexDigits_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("lower case") << QByteArray("12ab") << 0x12AB;
    // Only the first four bytes count; the "99" after them is ignored.
    QTest::newRow("upper case, longer") << QByteArray("12AB99") << 0x12AB;
    // A byte that is no hex digit still takes up its place as a 0: G, 1, Z, 2 give 0, 1, 0, 2.
    QTest::newRow("non-hex bytes count 0") << QByteArray("G1Z2") << 0x0102;
    QTest::newRow("bytes of 0x80 and up") << QByteArray("\xC9\xE8\xB1\xB8") << 0;
    // The digits are read byte by byte, not by character: 0x81 gives 0 and the 'A' after it gives
    // 10, twice over, so 0x0A0A. The literal is split because a hex escape would otherwise swallow
    // the A as a further digit.
    QTest::newRow("trail byte that is a hex digit") << QByteArray("\x81"
                                                                  "A\x81"
                                                                  "a")
                                                    << 0x0A0A;
    QTest::newRow("all F") << QByteArray("ffFF") << 0xFFFF;
}

void TestConfig::hexDigits() {
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(int(hexIdFromText(text.toStdString())), value);
    QCOMPARE(hexDigitValue(0xFF), uint8_t(0));
    QCOMPARE(hexDigitValue('9'), uint8_t(9));
    QCOMPARE(hexDigitValue('f'), uint8_t(15));
    // 'g' follows 'f' and '@' comes just before 'A' in ASCII, so these two catch a range that is
    // off by one.
    QCOMPARE(hexDigitValue('g'), uint8_t(0));
    QCOMPARE(hexDigitValue('@'), uint8_t(0));
}

void TestConfig::identityFields_data() {
    QTest::addColumn<QByteArray>("vid");
    QTest::addColumn<QByteArray>("manufacturer");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QString>("message"); // empty: passes
    const QByteArray ok("Acme");
    QTest::newRow("all good") << QByteArray("12ab") << ok << ok << QString();
    // Lengths 0 to 3 are all too short, and an empty VID gets the same message as a short one.
    for (int length = 0; length < 4; ++length) {
        QTest::addRow("VID of %d bytes", length)
            << QByteArray(length, '1') << ok << ok << "VID长度不对";
    }
    QTest::newRow("VID of one chinese character")
        << QByteArray::fromStdString(gbk("设")) << ok << ok << "VID长度不对";
    // Two characters make four bytes, which is enough: the length is checked, not whether the
    // bytes are hex digits.
    QTest::newRow("VID of two chinese characters")
        << QByteArray::fromStdString(gbk("设备")) << ok << ok << QString();
    // The limit of 30 is inclusive and counted in bytes, so 15 Chinese characters (30 bytes) pass
    // below and 16 (32 bytes) do not.
    QTest::newRow("30 ascii bytes") << QByteArray("0001") << QByteArray(30, 'm') << ok << QString();
    QTest::newRow("31 ascii bytes")
        << QByteArray("0001") << QByteArray(31, 'm') << ok << "厂商字符串长度超过30";
    QTest::newRow("15 chinese characters")
        << QByteArray("0001") << QByteArray::fromStdString(gbk("设")).repeated(15) << ok
        << QString();
    QTest::newRow("16 chinese characters")
        << QByteArray("0001") << QByteArray::fromStdString(gbk("设")).repeated(16) << ok
        << "厂商字符串长度超过30";
    QTest::newRow("empty manufacturer")
        << QByteArray("0001") << QByteArray() << ok << "厂商字符串长度不对";
    QTest::newRow("empty product")
        << QByteArray("0001") << ok << QByteArray() << "产品字符串长度不对";
    // The manufacturer is empty as well, but the VID is checked before it and its message is the
    // one returned.
    QTest::newRow("only the first failure shows")
        << QByteArray("12") << QByteArray() << ok << "VID长度不对";
}

void TestConfig::identityFields() {
    QFETCH(QByteArray, vid);
    QFETCH(QByteArray, manufacturer);
    QFETCH(QByteArray, product);
    QFETCH(QString, message);
    // Not const, because applyIdentityFields writes the defaults of unticked strings back into it.
    // The product ID and the serial number are valid in every row, so a failure comes from one of
    // the fetched columns.
    IdentityTexts texts{vid.toStdString(), "0002", manufacturer.toStdString(),
                        product.toStdString(), "S1"};
    // A tick means the typed text is used and checked; with all five set, no default can hide a
    // bad text.
    const IdentityTicks ticks{true, true, true, true, true};
    const auto outcome = applyIdentityFields(texts, ticks);
    if (message.isEmpty()) {
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.productId, uint16_t(0x0002));
    } else {
        QVERIFY(outcome.error);
        QCOMPARE(QString::fromUtf8(identityErrorText(*outcome.error)), message);
    }
}

void TestConfig::untickedStringsTakeTheirDefaultsInTurn() {
    IdentityTexts texts{"zz", "zz", "typed", "typed", ""};
    // Nothing ticked: factory IDs and default strings, whatever the texts held.
    auto outcome = applyIdentityFields(texts, {});
    // With their ticks set, the two-byte IDs and the empty serial number would be refused, so
    // success shows that unticked texts are not checked.
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.vendorId, FACTORY_VID);
    QCOMPARE(outcome.productId, FACTORY_PID);
    QCOMPARE(texts.manufacturer, std::string(DEFAULT_MANUFACTURER));
    QCOMPARE(texts.product, std::string(DEFAULT_PRODUCT));
    QCOMPARE(texts.serial, std::string(DEFAULT_SERIAL));
    QCOMPARE(texts.vid, std::string("zz")); // ID defaults never reach the texts

    // A failure at the serial number leaves the earlier unticked fields at their defaults.
    texts = {"zz", "zz", "typed", "typed", ""};
    // The fifth tick is the serial number's, so its empty text is now checked. The texts were
    // filled again above because the first call had put a default serial number there.
    outcome = applyIdentityFields(texts, {false, false, false, false, true});
    QCOMPARE(*outcome.error, IdentityError::SerialEmpty);
    QCOMPARE(texts.manufacturer, std::string(DEFAULT_MANUFACTURER));
    QCOMPARE(texts.product, std::string(DEFAULT_PRODUCT));
}

// Needs no application object, as nothing here uses an event loop. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestConfig)
#include "test_config.moc"
