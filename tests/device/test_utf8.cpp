// UTF-8 and UTF-16 as the host and the command line convert them: well-formed text both ways
// exactly; each byte of an ill-formed sequence one U+FFFD (and refused by the strict form); a
// lone surrogate "?" on the way back, as the dialog's CP936 conversion makes it.

#include "device/utf8.h"

#include <QTest>

// Decoding has a lenient form that replaces and a strict one that refuses, and one table drives
// both so that they agree on what is well formed. Encoding has a table of its own for the pairs
// and lone surrogates.
class TestUtf8 : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void encode_data();
    void encode();
};

void TestUtf8::decode_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("lenient");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("ASCII") << QByteArray("OstrelIC") << QStringLiteral("OstrelIC") << true;
    // The sequences C3 A9, E5 8F B0 and F0 9F 98 80; the last becomes a surrogate pair.
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xC3\xA9\xE5\x8F\xB0\xF0\x9F\x98\x80") << QStringLiteral("é台😀") << true;
    QTest::newRow("the largest code point")
        << QByteArray("\xF4\x8F\xBF\xBF") << QString::fromUcs4(U"\U0010FFFF", 1) << true;
    // The literal is split because 'B' is a hex digit and would be drawn into the escape before
    // it.
    QTest::newRow("stray bytes") << QByteArray("A\xFF"
                                               "B\x80")
                                 << QStringLiteral("A\uFFFDB\uFFFD") << false;
    // E5 announces three bytes and two are there, each replaced by itself.
    QTest::newRow("cut short at the end")
        << QByteArray("\xE5\x8F") << QStringLiteral("\uFFFD\uFFFD") << false;
    // The '(' ends the sequence and must not be swallowed with it.
    QTest::newRow("cut short by ASCII")
        << QByteArray("\xC3(") << QStringLiteral("\uFFFD(") << false;
    // C0 80 would spell U+0000 and E0 80 AF a '/', both longer than needed; five bytes give five
    // replacements.
    QTest::newRow("overlong") << QByteArray("\xC0\x80\xE0\x80\xAF")
                              << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD") << false;
    // The bytes would spell U+D800, which UTF-8 may not carry.
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80")
                                 << QStringLiteral("\uFFFD\uFFFD\uFFFD") << false;
    // This would be U+110000, one past the row with the largest code point.
    QTest::newRow("past U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD") << false;
    QTest::newRow("a zero byte") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3) << true;
}

void TestUtf8::decode() {
    QFETCH(QByteArray, utf8);
    QFETCH(QString, lenient);
    QFETCH(bool, wellFormed);
    const std::string_view text(utf8.constData(), std::size_t(utf8.size()));
    QCOMPARE(QString::fromStdU16String(device::utf8ToUtf16(text)), lenient);
    const auto strict = device::utf8ToUtf16Strict(text);
    QCOMPARE(strict.has_value(), wellFormed);
    // Well-formed text must also encode back to the very same bytes. A failed comparison above
    // returns first, so the strict result holds a value here.
    if (wellFormed) {
        QCOMPARE(QString::fromStdU16String(*strict), lenient);
        QCOMPARE(device::utf16ToUtf8(*strict), std::string(text));
    }
}

void TestUtf8::encode_data() {
    QTest::addColumn<QString>("utf16");
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("a pair") << QStringLiteral("x😀") << QByteArray("x\xF0\x9F\x98\x80");
    QTest::newRow("a lone high surrogate")
        << QString::fromUtf16(u"x\xD800y", 3) << QByteArray("x?y");
    QTest::newRow("a lone low surrogate at the end")
        << QString::fromUtf16(u"x\xDFFF", 2) << QByteArray("x?");
    // Two surrogates in the wrong order form no pair and give one '?' each.
    QTest::newRow("low before high") << QString::fromUtf16(u"\xDC00\xD800", 2) << QByteArray("??");
}

void TestUtf8::encode() {
    QFETCH(QString, utf16);
    QFETCH(QByteArray, utf8);
    QCOMPARE(QByteArray::fromStdString(device::utf16ToUtf8(utf16.toStdU16String())), utf8);
}

QTEST_GUILESS_MAIN(TestUtf8)
#include "test_utf8.moc"
