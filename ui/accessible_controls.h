#pragma once
// What assistive technology is told about the controls a dialog template makes that Qt would
// describe wrongly: a group frame (a drawn widget) is a grouping named by its title, and a radio
// button is a radio button even where the program marks and clears it itself. (Qt calls a
// checkable button that is not auto-exclusive a check box.)

namespace ui {

// Installs the accessibility factory for these controls, on the first call only. Call it with the
// application object in place: Qt asks the factories installed last first, and this one must be
// asked before Qt's own, which the application object installs.
void installAccessibleControls();

} // namespace ui
