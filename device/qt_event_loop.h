#pragma once
// The event loop interface over Qt's: for the dialog, the bench and the tests that run them,
// whose notices and tasks must arrive among Qt's own events, in the order Qt delivers them.

#include "event_loop.h"

#include <QObject>
#include <vector>

class QEventLoop;

namespace device {

class QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

    // Posted as a queued call: dropped unrun when this adapter goes first.
    void post(Task task) override;
    // A QSocketNotifier on the descriptor; null on a thread without Qt's event loop.
    std::unique_ptr<Handle> watchReadable(int fd, Task onReadable) override;
    std::unique_ptr<Handle> after(int ms, Task task) override;
    // A QEventLoop of its own, so that it may run inside another (a modal dialog's, say).
    void run() override;
    void quit() override;
    void runPending() override;

private:
    QObject context_;                  // the posted calls run in its name
    std::vector<QEventLoop*> running_; // innermost last
};

} // namespace device
