#pragma once
// Notices when a dialog has first been painted: an application-wide event filter that waits for
// the first paint event of a top-level dialog, then, once that whole repaint (the dialog and its
// children) has been flushed and the event loop is back, calls the given function with the
// dialog. The filter then takes itself out.

#include <QObject>
#include <functional>

class QDialog;

namespace bench {

class FirstPaintWatcher : public QObject {
public:
    explicit FirstPaintWatcher(std::function<void(QDialog&)> shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QDialog&)> shown_;
    bool seen_ = false;
};

} // namespace bench
