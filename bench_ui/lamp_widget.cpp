/*
 * Paints two stored flags as a circle. setLamp keeps them and schedules a repaint; paintEvent then
 * picks the colour from the enabled state first and the direction second, and uses the level only
 * for the fill.
 */
#include "lamp_widget.h"

#include <QPainter>
#include <algorithm>

namespace bench {

LampWidget::LampWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LampWidget::setLamp(bool output, bool high) {
    if (output == output_ && high == high_) {
        return;
    }
    output_ = output;
    high_ = high;
    update();
}

QSize LampWidget::sizeHint() const {
    const int side = fontMetrics().height() * 3 / 2;
    return {side, side};
}

QColor LampWidget::outputColor() {
    return QColor(0xE0, 0x7B, 0x00);
}

QColor LampWidget::inputColor() {
    return QColor(0x1E, 0x9E, 0x3C);
}

void LampWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = !isEnabled() ? palette().color(QPalette::Disabled, QPalette::WindowText)
                         : output_    ? outputColor()
                                      : inputColor();
    // The pen straddles the circle's edge, so an inset of one full pen width keeps the outline
    // inside the widget; a side of 30 gives a pen of 3.
    const qreal pen = std::max<qreal>(2.0, width() / 10.0);
    const QRectF circle = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(color, pen));
    painter.setBrush(high_ ? QBrush(color) : Qt::NoBrush);
    painter.drawEllipse(circle);
}

} // namespace bench
