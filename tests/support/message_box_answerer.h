#pragma once
// Answers the message boxes that the code under test shows: while it lives, every message box
// that becomes the active modal window has its text recorded and its OK button pressed.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class MessageBoxAnswerer {
public:
    MessageBoxAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }

    // Texts of the boxes answered so far, oldest first.
    QStringList texts;
    // Titles and button counts, for checking what kind of box was shown.
    QStringList titles;
    QList<int> buttonCounts;

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        texts << box->text();
        titles << box->windowTitle();
        buttonCounts << int(box->buttons().size());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    }

    QTimer timer_;
};
