/*
 * Builds a window's system menu, enables its entries to suit the window's state and carries out a
 * chosen command. The command number kept in each action's data() ties these together:
 * updateSystemMenu() switches on it, and runStandardSystemCommand() accepts the same number.
 * Enabled states are a snapshot, so they hold only until the window's state next changes.
 */
#include "system_menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

// Qt's setFixedSize() makes both limits equal; a window fixed along one axis only still counts as
// sizable.
bool fixedSize(const QWidget& window) {
    return window.minimumSize() == window.maximumSize();
}

} // namespace

QMenu* createSystemMenu(QWidget* window) {
    auto* menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("systemMenu"));
    appendSystemCommand(menu, SC_RESTORE, QStringLiteral("还原(&R)"));
    appendSystemCommand(menu, SC_MOVE, QStringLiteral("移动(&M)"));
    appendSystemCommand(menu, SC_SIZE, QStringLiteral("大小(&S)"));
    appendSystemCommand(menu, SC_MINIMIZE, QStringLiteral("最小化(&N)"));
    appendSystemCommand(menu, SC_MAXIMIZE, QStringLiteral("最大化(&X)"));
    menu->addSeparator();
    appendSystemCommand(menu, SC_CLOSE, QStringLiteral("关闭(&C)\tAlt+F4"));
    return menu;
}

QAction* appendSystemCommand(QMenu* menu, uint32_t command, const QString& text) {
    QAction* action = menu->addAction(text);
    action->setData(command);
    return action;
}

void updateSystemMenu(QMenu* menu, const QWidget& window) {
    const bool minimized = window.isMinimized();
    const bool maximized = window.isMaximized();
    const bool sizable = !fixedSize(window);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            continue;
        }
        // Compared without a mask, so an entry must carry the exact number; entries with other
        // commands keep their enabled state.
        switch (action->data().toUInt()) {
        case SC_RESTORE:
            action->setEnabled(minimized || maximized);
            break;
        case SC_MOVE:
            action->setEnabled(!maximized);
            break;
        case SC_SIZE:
            action->setEnabled(sizable && !minimized && !maximized);
            break;
        case SC_MINIMIZE:
            action->setEnabled(!minimized);
            break;
        case SC_MAXIMIZE:
            action->setEnabled(sizable && !maximized);
            break;
        default:
            break;
        }
    }
}

void runStandardSystemCommand(QWidget& window, uint32_t command) {
    QWindow* handle = window.windowHandle();
    // Clears the low four bits, so 0xF012 runs as SC_MOVE (0xF010).
    switch (command & 0xFFF0) {
    case SC_SIZE:
        if (handle != nullptr && !fixedSize(window)) {
            handle->startSystemResize(Qt::RightEdge | Qt::BottomEdge);
        }
        break;
    case SC_MOVE:
        if (handle != nullptr) {
            handle->startSystemMove();
        }
        break;
    case SC_MINIMIZE:
        window.showMinimized();
        break;
    case SC_MAXIMIZE:
        if (!fixedSize(window)) {
            window.showMaximized();
        }
        break;
    case SC_RESTORE:
        window.showNormal();
        break;
    case SC_CLOSE:
        window.close();
        break;
    default:
        break;
    }
}

// Adding 1 rounds an odd gap up: client 101 and icon 32 give 70 / 2 = 35. An icon larger than the
// client can give a negative origin: client 20 gives -11 / 2 = -5.
QPoint minimizedIconOrigin(QSize client, QSize icon) {
    return QPoint((client.width() - icon.width() + 1) / 2,
                  (client.height() - icon.height() + 1) / 2);
}

} // namespace ui
