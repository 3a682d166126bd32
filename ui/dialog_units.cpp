#include "dialog_units.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace ui {

int mulDiv(int a, int b, int c) {
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = (c < 0 ? -c : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogUnits DialogUnits::forFont(const QFont& font, const QPaintDevice& device) {
    const QFontMetrics metrics(font, &device);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogUnits((letters / 26 + 1) / 2, metrics.ascent() + metrics.descent());
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const {
    return QRect(toPixelsX(x), toPixelsY(y), toPixelsX(width), toPixelsY(height));
}

QSize DialogUnits::toPixels(int width, int height) const {
    return QSize(toPixelsX(width), toPixelsY(height));
}

namespace {

// The Song and Ming faces that stand in for "宋体", best first.
const QStringList SONG_FACES = {QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                                QStringLiteral("Noto Serif CJK SC"), QStringLiteral("SimSun")};

} // namespace

QFont standInFont(std::string_view face, int pointSize) {
    QFont font;
    const QString name = QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size()));
    if (name == QStringLiteral("宋体")) {
        // The Ming face's own Latin letters are plain strokes in half-width cells, so O and 0,
        // and l, 1 and I, come out alike at 9 points. A Times-metric serif face draws the Latin
        // letters and digits; it has no Chinese, so the Chinese texts fall through to the Ming
        // face after it.
        font.setFamilies(QStringList{QStringLiteral("Liberation Serif")} + SONG_FACES);
    } else {
        font.setFamilies({name});
    }
    font.setPointSize(pointSize);
    // Slight hinting (vertical only), as Linux's font configuration gives these faces: named here,
    // Qt's FreeType engine on Windows (qt_platform.h) draws them as Linux does, pixel for pixel,
    // rather than with its own default of full hinting.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

QFont standInMetricsFont(std::string_view face, int pointSize) {
    QFont font = standInFont(face, pointSize);
    if (QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size())) ==
        QStringLiteral("宋体")) {
        font.setFamilies(SONG_FACES);
    }
    // The letters' advances as the face lays them out, without its hinting instructions: the
    // Ming face's Latin letters are outlines where its Chinese at this size are bitmaps, and the
    // first hinted outline sets up the face's bytecode interpreter, some 40 kB of heap that
    // nothing else in the dialog needs. Its half-width cells measure the same either way.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace ui
