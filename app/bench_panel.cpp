/*
 * Keeps a table of virtual devices in step with the host. Both adders go through addRow, which
 * builds the widgets, plugs the device in and stores the row; a click then runs toggle. Each plug
 * or unplug ends in showRow, and whether the row holds an id decides what the next click does.
 */
#include "bench_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

BenchPanel::BenchPanel(emulator::VirtualHidHost& host, QWidget* parent)
    : QWidget(parent), host_(host), grid_(new QGridLayout(this)) {
    setWindowTitle(QStringLiteral("虚拟设备"));
}

void BenchPanel::addChip(const QString& name, std::shared_ptr<emulator::OstrelChip> chip) {
    addRow(Row{name, std::move(chip), std::nullopt});
}

void BenchPanel::addForeign(const QString& name) {
    addRow(Row{name, nullptr, std::nullopt});
}

void BenchPanel::addRow(Row row) {
    const int line = static_cast<int>(rows_.size());
    row.path = new QLabel(this);
    row.button = new QPushButton(this);
    grid_->addWidget(new QLabel(row.name, this), line, 0);
    grid_->addWidget(row.path, line, 1);
    grid_->addWidget(row.button, line, 2);
    // The click handler captures the position, not the row: push_back may move the rows to new
    // storage, while an index stays right because rows are only appended.
    const std::size_t index = rows_.size();
    connect(row.button, &QPushButton::clicked, this, [this, index] { toggle(index); });
    // Comes after the widgets are made, since showRow writes into them.
    plug(row);
    rows_.push_back(std::move(row));
}

void BenchPanel::toggle(std::size_t index) {
    Row& row = rows_[index];
    if (row.id) {
        host_.unplug(*row.id);
        row.id.reset();
        showRow(row);
    } else {
        plug(row);
    }
}

void BenchPanel::plug(Row& row) {
    // A null chip selects the foreign device. Replugging hands over the same chip object and
    // stores the new id.
    row.id = row.chip ? host_.plugChip(row.chip) : host_.plugForeign();
    showRow(row);
}

void BenchPanel::showRow(const Row& row) {
    QString path = QStringLiteral("(已拔出)");
    if (row.id) {
        for (const auto& device : host_.devices()) {
            if (device.id == *row.id) {
                path = QString::fromStdString(device.path);
            }
        }
    }
    row.path->setText(path);
    row.button->setText(row.id ? QStringLiteral("拔出") : QStringLiteral("插入"));
}
