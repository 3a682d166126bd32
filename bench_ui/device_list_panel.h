#pragma once
// The bench's list of virtual devices (name, path, state) with the buttons that plug and unplug
// the selected one and plug in new ones. Rows are added as devices join the roster and never
// removed: an unplugged device stays listed, to be plugged in again.

#include "bench_devices.h"

#include <QGroupBox>
#include <cstddef>
#include <optional>

class QPushButton;
class QTreeWidget;

namespace bench {

class DeviceListPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit DeviceListPanel(BenchDevices& devices, QWidget* parent = nullptr);

    // Adds rows for devices the roster gained, and writes every row's path and state.
    void refresh();

    std::optional<std::size_t> selected() const;
    void select(std::size_t index);

signals:
    void selectionChanged();

private:
    void plugSelected();
    void unplugSelected();
    void addAndSelect(std::size_t index);
    void updateButtons();

    BenchDevices& devices_;
    QTreeWidget* list_;
    QPushButton* plug_;
    QPushButton* unplug_;
};

} // namespace bench
