/*
 * Compares only the start of Qt's platform name, matching case.
 */
#include "display_server.h"

#include <QGuiApplication>

namespace ui {

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace ui
