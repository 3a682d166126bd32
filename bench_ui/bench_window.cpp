/*
 * Builds the bench window and passes changes on the host to its panels. A host signal schedules
 * one refresh(), which syncs the roster, updates the list and then shows the selected device in
 * the other panels. A change of selection takes the shorter path, straight to showSelected().
 */
#include "bench_window.h"

#include "chip_store_panel.h"
#include "device_list_panel.h"
#include "fault_panel.h"
#include "pin_panel.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace bench {

// The list panel keeps a reference to devices_, which must therefore be constructed before it; the
// declaration order in the class ensures that.
BenchWindow::BenchWindow(emulator::VirtualHidHost& host, QWidget* parent)
    : QWidget(parent), devices_(host), list_(new DeviceListPanel(devices_, this)),
      store_(new ChipStorePanel(this)), pins_(new PinPanel(this)),
      faults_(new FaultPanel(host, this)), traffic_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("虚拟工作台 Virtual bench — OstrelSetCfg"));
    traffic_->setObjectName(QStringLiteral("traffic"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(store_);
    layout->addWidget(pins_);
    layout->addWidget(faults_);
    layout->addWidget(traffic_);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    note_->hide();
    layout->addWidget(note_);
    connect(&host, &emulator::VirtualHidHost::changed, this, &BenchWindow::refreshSoon);
    connect(list_, &DeviceListPanel::selectionChanged, this, &BenchWindow::showSelected);
    // The list chose its first row before selectionChanged was connected, so this call fills the
    // other panels.
    refresh();
}

void BenchWindow::refreshSoon() {
    if (!refreshPending_) {
        refreshPending_ = true;
        QTimer::singleShot(0, this, &BenchWindow::refresh);
    }
}

void BenchWindow::refresh() {
    // Cleared before the work starts, so a change reported during the refresh schedules another
    // one.
    refreshPending_ = false;
    devices_.sync();
    list_->refresh();
    // Called even if the selection stayed the same, since the selected device itself may have
    // changed.
    showSelected();
    const auto& host = devices_.host();
    traffic_->setText(QStringLiteral("主机：已写报告 %1 · 已读报告 %2 · 模拟等待 %3 ms")
                          .arg(host.reportsWritten())
                          .arg(host.reportsRead())
                          .arg(host.simulatedMs()));
}

void BenchWindow::showSelected() {
    const auto index = list_->selected();
    // Points into the roster's vector, so it must not be kept beyond this call: adding a device
    // can move the entries.
    const BenchDevice* device = index ? &devices_[*index] : nullptr;
    const bool plugged = device != nullptr && device->id.has_value();
    store_->showDevice(device, plugged);
    pins_->showChip(device != nullptr ? device->chip : nullptr, plugged);
    faults_->showDevice(device);
}

void BenchWindow::setNote(const QString& text) {
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
}

} // namespace bench
