#pragma once
// The virtual bench: a window beside OstrelSetCfg with every virtual device, what the selected
// chip stores, what its pins do and its fault switches. It follows the host live: each change
// the host reports (a plug, an open, each report a chip takes) is taken in once the event loop
// is free again, so that a burst of reports costs one update; an update rewrites texts and
// lamps and adds list rows only for new devices.

#include "bench_devices.h"

#include <QWidget>

class QLabel;

namespace bench {

class ChipStorePanel;
class DeviceListPanel;
class FaultPanel;
class PinPanel;

class BenchWindow : public QWidget {
    Q_OBJECT
public:
    explicit BenchWindow(emulator::VirtualHidHost& host, QWidget* parent = nullptr);

    BenchDevices& devices() { return devices_; }
    DeviceListPanel& deviceList() { return *list_; }

    // Brings every panel up to date at once.
    void refresh();

    // A line of advice at the foot of the window (empty: none).
    void setNote(const QString& text);

private:
    void refreshSoon();
    void showSelected();

    BenchDevices devices_;
    DeviceListPanel* list_;
    ChipStorePanel* store_;
    PinPanel* pins_;
    FaultPanel* faults_;
    QLabel* traffic_;
    QLabel* note_;
    bool refreshPending_ = false;
};

} // namespace bench
