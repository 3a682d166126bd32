#include "first_paint.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace bench {

FirstPaintWatcher::FirstPaintWatcher(std::function<void(QDialog&)> shown)
    : shown_(std::move(shown)) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (seen_ || event->type() != QEvent::Paint) {
        return false;
    }
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || !dialog->isWindow()) {
        return false;
    }
    seen_ = true;
    QCoreApplication::instance()->removeEventFilter(this);
    // The children paint after the dialog, in the same pass; a zero timer runs once it is done.
    QTimer::singleShot(0, this, [this, target = QPointer<QDialog>(dialog)] {
        if (target) {
            shown_(*target);
        }
    });
    return false;
}

} // namespace bench
