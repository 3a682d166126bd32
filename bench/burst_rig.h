#pragma once
// The main dialog over a counting virtual host with a few chips, and the counts a burst of
// device-change notices is judged by: notices the host delivered, plug events that reached the
// dialog, rebuilds of its device list (one enumeration each) and probes. A phase raises its
// notices at once and runs the event loop until all have been handled, timing the whole and
// recording how late a 1 ms timer came meanwhile.

#include "counting_host.h"
#include "device/ostrel_library.h"
#include "loop_latency.h"
#include "ui/config_dialog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace bench {

struct PhaseResult {
    int64_t notices = 0;    // notices the host delivered
    int64_t plugEvents = 0; // WM_PLUG_EVENTs the dialog received
    int64_t rebuilds = 0;   // enumerations, one per rebuild
    int64_t probes = 0;
    double totalMs = 0;       // from the first notice raised to the last plug event handled
    double raiseMs = 0;       // of which raising them (plugging and unplugging, for the host)
    double maxLatenessMs = 0; // the 1 ms timer's largest lateness during the phase
    double meanLatenessMs = 0;
    int64_t timerFirings = 0;
    bool stalled = false; // the expected counts were never reached
};

class BurstRig : public QObject {
public:
    explicit BurstRig(int chips);
    ~BurstRig() override;

    // Raises what `raise` raises, expecting `notices` deliveries and `plugEvents` plug events,
    // and runs the event loop until both are in and the loop is idle again.
    PhaseResult runPhase(const std::function<void()>& raise, int64_t notices, int64_t plugEvents);

    test_support::CountingHost host;
    device::OstrelLibrary library{host};
    std::unique_ptr<ui::ConfigDialog> dialog;

    QStringList listed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkDone();

    int64_t notices_ = 0;
    int64_t plugEvents_ = 0;
    int64_t expectedNotices_ = 0;
    int64_t expectedPlugEvents_ = 0;
    bool running_ = false;
    bool finishing_ = false;
    QElapsedTimer clock_;
    int64_t endNs_ = 0;
    QEventLoop* loop_ = nullptr;
};

} // namespace bench
