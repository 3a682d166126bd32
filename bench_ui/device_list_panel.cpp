/*
 * Shows the device roster as a flat list and turns button clicks into roster calls. A row's
 * position is the device's roster index, which is how a selection finds its device, so rows must
 * stay in roster order and the list must not be sorted. A button changes the roster first and then
 * calls refresh(), which adds missing rows and rewrites paths and states. A change of selection
 * updates the buttons before it is announced to listeners.
 */
#include "device_list_panel.h"

#include "bench_text.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace bench {

namespace {

enum Column { NameColumn, PathColumn, StateColumn };

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Inside a QDialog a push button is an auto-default one unless told otherwise, and Enter could
    // then press it.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The list and both buttons are built in the initializer list because refresh(), called last, uses
// them all. That first refresh may already select row 0, before a caller can have connected to
// selectionChanged, so an owner has to ask selected() for the initial choice.
DeviceListPanel::DeviceListPanel(BenchDevices& devices, QWidget* parent)
    : QGroupBox(QStringLiteral("虚拟设备"), parent), devices_(devices),
      list_(new QTreeWidget(this)), plug_(button(QStringLiteral("插入"), "plugButton", this)),
      unplug_(button(QStringLiteral("拔出"), "unplugButton", this)) {
    list_->setObjectName(QStringLiteral("deviceList"));
    list_->setHeaderLabels(
        {QStringLiteral("设备"), QStringLiteral("路径"), QStringLiteral("状态")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setStretchLastSection(true);
    list_->header()->setSectionResizeMode(NameColumn, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(PathColumn, QHeaderView::ResizeToContents);
    const int rowHeight = list_->fontMetrics().height() + 6;
    list_->setMinimumHeight(rowHeight * 7);

    auto* newChip = button(QStringLiteral("插入新芯片"), "newChipButton", this);
    auto* newForeign = button(QStringLiteral("插入外部 HID 设备"), "newForeignButton", this);
    auto* newHeld = button(QStringLiteral("插入系统占用的 Ostrel"), "newHeldChipButton", this);
    newChip->setToolTip(QStringLiteral("一颗出厂状态的新 Ostrel 芯片"));
    newForeign->setToolTip(QStringLiteral("一个 USB 键盘：主机列出它，但它不是 Ostrel"));
    newHeld->setToolTip(QStringLiteral("一颗被系统占用的 Ostrel：探测与打开都被拒绝"));

    auto* selectedRow = new QHBoxLayout;
    selectedRow->addWidget(plug_);
    selectedRow->addWidget(unplug_);
    selectedRow->addStretch();
    selectedRow->addWidget(newChip);
    selectedRow->addWidget(newForeign);
    selectedRow->addWidget(newHeld);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(selectedRow);

    connect(plug_, &QPushButton::clicked, this, &DeviceListPanel::plugSelected);
    connect(unplug_, &QPushButton::clicked, this, &DeviceListPanel::unplugSelected);
    connect(newChip, &QPushButton::clicked, this, [this] { addAndSelect(devices_.addNewChip()); });
    connect(newForeign, &QPushButton::clicked, this,
            [this] { addAndSelect(devices_.addNewForeign()); });
    connect(newHeld, &QPushButton::clicked, this, [this] { addAndSelect(devices_.addHeldChip()); });
    // The buttons are set first, so that a listener to selectionChanged finds them matching the
    // new selection.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        updateButtons();
        emit selectionChanged();
    });
    refresh();
}

void DeviceListPanel::refresh() {
    // Constructing an item with the list as its parent appends it and raises the count, which ends
    // the loop. With 3 rows and 5 devices it adds rows 3 and 4. The name is written only here, so
    // a later change of name would not show.
    while (static_cast<std::size_t>(list_->topLevelItemCount()) < devices_.size()) {
        const auto index = static_cast<std::size_t>(list_->topLevelItemCount());
        auto* item = new QTreeWidgetItem(list_);
        item->setText(NameColumn, devices_[index].name);
    }
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(index));
        const auto view = devices_.hostView(index);
        const QString path = view ? QString::fromStdString(view->path) : QStringLiteral("—");
        const QString state = deviceStateText(
            view.has_value(), devices_[index].heldBySystem, view ? view->openConnections : 0,
            view ? QString::fromStdString(view->writer) : QString());
        // A text is written only when it differs, so a refresh that finds nothing new leaves the
        // row alone.
        if (item->text(PathColumn) != path) {
            item->setText(PathColumn, path);
        }
        if (item->text(StateColumn) != state) {
            item->setText(StateColumn, state);
        }
    }
    // Keeps a device selected whenever the list has rows; an existing selection is left as it is.
    if (!selected() && list_->topLevelItemCount() > 0) {
        select(0);
    }
    updateButtons();
}

std::optional<std::size_t> DeviceListPanel::selected() const {
    const auto items = list_->selectedItems();
    if (items.isEmpty()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(list_->indexOfTopLevelItem(items.front()));
}

// An index past the last row finds no item and leaves the selection unchanged. In single-selection
// mode, making an item current also selects it.
void DeviceListPanel::select(std::size_t index) {
    if (QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(index))) {
        list_->setCurrentItem(item);
    }
}

// The result of plug() is not needed: refresh() shows whatever state the roster and the host are
// in afterwards.
void DeviceListPanel::plugSelected() {
    if (const auto index = selected()) {
        devices_.plug(*index);
        refresh();
    }
}

void DeviceListPanel::unplugSelected() {
    if (const auto index = selected()) {
        devices_.unplug(*index);
        refresh();
    }
}

// The refresh has to come first, since a new device has no row until then and select() would find
// nothing.
void DeviceListPanel::addAndSelect(std::size_t index) {
    refresh();
    select(index);
}

// With nothing selected both buttons are off; otherwise exactly one is on, depending on whether
// the roster holds an id for the device.
void DeviceListPanel::updateButtons() {
    const auto index = selected();
    const bool plugged = index && devices_[*index].id.has_value();
    plug_->setEnabled(index && !plugged);
    unplug_->setEnabled(plugged);
}

} // namespace bench
