#include "window_fit.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <cmath>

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

// The title font's point size for an application font `font`. QFontInfo has the point size of a
// font given in pixels too.
qreal titlePoints(const QFont& font) {
    return std::max(QFontInfo(font).pointSizeF(), TITLE_POINT_SIZE);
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
    title.setPointSizeF(titlePoints(font));
    const QFontMetrics metrics(title);
    const int titleBarHeight = TITLE_BAR_LINES * metrics.lineSpacing();
    return metrics.horizontalAdvance(caption) + TITLE_BAR_HEIGHTS_BESIDE_CAPTION * titleBarHeight;
}

int captionFitWidthBound(const QString& caption, const QFont& font) {
    // The application font's own pixels per point (its DPI over 72) give the title's em.
    const QFontInfo application(font);
    const qreal pixelsPerPoint = application.pixelSize() / application.pointSizeF();
    const int em = static_cast<int>(std::ceil(titlePoints(font) * pixelsPerPoint));
    constexpr int EMS_PER_CHARACTER = 2;
    constexpr int EMS_PER_LINE = 3;
    return static_cast<int>(caption.size()) * EMS_PER_CHARACTER * em +
           TITLE_BAR_HEIGHTS_BESIDE_CAPTION * TITLE_BAR_LINES * EMS_PER_LINE * em;
}

} // namespace ui
