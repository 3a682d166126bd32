#include "message_box.h"

#include "window_fitter.h"

#include <QMessageBox>

namespace ui {

void showMessage(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(MESSAGE_BOX_TITLE), text,
                    QMessageBox::Ok, owner);
    // Modal on its owner only, so that other windows of the program (the bench) stay usable.
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    fitWindow(box, owner);
    box.exec();
}

} // namespace ui
