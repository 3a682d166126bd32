#include "own_caption.h"

#include "caption_bar.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QWidget>
#include <algorithm>

namespace ui {

bool captionsAreOurs() {
    // "wayland" or "wayland-egl", after the plugin that was loaded.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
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
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            grid->addItem(
                new QSpacerItem(bar->minimumSizeHint().width() - margins.left() - margins.right(),
                                0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        }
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
