#pragma once
// The plainest Qt dialog with the main window's controls: the same count and kinds of widgets
// (group boxes, labels, line edits, combo boxes, check boxes, push buttons and 48 radio buttons),
// the same texts and font, each control created directly and placed with
// setGeometry in pixels. The start-up comparison measures the main dialog against this one.

#include <QDialog>

namespace bench {

class BareDialog : public QDialog {
public:
    explicit BareDialog(QWidget* parent = nullptr);
};

} // namespace bench
