/*
 * Keeps a child strip at the top of its window by filtering that window's events: a resize
 * stretches the strip and moves its buttons, a change of title, icon or activation repaints it,
 * and a paint draws the window's edge. The sizes derive from barHeight(), which depends on the
 * font, so the constructor sets the font before it computes any geometry. minimumSizeHint() and
 * titleArea() agree on the space beside the caption, which keeps it centred.
 */
#include "caption_bar.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

namespace ui {

namespace {

constexpr int ICON_EXTENT = 16;
constexpr int SPACING = 6;

} // namespace

CaptionBar::CaptionBar(QWidget* window) : QWidget(window), window_(*window) {
    setObjectName(QStringLiteral("captionBar"));
    // The bar speaks the desktop's font, not the dialog face its window may have.
    setFont(QApplication::font());
    setAutoFillBackground(true);
    // The flags are read once, here, so they must be set on the window before the bar is made.
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags & Qt::WindowMinimizeButtonHint) {
        minimizeButton_ = addButton(QStringLiteral("minimizeButton"), QStringLiteral("最小化"),
                                    QStyle::SP_TitleBarMinButton);
        connect(minimizeButton_, &QToolButton::clicked, window, &QWidget::showMinimized);
    }
    if (flags & Qt::WindowCloseButtonHint) {
        closeButton_ = addButton(QStringLiteral("closeButton"), QStringLiteral("关闭"),
                                 QStyle::SP_TitleBarCloseButton);
        connect(closeButton_, &QToolButton::clicked, window, &QWidget::close);
    }
    window->installEventFilter(this);
    // Done by hand once, since the filter acts only on later resizes.
    setGeometry(0, 0, window->width(), barHeight());
    layoutButtons();
}

QToolButton* CaptionBar::addButton(const QString& name, const QString& text, int standardPixmap) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(standardPixmap)));
    button->setToolTip(text);
    button->setAccessibleName(text);
    return button;
}

// With a font height of 20 this is max(16, 20) + 12 = 32.
int CaptionBar::barHeight() const {
    return std::max(ICON_EXTENT, fontMetrics().height()) + 2 * SPACING;
}

QSize CaptionBar::sizeHint() const {
    return minimumSizeHint();
}

QSize CaptionBar::minimumSizeHint() const {
    // Icon, caption and buttons side by side, with room on the right as on the left so that the
    // caption can stand in the middle.
    const int buttons = (minimizeButton_ ? 1 : 0) + (closeButton_ ? 1 : 0);
    const int buttonExtent = barHeight() - SPACING;
    // At a bar height of 32 two buttons take 2 * 26, so each side is 6 + 52 + 6 = 64.
    const int side = SPACING + std::max(ICON_EXTENT, buttons * buttonExtent) + SPACING;
    return QSize(side + fontMetrics().horizontalAdvance(window_.windowTitle()) + side, barHeight());
}

void CaptionBar::layoutButtons() {
    const int extent = barHeight() - SPACING;
    // Buttons are placed from the right edge leftwards: in a bar 400 wide and 32 high the close
    // button starts at 397 - 26 = 371 and the minimise button at 345. A missing button leaves no
    // gap.
    int right = width() - SPACING / 2;
    for (QToolButton* button : {closeButton_, minimizeButton_}) {
        if (button == nullptr) {
            continue;
        }
        right -= extent;
        button->setGeometry(right, SPACING / 2, extent, extent);
        button->setIconSize(QSize(extent - 8, extent - 8));
    }
}

QRect CaptionBar::titleArea() const {
    // This is both sides together, 128 when each is 64, so half comes off each end.
    const int side =
        minimumSizeHint().width() - fontMetrics().horizontalAdvance(window_.windowTitle());
    return rect().adjusted(side / 2, 0, -side / 2, 0);
}

// Returns false on every path, so the window still handles each event itself afterwards.
bool CaptionBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(0, 0, window_.width(), barHeight());
        layoutButtons();
        break;
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
    case QEvent::ActivationChange:
        // The caption's width is part of the minimum size, so a layout must learn that it may have
        // changed.
        updateGeometry();
        update();
        break;
    case QEvent::Paint: {
        // An edge around the whole window, so that it stands apart from what lies behind it;
        // the window's own painting leaves its background alone.
        QPainter painter(&window_);
        painter.setPen(window_.palette().color(QPalette::Mid));
        // A one-pixel outline reaches one pixel beyond the rectangle's width and height, hence the
        // -1.
        painter.drawRect(window_.rect().adjusted(0, 0, -1, -1));
        break;
    }
    default:
        break;
    }
    return false;
}

void CaptionBar::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const bool active = window_.isActiveWindow();
    const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
    painter.fillRect(rect(), palette().color(group, QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
    painter.drawLine(rect().topLeft(), rect().topRight());
    painter.drawLine(rect().topLeft(), rect().bottomLeft());
    painter.drawLine(rect().topRight(), rect().bottomRight());

    const QIcon icon = window_.windowIcon();
    if (!icon.isNull()) {
        const int y = (height() - ICON_EXTENT) / 2;
        icon.paint(&painter, QRect(SPACING, y, ICON_EXTENT, ICON_EXTENT));
    }
    painter.setPen(active ? palette().color(QPalette::Active, QPalette::WindowText)
                          : palette().color(QPalette::Disabled, QPalette::WindowText));
    const QRect area = titleArea();
    // In a bar too narrow for it, the caption ends in an ellipsis instead of running under the
    // buttons.
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(window_.windowTitle(), Qt::ElideRight, area.width()));
}

void CaptionBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit menuRequested(event->globalPosition().toPoint());
        // An accepted press does not travel on to the parent window.
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The compositor moves the window while the button is held.
        if (QWindow* handle = window_.windowHandle()) {
            handle->startSystemMove();
        }
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace ui
