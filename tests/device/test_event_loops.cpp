// The event loops behind one interface, held to the same contract: posted tasks in order and
// never from inside post(); timers once, in the order they are due, not after a drop; run() until
// quit(). "system" is the loop of a program without Qt (poll(2) on Linux, the thread's message
// queue on Windows); test_descriptor_watches and the Windows tests hold what only one platform
// has.

#include "device/qt_event_loop.h"
#include "device/system_event_loop.h"

#include <QTest>
#include <functional>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<device::EventLoop> makeLoop(const QString& kind) {
    if (kind == QLatin1String("system")) {
        return device::makeSystemEventLoop();
    }
    return std::make_unique<device::QtEventLoop>();
}

} // namespace

class TestEventLoops : public QObject {
    Q_OBJECT
private slots:
    void postedTasksRunInOrderLater_data();
    void postedTasksRunInOrderLater();
    void timersOnceInTheirOrder_data();
    void timersOnceInTheirOrder();
    void runUntilQuit_data();
    void runUntilQuit();
};

static void bothLoops() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("system") << "system";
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
    int steps = 0;
    // A timer far off, so that only quit() can end the run.
    auto keepAlive = loop->after(60 * 1000, [] {});
    std::function<void()> step = [&] {
        if (++steps == 3) {
            loop->quit();
        } else {
            loop->post(step);
        }
    };
    auto timer = loop->after(1, step);
    loop->run();
    QCOMPARE(steps, 3);
    QVERIFY(keepAlive);
}

QTEST_GUILESS_MAIN(TestEventLoops)
#include "test_event_loops.moc"
