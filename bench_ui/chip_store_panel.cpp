/*
 * Shows a chip's stored settings and identity in a grid of label, value and note. The constructor
 * builds the rows through addRow(), and showDevice() refills the same labels for each device it is
 * given. For the identity rows it passes both the stored and the presented text to showField(),
 * which shows a note where they differ on a plugged chip.
 */
#include "chip_store_panel.h"

#include "bench_text.h"

#include <QGridLayout>
#include <QLabel>

namespace bench {

ChipStorePanel::ChipStorePanel(QWidget* parent)
    : QGroupBox(QStringLiteral("芯片存储（闪存）"), parent) {
    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(2, 1);
    serial_ = addRow(QStringLiteral("默认串口"), "storedSerial", nullptr);
    ids_ = addRow(QStringLiteral("VID:PID"), "storedIds", "hostSeesIds");
    manufacturer_ =
        addRow(QStringLiteral("厂商 Manufacturer"), "storedManufacturer", "hostSeesManufacturer");
    product_ = addRow(QStringLiteral("产品 Product"), "storedProduct", "hostSeesProduct");
    serialNumber_ =
        addRow(QStringLiteral("序列号 Serial"), "storedSerialNumber", "hostSeesSerialNumber");
    // Starts in the state for no selection, with dashes and the group disabled.
    showDevice(nullptr, false);
}

// Appends one row and returns its labels; rows_ holds the next free row. The cast relies on the
// constructor having installed the grid layout first. The labels belong to the panel through their
// Qt parent, so the returned pointers need no deletion.
ChipStorePanel::Field ChipStorePanel::addRow(const QString& label, const char* valueName,
                                             const char* noteName) {
    auto* grid = static_cast<QGridLayout*>(layout());
    const int row = rows_++;
    Field field;
    field.value = new QLabel(this);
    field.value->setObjectName(QString::fromLatin1(valueName));
    field.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = field.value->font();
    bold.setBold(true);
    field.value->setFont(bold);
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(field.value, row, 1);
    // A null note name leaves the field's note null, which showField() checks before writing.
    if (noteName != nullptr) {
        field.note = new QLabel(this);
        field.note->setObjectName(QString::fromLatin1(noteName));
        QPalette palette = field.note->palette();
        palette.setColor(QPalette::WindowText, QColor(0xB0, 0x50, 0x00));
        field.note->setPalette(palette);
        grid->addWidget(field.note, row, 2);
    }
    return field;
}

void ChipStorePanel::showField(const Field& field, const QString& stored, const QString& presented,
                               bool plugged) {
    field.value->setText(stored);
    if (field.note != nullptr) {
        // Written each time, so an empty result also wipes the note left by the previously shown
        // device.
        field.note->setText(hostSeesNote(stored, presented, plugged));
    }
}

void ChipStorePanel::showDevice(const BenchDevice* device, bool plugged) {
    // Two cases end here: nothing selected, or a device without a chip. The serial row tells them
    // apart, with a bare dash for the first and an explanation for the second.
    if (device == nullptr || !device->chip) {
        const QString none = device == nullptr
                                 ? QStringLiteral("—")
                                 : QStringLiteral("—（外部 HID 设备，没有 Ostrel 芯片）");
        showField(serial_, none, none, false);
        for (const Field* field : {&ids_, &manufacturer_, &product_, &serialNumber_}) {
            showField(*field, QStringLiteral("—"), QStringLiteral("—"), false);
        }
        setEnabled(false);
        return;
    }
    setEnabled(true);
    // With 1209:0002 stored and 1209:0001 still presented, a plugged chip shows the first as its
    // value and the second in the note. Once both agree, the note is empty.
    const auto stored = device->chip->identity();
    const auto presented = device->chip->presentedIdentity();
    // This row has no note label, so the empty presented text is not used.
    showField(serial_, serialDefaultsText(device->chip->serialDefaults()), {}, false);
    showField(ids_, usbIds(stored.vendorId, stored.productId),
              usbIds(presented.vendorId, presented.productId), plugged);
    showField(manufacturer_, QString::fromStdU16String(stored.manufacturer),
              QString::fromStdU16String(presented.manufacturer), plugged);
    showField(product_, QString::fromStdU16String(stored.product),
              QString::fromStdU16String(presented.product), plugged);
    showField(serialNumber_, QString::fromStdU16String(stored.serialNumber),
              QString::fromStdU16String(presented.serialNumber), plugged);
}

} // namespace bench
