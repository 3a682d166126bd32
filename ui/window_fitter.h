#pragma once
// Fits the program's windows to the desktop they show on: wide enough for the window manager's
// title bar to show their caption whole, and placed inside the screen's free area with their
// frame and title bar. The geometry itself is worked out in window_fit.h.
//
// A window's frame is known only once the window manager has framed it, after it is mapped. So a
// window is placed twice. Just before it is mapped, its frame's corner is asked for: window
// managers put a frame where asked then, whatever its size, but the size is a guess (its
// owner's frame, or none), so centring may be off by a few pixels. Once it is framed, with the
// frame the window manager reports (_NET_FRAME_EXTENTS, through QWindow::frameMargins()), a
// window that fits is centred exactly. On Wayland the compositor places windows and nothing is
// moved.

#include <QPoint>
#include <functional>

class QWidget;

namespace ui {

// Makes `window` at least wide enough for its caption (see captionFitWidth) and, when it is first
// shown, places it centred over `owner` (over its screen when `owner` is nullptr) and inside the
// screen's available geometry; a window too big for it keeps its title bar and left edge on
// screen. Call before the window is shown, once its title is set.
void fitWindow(QWidget& window, QWidget* owner);

// Makes `window` at least `width` wide: a message box, which sizes itself from its layout
// whenever it is shown, through a spacer across that layout; any other window directly.
void ensureWidth(QWidget& window, int width);

// For windows the program places itself: calls `place` once `window`, shown or about to be, has
// been framed by the window manager, when QWidget::frameGeometry() includes its title bar. Not on
// Wayland.
void placeWhenFramed(QWidget& window, std::function<void()> place);

// Puts the top-left corner of the frame of `window` at `frameTopLeft`: before it is shown, by
// asking the window manager for that when it maps it; once shown, by moving it, unless the
// screen's free area cannot hold it. Such a window keeps the corner it was given before it was
// shown: some window managers (icewm) answer a later move of it by pinning its client area to
// the top of the screen, the title bar above it. Nothing on Wayland.
void moveFrame(QWidget& window, QPoint frameTopLeft);

} // namespace ui
