#pragma once
// Title bars of the program's own drawing for its fixed-size windows (the dialogs and message
// boxes) where the display server leaves decorations to the program: on Wayland. Qt's own
// client-side decoration there always offers a maximise button, and a compositor that maximises a
// window which cannot change its size then ends the program's connection; a CaptionBar offers
// only what the window can do. X11 window managers frame windows themselves, as they should.

class QWidget;

namespace ui {

class CaptionBar;

// Whether the program draws its fixed-size windows' title bars itself on this display server.
bool captionsAreOurs();

// Gives `window`, a fixed-size top-level window not yet shown, a caption bar of its own where
// captionsAreOurs(), and returns it; elsewhere, or when it has one already, returns what it has
// (nullptr elsewhere). The compositor's decoration is switched off for the window, its content
// moves down by the bar's height (a layout's top margin grows by as much) and a fixed size
// grows to match.
CaptionBar* addOwnCaption(QWidget& window);

} // namespace ui
