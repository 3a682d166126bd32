// The face the dialog's texts are drawn in: Latin letters and digits a reader can tell apart in
// serial numbers and IDs, the Chinese texts in the Ming face, and the Ming face alone where the
// Latin face is missing.

#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/resource_ids.h"
#include "ui/template_builder.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <cstdlib>

using namespace ui;

namespace {

const QString LATIN_FACE = QStringLiteral("Liberation Serif");
const QString MING_FACE = QStringLiteral("AR PL UMing CN");

// The font of the manufacturer field of the dialog as built: where IDs like "OstrelIC" show.
QFont identityFieldFont() {
    QDialog dialog;
    buildFromTemplate(dialog, configDialogTemplate());
    auto* field = dialog.findChild<QLineEdit*>(controlName(IDC_MANUFACTURER_EDIT));
    return field ? field->font() : QFont();
}

// `text` drawn black on white at the given device pixel ratio, on a canvas that depends on the
// font's size only (room for eight ideographs), so that any two drawings compare pixel by pixel.
QImage drawn(const QFont& font, const QString& text, qreal pixelRatio) {
    const int em = QFontInfo(font).pixelSize();
    QImage image(QSize(8 * em + 4, 2 * em) * pixelRatio, QImage::Format_Grayscale8);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(2, 3 * em / 2), text);
    return image;
}

// How many pixels' worth of ink (in device-independent pixels) two drawings differ by.
double inkDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* rowA = a.constScanLine(y);
        const uchar* rowB = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            sum += std::abs(rowA[x] - rowB[x]) / 255.0;
        }
    }
    return sum / (a.devicePixelRatio() * a.devicePixelRatio());
}

} // namespace

class TestDialogFace : public QObject {
    Q_OBJECT
private slots:
    void latinFace();
    void confusableGlyphs_data();
    void confusableGlyphs();
    void roundLetterAndDigit();
    void chineseInMingFace();
    void mingFaceAlone();
};

void TestDialogFace::latinFace() {
    if (!QFontDatabase::hasFamily(LATIN_FACE)) {
        QSKIP("the Liberation Serif face is not installed");
    }
    QCOMPARE(QFontInfo(identityFieldFont()).family(), LATIN_FACE);
}

void TestDialogFace::confusableGlyphs_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<qreal>("pixelRatio");
    const struct {
        const char* name;
        const char* first;
        const char* second;
    } pairs[] = {{"O 0", "O", "0"}, {"l 1", "l", "1"}, {"l I", "l", "I"}, {"1 I", "1", "I"}};
    for (const auto& pair : pairs) {
        for (const qreal ratio : {1.0, 2.0}) {
            QTest::addRow("%s at %gx", pair.name, ratio)
                << QString::fromLatin1(pair.first) << QString::fromLatin1(pair.second) << ratio;
        }
    }
}

// Two glyphs a reader must tell apart differ by at least three pixels' worth of ink at 9 points.
// The Ming face's own l, 1 and I are one stroke each and differ by 0.7 to 2.2; the Latin face's
// differ by 6 or more.
void TestDialogFace::confusableGlyphs() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(qreal, pixelRatio);
    const QFont font = identityFieldFont();
    const double difference =
        inkDifference(drawn(font, first, pixelRatio), drawn(font, second, pixelRatio));
    QVERIFY2(difference >= 3.0, qPrintable(QStringLiteral("%1 and %2 in %3 differ by %4 pixels")
                                               .arg(first, second, QFontInfo(font).family())
                                               .arg(difference, 0, 'f', 1)));
}

// O and 0 are both plain ovals in a serif face; the reader tells them apart by width. The Ming
// face puts both in the same half-width cell, 6 pixels at 9 points.
void TestDialogFace::roundLetterAndDigit() {
    const QFontMetricsF metrics(identityFieldFont());
    const qreal letter = metrics.horizontalAdvance(QLatin1Char('O'));
    const qreal digit = metrics.horizontalAdvance(QLatin1Char('0'));
    QVERIFY2(letter >= digit + 1,
             qPrintable(QStringLiteral("O is %1 pixels wide, 0 is %2").arg(letter).arg(digit)));
}

// The Latin face has no Chinese; the Chinese texts fall through to the Ming face, not to whatever
// CJK face the system would pick for a Latin one.
void TestDialogFace::chineseInMingFace() {
    if (!QFontDatabase::hasFamily(MING_FACE)) {
        QSKIP("the AR PL UMing face is not installed");
    }
    const QFont font = identityFieldFont();
    QFont ming = font;
    ming.setFamilies({MING_FACE});
    for (const char* text : {"设置默认波特率", "设备信息", "恢复出厂设置"}) {
        const QString shown = QString::fromUtf8(text);
        QVERIFY2(drawn(font, shown, 1.0) == drawn(ming, shown, 1.0), text);
    }
}

// Where the Latin face is missing the Ming face draws everything; the dialog is laid out in the
// Song face's 6 x 12 base units either way. Runs under a font configuration that hides the Latin
// face (test_dialog_face_without_latin_face); skips where the face is installed.
void TestDialogFace::mingFaceAlone() {
    if (QFontDatabase::hasFamily(LATIN_FACE)) {
        QSKIP("the Liberation Serif face is installed");
    }
    if (!QFontDatabase::hasFamily(MING_FACE)) {
        QSKIP("the AR PL UMing face is not installed");
    }
    QDialog dialog;
    const DialogUnits units = buildFromTemplate(dialog, configDialogTemplate());
    QCOMPARE(QFontInfo(dialog.font()).family(), MING_FACE);
    QCOMPARE(units.baseX(), 6);
    QCOMPARE(units.baseY(), 12);
    QCOMPARE(dialog.size(), QSize(708, 629));
}

QTEST_MAIN(TestDialogFace)
#include "test_dialog_face.moc"
