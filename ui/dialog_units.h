#pragma once
// Dialog units: the coordinates dialog templates are written in, tied to the dialog's font so a
// layout keeps its proportions at any font size and screen density.
//
// One horizontal unit is a quarter of the font's average character width, one vertical unit an
// eighth of its height. Both base values are taken the way the classic dialog manager takes them,
// because the templates were laid out against those values:
//   - width: the advance of the 52 letters "A".."Z" "a".."z", averaged and rounded to a whole
//     pixel, ((advance / 26) + 1) / 2. QFontMetrics::averageCharWidth() is the font's own
//     average (its OS/2 table), which for CJK faces may count the full-width ideographs and gives
//     a different, larger unit;
//   - height: the font's ascent plus descent, without leading.
// Both are measured as the dialog draws the font, at its screen's logical DPI. A QFont measured
// on its own keeps the DPI of the font it was copied from: under Wayland the application's font
// is made before the compositor has announced any output, at Qt's stand-in of 100 DPI, so
// 9 points measure 13 px there while the dialog draws them 12 px high.
// Qt measures in device-independent pixels, so at a scale factor of 2 the same numbers come out
// and the whole window simply doubles.

#include <QFont>
#include <QPaintDevice>
#include <QRect>
#include <QSize>
#include <string_view>

namespace ui {

// a * b / c rounded to the nearest integer, halves away from zero (c must not be 0).
int mulDiv(int a, int b, int c);

class DialogUnits {
public:
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}
    // The units of `font` as drawn on `device` (the dialog the template builds).
    static DialogUnits forFont(const QFont& font, const QPaintDevice& device);

    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

    int toPixelsX(int units) const { return mulDiv(units, baseX_, 4); }
    int toPixelsY(int units) const { return mulDiv(units, baseY_, 8); }
    // Position and size are mapped each on its own, as templates are.
    QRect toPixels(int x, int y, int width, int height) const;
    QSize toPixels(int width, int height) const;

private:
    int baseX_;
    int baseY_;
};

// The font a template's face and point size stand for here. "宋体" (a Song face) becomes the
// Liberation Serif face for Latin text ahead of the AR PL UMing Ming face for Chinese, with other
// Song/Ming faces as fallbacks. Without Liberation Serif the Ming face draws everything, as the
// Song face itself does. Slightly hinted, as Linux's font configuration draws these faces.
QFont standInFont(std::string_view face, int pointSize);

// The font whose metrics give a template's dialog units: for "宋体" the Song/Ming face alone, so
// that the window keeps the size and proportions the template was laid out in (the Latin face
// only draws letters and digits more legibly); for any other face, standInFont's. Unhinted: the
// advances the face itself gives its letters.
QFont standInMetricsFont(std::string_view face, int pointSize);

} // namespace ui
