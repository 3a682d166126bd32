#pragma once
// Turns a dialog template into widgets.

#include "dialog_template.h"
#include "dialog_units.h"

#include <QString>

class QDialog;

namespace ui {

// The objectName() of control `id`: "ctl" followed by its number. Unnumbered controls get none.
QString controlName(int id);

// Gives `dialog` the template's caption, font, frame and fixed size, and creates every control as
// a direct child of the dialog, in template order (which is also the tab order), at its position
// and size mapped from dialog units through the dialog font. Returns the mapping used.
//
// Radio buttons are plain toggles here (not auto-exclusive): the template has no group boundary
// among them, so the program itself marks and clears them. Assistive technology still hears
// radio buttons, frames as named groupings, and each edit and list named after its caption
// (captionOf()).
DialogUnits buildFromTemplate(QDialog& dialog, const DialogTemplate& dialogTemplate);

} // namespace ui
