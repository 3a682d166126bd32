#pragma once
// Where the bench puts its two windows: OstrelSetCfg on the left, the bench to its right, the
// pair centred on the screen's free area and both tops aligned.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace bench {

struct SideBySide {
    QPoint left;  // top-left corner of the left window's frame
    QPoint right; // top-left corner of the right window's frame
};

// `left` and `right` are frame sizes. When the pair is wider than `available`, the left window
// keeps the left edge and the right one is pushed back inside the right edge (overlapping the
// left one rather than leaving the screen); likewise a window taller than `available` keeps the
// top edge.
SideBySide placeSideBySide(const QRect& available, QSize left, QSize right, int gap);

} // namespace bench
