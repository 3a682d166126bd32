#pragma once
// A group box as dialog templates mean it: a frame whose caption sits on its top line, drawn over
// the area the template gives, with the controls it groups as its siblings. (QGroupBox puts its
// title above the frame and expects its controls as children.) It takes no mouse input, so a
// click on it reaches the dialog beneath.

#include <QString>
#include <QWidget>

namespace ui {

class GroupFrame : public QWidget {
    Q_OBJECT
public:
    GroupFrame(const QString& title, QWidget* parent);

    QString title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

} // namespace ui
