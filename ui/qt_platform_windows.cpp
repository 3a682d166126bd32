/*
 * Makes Qt's Windows plugin draw text through FreeType unless QT_QPA_PLATFORM already asks for
 * something else.
 */
#include "qt_platform.h"

#include <QByteArray>
#include <QtGlobal>

namespace ui {

void chooseQtPlatform() {
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (named.isEmpty() || named == "windows") {
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    }
}

} // namespace ui
