// Window chrome of the main dialog: its system menu with the about entry, the about box, and the
// icon drawn while the window is minimised.

#include "about_dialog.h"
#include "config_dialog.h"
#include "resource_ids.h"
#include "resources.h"
#include "system_menu.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>

namespace ui {

QMenu* ConfigDialog::GetSystemMenu(bool revert) {
    if (systemMenu_ == nullptr || revert) {
        delete systemMenu_;
        systemMenu_ = createSystemMenu(this);
        connect(systemMenu_, &QMenu::triggered, this,
                [this](QAction* action) { sendSysCommand(action->data().toUInt(), 0); });
    }
    return systemMenu_;
}

void ConfigDialog::addAboutToSystemMenu() {
    QMenu* menu = GetSystemMenu(false);
    if (menu == nullptr) {
        return;
    }
    const QString text = loadString(IDS_ABOUTBOX);
    if (text.isEmpty()) {
        return;
    }
    menu->addSeparator();
    appendSystemCommand(menu, IDM_ABOUT, text);
}

void ConfigDialog::showSystemMenu(const QPoint& globalPosition) {
    QMenu* menu = GetSystemMenu(false);
    updateSystemMenu(menu, *this);
    menu->popup(globalPosition);
}

void ConfigDialog::contextMenuEvent(QContextMenuEvent* event) {
    // The dialog's background, frames and labels included (they let the mouse through); a click
    // that a control left unhandled opens nothing.
    if (childAt(event->pos()) == nullptr) {
        showSystemMenu(event->globalPos());
        event->accept();
        return;
    }
    QDialog::contextMenuEvent(event);
}

void ConfigDialog::onSysCommand(uint32_t command, intptr_t /*param*/) {
    if ((command & 0xFFF0) == IDM_ABOUT) {
        // The about box is owned by the dialog, so it is modal over it.
        AboutDialog about(this);
        about.DoModal();
        return;
    }
    runStandardSystemCommand(*this, command);
}

void ConfigDialog::onPaint(QPaintEvent* event) {
    if (!isMinimized()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The background behind the icon is erased first.
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    const int iconExtent = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    const QSize iconSize(iconExtent, iconExtent);
    const QPoint origin = minimizedIconOrigin(rect().size(), iconSize);
    appIcon.paint(&painter, QRect(origin, iconSize));
}

QIcon ConfigDialog::onQueryDragIcon() {
    return appIcon;
}

} // namespace ui
