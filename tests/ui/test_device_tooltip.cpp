// The tooltip text of a device-list entry from what the host reports of the interface.

#include "ui/device_tooltip.h"

#include <QTest>
#include <QTextDocument>

using device::HidInterfaceInfo;

// Lets QTest carry the struct in a data column. It has to stand outside the unnamed namespace and
// before the first `addColumn` or `QFETCH` that uses the type.
Q_DECLARE_METATYPE(HidInterfaceInfo)

namespace {

// Builds the interface record for one row. The strings are taken by value and moved in, so rows
// can pass plain literals.
HidInterfaceInfo reported(std::string location, uint16_t vid, uint16_t pid,
                          std::u16string manufacturer, std::u16string product,
                          std::u16string serial) {
    HidInterfaceInfo info;
    info.path = "/dev/hidraw3"; // the entry's own text: never part of its tooltip
    info.location = std::move(location);
    info.vendorId = vid;
    info.productId = pid;
    info.manufacturer = std::move(manufacturer);
    info.product = std::move(product);
    info.serialNumber = std::move(serial);
    return info;
}

} // namespace

class TestDeviceTooltip : public QObject {
    Q_OBJECT
private slots:
    void text_data() {
        QTest::addColumn<HidInterfaceInfo>("info");
        QTest::addColumn<QString>("tooltip");

        QTest::newRow("behind a hub, factory identity")
            << reported("1-4.2", 0x1209, 0x0001, u"OstrelIC", u"DIV Od Evoder", u"12345678")
            << "USB location: 1-4.2\nVID:PID: 1209:0001\nManufacturer: OstrelIC\n"
               "Product: DIV Od Evoder\nSerial: 12345678";
        // An empty field drops its whole line, label included, and leaves no blank line behind.
        QTest::newRow("no USB parent, no manufacturer (uhid)")
            << reported("", 0x1209, 0x0001, u"", u"DIV Od Evoder", u"12345678")
            << "VID:PID: 1209:0001\nProduct: DIV Od Evoder\nSerial: 12345678";
        QTest::newRow("hex digits upper-cased, zeros kept")
            << reported("3-1", 0xABCD, 0x00E0, u"M", u"P", u"S")
            << "USB location: 3-1\nVID:PID: ABCD:00E0\nManufacturer: M\nProduct: P\nSerial: S";
        // The ID line stays even when both IDs are 0, and there is no line break after the last
        // line.
        QTest::newRow("IDs alone") << reported("", 0, 0, u"", u"", u"") << "VID:PID: 0000:0000";
        QTest::newRow("chinese strings")
            << reported("2-1.3.4", 0x4F53, 0x0C1A, u"某电子", u"串口桥", u"编号-0042")
            << QStringLiteral("USB location: 2-1.3.4\nVID:PID: 4F53:0C1A\nManufacturer: 某电子\n"
                              "Product: 串口桥\nSerial: 编号-0042");
        // Tags and entities come out unchanged, neither escaped nor decoded. The text still passes
        // the rich-text check in `text()` because Qt looks for a tag only before the first line
        // break, and the ID line comes first here. Moving a device string to the top would break
        // that.
        QTest::newRow("markup in the strings stays text")
            << reported("", 0x1209, 0x0001, u"<b>Maker</b>", u"<img src=x>", u"&lt;1&gt;")
            << "VID:PID: 1209:0001\nManufacturer: <b>Maker</b>\nProduct: <img src=x>\n"
               "Serial: &lt;1&gt;";
    }

    // Runs once per row of `text_data`, so the plain-text check covers each of the expected
    // tooltips too.
    void text() {
        QFETCH(HidInterfaceInfo, info);
        QFETCH(QString, tooltip);
        const QString text = ui::deviceTooltip(info);
        QCOMPARE(text, tooltip);
        // Qt shows a tooltip as rich text when it looks like it; these must show as written.
        QVERIFY(!Qt::mightBeRichText(text));
    }
};

// No GUI application is needed, since the tooltip is only built as a string and never shown.
QTEST_GUILESS_MAIN(TestDeviceTooltip)
#include "test_device_tooltip.moc"
