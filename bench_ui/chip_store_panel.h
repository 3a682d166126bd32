#pragma once
// What the selected chip keeps in its flash: its default serial settings in words and its USB
// identity, with a note beside each identity field the host still sees otherwise (the chip
// presents a new identity only when it is plugged in again).

#include "bench_devices.h"

#include <QGroupBox>

class QLabel;

namespace bench {

class ChipStorePanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ChipStorePanel(QWidget* parent = nullptr);

    // `device` null: nothing selected.
    void showDevice(const BenchDevice* device, bool plugged);

private:
    struct Field {
        QLabel* value = nullptr;
        QLabel* note = nullptr; // null for the serial settings, which the host does not see
    };
    Field addRow(const QString& label, const char* valueName, const char* noteName);
    static void showField(const Field& field, const QString& stored, const QString& presented,
                          bool plugged);

    int rows_ = 0;
    Field serial_;
    Field ids_;
    Field manufacturer_;
    Field product_;
    Field serialNumber_;
};

} // namespace bench
