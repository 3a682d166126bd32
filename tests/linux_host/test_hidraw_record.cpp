// What the host lists for one hidraw node, from what udev and sysfs gave of it: the HID parent's
// uevent lines, and the entries of a uhid chip (no USB parent) and of a chip on a real USB port,
// with each value the reading may lose to a device leaving taken away in turn.

#include "chip_device.h"
#include "device/hidraw_record.h"
#include "device/protocol.h"

#include <QTest>
#include <functional>
#include <linux/input.h>

using device::HidInterfaceInfo;
using device::HidrawRecord;
using device::HidUevent;
using device::interfacesOf;
using device::parseHidUevent;

using Change = std::function<void(HidrawRecord&)>;
// Lets a std::function stand in a QTest data column, so a row can carry the edit it makes to its
// record. The macro specialises a Qt template, so it has to stand at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(Change)

namespace {

// The uevent the kernel writes for a HID device.
std::string kernelUevent(const std::string& id, const std::string& name, const std::string& uniq) {
    // Only HID_ID, HID_NAME and HID_UNIQ follow the arguments. MODALIAS keeps 1209 and 00000001
    // even when a row passes other IDs, so a row expecting 0x046D also shows that the IDs are read
    // from HID_ID.
    return "DRIVER=hid-generic\nHID_ID=" + id + "\nHID_NAME=" + name +
           "\nHID_PHYS=ostrel-e2e/42/1\nHID_UNIQ=" + uniq +
           "\nMODALIAS=hid:b0003g0001v00001209p"
           "00000001\n";
}

// A chip plugged in through /dev/uhid, as the kernel-tier guest has it.
HidrawRecord uhidChip() {
    // No usb field is set here: they stay as HidrawRecord's own defaults leave them, and the uhid
    // rows count on that meaning no USB parent.
    HidrawRecord record;
    record.devnode = "/dev/hidraw3";
    record.hidUevent = kernelUevent("0003:00001209:00000001", "DIV Od Evoder", "12345678");
    record.reportDescriptor = uhid::ostrelReportDescriptor();
    return record;
}

// A chip on a USB port: the USB device above it has its own strings and release.
HidrawRecord usbChip() {
    // Device file, HID IDs, serial and report descriptor stay those of the uhid chip. The USB
    // product differs from HID_NAME by its last word, so a row can tell which of the two sources a
    // listed product came from.
    HidrawRecord record = uhidChip();
    record.usbParent = true;
    record.usbName = "1-4.2";
    record.usbManufacturer = "OstrelIC";
    record.usbProduct = "DIV Od Evoder USB";
    // The release is text in hex: "0150" has to be listed as 0x0150, which is 336, not as decimal
    // 150.
    record.usbRelease = "0150";
    return record;
}

QString text(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

} // namespace

class HidrawRecordTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the slot of the same name plus _data and runs it once for each row
    // that one adds. A renamed slot has to keep its partner's name in step.
    void uevent_data();
    void uevent();
    void entries_data();
    void entries();
    void oneEntryPerTopLevelCollection();
};

// The column names are looked up as strings by QFETCH and QTEST in uevent(), so a column renamed
// here has to be renamed there too. A row must fill every column, in this order and with these
// types.
void HidrawRecordTest::uevent_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<uint>("bus");
    QTest::addColumn<uint>("vendorId");
    QTest::addColumn<uint>("productId");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("uniq");

    const QByteArray full = QByteArray::fromStdString(
        kernelUevent("0003:00001209:00000001", "DIV Od Evoder", "12345678"));
    QTest::newRow("as the kernel writes it")
        << full << true << 3u << 0x1209u << 0x0001u << QByteArray("DIV Od Evoder")
        << QByteArray("12345678");
    // The last line counts although no newline ends it, and the order of fields in HID_ID is bus,
    // vendor, product: 0005 gives bus 5, 0000046D gives 0x046D.
    QTest::newRow("no trailing newline")
        << QByteArray("HID_ID=0005:0000046D:0000B342\nHID_NAME=Keys\nHID_UNIQ=aa:bb") << true << 5u
        << 0x046Du << 0xB342u << QByteArray("Keys") << QByteArray("aa:bb");
    // An empty value is still a value. What gets a uevent refused is a missing key, as the "no
    // HID_NAME" and "no HID_UNIQ" rows below show.
    QTest::newRow("empty name and serial")
        << QByteArray("HID_ID=0018:00000000:00000000\nHID_NAME=\nHID_UNIQ=\n") << true << 0x18u
        << 0u << 0u << QByteArray() << QByteArray();
    // Fields need not be padded: "3" is bus 3 and "a" is product 0x000A, in either case of letter.
    QTest::newRow("lower-case and short hex")
        << QByteArray("HID_ID=3:2e8a:a\nHID_NAME=x\nHID_UNIQ=y\n") << true << 3u << 0x2E8Au << 0xAu
        << QByteArray("x") << QByteArray("y");
    // 00011209 is cut to 0x1209 and FFFF0001 to 0x0001; the high half is dropped without refusing
    // the line.
    QTest::newRow("IDs past 16 bits keep their low half")
        << QByteArray("HID_ID=0003:00011209:FFFF0001\nHID_NAME=x\nHID_UNIQ=y\n") << true << 3u
        << 0x1209u << 0x0001u << QByteArray("x") << QByteArray("y");
    // A line is split at its first '=' and the rest belongs to the value, so "HID_UNIQ==" gives
    // "=".
    QTest::newRow("value holding '='")
        << QByteArray("HID_ID=0003:00001209:00000001\nHID_NAME=a=b\nHID_UNIQ==\n") << true << 3u
        << 0x1209u << 0x0001u << QByteArray("a=b") << QByteArray("=");
    // The first line of each key counts. The kernel writes HID_ID ahead of HID_NAME, so a HID_ID
    // line that a name brings along comes second and is passed over; in the same way uniq is "1"
    // here, not "2".
    QTest::newRow("a name with a line break cannot replace the IDs")
        << QByteArray("HID_ID=0003:00001209:00000001\nHID_NAME=evil\nHID_ID=0003:0000DEAD:0000BEEF"
                      "\nHID_UNIQ=1\nHID_UNIQ=2\n")
        << true << 3u << 0x1209u << 0x0001u << QByteArray("evil") << QByteArray("1");
    // Parsing does not check the encoding: the lone 0xFF comes through unchanged. Replacing such
    // bytes belongs to the step that builds the entries, tested in entries().
    QTest::newRow("UTF-8 kept as bytes")
        << QByteArray("HID_ID=0003:00001209:00000001\nHID_NAME=\xE5\x8F\xB0\xE6\x9E\xB6\n"
                      "HID_UNIQ=\xFF\n")
        << true << 3u << 0x1209u << 0x0001u << QByteArray("\xE5\x8F\xB0\xE6\x9E\xB6")
        << QByteArray("\xFF");

    // The zeros and empty arrays only fill the remaining columns; uevent() returns before it would
    // compare them.
    const auto refused = [](const char* name, const char* text) {
        QTest::newRow(name) << QByteArray(text) << false << 0u << 0u << 0u << QByteArray()
                            << QByteArray();
    };
    refused("empty", "");
    refused("no HID_ID", "HID_NAME=x\nHID_UNIQ=y\n");
    refused("no HID_NAME", "HID_ID=0003:00001209:00000001\nHID_UNIQ=y\n");
    refused("no HID_UNIQ", "HID_ID=0003:00001209:00000001\nHID_NAME=x\n");
    // HID_ID has to hold exactly three fields; the row with a fourth one below tests the other
    // side.
    refused("HID_ID of two fields", "HID_ID=0003:00001209\nHID_NAME=x\nHID_UNIQ=y\n");
    refused("HID_ID with a letter", "HID_ID=0003:0000120G:00000001\nHID_NAME=x\nHID_UNIQ=y\n");
    refused("HID_ID with an empty field", "HID_ID=0003::00000001\nHID_NAME=x\nHID_UNIQ=y\n");
    // 000001209 would fit in 32 bits by value, yet it is refused for its length: a field has one
    // to eight digits.
    refused("HID_ID with nine digits", "HID_ID=0003:000001209:00000001\nHID_NAME=x\nHID_UNIQ=y\n");
    refused("HID_ID with a fourth field",
            "HID_ID=0003:00001209:00000001:0\nHID_NAME=x\nHID_UNIQ=y\n");
    // The C number parsers such as strtoul skip leading white space and would let this pass, so a
    // parser built on them has to rule it out itself.
    refused("HID_ID with a space", "HID_ID= 0003:00001209:00000001\nHID_NAME=x\nHID_UNIQ=y\n");
    // Without '=' a line does not count as its key with an empty value; compare the "empty name
    // and serial" row, which is accepted.
    refused("keys without '='", "HID_ID\nHID_NAME\nHID_UNIQ\n");
    refused("keys in other case", "hid_id=0003:00001209:00000001\nhid_name=x\nhid_uniq=y\n");
}

void HidrawRecordTest::uevent() {
    QFETCH(QByteArray, text);
    QFETCH(bool, parsed);
    const std::optional<HidUevent> uevent = parseHidUevent(text.toStdString());
    // QCOMPARE leaves the function on a mismatch, so the dereferences further down are reached
    // only with a value present.
    QCOMPARE(uevent.has_value(), parsed);
    if (!parsed) {
        return;
    }
    // QTEST compares with the column of that name and needs the very same type, hence the casts to
    // uint for the narrower fields.
    QTEST(uint(uevent->bus), "bus");
    QTEST(uint(uevent->vendorId), "vendorId");
    QTEST(uint(uevent->productId), "productId");
    QTEST(QByteArray::fromStdString(uevent->name), "name");
    QTEST(QByteArray::fromStdString(uevent->uniq), "uniq");
}

void HidrawRecordTest::entries_data() {
    QTest::addColumn<bool>("usb");      // start from usbChip() instead of uhidChip()
    QTest::addColumn<Change>("change"); // what the reading lost, or what the node is
    QTest::addColumn<bool>("listed");
    QTest::addColumn<uint>("vendorId");
    QTest::addColumn<uint>("release");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("location");

    // Changes nothing: the row sees the record just as uhidChip() or usbChip() makes it.
    const Change asRead = [](HidrawRecord&) {};
    // For rows whose node must not be listed. The values after the first false are fillers, as
    // entries() returns once it has seen that the list is empty.
    const auto none = [](const char* name, bool usb, Change change) {
        QTest::newRow(name) << usb << change << false << 0u << 0u << QString() << QString()
                            << QString() << QString();
    };

    // As hidraw enumeration listed them on a real kernel: a uhid chip has no manufacturer, its
    // name is the product, and its release is 0.
    QTest::newRow("uhid chip") << false << asRead << true << 0x1209u << 0u << QString()
                               << "DIV Od Evoder"
                               << "12345678" << QString();
    // With a USB parent, manufacturer, product, release and location come from the usb fields,
    // while the serial is still the one in HID_UNIQ.
    QTest::newRow("USB chip") << true << asRead << true << 0x1209u << 0x0150u << "OstrelIC"
                              << "DIV Od Evoder USB"
                              << "12345678"
                              << "1-4.2";

    // A read the node cannot be listed without, lost: the node is left out.
    for (const bool usb : {false, true}) {
        const char* which = usb ? "USB chip" : "uhid chip";
        const auto row = [&](const char* what, Change change) {
            // The name has to be unique across both passes of the loop, as in "USB chip, no device
            // file". The temporary string lives until the end of this statement, and newRow keeps
            // a copy of the name.
            none(qPrintable(QStringLiteral("%1, %2").arg(which, what)), usb, std::move(change));
        };
        row("no device file", [](HidrawRecord& r) { r.devnode.reset(); });
        // An empty value is treated like one that was not read at all, for the device file and for
        // the uevent alike.
        row("empty device file name", [](HidrawRecord& r) { r.devnode = ""; });
        row("no HID parent uevent", [](HidrawRecord& r) { r.hidUevent.reset(); });
        row("empty HID parent uevent", [](HidrawRecord& r) { r.hidUevent = ""; });
        row("no report descriptor", [](HidrawRecord& r) { r.reportDescriptor.reset(); });
        row("uevent without HID_UNIQ", [](HidrawRecord& r) {
            r.hidUevent = "HID_ID=0003:00001209:00000001\nHID_NAME=DIV Od Evoder\n";
        });
        row("uevent cut inside HID_ID", [](HidrawRecord& r) { r.hidUevent = "HID_ID=0003:0000"; });
    }

    // The USB parent's reads lost one by one: the field is empty (the release 0).
    QTest::newRow("USB chip, manufacturer lost")
        << true << Change([](HidrawRecord& r) { r.usbManufacturer.reset(); }) << true << 0x1209u
        << 0x0150u << QString() << "DIV Od Evoder USB"
        << "12345678"
        << "1-4.2";
    // The product stays empty and HID_NAME does not step in for it: the record still says there is
    // a USB parent, and that decides the source.
    QTest::newRow("USB chip, product lost")
        << true << Change([](HidrawRecord& r) { r.usbProduct.reset(); }) << true << 0x1209u
        << 0x0150u << "OstrelIC" << QString() << "12345678"
        << "1-4.2";
    QTest::newRow("USB chip, release lost")
        << true << Change([](HidrawRecord& r) { r.usbRelease.reset(); }) << true << 0x1209u << 0u
        << "OstrelIC"
        << "DIV Od Evoder USB"
        << "12345678"
        << "1-4.2";
    // Text that is no number gives release 0, as a lost one does; the node itself stays listed.
    QTest::newRow("USB chip, release not hex")
        << true << Change([](HidrawRecord& r) { r.usbRelease = "zz"; }) << true << 0x1209u << 0u
        << "OstrelIC"
        << "DIV Od Evoder USB"
        << "12345678"
        << "1-4.2";
    QTest::newRow("USB chip, name lost")
        << true << Change([](HidrawRecord& r) { r.usbName.reset(); }) << true << 0x1209u << 0x0150u
        << "OstrelIC"
        << "DIV Od Evoder USB"
        << "12345678" << QString();

    // Other buses: listed as USB devices without a USB parent are, except buses enumeration
    // never listed; a USB device above (a Bluetooth adapter) gives only the location.
    const auto onBus = [](const char* id) {
        // The pointer is captured by value because the change runs later, in entries(), when onBus
        // has long returned. It points to a string literal, which outlives both.
        return Change([id](HidrawRecord& r) { r.hidUevent = kernelUevent(id, "Keys", "aa:bb"); });
    };
    // The record still carries "OstrelIC", "DIV Od Evoder USB" and 0150 from usbChip(), and none
    // of them may show: bus 5 makes the product "Keys" and the release 0.
    QTest::newRow("Bluetooth behind a USB adapter")
        << true << onBus("0005:0000046D:0000B342") << true << 0x046Du << 0u << QString() << "Keys"
        << "aa:bb"
        << "1-4.2";
    QTest::newRow("I2C") << false << onBus("0018:000004F3:00000001") << true << 0x04F3u << 0u
                         << QString() << "Keys"
                         << "aa:bb" << QString();
    QTest::newRow("SPI") << false << onBus("001C:0000045E:00000001") << true << 0x045Eu << 0u
                         << QString() << "Keys"
                         << "aa:bb" << QString();
    none("virtual bus", false, onBus("0006:00001209:00000001"));
    none("host bus", false, onBus("0019:00001209:00000001"));

    // Text as sysfs holds it, UTF-8; each byte that is no part of a character is U+FFFD.
    QTest::newRow("Chinese product and serial") << false << Change([](HidrawRecord& r) {
        r.hidUevent = kernelUevent("0003:00002E8A:0000000A", "台架桥", "序号-7");
    }) << true << 0x2E8Au << 0u << QString() << "台架桥"
                                                << "序号-7" << QString();
    QTest::newRow("bytes that are no UTF-8") << true << Change([](HidrawRecord& r) {
        // The literal is split because a hex escape takes every hex digit that follows: "\xFFB"
        // would be one escape, not 0xFF and a B.
        r.usbManufacturer = "A\xFF"
                            "B";
        // The first two bytes of a three-byte character whose third is missing. Each gives a
        // U+FFFD of its own, so two are expected and not one for the broken character.
        r.usbProduct = "\xE5\x8F";
    }) << true << 0x1209u << 0x0150u << QStringLiteral("A\uFFFDB")
                                             << QStringLiteral("\uFFFD\uFFFD") << "12345678"
                                             << "1-4.2";
}

void HidrawRecordTest::entries() {
    QFETCH(bool, usb);
    QFETCH(Change, change);
    QFETCH(bool, listed);
    HidrawRecord record = usb ? usbChip() : uhidChip();
    // Each row edits a freshly made record, so no change carries over into the next row.
    change(record);
    const std::vector<HidInterfaceInfo> entries = interfacesOf(record);
    if (!listed) {
        QCOMPARE(entries.size(), std::size_t(0));
        return;
    }
    QCOMPARE(entries.size(), std::size_t(1));
    const HidInterfaceInfo& info = entries.front();
    // Path, usage page and usage are constants here, not columns, because no row that is listed
    // changes the device file or the descriptor.
    QCOMPARE(QString::fromStdString(info.path), QStringLiteral("/dev/hidraw3"));
    QTEST(uint(info.vendorId), "vendorId");
    QTEST(uint(info.releaseNumber), "release");
    QTEST(text(info.manufacturer), "manufacturer");
    QTEST(text(info.product), "product");
    QTEST(text(info.serialNumber), "serial");
    QTEST(QString::fromStdString(info.location), "location");
    QCOMPARE(info.usagePage, device::protocol::OSTREL_USAGE_PAGE);
    QCOMPARE(info.usage, device::protocol::OSTREL_USAGE);
}

// A node lists each top-level collection as an entry of its own, all else alike; a descriptor
// without one (or cut before its first) still lists the node, under usage 0.
void HidrawRecordTest::oneEntryPerTopLevelCollection() {
    HidrawRecord record = usbChip();
    // The bridge collection goes in front of the chip's, so the expected order of entries, 0x000C
    // first, also shows that they follow the order in the descriptor.
    std::vector<uint8_t> descriptor = uhid::bridgeReportDescriptor(0x000C, 0x01);
    const std::vector<uint8_t> chip = uhid::ostrelReportDescriptor();
    descriptor.insert(descriptor.end(), chip.begin(), chip.end());
    record.reportDescriptor = descriptor;
    const std::vector<HidInterfaceInfo> entries = interfacesOf(record);
    // The count is checked before entries[0] and entries[1] are touched; a shorter list ends the
    // test here.
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0].usagePage, uint16_t(0x000C));
    QCOMPARE(entries[0].usage, uint16_t(0x0001));
    QCOMPARE(entries[1].usagePage, device::protocol::OSTREL_USAGE_PAGE);
    QCOMPARE(entries[1].usage, device::protocol::OSTREL_USAGE);
    for (const HidInterfaceInfo& info : entries) {
        QCOMPARE(QString::fromStdString(info.path), QStringLiteral("/dev/hidraw3"));
        QCOMPARE(info.productId, uint16_t(0x0001));
        QCOMPARE(info.releaseNumber, uint16_t(0x0150));
        QCOMPARE(text(info.manufacturer), QStringLiteral("OstrelIC"));
        QCOMPARE(text(info.serialNumber), QStringLiteral("12345678"));
        QCOMPARE(QString::fromStdString(info.location), QStringLiteral("1-4.2"));
    }

    // An empty descriptor that was read is not the same as a lost one: entries_data() expects no
    // entry when reportDescriptor is reset, while here one entry under usage page 0 has to remain.
    // The second case keeps just the first 5 bytes of the chip's descriptor.
    for (const auto& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>(chip.begin(), chip.begin() + 5)}) {
        record.reportDescriptor = bytes;
        const std::vector<HidInterfaceInfo> one = interfacesOf(record);
        QCOMPARE(one.size(), std::size_t(1));
        QCOMPARE(one[0].usagePage, uint16_t(0));
        QCOMPARE(one[0].usage, uint16_t(0));
        QCOMPARE(QString::fromStdString(one[0].path), QStringLiteral("/dev/hidraw3"));
    }
}

// No application object is made, as nothing here needs an event loop. The moc output is included
// below because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(HidrawRecordTest)
#include "test_hidraw_record.moc"
