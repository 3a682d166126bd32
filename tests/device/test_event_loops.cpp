// The two event loops behind one interface, held to the same contract: posted tasks in order and
// never from inside post(); a descriptor's task each time it has something to read, and never
// after its watch is dropped; timers once, in the order they are due, not after a drop; run()
// until quit(). The poll(2) loop also returns when nothing could ever call a task.

#include "device/poll_loop.h"
#include "device/qt_event_loop.h"

#include <QTest>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

std::unique_ptr<device::EventLoop> makeLoop(const QString& kind) {
    if (kind == QLatin1String("poll")) {
        return std::make_unique<device::PollLoop>();
    }
    return std::make_unique<device::QtEventLoop>();
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { QVERIFY(::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void put() { QCOMPARE(::write(fds[1], "x", 1), ssize_t(1)); }
    int take() {
        char bytes[16];
        const ssize_t n = ::read(fds[0], bytes, sizeof bytes);
        return n > 0 ? int(n) : 0;
    }
};

} // namespace

class TestEventLoops : public QObject {
    Q_OBJECT
private slots:
    void postedTasksRunInOrderLater_data();
    void postedTasksRunInOrderLater();
    void aWatchCallsWhileItLives_data();
    void aWatchCallsWhileItLives();
    void timersOnceInTheirOrder_data();
    void timersOnceInTheirOrder();
    void runUntilQuit_data();
    void runUntilQuit();
    void pollLoopWithNothingToWaitForReturns();
};

static void bothLoops() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("poll(2)") << "poll";
    QTest::newRow("Qt") << "qt";
}

void TestEventLoops::postedTasksRunInOrderLater_data() {
    bothLoops();
}

void TestEventLoops::postedTasksRunInOrderLater() {
    QFETCH(QString, kind);
    auto loop = makeLoop(kind);
    std::vector<int> ran;
    loop->post([&] {
        ran.push_back(1);
        loop->post([&] { ran.push_back(3); }); // posted while running: a later pass
    });
    loop->post([&] { ran.push_back(2); });
    QVERIFY(ran.empty());
    loop->runPending();
    QCOMPARE(ran, (std::vector<int>{1, 2}));
    loop->runPending();
    QCOMPARE(ran, (std::vector<int>{1, 2, 3}));
}

void TestEventLoops::aWatchCallsWhileItLives_data() {
    bothLoops();
}

void TestEventLoops::aWatchCallsWhileItLives() {
    QFETCH(QString, kind);
    auto loop = makeLoop(kind);
    Pipe pipe;
    int calls = 0;
    int bytes = 0;
    auto watch = loop->watchReadable(pipe.fds[0], [&] {
        ++calls;
        bytes += pipe.take();
    });
    QVERIFY(watch);
    loop->runPending();
    QCOMPARE(calls, 0); // nothing to read
    pipe.put();
    pipe.put();
    QTRY_VERIFY_WITH_TIMEOUT((loop->runPending(), bytes == 2), 2000);
    const int before = calls;
    watch.reset();
    pipe.put();
    for (int i = 0; i < 5; ++i) {
        loop->runPending();
    }
    QCOMPARE(calls, before);
    QCOMPARE(pipe.take(), 1); // left unread
}

void TestEventLoops::timersOnceInTheirOrder_data() {
    bothLoops();
}

void TestEventLoops::timersOnceInTheirOrder() {
    QFETCH(QString, kind);
    auto loop = makeLoop(kind);
    std::vector<int> fired;
    auto late = loop->after(40, [&] { fired.push_back(40); });
    auto early = loop->after(5, [&] { fired.push_back(5); });
    auto dropped = loop->after(10, [&] { fired.push_back(10); });
    dropped.reset();
    QTRY_VERIFY_WITH_TIMEOUT((loop->runPending(), fired.size() == 2), 2000);
    QCOMPARE(fired, (std::vector<int>{5, 40}));
    QTest::qWait(60);
    loop->runPending();
    QCOMPARE(fired.size(), std::size_t(2)); // each once
}

void TestEventLoops::runUntilQuit_data() {
    bothLoops();
}

void TestEventLoops::runUntilQuit() {
    QFETCH(QString, kind);
    auto loop = makeLoop(kind);
    Pipe pipe;
    int steps = 0;
    // A watch that stays, so that only quit() can end the run.
    auto watch = loop->watchReadable(pipe.fds[0], [&] { pipe.take(); });
    std::function<void()> step = [&] {
        if (++steps == 3) {
            loop->quit();
        } else {
            pipe.put();
            loop->post(step);
        }
    };
    auto timer = loop->after(1, step);
    loop->run();
    QCOMPARE(steps, 3);
}

void TestEventLoops::pollLoopWithNothingToWaitForReturns() {
    device::PollLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    loop.run(); // the posted task, then nothing could ever call a task: returns
    QVERIFY(ran);
    loop.run();
}

QTEST_GUILESS_MAIN(TestEventLoops)
#include "test_event_loops.moc"
