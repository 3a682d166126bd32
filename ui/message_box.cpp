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
    // Wayland; it is a dialog like any other, titled and framed, with a close button and neither
    // minimise nor maximise (a window manager offers what it is not told to leave out).
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    addOwnCaption(box);
    // Sized and placed last, once its layout is final.
    fitWindow(box, owner);
    box.exec();
}

} // namespace ui
