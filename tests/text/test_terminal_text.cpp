// What reaches a terminal of text a chip, a template or a station gave: the characters that
// would act on the terminal (move the cursor, clear the screen, reorder the line) are shown
// escaped, every other character as it is; and which bytes are UTF-8 characters at all.

#include "text/terminal_text.h"
#include "text/utf8_sequence.h"

#include <QTest>

// Checks two views of the same bytes: how text is rewritten for display, and how a single UTF-8
// character is decoded. Each slot ending in _data fills a table, and Qt Test runs the slot of the
// matching name once per row, so a new case is a new row. Each row is put both to a function that
// gives a detailed result and to a yes-or-no check, so the two cannot drift apart unnoticed.
class TestTerminalText : public QObject {
    Q_OBJECT

private slots:
    void printable_data();
    void printable();
    void characters_data();
    void characters();
};

void TestTerminalText::printable_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<bool>("acts");
    QTest::newRow("plain") << QByteArray("OST-000001, \"W\"") << QByteArray("OST-000001, \"W\"")
                           << false;
    QTest::newRow("Chinese") << QByteArray("桥 Widget 板号") << QByteArray("桥 Widget 板号")
                             << false;
    // Backslashes are not doubled, so escaped output cannot be turned back for certain: this text
    // looks just like an escaped "A".
    QTest::newRow("a backslash stays") << QByteArray("C:\\x41") << QByteArray("C:\\x41") << false;
    QTest::newRow("line breaks and tabs")
        << QByteArray("a\nb\rc\td") << QByteArray("a\\nb\\rc\\td") << true;
    QTest::newRow("an escape sequence")
        << QByteArray("Ac\x1b[2Jme\x07") << QByteArray("Ac\\x1b[2Jme\\x07") << true;
    // The explicit size keeps the bytes after the NUL, where a plain literal would end.
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray("a\\x00b\\x7f") << true;
    // U+009B is a CSI of its own to a terminal that takes C1 controls.
    QTest::newRow("C1 control") << QByteArray("a\xc2\x9b"
                                              "2J")
                                << QByteArray("a\\xc2\\x9b2J") << true;
    QTest::newRow("right-to-left override") << QByteArray("evil\xe2\x80\xae"
                                                          "txt.exe")
                                            << QByteArray("evil\\xe2\\x80\\xaetxt.exe") << true;
    // U+2067, then U+200F. The literal is split because "b" is a hex digit and would be read as
    // part of \x8f.
    QTest::newRow("isolate and mark") << QByteArray("a\xe2\x81\xa7\xe2\x80\x8f"
                                                    "b")
                                      << QByteArray("a\\xe2\\x81\\xa7\\xe2\\x80\\x8fb") << true;
    // FF starts no character, and E6 announces three bytes where two remain; each byte is escaped
    // by itself.
    QTest::newRow("not UTF-8") << QByteArray("a\xff\xe6\x9d") << QByteArray("a\\xff\\xe6\\x9d")
                               << true;
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf") << true;
    // U+00A0 comes just after the C1 range and shares its lead byte C2 with U+009B above, so the
    // lead byte alone cannot decide.
    QTest::newRow("no-break space and emoji") << QByteArray("a\xc2\xa0\xf0\x9f\x94\xa7")
                                              << QByteArray("a\xc2\xa0\xf0\x9f\x94\xa7") << false;
}

void TestTerminalText::printable() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, shown);
    QFETCH(bool, acts);
    QCOMPARE(QByteArray::fromStdString(text::printable(given.toStdString())), shown);
    QCOMPARE(text::holdsTerminalControl(given.toStdString()), acts);
    // What is shown acts on no terminal itself.
    QVERIFY(!text::holdsTerminalControl(shown.toStdString()));
}

// Length 0 marks a refused sequence. Code 0 does not, since NUL is a valid character of length 1.
void TestTerminalText::characters_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<uint>("code");
    QTest::newRow("ASCII") << QByteArray("A") << 1 << 0x41u;
    QTest::newRow("NUL") << QByteArray("\0", 1) << 1 << 0u;
    QTest::newRow("two bytes") << QByteArray("\xc2\x9b") << 2 << 0x9Bu;
    QTest::newRow("three bytes") << QByteArray("\xe6\xa1\xa5") << 3 << 0x6865u;
    QTest::newRow("four bytes") << QByteArray("\xf4\x8f\xbf\xbf") << 4 << 0x10FFFFu;
    // Would decode to 0x110000, one past the row above.
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << 0 << 0u;
    // Would decode to U+D800, the first surrogate.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << 0 << 0u;
    // Would decode to 0x2F, which fits in one byte.
    QTest::newRow("overlong") << QByteArray("\xe0\x80\xaf") << 0 << 0u;
    QTest::newRow("cut short") << QByteArray("\xe6\xa1") << 0 << 0u;
    QTest::newRow("stray continuation") << QByteArray("\x80") << 0 << 0u;
}

void TestTerminalText::characters() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(uint, code);
    const text::Utf8Character character = text::utf8CharacterAt(bytes.toStdString(), 0);
    QCOMPARE(int(character.length), length);
    QCOMPARE(uint(character.code), code);
    // Holds only while a row is one whole character or a refused sequence; two valid characters in
    // a row would fail here.
    QCOMPARE(text::isUtf8(bytes.toStdString()), length == bytes.size());
}

QTEST_GUILESS_MAIN(TestTerminalText)
#include "test_terminal_text.moc"
