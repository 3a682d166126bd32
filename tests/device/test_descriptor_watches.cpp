// What only a POSIX system's loops have: a descriptor watched, its task called each time it has
// something to read and never after its watch is dropped; and the poll(2) loop returning from
// run() when nothing could ever call a task.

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

class TestDescriptorWatches : public QObject {
    Q_OBJECT
private slots:
    void aWatchCallsWhileItLives_data();
    void aWatchCallsWhileItLives();
    void pollLoopWithNothingToWaitForReturns();
};

void TestDescriptorWatches::aWatchCallsWhileItLives_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("poll(2)") << "poll";
    QTest::newRow("Qt") << "qt";
}

void TestDescriptorWatches::aWatchCallsWhileItLives() {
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

void TestDescriptorWatches::pollLoopWithNothingToWaitForReturns() {
    device::PollLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    loop.run(); // the posted task, then nothing could ever call a task: returns
    QVERIFY(ran);
    loop.run();
}

QTEST_GUILESS_MAIN(TestDescriptorWatches)
#include "test_descriptor_watches.moc"
