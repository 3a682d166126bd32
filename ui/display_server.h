#pragma once
// Which kind of display server the program runs on, where that changes who frames and places
// its windows.

namespace ui {

// Whether Qt runs on a Wayland compositor ("wayland" or "wayland-egl", after the plugin loaded).
bool onWayland();

} // namespace ui
