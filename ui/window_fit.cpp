#include "window_fit.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QString>
#include <algorithm>

namespace ui {

namespace {

constexpr qreal TITLE_POINT_SIZE = 11;
constexpr int TITLE_BAR_LINES = 2;
constexpr int TITLE_BAR_HEIGHTS_BESIDE_CAPTION = 3;

// One axis of fitFrame: the frame's start, centred on [centreStart, +centreLength), kept
// inside [areaStart, +areaLength) or, when longer than that, at its start.
int fitAxis(int length, int areaStart, int areaLength, int centreStart, int centreLength) {
    if (length >= areaLength) {
        return areaStart;
    }
    const int centred = centreStart + (centreLength - length) / 2;
    return std::clamp(centred, areaStart, areaStart + areaLength - length);
}

} // namespace

QPoint fitFrame(const QRect& available, const QMargins& margins, QSize window,
                const QRect& centreOn) {
    const QSize frame = window.grownBy(margins);
    return QPoint(
        fitAxis(frame.width(), available.x(), available.width(), centreOn.x(), centreOn.width()),
        fitAxis(frame.height(), available.y(), available.height(), centreOn.y(),
                centreOn.height()));
}

int captionFitWidth(const QString& caption, const QFont& font) {
    QFont title(font);
    title.setBold(true);
    // QFontInfo has the point size of a font given in pixels too.
    title.setPointSizeF(std::max(QFontInfo(font).pointSizeF(), TITLE_POINT_SIZE));
    const QFontMetrics metrics(title);
    const int titleBarHeight = TITLE_BAR_LINES * metrics.lineSpacing();
    return metrics.horizontalAdvance(caption) + TITLE_BAR_HEIGHTS_BESIDE_CAPTION * titleBarHeight;
}

} // namespace ui
