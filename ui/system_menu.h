#pragma once
// A window's own system menu. Linux window managers keep their window menu to themselves, so the
// dialogs carry one of their own (opened by Alt+Space or a right-click on the background) with
// the standard entries and the standard command numbers, and the standard action of each command.

#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>

class QAction;
class QMenu;
class QWidget;

namespace ui {

// Standard system-menu commands. The low four bits of a command are the system's own; compare
// `command & 0xFFF0`.
inline constexpr uint32_t SC_SIZE = 0xF000;
inline constexpr uint32_t SC_MOVE = 0xF010;
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_MAXIMIZE = 0xF030;
inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t SC_RESTORE = 0xF120;

// A menu with restore, move, size, minimise, maximise, a separator and close, owned by `window`.
// Each entry's data() is its command number.
QMenu* createSystemMenu(QWidget* window);

// Appends an entry for `command`.
QAction* appendSystemCommand(QMenu* menu, uint32_t command, const QString& text);

// Enables the standard entries the way the window's present state and frame allow: a fixed-size
// frame keeps size and maximise disabled; restore needs a minimised or maximised window.
void updateSystemMenu(QMenu* menu, const QWidget& window);

// What the system does for a standard command; other commands do nothing.
void runStandardSystemCommand(QWidget& window, uint32_t command);

// Where the icon of a minimised window is drawn: centred, each coordinate
// (client - icon + 1) / 2 with the division truncated toward zero.
QPoint minimizedIconOrigin(QSize client, QSize icon);

} // namespace ui
