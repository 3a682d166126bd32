#pragma once
// The about box, built from template 100: the icon, the program's name and version, a copyright
// line and an OK button. It has no state and no handlers of its own; its data exchange does
// nothing.

#include <QDialog>

namespace ui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // `owner` is the window the box is modal on (the main dialog), or nullptr.
    explicit AboutDialog(QWidget* owner = nullptr);

    // Runs the box modally; returns QDialog::Accepted ("确定" or Enter) or Rejected (Escape, the
    // close box).
    int DoModal();
};

} // namespace ui
