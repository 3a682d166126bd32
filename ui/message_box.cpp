#include "message_box.h"

#include "own_caption.h"
#include "window_fitter.h"

#include <QMessageBox>

namespace ui {

void showMessage(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(MESSAGE_BOX_TITLE), text,
                    QMessageBox::Ok, owner);
    // Modal on its owner only, so that other windows of the program (the bench) stay usable.
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // Window modality makes a message box a sheet, a window type that gets no decoration on
    // Wayland; it is a dialog like any other, titled and framed.
    box.setWindowFlags((box.windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    addOwnCaption(box);
    // Sized and placed last, once its layout is final.
    fitWindow(box, owner);
    box.exec();
}

} // namespace ui
