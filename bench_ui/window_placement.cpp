/*
 * Centres the pair as one block and clamps what does not fit.
 */
#include "window_placement.h"

#include <algorithm>

namespace bench {

SideBySide placeSideBySide(const QRect& available, QSize left, QSize right, int gap) {
    const int width = left.width() + gap + right.width();
    const int height = std::max(left.height(), right.height());
    const int x = available.left() + std::max(0, (available.width() - width) / 2);
    const int y = available.top() + std::max(0, (available.height() - height) / 2);
    // With 1000 free from x 0, widths 700 and 500 and a gap of 10, the right window moves from 710
    // back to 500.
    const int rightX =
        std::max(available.left(), std::min(x + left.width() + gap,
                                            available.left() + available.width() - right.width()));
    return {QPoint(x, y), QPoint(rightX, y)};
}

} // namespace bench
