/*
 * Puts the event loop interface on top of Qt: posted tasks become queued calls on a context
 * object, while descriptor watches and timers become handles that own a Qt object. Destroying a
 * handle destroys its notifier or timer and the connection with it, so its task cannot fire
 * afterwards. Runs may nest, and a quit reaches the innermost one.
 */
#include "qt_event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

namespace device {

namespace {

class NotifierHandle : public EventLoop::Handle {
public:
    NotifierHandle(int fd, EventLoop::Task task) : notifier_(fd, QSocketNotifier::Read) {
        // The notifier is also the connection's context, so the stored task lives exactly as long
        // as the connection.
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                         [task = std::move(task)] { task(); });
    }

private:
    QSocketNotifier notifier_;
};

class TimerHandle : public EventLoop::Handle {
public:
    TimerHandle(int ms, EventLoop::Task task) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [task = std::move(task)] { task(); });
        timer_.start(ms);
    }

private:
    QTimer timer_;
};

} // namespace

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::post(Task task) {
    // Queued even when called on the same thread, so a task never runs inside post().
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<EventLoop::Handle> QtEventLoop::watchReadable(int fd, Task onReadable) {
    // Notices are read where the watch is made; without Qt's loop on this thread they would never
    // arrive, which is as good as no watch.
    if (fd < 0 || !onReadable || !QAbstractEventDispatcher::instance()) {
        return nullptr;
    }
    return std::make_unique<NotifierHandle>(fd, std::move(onReadable));
}

std::unique_ptr<EventLoop::Handle> QtEventLoop::after(int ms, Task task) {
    return std::make_unique<TimerHandle>(ms, std::move(task));
}

void QtEventLoop::run() {
    QEventLoop loop;
    // The pointer is to a local object, so it must be off the stack before this method returns.
    running_.push_back(&loop);
    loop.exec();
    running_.pop_back();
}

void QtEventLoop::quit() {
    if (!running_.empty()) {
        // The entry stays until exec() returns in run(), so a second quit before then reaches the
        // same loop.
        running_.back()->quit();
    }
}

void QtEventLoop::runPending() {
    QCoreApplication::processEvents();
}

} // namespace device
