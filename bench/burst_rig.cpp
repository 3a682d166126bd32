#include "burst_rig.h"

#include "settle.h"
#include "start_dialog.h"
#include "ui/plug_event.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <cstring>

namespace bench {

using test_support::settle;

namespace {

// A phase that stops making progress for this long has lost notices or plug events.
constexpr int64_t STALL_MS = 5000;

} // namespace

BurstRig::BurstRig(int chips) {
    for (int i = 0; i < chips; ++i) {
        host.plugChip(std::make_shared<emulator::OstrelChip>());
    }
    settle(); // the chips were there before the dialog
    dialog = test_support::startDialog(host, library).dialog;
    dialog->installEventFilter(this);
    settle();

    // A second listener, after the dialog's: every notice the host delivers, whatever its kind.
    device::DevBroadcastDeviceInterface filter;
    std::memset(static_cast<void*>(&filter), 0, sizeof filter);
    filter.header.dbch_size = sizeof filter;
    filter.header.dbch_devicetype = device::DBT_DEVTYP_DEVICEINTERFACE;
    library.OstrelGetHidGuid(&filter.dbcc_classguid);
    host.subscribe(filter, [this](uint32_t, const device::DevBroadcastHdr*) {
        ++notices_;
        checkDone();
    });
}

BurstRig::~BurstRig() {
    dialog.reset();
}

QStringList BurstRig::listed() const {
    QStringList entries;
    for (int i = 0; i < dialog->deviceCombo->count(); ++i) {
        entries << dialog->deviceCombo->itemText(i);
    }
    return entries;
}

bool BurstRig::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dialog.get() && event->type() == ui::WM_PLUG_EVENT) {
        ++plugEvents_;
        checkDone();
    }
    return false;
}

// Once the last notice and plug event are in, a zero timer ends the phase after the dialog has
// handled that plug event.
void BurstRig::checkDone() {
    if (!running_ || finishing_ || notices_ < expectedNotices_ ||
        plugEvents_ < expectedPlugEvents_) {
        return;
    }
    finishing_ = true;
    QTimer::singleShot(0, this, [this] {
        endNs_ = clock_.nsecsElapsed();
        if (loop_ != nullptr) {
            loop_->quit();
        }
    });
}

PhaseResult BurstRig::runPhase(const std::function<void()>& raise, int64_t notices,
                               int64_t plugEvents) {
    settle();
    notices_ = 0;
    plugEvents_ = 0;
    expectedNotices_ = notices;
    expectedPlugEvents_ = plugEvents;
    finishing_ = false;
    const int64_t enumerationsBefore = host.enumerations;
    const int64_t probesBefore = host.probes;

    QEventLoop loop;
    loop_ = &loop;
    bool stalled = false;
    int64_t progress = -1;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    LoopLatencyProbe latency([&] {
        const int64_t now = notices_ + plugEvents_;
        if (now != progress) {
            progress = now;
            sinceProgress.restart();
        } else if (sinceProgress.elapsed() > STALL_MS) {
            stalled = true;
            endNs_ = clock_.nsecsElapsed();
            loop.quit();
        }
    });

    latency.start();
    clock_.start();
    running_ = true;
    raise();
    const int64_t raisedNs = clock_.nsecsElapsed();
    checkDone(); // a phase that expects nothing
    loop.exec();
    running_ = false;
    latency.stop();
    loop_ = nullptr;

    PhaseResult result;
    result.totalMs = static_cast<double>(endNs_) / 1e6;
    result.raiseMs = static_cast<double>(raisedNs) / 1e6;
    result.maxLatenessMs = latency.maxLatenessMs();
    result.meanLatenessMs = latency.meanLatenessMs();
    result.timerFirings = latency.firings();
    result.stalled = stalled;
    settle(); // anything arriving late still counts, and would show as a wrong count
    result.notices = notices_;
    result.plugEvents = plugEvents_;
    result.rebuilds = host.enumerations - enumerationsBefore;
    result.probes = host.probes - probesBefore;
    return result;
}

} // namespace bench
