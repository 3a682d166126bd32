/*
 * Builds the box from its template once, at construction; DoModal then fits the window before
 * exec() blocks.
 */
#include "about_dialog.h"

#include "dialog_template.h"
#include "resource_ids.h"
#include "template_builder.h"
#include "window_fitter.h"

#include <QPushButton>

namespace ui {

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
    buildFromTemplate(*this, aboutBoxTemplate());
    if (auto* ok = findChild<QPushButton*>(controlName(IDOK))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
}

int AboutDialog::DoModal() {
    // With no owner, exec() itself makes the box application modal.
    if (parentWidget() != nullptr) {
        setWindowModality(Qt::WindowModal);
    }
    fitWindow(*this, parentWidget());
    return exec();
}

} // namespace ui
