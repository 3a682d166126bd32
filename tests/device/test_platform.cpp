// The platform layer: the thread's last-error value, CP936 upper-casing and the UTF-16 / CP936
// conversions.

#include "device/cp936.h"
#include "device/last_error.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

// The test tables below keep their cells by metatype, so a std::u16string column and its QFETCH
// need this declaration, and it has to stand at global scope before their first use.
Q_DECLARE_METATYPE(std::u16string)

namespace {

// "设备已连接" (device connected) and its CP936 bytes.
const std::u16string kConnected = u"设备已连接";
// Each of the five characters takes two bytes, ten in all. The first pair, C9 E8, is the one kShe
// holds.
const QByteArray kConnectedBytes("\xC9\xE8\xB1\xB8\xD2\xD1\xC1\xAC\xBD\xD3");
const QByteArray kShe("\xC9\xE8"); // "设"

// Makes a source that carries its terminator as a counted unit: "A" becomes two units. Rows that
// leave this out test a source that ends at its count.
std::u16string withZero(std::u16string text) {
    text.push_back(u'\0');
    return text;
}

// UTF-16 units as a QString, unit for unit (lone surrogates included), for readable failures.
QString shown(std::u16string_view text) {
    // The length is passed along, so a zero unit inside the text does not cut it and a failure
    // shows the whole of it.
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

} // namespace

// A slot with a _data twin runs once per row of that twin's table. The last-error slots share the
// main thread's value, so each one sets it before reading it and neither depends on the order of
// the slots.
class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void lastError_data();
    void lastError();
    void lastErrorIsPerThread();

    void charUpperBuff_data();
    void charUpperBuff();

    void wideCharToMultiByte_data();
    void wideCharToMultiByte();

    void roundTrip_data();
    void roundTrip();
    void utf16ToCp936Replaces_data();
    void utf16ToCp936Replaces();
    void cp936ToUtf16Invalid_data();
    void cp936ToUtf16Invalid();
    void conversionsInSeveralThreads();
};

void TestPlatform::lastError_data() {
    QTest::addColumn<quint32>("code");
    QTest::newRow("zero") << quint32(0);
    QTest::newRow("no more items") << quint32(259);
    // All 32 bits set: the value has to come back unsigned and uncut.
    QTest::newRow("largest") << quint32(0xFFFFFFFF);
}

void TestPlatform::lastError() {
    QFETCH(quint32, code);
    device::setLastError(code);
    QCOMPARE(device::getLastError(), code);
}

// The main thread holds 259 while a second thread reads, sets and reads again. With one value for
// the process, the thread would start at 259 and the last check would see 5.
void TestPlatform::lastErrorIsPerThread() {
    device::setLastError(259);
    // Both start values differ from the results expected below (0 and 5), so a thread body that
    // did not run would fail the test.
    uint32_t seenAtStart = 1;
    uint32_t seenAfterSet = 0;
    // Joined in the same statement: the lambda writes to locals by reference, which may be read
    // only after the thread has ended.
    std::thread([&] {
        seenAtStart = device::getLastError();
        device::setLastError(5);
        seenAfterSet = device::getLastError();
    }).join();
    QCOMPARE(seenAtStart, 0u);
    QCOMPARE(seenAfterSet, 5u);
    QCOMPARE(device::getLastError(), 259u);
}

// The length is the number of bytes the call may change, while the expected text is the whole
// buffer, so the bytes after the length are checked as well.
void TestPlatform::charUpperBuff_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");

    // '@', '[', '`' and '{' are the neighbours of A-Z and a-z in ASCII; a range check off by one
    // would change one of them.
    const QByteArray ascii("abc xyz-@[`{ AZ09 /dev/hidraw3");
    QTest::newRow("ASCII") << ascii << int(ascii.size())
                           << QByteArray("ABC XYZ-@[`{ AZ09 /DEV/HIDRAW3");
    // "乤" is 0x81 0x61 and "媧" 0x8B 0x7A: their second bytes read as 'a' and 'z'.
    QTest::newRow("trail bytes like letters") << QByteArray("\x81\x61") + "a\x8B\x7A" + "z" << 6
                                              << QByteArray("\x81\x61") + "A\x8B\x7A" + "Z";
    // C9 61 is one character, so its 'a' stays and just the 'b' is raised. The literal is split
    // because "\xC9ab" would be read as a single long hex escape.
    QTest::newRow("lead byte before a letter")
        << QByteArray("\xC9") + "ab" << 3 << QByteArray("\xC9") + "aB";
    QTest::newRow("lead byte last") << QByteArray("ab\xC9") << 3 << QByteArray("AB\xC9");
    QTest::newRow("length shorter") << QByteArray("abcdef") << 3 << QByteArray("ABCdef");
    // The length of 2 covers 'a' and C9. The 'b' behind them would be C9's second byte but lies
    // outside the length and stays as it is.
    QTest::newRow("length ends after a lead byte")
        << QByteArray("a\xC9") + "bc" << 2 << QByteArray("A\xC9") + "bc";
    // If 0x80 or 0xFF were taken for a lead byte, the letter after it would pass for a trail byte
    // and stay in lower case.
    QTest::newRow("0x80 and 0xFF are single bytes")
        << QByteArray("\x80") + "a\xFF" + "b" << 4 << QByteArray("\x80") + "A\xFF" + "B";
    QTest::newRow("zero length") << QByteArray("abc") << 0 << QByteArray("abc");
    // The size is given because a QByteArray made from a bare literal would end at the zero.
    QTest::newRow("past a zero byte") << QByteArray("a\0b", 3) << 3 << QByteArray("A\0B", 3);
}

void TestPlatform::charUpperBuff() {
    QFETCH(QByteArray, text);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    std::vector<char> buffer(text.begin(), text.end()); // exactly the text, no terminator
    // The result is the length asked for, zero included, not the number of letters changed.
    QCOMPARE(device::charUpperBuff(buffer.data(), std::size_t(length)), std::size_t(length));
    QCOMPARE(QByteArray(buffer.data(), qsizetype(buffer.size())), expected);
}

void TestPlatform::wideCharToMultiByte_data() {
    // The whole source buffer (its zero unit included where it has one) and the area's size.
    QTest::addColumn<std::u16string>("source");
    QTest::addColumn<int>("areaBytes");
    QTest::addColumn<QByteArray>("expected");

    // An area of 128 bytes holds at most 127 bytes of text, since the closing zero takes one.
    QTest::newRow("Chinese") << withZero(kConnected) << 128 << kConnectedBytes;
    QTest::newRow("mixed") << withZero(u"VID:设A") << 128 << "VID:" + kShe + "A";
    // The s suffix keeps the units after the inner zero in the source, so "CD" is really there to
    // be left out.
    QTest::newRow("stops at the first zero") << u"AB\0CD"s << 128 << QByteArray("AB");
    // The emoji is a surrogate pair, two units in the source, yet it gives a single '?'.
    QTest::newRow("emoji is one ?") << withZero(u"A😀B") << 128 << QByteArray("A?B");
    QTest::newRow("lone high surrogate")
        << withZero(std::u16string{u'A', 0xD800, u'B'}) << 128 << QByteArray("A?B");
    QTest::newRow("lone low surrogate")
        << withZero(std::u16string{0xDC00, u'A'}) << 128 << QByteArray("?A");
    // A low surrogate followed by a high one is no pair, so each is replaced on its own.
    QTest::newRow("reversed pair")
        << withZero(std::u16string{0xDE00, 0xD83D}) << 128 << QByteArray("??");
    // No unit follows the high surrogate, so looking for its partner must stop at the count.
    QTest::newRow("high surrogate as the last unit")
        << std::u16string{u'A', 0xD83D} << 128 << QByteArray("A?");
    QTest::newRow("character CP936 lacks") << withZero(u"ก") << 128 << QByteArray("?");
    QTest::newRow("euro sign") << withZero(u"€") << 128 << QByteArray("\x80");
    QTest::newRow("64 units without zero")
        << std::u16string(64, u'x') << 128 << QByteArray(64, 'x');
    // 1 + 63 * 2 = 127 bytes, and the zero fills the 128th.
    QTest::newRow("127 bytes fit")
        << u"a"s + std::u16string(63, u'设') << 128 << "a" + kShe.repeated(63);
    // All 64 characters would need 128 bytes and leave no place for the zero. 63 of them take 126;
    // the one byte still free is not given half a character.
    QTest::newRow("64 Chinese into 128 bytes")
        << std::u16string(64, u'设') << 128 << kShe.repeated(63);
    QTest::newRow("over 127 ASCII bytes")
        << withZero(std::u16string(200, u'x')) << 128 << QByteArray(127, 'x');
    // Of 3 bytes, 2 are for text. 'A' takes one and the two-byte character no longer fits; 'B'
    // would, but nothing is written after the first character that does not fit.
    QTest::newRow("a character that does not fit ends the text")
        << withZero(u"A设B") << 3 << QByteArray("A");
    // The single byte goes to the closing zero.
    QTest::newRow("area of 1 byte") << withZero(u"A") << 1 << QByteArray();
    // With no room even for the zero nothing may be written, which the guard region shows.
    QTest::newRow("area of 0 bytes") << withZero(u"A") << 0 << QByteArray();
    QTest::newRow("empty text") << withZero(u"") << 128 << QByteArray();
    QTest::newRow("no units") << std::u16string() << 128 << QByteArray();
}

void TestPlatform::wideCharToMultiByte() {
    QFETCH(std::u16string, source);
    QFETCH(int, areaBytes);
    QFETCH(QByteArray, expected);

    // Exactly the source's units on the heap, so that a read past them is caught.
    const std::vector<char16_t> units(source.begin(), source.end());
    // The area, then a guard region that must come out untouched.
    constexpr std::size_t kGuard = 16;
    // The sentinel is not zero, so a closing zero written past the area shows up too.
    constexpr char kSentinel = '\x7F';
    std::vector<char> area(std::size_t(areaBytes) + kGuard, kSentinel);

    const std::size_t written =
        device::wideCharToMultiByte(units.data(), units.size(), area.data(), areaBytes);
    // The count leaves out the closing zero, so it stays below the area's size; an area of 0 bytes
    // gives 0.
    QVERIFY(areaBytes == 0 ? written == 0 : written < std::size_t(areaBytes));
    QCOMPARE(QByteArray(area.data(), qsizetype(written)), expected);
    // For an area of 0 bytes, area[0] is already the first guard byte and holds the sentinel.
    if (areaBytes > 0) {
        QCOMPARE(area[written], '\0');
    }
    QVERIFY(
        std::all_of(area.begin() + areaBytes, area.end(), [](char c) { return c == kSentinel; }));
}

void TestPlatform::roundTrip_data() {
    QTest::addColumn<std::u16string>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Chinese") << kConnected << kConnectedBytes;
    QTest::newRow("ASCII") << std::u16string(u"OstrelIC") << QByteArray("OstrelIC");
    QTest::newRow("trail byte like a letter")
        << std::u16string(u"乤a") << QByteArray("\x81\x61") + "a";
    QTest::newRow("euro sign") << std::u16string(u"€") << QByteArray("\x80");
    QTest::newRow("zero inside") << u"A\0B"s << QByteArray("A\0B", 3);
    QTest::newRow("empty") << std::u16string() << QByteArray();
}

// Checks both directions against the same row, so the rows hold just text that CP936 can express
// exactly.
void TestPlatform::roundTrip() {
    QFETCH(std::u16string, text);
    QFETCH(QByteArray, bytes);
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    QCOMPARE(QByteArray::fromStdString(device::utf16ToCp936(text)), bytes);
    QCOMPARE(shown(device::cp936ToUtf16(view)), shown(text));
    QVERIFY(device::isValidCp936(view));
}

void TestPlatform::utf16ToCp936Replaces_data() {
    QTest::addColumn<std::u16string>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("emoji") << std::u16string(u"设😀") << kShe + "?";
    QTest::newRow("lone high surrogate last") << std::u16string{u'a', 0xD83D} << QByteArray("a?");
    QTest::newRow("lone low surrogate") << std::u16string{0xDE00, u'a'} << QByteArray("?a");
    // U+E000 is a valid unit and no surrogate, but it has no CP936 bytes here.
    QTest::newRow("private use") << std::u16string{0xE000} << QByteArray("?");
}

// One direction only: a '?' does not tell which character it stood for.
void TestPlatform::utf16ToCp936Replaces() {
    QFETCH(std::u16string, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(device::utf16ToCp936(text)), expected);
}

void TestPlatform::cp936ToUtf16Invalid_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::u16string>("expected");
    QTest::newRow("lead byte at the end") << QByteArray("A\xC9") << std::u16string(u"A\uFFFD");
    // 0x31 cannot be a second byte, so C9 alone is replaced and the digit is read again as itself.
    QTest::newRow("lead byte before a digit")
        << QByteArray("\xC9") + "1" << std::u16string(u"\uFFFD1");
    QTest::newRow("lead byte before 0x7F")
        << QByteArray("\xC9\x7F") << std::u16string(u"\uFFFD\x7F");
    // 0xFF is no second byte either, and no character by itself, hence two replacements.
    QTest::newRow("lead byte before 0xFF")
        << QByteArray("\xC9\xFF") << std::u16string(u"\uFFFD\uFFFD");
    // 0x40 may be a second byte, so the pair is consumed whole and gives one U+FFFD, unlike C9
    // before a digit.
    QTest::newRow("unmapped pair") << QByteArray("\xA1\x40") + "B" << std::u16string(u"\uFFFDB");
    QTest::newRow("byte 0xFF") << QByteArray("\xFF") + "A" << std::u16string(u"\uFFFDA");
}

void TestPlatform::cp936ToUtf16Invalid() {
    QFETCH(QByteArray, bytes);
    QFETCH(std::u16string, expected);
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    QCOMPARE(shown(device::cp936ToUtf16(view)), shown(expected));
    QVERIFY(!device::isValidCp936(view));
}

void TestPlatform::conversionsInSeveralThreads() {
    // Each thread has its own converters; they must give the same results side by side.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads count their mismatches in an atomic and leave the verdict to the main
        // thread, since a failing QCOMPARE would merely return from the lambda.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const std::string bytes = device::utf16ToCp936(kConnected);
                if (QByteArray::fromStdString(bytes) != kConnectedBytes ||
                    device::cp936ToUtf16(bytes) != kConnected) {
                    ++wrong;
                }
            }
        });
    }
    // Joining comes before the count is read, and before the locals the lambdas refer to go away.
    for (std::thread& thread : threads) {
        thread.join();
    }
    QCOMPARE(wrong.load(), 0);
}

QTEST_APPLESS_MAIN(TestPlatform)
#include "test_platform.moc"
