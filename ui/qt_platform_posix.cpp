#include "qt_platform.h"

namespace ui {

void chooseQtPlatform() {}

} // namespace ui
