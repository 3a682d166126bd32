#include "group_frame.h"

#include <QPainter>
#include <qdrawutil.h>

namespace ui {

GroupFrame::GroupFrame(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GroupFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();

    // An etched frame whose top line runs through the middle of the caption. (The style's own
    // group-box frame leaves room above it for a QGroupBox title.)
    qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(),
                   /*sunken=*/true, /*lineWidth=*/1, /*midLineWidth=*/0);

    if (title_.isEmpty()) {
        return;
    }
    const int indent = metrics.averageCharWidth() + 2;
    const int gap = 2;
    QRect caption(indent, 0, metrics.horizontalAdvance(title_), metrics.height());
    caption = caption.intersected(rect().adjusted(indent, 0, -indent, 0));
    painter.fillRect(caption.adjusted(-gap, 0, gap, 0), palette().brush(backgroundRole()));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title_);
}

} // namespace ui
