// The top-level collections of report descriptors: the emulated chip's own, devices with several
// top-level collections, nested collections, usages given every way the items allow, long
// items, Push and Pop, and bytes cut short or put together to mislead.

#include "chip_device.h"
#include "device/protocol.h"
#include "device/report_descriptor.h"

#include <QTest>
#include <random>

using device::CollectionUsage;
using device::topLevelCollections;

// Qt Test stores row values through QVariant, so the vector type must be declared to the meta-type
// system before addColumn and QFETCH can carry it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<CollectionUsage>)

namespace {

// The braces pick the vector's iterator-range constructor, and each char converts to uint8_t, so
// "ff" gives 255 even where char is signed.
std::vector<uint8_t> bytes(const char* hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return {raw.begin(), raw.end()};
}

// Comparing text makes a failed QCOMPARE print both lists readably. {0xFF00, 0x0001} becomes
// "ff00/0001", and an empty list becomes an empty string.
QString shown(const std::vector<CollectionUsage>& usages) {
    QStringList parts;
    for (const CollectionUsage& u : usages) {
        parts << QStringLiteral("%1/%2")
                     .arg(u.usagePage, 4, 16, QChar(u'0'))
                     .arg(u.usage, 4, 16, QChar(u'0'));
    }
    return parts.join(u' ');
}

// A keyboard's top-level collection, with reports inside it.
constexpr const char* KEYBOARD = "05010906a101050719e029e71500250175019508810295017508810"
                                 "3c0";

} // namespace

class ReportDescriptorTest : public QObject {
    Q_OBJECT

private slots:
    void collections_data();
    void collections();
    void chipDescriptor();
    void deepNesting();
    void everyCutOfARealDescriptor();
    void randomBytes();
};

// Qt Test runs this before collections() and calls that once per row. Data bytes are
// little-endian: 06 00 ff sets page 0xFF00.
void ReportDescriptorTest::collections_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<std::vector<CollectionUsage>>("expected");
    using V = std::vector<CollectionUsage>;

    // Usage Page (FF00), Usage (1), Collection (Application) ... End Collection.
    QTest::newRow("one collection") << QByteArray("0600ff0901a101c0") << V{{0xFF00, 0x0001}};
    // Usage 40 inside the first collection goes to its input item, and the keyboard's own 05 01
    // replaces page FF00 before the second opens.
    QTest::newRow("two top-level collections")
        << (QByteArray("0600ff0901a10109401500750895408102c0") + KEYBOARD)
        << V{{0xFF00, 0x0001}, {0x0001, 0x0006}};
    QTest::newRow("three top-level collections")
        << QByteArray("0600ff0901a101c00902a101c0050c0901a101c0")
        << V{{0xFF00, 0x0001}, {0xFF00, 0x0002}, {0x000C, 0x0001}};
    QTest::newRow("nested collection belongs to its top-level one")
        << QByteArray("0600ff0901a1010902a10209408102c0c0") << V{{0xFF00, 0x0001}};
    // Both c0 bytes are needed to get back to the top level; with one, the 000C collection would
    // count as nested.
    QTest::newRow("nested, then another top-level")
        << QByteArray("0600ff0901a1010902a102c0c0050c0901a101c0")
        << V{{0xFF00, 0x0001}, {0x000C, 0x0001}};
    QTest::newRow("physical collection at the top")
        << QByteArray("0600ff0901a100c0") << V{{0xFF00, 0x0001}};
    // The unnamed collection adds no entry, yet it still opens a level, which its c0 closes.
    QTest::newRow("collection without a usage")
        << QByteArray("0600ffa101c00902a101c0") << V{{0xFF00, 0x0002}};
    // 81 02 is a main item, which uses up the pending usage, so the collection after it has none
    // and is not listed.
    QTest::newRow("usage consumed by an input item first")
        << QByteArray("0600ff09018102a101c0") << V{};
    QTest::newRow("usage, then the page: the page at the collection counts")
        << QByteArray("09010600ffa101c0") << V{{0xFF00, 0x0001}};
    QTest::newRow("usage without any page") << QByteArray("0901a101c0") << V{{0x0000, 0x0001}};
    QTest::newRow("two usages: the first names the collection")
        << QByteArray("0600ff09010902a101c0") << V{{0xFF00, 0x0001}};
    // 08 carries no data bytes, so its value is 0. That still counts as a usage, unlike the row
    // where none is given.
    QTest::newRow("usage with no data") << QByteArray("0600ff08a101c0") << V{{0xFF00, 0x0000}};
    QTest::newRow("two-byte usage") << QByteArray("0600ff0a3412a101c0") << V{{0xFF00, 0x1234}};
    // The value is 0x000C0001: the high half gives page 000C, overriding FF00, and the low half
    // gives usage 0001.
    QTest::newRow("four-byte usage names its own page")
        << QByteArray("0600ff0b01000c00a101c0") << V{{0x000C, 0x0001}};
    // The data reads 0x1234FF00, of which the low half, FF00, remains.
    QTest::newRow("four-byte usage page keeps 16 bits")
        << QByteArray("0700ff34120901a101c0") << V{{0xFF00, 0x0001}};
    QTest::newRow("one-byte usage page") << QByteArray("050c0901a101c0") << V{{0x000C, 0x0001}};
    QTest::newRow("page set inside the first collection applies to the next")
        << QByteArray("0600ff0901a101050cc00901a101c0") << V{{0xFF00, 0x0001}, {0x000C, 0x0001}};
    // a4 saves page FF00, 05 01 changes it, and b4 brings FF00 back for the second collection.
    QTest::newRow("push and pop keep the page") << QByteArray("0600ffa405010906a101c0b40901a101c0")
                                                << V{{0x0001, 0x0006}, {0xFF00, 0x0001}};
    // Stopping keeps the entries already found; usage 02 after the stray b4 adds nothing.
    QTest::newRow("pop with nothing pushed stops")
        << QByteArray("0600ff0901a101c0b40902a101c0") << V{{0xFF00, 0x0001}};
    // Five a4 items with no b4 between them are too many, so the collection after them is not
    // listed.
    QTest::newRow("push past the kernel's depth stops")
        << QByteArray("0600ff0901a101c0a4a4a4a4a40902a101c0") << V{{0xFF00, 0x0001}};
    QTest::newRow("long item skipped")
        << QByteArray("fe0200aabb0600ff0901a101c0") << V{{0xFF00, 0x0001}};
    QTest::newRow("long item of no data")
        << QByteArray("fe00100600ff0901a101c0") << V{{0xFF00, 0x0001}};
    // fe 06 00 announces six data bytes, which are exactly the 09 01 a1 01 c0 c0 that follow.
    QTest::newRow("long item hiding a collection in its data")
        << QByteArray("0600fffe06000901a101c0c0") << V{};
    QTest::newRow("long item running past the end")
        << QByteArray("0600ff0901a101c0fe05") << V{{0xFF00, 0x0001}};
    QTest::newRow("long item cut after its prefix")
        << QByteArray("0600ff0901a101c0fe") << V{{0xFF00, 0x0001}};
    // ff is not the long item prefix fe: its low two bits mean four data bytes, so 01 to 04 are
    // passed over with it.
    QTest::newRow("reserved item type skipped")
        << QByteArray("ff010203040600ff0901a101c0") << V{{0xFF00, 0x0001}};
    QTest::newRow("item cut short at the end")
        << QByteArray("0600ff0901a101c006") << V{{0xFF00, 0x0001}};
    QTest::newRow("collection cut short") << QByteArray("0600ff0901a1") << V{};
    QTest::newRow("four-byte item cut short") << QByteArray("0b01000c") << V{};
    // An End Collection at depth zero ends the parse at once, so even the well-formed collection
    // behind it is not reported.
    QTest::newRow("end collection before any") << QByteArray("c00600ff0901a101c0") << V{};
    QTest::newRow("one end collection too many stops")
        << QByteArray("0600ff0901a101c0c00902a101c0") << V{{0xFF00, 0x0001}};
    // An entry is made when a collection opens, so a missing c0 does not lose it.
    QTest::newRow("collection never closed") << QByteArray("0600ff0901a101") << V{{0xFF00, 0x0001}};
    QTest::newRow("never closed, so the next is nested")
        << QByteArray("0600ff0901a1010902a101c0") << V{{0xFF00, 0x0001}};
    QTest::newRow("usage but no collection") << QByteArray("0600ff0901") << V{};
    QTest::newRow("empty") << QByteArray() << V{};
    QTest::newRow("zero bytes") << QByteArray("00000000") << V{};
}

void ReportDescriptorTest::collections() {
    QFETCH(QByteArray, hex);
    QFETCH(std::vector<CollectionUsage>, expected);
    const std::vector<CollectionUsage> found = topLevelCollections(bytes(hex.constData()));
    QCOMPARE(shown(found), shown(expected));
}

// The descriptor the emulated chip gives the kernel carries the usage the library looks for.
void ReportDescriptorTest::chipDescriptor() {
    const std::vector<CollectionUsage> found = topLevelCollections(uhid::ostrelReportDescriptor());
    QCOMPARE(shown(found),
             shown({{device::protocol::OSTREL_USAGE_PAGE, device::protocol::OSTREL_USAGE}}));
    QCOMPARE(shown(topLevelCollections(uhid::bridgeReportDescriptor(0xFF00, 0x02))),
             QStringLiteral("ff00/0002"));
}

// Collections nested far deeper than any device has: counted, never recursed into.
void ReportDescriptorTest::deepNesting() {
    std::vector<uint8_t> descriptor = bytes("0600ff");
    // The first pass opens the top-level collection; the other 999 nest inside it.
    for (int i = 0; i < 1000; ++i) {
        descriptor.insert(descriptor.end(), {0x09, 0x02, 0xA1, 0x02});
    }
    descriptor.insert(descriptor.end(), 1000, 0xC0);
    QCOMPARE(shown(topLevelCollections(descriptor)), QStringLiteral("ff00/0002"));
    descriptor = bytes("0600ff0901a101");
    for (int i = 0; i < 2000; ++i) {
        descriptor.insert(descriptor.end(), {0x09, 0x02, 0xA1, 0x02});
    }
    // 2001 closes the 2000 nested collections and the outer one. One fewer would leave the tail
    // nested, and one more would end the parse before it.
    descriptor.insert(descriptor.end(), 2001, 0xC0);
    const auto tail = bytes("050c0901a101c0");
    descriptor.insert(descriptor.end(), tail.begin(), tail.end());
    QCOMPARE(shown(topLevelCollections(descriptor)), QStringLiteral("ff00/0001 000c/0001"));
}

// A descriptor read while its device leaves may be cut anywhere: each cut gives the collections
// opened whole before it, in order, and never more.
void ReportDescriptorTest::everyCutOfARealDescriptor() {
    std::vector<uint8_t> full = uhid::ostrelReportDescriptor();
    const auto keyboard = bytes(KEYBOARD);
    full.insert(full.end(), keyboard.begin(), keyboard.end());
    const std::vector<CollectionUsage> whole = topLevelCollections(full);
    QCOMPARE(whole.size(), std::size_t(2));
    const std::size_t secondOpens = uhid::ostrelReportDescriptor().size() + 6; // 05 01 09 06 a1 01
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        const auto found = topLevelCollections(std::span(full).first(cut));
        // The first Collection item is complete at byte 7, as in 0600ff 0901 a101. Changing the
        // start of the chip's descriptor means changing this number.
        const std::size_t expected = cut < 7 ? 0 : cut < secondOpens ? 1 : 2;
        QVERIFY2(found.size() == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        // The size check above returns on failure, so found is never longer than whole here and
        // the three-iterator std::equal stays in range.
        QVERIFY(std::equal(found.begin(), found.end(), whole.begin()));
    }
}

// Bytes from nowhere: the parse ends, within bounds, with no more entries than the bytes could
// hold (each top-level collection takes at least its Collection item, two bytes).
void ReportDescriptorTest::randomBytes() {
    // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(20);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> descriptor(random() % 300);
        for (uint8_t& b : descriptor) {
            b = static_cast<uint8_t>(random());
        }
        // Integer division rounds down: 5 bytes allow at most 2 entries, and an empty descriptor
        // allows none.
        QVERIFY(topLevelCollections(descriptor).size() <= descriptor.size() / 2);
    }
}

QTEST_APPLESS_MAIN(ReportDescriptorTest)
#include "test_report_descriptor.moc"
