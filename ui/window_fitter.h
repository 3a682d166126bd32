#pragma once
// Fits the program's windows to the desktop they show on: wide enough for the window manager's
// title bar to show their caption whole, and placed inside the screen's free area with their
// frame and title bar. The geometry itself is worked out in window_fit.h.
//
// A window's frame is known only once the window manager has framed it, after it is mapped. So a
// window is placed twice: when it is about to be mapped, with the frame guessed (its owner's, or
// none), and again when it is first exposed, with the frame the window manager reports
// (_NET_FRAME_EXTENTS, through QWindow::frameMargins()). On Wayland the compositor places
// windows and no placement is made.

#include <functional>

class QWidget;

namespace ui {

// Makes `window` at least wide enough for its caption (see captionFitWidth) and, when it is first
// shown, places it centred over `owner` (over its screen when `owner` is nullptr) and inside the
// screen's available geometry; a window too big for it keeps its title bar and left edge on
// screen. Call before the window is shown, once its title is set.
void fitWindow(QWidget& window, QWidget* owner);

// For windows the program places itself: calls `place` once `window`, shown or about to be, has
// been framed by the window manager, when QWidget::frameGeometry() includes its title bar. Not on
// Wayland.
void placeWhenFramed(QWidget& window, std::function<void()> place);

} // namespace ui
