// Where a window's frame goes on the screen's free area, and how wide a window must be for a
// window manager's title bar to show its caption whole.

#include "ui/window_fit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

using namespace ui;

class TestWindowFit : public QObject {
    Q_OBJECT
private slots:
    void fitFrame_data();
    void fitFrame();
    void captionFitWidth_data();
    void captionFitWidth();
    void captionFitWidthBound_data() { captionFitWidth_data(); }
    void captionFitWidthBound();
};

void TestWindowFit::fitFrame_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("centreOn"); // an empty rect: the available area itself
    QTest::addColumn<QPoint>("frameAt");

    // The main dialog is 708 x 629 at any scale; a title bar of 20 and borders of 1 make its
    // frame 710 x 650.
    const QSize dialog(708, 629);
    const QMargins frame(1, 20, 1, 1);
    const QRect screen(0, 0, 1600, 1000);
    const QRect dialogFrame(445, 175, 710, 650);
    // A message box of 216 x 76, 218 x 97 framed.
    const QSize box(216, 76);

    QTest::newRow("fits: centred") << screen << frame << dialog << QRect() << QPoint(445, 175);
    QTest::newRow("no frame") << screen << QMargins() << dialog << QRect() << QPoint(446, 185);
    QTest::newRow("below a top panel")
        << QRect(0, 32, 1600, 968) << frame << dialog << QRect() << QPoint(445, 191);
    QTest::newRow("beside a left dock")
        << QRect(64, 0, 1536, 1000) << frame << dialog << QRect() << QPoint(477, 175);
    QTest::newRow("second screen to the right")
        << QRect(1600, 0, 3200, 2000) << frame << dialog << QRect() << QPoint(2845, 675);
    QTest::newRow("box centred over its owner")
        << screen << frame << box << dialogFrame << QPoint(691, 451);
    QTest::newRow("owner past the right edge: box pulled inside")
        << screen << frame << box << QRect(1400, 600, 710, 650) << QPoint(1382, 876);
    QTest::newRow("owner past the bottom edge: box pulled up")
        << screen << frame << box << QRect(200, 900, 710, 650) << QPoint(446, 903);
    QTest::newRow("owner above the top: box pulled down")
        << screen << frame << box << QRect(100, -600, 710, 650) << QPoint(346, 0);
    QTest::newRow("box wider than its owner, owner at the left edge")
        << screen << frame << QSize(400, 76) << QRect(0, 0, 300, 200) << QPoint(0, 51);
    QTest::newRow("exactly as tall as the free area")
        << QRect(0, 0, 800, 650) << frame << dialog << QRect() << QPoint(45, 0);
    // 2x on a 1600 x 1000 screen: 800 x 500 device-independent pixels.
    QTest::newRow("too tall: title bar at the top")
        << QRect(0, 0, 800, 500) << QMargins(1, 10, 1, 1) << dialog << QRect() << QPoint(45, 0);
    QTest::newRow("too tall below a top panel: title bar below it")
        << QRect(0, 27, 800, 473) << frame << dialog << QRect() << QPoint(45, 27);
    QTest::newRow("too tall over an owner lower down: still at the top")
        << QRect(0, 0, 800, 500) << frame << dialog << QRect(100, 300, 400, 300) << QPoint(0, 0);
    QTest::newRow("too wide: left edge, centred the other way")
        << QRect(0, 0, 600, 1000) << frame << dialog << QRect() << QPoint(0, 175);
    QTest::newRow("too wide and too tall: top-left corner")
        << QRect(10, 20, 400, 300) << frame << dialog << QRect() << QPoint(10, 20);
}

void TestWindowFit::fitFrame() {
    QFETCH(QRect, available);
    QFETCH(QMargins, margins);
    QFETCH(QSize, window);
    QFETCH(QRect, centreOn);
    QFETCH(QPoint, frameAt);
    QCOMPARE(ui::fitFrame(available, margins, window, centreOn.isEmpty() ? available : centreOn),
             frameAt);
}

void TestWindowFit::captionFitWidth_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QFont>("applicationFont");
    // A title font that window managers use; the caption must fit in it beside four squares
    // as tall as the title bar (icon, minimise, maximise, close), the bar being one and a half
    // lines of that font.
    QTest::addColumn<QFont>("titleFont");

    const QFont application = QApplication::font();
    auto sized = [&](qreal points, bool bold) {
        QFont font(application);
        font.setPointSizeF(points);
        font.setBold(bold);
        return font;
    };
    const QString name = QStringLiteral("OstrelSetCfg");
    const QString about = QStringLiteral("关于 OstrelSetCfg");
    QTest::newRow("8-point bold title") << name << application << sized(8, true);
    QTest::newRow("9-point bold title") << name << application << sized(9, true);
    QTest::newRow("10-point title") << name << application << sized(10, false);
    QTest::newRow("11-point bold title") << name << application << sized(11, true);
    QTest::newRow("about box, 11-point bold title") << about << application << sized(11, true);
    // A desktop with large fonts has large titles too.
    QTest::newRow("16-point application font") << name << sized(16, false) << sized(16, true);
    QFont pixels(application);
    pixels.setPixelSize(30);
    QFont pixelsBold(pixels);
    pixelsBold.setBold(true);
    QTest::newRow("application font given in pixels") << about << pixels << pixelsBold;
}

void TestWindowFit::captionFitWidth() {
    QFETCH(QString, caption);
    QFETCH(QFont, applicationFont);
    QFETCH(QFont, titleFont);
    const QFontMetrics title(titleFont);
    const int needed = title.horizontalAdvance(caption) + 4 * (3 * title.lineSpacing() / 2);
    const int width = ui::captionFitWidth(caption, applicationFont);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
}

// The bound a window is checked against before its caption is measured: never below the measured
// width, or a window narrower than its caption would be left so.
void TestWindowFit::captionFitWidthBound() {
    QFETCH(QString, caption);
    QFETCH(QFont, applicationFont);
    const int measured = ui::captionFitWidth(caption, applicationFont);
    const int bound = ui::captionFitWidthBound(caption, applicationFont);
    QVERIFY2(bound >= measured, qPrintable(QStringLiteral("%1 < %2").arg(bound).arg(measured)));
}

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
