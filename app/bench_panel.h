#pragma once
// A small window beside the dialog on the virtual bench: one row per virtual device, with its
// path and a button that unplugs or plugs it again, so hot-plug can be watched live.

#include "emulator/virtual_hid_host.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;

class BenchPanel : public QWidget {
    Q_OBJECT
public:
    explicit BenchPanel(emulator::VirtualHidHost& host, QWidget* parent = nullptr);

    // Adds a row for a chip and plugs it in.
    void addChip(const QString& name, std::shared_ptr<emulator::OstrelChip> chip);
    // Adds a row for a foreign HID device (a keyboard) and plugs it in.
    void addForeign(const QString& name);

private:
    struct Row {
        QString name;
        std::shared_ptr<emulator::OstrelChip> chip; // null for the foreign device
        std::optional<emulator::DeviceId> id;       // set while plugged
        QLabel* path = nullptr;
        QPushButton* button = nullptr;
    };

    void addRow(Row row);
    void toggle(std::size_t index);
    void plug(Row& row);
    void showRow(const Row& row);

    emulator::VirtualHidHost& host_;
    QGridLayout* grid_;
    std::vector<Row> rows_;
};
