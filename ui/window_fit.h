#pragma once
// Where a top-level window goes and how wide it must be for its caption, worked out without
// widgets. All sizes are Qt's device-independent pixels, the unit of QScreen::availableGeometry()
// and QWidget::frameGeometry() at any scale factor.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QFont;
class QString;

namespace ui {

// The top-left corner of the frame of a window of client size `window` with frame `margins`
// (title bar and borders), centred on `centreOn` and kept inside `available`, the screen less
// its panels. A frame that fits lies wholly inside `available`. One too wide for it keeps its
// left edge at the left of `available`, one too tall its top edge at the top: the title bar
// stays on screen, so the window can still be moved to bring the rest into view.
QPoint fitFrame(const QRect& available, const QMargins& margins, QSize window,
                const QRect& centreOn);

// The width a window needs for a title bar to show `caption` whole. The title bar is the window
// manager's, drawn in a font of its own that the program cannot ask for, beside an icon and up
// to three buttons (minimise, maximise, close). So the caption is measured in `font` made bold
// and no smaller than 11 points, the largest of the usual title fonts (8 to 11 points, mostly
// bold), and three title-bar heights of twice that font's line spacing are added for the icon,
// the buttons and the gaps between them.
int captionFitWidth(const QString& caption, const QFont& font);

// At least captionFitWidth(caption, font) for the faces title bars use, from the title font's
// size alone: each character taken as two ems wide and the line spacing as three ems, where text
// faces give letters and ideographs at most one em and lines 1.1 to 1.5. Measuring the caption
// loads the bold face and its layout tables, over 100 kB of heap that stays in Qt's font cache;
// a window at least this wide needs no measurement.
int captionFitWidthBound(const QString& caption, const QFont& font);

} // namespace ui
