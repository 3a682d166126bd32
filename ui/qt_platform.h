#pragma once
// The Qt platform the programs start on, chosen before the application object is made. On Linux,
// Qt's own choice. On Windows, Qt's windows platform with its FreeType font engine rather than
// GDI's: GDI measures a TrueType face from its outline metrics, each rounded on its own, so the
// Ming face standing in for "宋体" gets a line of 11 + 2 = 13 pixels at 9 points, where FreeType
// takes the face's own 12-pixel bitmaps (11 + 1), as on Linux. With GDI the dialog would come out
// 708x681 instead of the template's 708x629; with FreeType it is measured and drawn as on Linux.
// qt_platform_posix.cpp and qt_platform_windows.cpp hold the two sides; the build picks one.

namespace ui {

// Sets QT_QPA_PLATFORM for the application object about to be made: on Windows, when it is unset
// or names the windows platform without options, to that platform with the FreeType engine; a
// platform given with options of its own is kept. Nothing on Linux.
void chooseQtPlatform();

} // namespace ui
