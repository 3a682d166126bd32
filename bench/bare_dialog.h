#pragma once
// The plainest Qt dialog with the main window's controls: the same count and kinds of widgets
// (group boxes, labels, line edits, combo boxes, check boxes, push buttons and 48 radio buttons),
// the same texts and font, each control created directly and placed with setGeometry at the
// pixels the main dialog's template maps to in that font (base units 7 x 14 where its Latin face
// is installed). The start-up comparison measures the main dialog against this one.

#include <QDialog>

namespace bench {

class BareDialog : public QDialog {
public:
    explicit BareDialog(QWidget* parent = nullptr);
};

} // namespace bench
