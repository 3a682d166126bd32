#pragma once
// The emulator's fault switches for the selected device: the chip's (they stay with the chip
// across plugs) and the device's as the host sees it (they hold for the current plug only, so
// they are off again after a replug, and unavailable while unplugged); among the latter, another
// program holding the chip's writer lock, as a production station writing it does.

#include "bench_devices.h"

#include <QGroupBox>
#include <vector>

class QCheckBox;

namespace bench {

class FaultPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit FaultPanel(emulator::VirtualHidHost& host, QWidget* parent = nullptr);

    // `device` null: nothing selected.
    void showDevice(const BenchDevice* device);

private:
    struct ChipSwitch {
        emulator::ChipFault fault;
        QCheckBox* box;
    };
    struct DeviceSwitch {
        emulator::DeviceFault fault;
        QCheckBox* box;
    };
    void refreshSwitches();

    emulator::VirtualHidHost& host_;
    std::vector<ChipSwitch> chipSwitches_;
    std::vector<DeviceSwitch> deviceSwitches_;
    QCheckBox* heldByAnotherWriter_ = nullptr;
    std::shared_ptr<emulator::OstrelChip> chip_;
    std::optional<emulator::DeviceId> id_;
};

} // namespace bench
