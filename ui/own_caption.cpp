#include "own_caption.h"

#include "caption_bar.h"
#include "display_server.h"
#include "window_fitter.h"

#include <QLayout>
#include <QWidget>

namespace ui {

bool captionsAreOurs() {
    return onWayland();
}

CaptionBar* addOwnCaption(QWidget& window) {
    if (auto* existing = window.findChild<CaptionBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    if (!captionsAreOurs()) {
        return nullptr;
    }
    // No compositor or toolkit frame: the bar below is the window's whole decoration. (Qt's
    // Wayland plugin still draws its own where a title is asked for, frameless or not.) The
    // button hints stay: the bar reads them.
    window.setWindowFlags(
        (window.windowFlags() & ~(Qt::CustomizeWindowHint | Qt::WindowTitleHint)) |
        Qt::FramelessWindowHint);

    const QList<QWidget*> content = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    auto* bar = new CaptionBar(&window);
    const int barHeight = bar->sizeHint().height();
    if (QLayout* layout = window.layout()) {
        QMargins margins = layout->contentsMargins();
        margins.setTop(margins.top() + barHeight);
        layout->setContentsMargins(margins);
        // A box that sizes itself from its layout (a message box) must be wide enough for the
        // whole caption.
        ensureWidth(window, bar->minimumSizeHint().width());
    } else {
        // Content placed at fixed positions, as a dialog template places it.
        for (QWidget* child : content) {
            child->move(child->x(), child->y() + barHeight);
        }
    }
    if (window.minimumSize() == window.maximumSize() && !window.layout()) {
        window.setFixedSize(window.width(), window.height() + barHeight);
    }
    bar->raise();
    return bar;
}

} // namespace ui
