/*
 * Polls from the event loop until the windows are up, waits a little longer, then saves a picture
 * and reports through a callback. save prefers the screen's own image and falls back to
 * composeWindows when that comes back null. The callback runs from a timer, after
 * grabScreenWhenShown has returned.
 */
#include "screen_grab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

namespace bench {

namespace {

constexpr int POLL_MS = 50;
// Time for the windows' first paint (and a window manager's frames) after they are exposed.
constexpr int SETTLE_MS = 400;

bool allExposed(const QList<QPointer<QWidget>>& windows) {
    for (const auto& window : windows) {
        if (!window || !window->isVisible() || window->windowHandle() == nullptr ||
            !window->windowHandle()->isExposed()) {
            return false;
        }
    }
    return true;
}

QPixmap composeWindows(const QList<QPointer<QWidget>>& windows, QScreen* screen) {
    QPixmap canvas(screen->geometry().size());
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    for (const auto& window : windows) {
        // Window positions are global, while the canvas starts at the screen's corner: a window at
        // x 2020 on a screen starting at 1920 is drawn at 100.
        painter.drawPixmap(window->geometry().topLeft() - screen->geometry().topLeft(),
                           window->grab());
    }
    return canvas;
}

bool save(const QList<QPointer<QWidget>>& windows, const QString& path) {
    // A window may be destroyed during the settling delay; its QPointer is then null, and
    // composeWindows dereferences them without a test.
    for (const auto& window : windows) {
        if (!window) {
            return false;
        }
    }
    QScreen* screen = windows.isEmpty() ? nullptr : windows.front()->screen();
    if (screen == nullptr) {
        return false;
    }
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) {
        shot = composeWindows(windows, screen);
    }
    return shot.save(path);
}

} // namespace

void grabScreenWhenShown(const QList<QWidget*>& windows, const QString& path,
                         std::function<void(bool)> done, int timeoutMs) {
    QList<QPointer<QWidget>> watched;
    for (QWidget* window : windows) {
        watched.append(window);
    }
    auto* poll = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        if (allExposed(watched)) {
            // deleteLater takes effect back in the event loop, so the timer and this lambda, which
            // its connection owns, outlive the current call.
            poll->deleteLater();
            QTimer::singleShot(SETTLE_MS, [=] { done(save(watched, path)); });
        } else if (clock->elapsed() > timeoutMs) {
            poll->deleteLater();
            done(false);
        } else {
            return;
        }
        poll->stop();
    });
    poll->start(POLL_MS);
}

} // namespace bench
