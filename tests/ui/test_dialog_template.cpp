// The templates as built: geometry in dialog units, the pin panel's numbering and texts, fonts
// and captions.

#include "gpio/pins.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/template_builder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <array>

using namespace ui;

// Builds the dialogs from their templates and compares the result with geometry written down in
// dialog units. Most tests are data driven: a `_data` slot fills rows and the slot of the same
// name runs once per row. The `DialogUnits` that `buildFromTemplate` returns turns the expected
// units into pixels, so those checks hold whatever font is installed. Tests that expect fixed base
// units need one particular face and skip without it.
class TestDialogTemplate : public QObject {
    Q_OBJECT
private slots:
    void mapping_data();
    void mapping();
    void dialogFontUnits();
    void unitsFollowTheDevice_data();
    void unitsFollowTheDevice();
    void controlGeometry_data();
    void controlGeometry();
    void pinPanel();
    void dialogs_data();
    void dialogs();
    void captions_data();
    void captions();
};

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height, so at 6 x 12 both come to 1.5 pixels. The x of 355 gives 532.5, hence 533, and the y of
// -3 gives -4.5, hence -5. Width and height are rounded on their own, not taken from rounded
// edges: 61 gives 91.5, hence 92.
void TestDialogTemplate::mapping_data() {
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // Base units 6 x 12 (a 9-point Song face at 96 DPI): halves round away from zero.
    QTest::newRow("open button") << QRect(355, 29, 61, 14) << QRect(533, 44, 92, 21);
    QTest::newRow("dialog size") << QRect(0, 0, 472, 419) << QRect(0, 0, 708, 629);
    QTest::newRow("negative") << QRect(-1, -3, 1, 1) << QRect(-2, -5, 2, 2);
}

void TestDialogTemplate::mapping() {
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    const DialogUnits mapping(6, 12);
    QCOMPARE(mapping.toPixels(units.x(), units.y(), units.width(), units.height()), pixels);
}

void TestDialogTemplate::dialogFontUnits() {
    const QFont metrics = standInMetricsFont("宋体", 9);
    // `QFontInfo` reports the face really in use, not the one asked for. With a substitute face
    // the fixed numbers below would fail for reasons unrelated to the mapping.
    if (QFontInfo(metrics).family() != QStringLiteral("AR PL UMing CN")) {
        QSKIP("the AR PL UMing face is not installed");
    }
    // The same base units as the Song face the template was laid out with, whichever face draws
    // the Latin letters: Liberation Serif's own would be 7 x 14 and grow the window by a sixth.
    QDialog dialog;
    const DialogUnits units = DialogUnits::forFont(metrics, dialog);
    QCOMPARE(units.baseX(), 6);
    QCOMPARE(units.baseY(), 12);
    // Building the dialog must arrive at the same base width as measuring the font directly, and
    // the window at 472 x 1.5 = 708 by 419 x 1.5 = 628.5, rounded to 629.
    QCOMPARE(buildFromTemplate(dialog, configDialogTemplate()).baseX(), 6);
    QCOMPARE(dialog.size(), QSize(708, 629));
}

namespace {

// An image of `dpi` dots per inch, to stand for a screen of that density.
QImage deviceOfDpi(int dpi) {
    QImage image(1, 1, QImage::Format_RGB32);
    // `QImage` stores its density in dots per metre, and an inch is 0.0254 m: 96 DPI becomes 3780
    // after rounding, which reads back as 96 to the nearest whole number.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
}

} // namespace

void TestDialogTemplate::unitsFollowTheDevice_data() {
    QTest::addColumn<int>("fontDpi");
    QTest::addColumn<int>("deviceDpi");
    QTest::addColumn<QSize>("base");
    // A font object keeps the DPI of the font it was copied from. Under Wayland the application's
    // font is made before any output is known, at Qt's stand-in of 100 DPI, where 9 points are
    // 13 px; the dialog draws at 96 DPI, 12 px.
    QTest::newRow("100-DPI font on the dialog") << 100 << 0 << QSize(6, 12);
    QTest::newRow("96-DPI font on the dialog") << 96 << 0 << QSize(6, 12);
    // A device DPI of 0 in the rows above means measuring on the dialog itself. Here the device is
    // denser than the font's own: 9 points at 100 DPI are 12.5 pixels, so the base must grow to 7
    // x 13.
    QTest::newRow("96-DPI font on a 100-DPI device") << 96 << 100 << QSize(7, 13);
}

void TestDialogTemplate::unitsFollowTheDevice() {
    QFETCH(int, fontDpi);
    QFETCH(int, deviceDpi);
    QFETCH(QSize, base);
    const QImage fontDevice = deviceOfDpi(fontDpi);
    // Binds the font to the DPI of `fontDevice`. `forFont` has to measure for the device it is
    // given and ignore this density.
    const QFont font(standInMetricsFont("宋体", 9), &fontDevice);
    if (QFontInfo(font).family() != QStringLiteral("AR PL UMing CN")) {
        QSKIP("the AR PL UMing face is not installed");
    }
    QDialog dialog;
    const QImage otherDevice = deviceOfDpi(deviceDpi);
    const DialogUnits units = deviceDpi == 0 ? DialogUnits::forFont(font, dialog)
                                             : DialogUnits::forFont(font, otherDevice);
    QCOMPARE(QSize(units.baseX(), units.baseY()), base);
}

void TestDialogTemplate::controlGeometry_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QRect>("units");
    QTest::newRow("open device") << 1019 << QRect(355, 29, 61, 14);
    QTest::newRow("info line") << 1001 << QRect(83, 47, 224, 12);
    QTest::newRow("manufacturer check") << 1013 << QRect(25, 173, 64, 10);
    QTest::newRow("serial edit") << 1018 << QRect(99, 213, 223, 12);
    QTest::newRow("get IO") << 1049 << QRect(358, 391, 50, 14);
}

void TestDialogTemplate::controlGeometry() {
    QFETCH(int, id);
    QFETCH(QRect, units);
    QDialog dialog;
    const DialogUnits mapping = buildFromTemplate(dialog, configDialogTemplate());
    auto* control = dialog.findChild<QWidget*>(controlName(id));
    QVERIFY(control);
    QCOMPARE(control->geometry(),
             mapping.toPixels(units.x(), units.y(), units.width(), units.height()));
    QCOMPARE(dialog.size(), mapping.toPixels(472, 419));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    QVERIFY(dialog.minimumSize() == dialog.maximumSize());
}

void TestDialogTemplate::pinPanel() {
    QDialog dialog;
    const DialogUnits mapping = buildFromTemplate(dialog, configDialogTemplate());
    const char* suffixes[] = {"输入", "输出", "拉高", "拉低"};
    QList<QRadioButton*> seen;
    for (int pin = 5; pin <= 16; ++pin) {
        const int index = pin - 5;
        // Four pins share a row of boxes: 5 to 8 at y 239, 9 to 12 at 287, 13 to 16 at 337. Only
        // the top and height of this rectangle are used, so its x of 0 is no claim about the
        // column.
        const QRect box = mapping.toPixels(0, QList<int>{239, 287, 337}[index / 4], 105, 42);
        std::array<QRadioButton*, 4> radios{};
        for (int k = 0; k < 4; ++k) {
            // The ids run in two blocks of four per pin. Pins 5 to 10 take 1023 to 1046 and pins
            // 11 to 16 take 1071 to 1094; ids between the blocks, such as 1049 for the get IO
            // button, belong to other controls. Pin 12 with k = 2 gives 1071 + 4 + 2 = 1077.
            const int number = pin <= 10 ? 1023 + 4 * (pin - 5) + k : 1071 + 4 * (pin - 11) + k;
            radios[k] = dialog.findChild<QRadioButton*>(controlName(number));
            QVERIFY2(radios[k], qPrintable(controlName(number)));
            QCOMPARE(radios[k]->text(),
                     QStringLiteral("IO%1").arg(pin) + QString::fromUtf8(suffixes[k]));
            // Inside its pin's row of boxes.
            QVERIFY(radios[k]->geometry().top() > box.top());
            QVERIFY(radios[k]->geometry().bottom() < box.top() + box.height());
            seen.append(radios[k]);
        }
        // Input above output on the left, high above low on the right.
        QCOMPARE(radios[0]->x(), radios[1]->x());
        QCOMPARE(radios[2]->x(), radios[3]->x());
        QVERIFY(radios[0]->geometry().right() < radios[2]->x());
        QVERIFY(radios[0]->y() < radios[1]->y());
        QCOMPARE(radios[0]->y(), radios[2]->y());
        QCOMPARE(radios[1]->y(), radios[3]->y());
    }
    // Twelve pins with four buttons each make 48; a radio button outside the numbering would raise
    // the first count.
    QCOMPARE(dialog.findChildren<QRadioButton*>().size(), seen.size());
    // No group boundary among them: the program marks them itself.
    for (QRadioButton* radio : seen) {
        // Qt makes radio buttons with a common parent exclusive by default, so checking one pin's
        // button would clear another pin's.
        QVERIFY(!radio->autoExclusive());
    }
}

void TestDialogTemplate::dialogs_data() {
    QTest::addColumn<bool>("about");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("units");
    QTest::addColumn<bool>("hasDefaultButton");
    QTest::newRow("main dialog") << false << QStringLiteral("OstrelSetCfg") << QSize(472, 419)
                                 << false;
    QTest::newRow("about box") << true << QStringLiteral("关于 OstrelSetCfg") << QSize(235, 55)
                               << true;
}

void TestDialogTemplate::dialogs() {
    QFETCH(bool, about);
    QFETCH(QString, caption);
    QFETCH(QSize, units);
    QFETCH(bool, hasDefaultButton);
    QDialog dialog;
    const DialogUnits mapping =
        buildFromTemplate(dialog, about ? aboutBoxTemplate() : configDialogTemplate());
    QCOMPARE(dialog.windowTitle(), caption);
    QCOMPARE(dialog.font().pointSize(), 9);
    // The Latin face has to come first in the list, although the units are measured with the Song
    // face. `value(0)` yields an empty string for an empty list, so the comparison fails cleanly
    // instead of reading out of range.
    QCOMPARE(dialog.font().families().value(0), QStringLiteral("Liberation Serif"));
    QCOMPARE(dialog.size(), mapping.toPixels(units.width(), units.height()));
    bool anyDefault = false;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        // Accumulated over the buttons, because the row only says whether some button is the
        // default, not which one.
        anyDefault = anyDefault || button->isDefault();
        if (!about) {
            QVERIFY2(button->text() != QStringLiteral("确定") &&
                         button->text() != QStringLiteral("取消"),
                     "the main dialog has no OK or Cancel button");
        }
    }
    QCOMPARE(anyDefault, hasDefaultButton);
}

void TestDialogTemplate::captions_data() {
    QTest::addColumn<ControlSpec>("before");
    QTest::addColumn<ControlSpec>("field");
    QTest::addColumn<bool>("captioned");
    using K = ControlKind;
    const ControlSpec label{-1, K::Label, "Rate", 20, 30, 30, 8};
    const ControlSpec edit{10, K::Edit, "", 60, 30, 40, 12};
    // The list is 60 units high against the label's 8, so a caption is not required to match its
    // field's height.
    const ControlSpec list{11, K::ComboBox, "", 60, 30, 40, 60};
    QTest::newRow("label, edit") << label << edit << true;
    QTest::newRow("label, list") << label << list << true;
    // A check box can caption the edit beside it, and the tops may differ: 31 to 41 lies within
    // the edit's 30 to 42.
    QTest::newRow("check box, edit")
        << ControlSpec{12, K::CheckBox, "VID:", 20, 31, 30, 10} << edit << true;
    // Ends at y 26, above the edit's top at 30, so the two share no row.
    QTest::newRow("label a row above")
        << ControlSpec{-1, K::Label, "Rate", 20, 18, 30, 8} << edit << false;
    // Starts at x 110, past the edit's right end at 60 + 40 = 100.
    QTest::newRow("label to the right")
        << ControlSpec{-1, K::Label, "Rate", 110, 30, 30, 8} << edit << false;
    QTest::newRow("push button") << ControlSpec{13, K::PushButton, "Go", 20, 30, 30, 14} << edit
                                 << false;
    // The placing is that of a captioned edit; only the kind differs. A check box carries its own
    // text and takes no caption.
    QTest::newRow("label before a check box")
        << label << ControlSpec{14, K::CheckBox, "On", 60, 30, 40, 10} << false;
}

void TestDialogTemplate::captions() {
    QFETCH(ControlSpec, before);
    QFETCH(ControlSpec, field);
    QFETCH(bool, captioned);
    const DialogTemplate dialog{1, "", 200, 100, "宋体", 9, NoStyle, {before, field}};
    // Compares addresses, so `captionOf` must return a pointer into the template it was given, not
    // to a copy. Index 0 has no control before it and must give null.
    QCOMPARE(captionOf(dialog, 1), captioned ? &dialog.controls[0] : nullptr);
    QCOMPARE(captionOf(dialog, 0), nullptr);
}

QTEST_MAIN(TestDialogTemplate)
#include "test_dialog_template.moc"
