#pragma once
// The program's resources other than its dialog templates: the string table and icon 128.

#include <QIcon>
#include <QString>

namespace ui {

// The string numbered `id`, or an empty string when the table has none.
QString loadString(int id);

// Icon 128 with its 16 and 32 pixel images.
QIcon loadAppIcon();

} // namespace ui
