/*
 * Builds a fixed-size form entirely in its constructor, with no layouts and no signal connections.
 * Small helpers each create one kind of control, and pinGroup creates a whole pin's box and radio
 * buttons. Everything is a direct child of the dialog, which owns and deletes it, so the returned
 * pointers can be dropped. Coordinates are therefore always relative to the dialog, even for
 * controls drawn inside a group box.
 */
#include "bare_dialog.h"

#include "ui/dialog_units.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

namespace bench {

namespace {

QLabel* label(QWidget* parent, const QString& text, int x, int y) {
    auto* widget = new QLabel(text, parent);
    widget->setGeometry(x, y, 50, 12);
    return widget;
}

// Setting the index comes after addItems, which selects the first entry of an empty box. An index
// of -1 undoes that and leaves the edit text blank, as the device box needs.
QComboBox* combo(QWidget* parent, const QStringList& items, int current, int x, int y, int w) {
    auto* widget = new QComboBox(parent);
    widget->setEditable(true);
    widget->addItems(items);
    widget->setCurrentIndex(current);
    widget->setGeometry(x, y, w, 22);
    return widget;
}

// One flag drives two states: a read-only field is enabled, and an editable one starts disabled.
QLineEdit* edit(QWidget* parent, bool readOnly, int x, int y, int w) {
    auto* widget = new QLineEdit(parent);
    widget->setReadOnly(readOnly);
    widget->setEnabled(readOnly);
    widget->setGeometry(x, y, w, 18);
    return widget;
}

QPushButton* button(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* widget = new QPushButton(text, parent);
    widget->setGeometry(x, y, w, 21);
    return widget;
}

QCheckBox* check(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* widget = new QCheckBox(text, parent);
    widget->setGeometry(x, y, w, 15);
    return widget;
}

// The box is created before its radio buttons because later siblings stack on top; the other way
// round it would cover them.
void pinGroup(QWidget* parent, int pin, int x, int y) {
    const QString name = QStringLiteral("IO%1").arg(pin);
    (new QGroupBox(name, parent))->setGeometry(x, y, 158, 63);
    // These pins start as outputs. That ticks 输出, disables 输入 and enables the two level buttons;
    // on the other pins 输入 is ticked and the level buttons are disabled. 拉低 is ticked in both
    // cases.
    const bool output = pin == 12 || pin == 13 || pin == 15;
    const struct {
        const char* suffix;
        int dx;
        int dy;
        bool checked;
        bool enabled;
    } radios[] = {
        {"输入", 8, 17, !output, !output},
        {"输出", 8, 39, output, true},
        {"拉高", 83, 17, false, output},
        {"拉低", 83, 39, true, output},
    };
    for (const auto& r : radios) {
        auto* radio = new QRadioButton(name + QString::fromUtf8(r.suffix), parent);
        // All 48 radio buttons share the dialog as parent, so with auto-exclusion on, Qt would let
        // only one of them stay checked. Here each pin needs two: a direction and a level.
        radio->setAutoExclusive(false);
        radio->setChecked(r.checked);
        radio->setEnabled(r.enabled);
        radio->setGeometry(x + r.dx, y + r.dy, 71, 15);
    }
}

} // namespace

BareDialog::BareDialog(QWidget* parent) : QDialog(parent) {
    setFont(ui::standInFont("宋体", 9));
    setWindowTitle(QStringLiteral("OstrelSetCfg"));
    // Positions are absolute, so resizing would move nothing. The lowest controls, the IO buttons,
    // end at 587 + 21 = 608, within the height of 629.
    setFixedSize(708, 629);

    (new QGroupBox(QStringLiteral("设备信息"), this))->setGeometry(20, 20, 662, 180);
    label(this, QStringLiteral("选择设备"), 35, 42);
    combo(this, {QStringLiteral("/DEV/HIDRAW1"), QStringLiteral("/DEV/HIDRAW0")}, -1, 125, 42, 336);
    button(this, QStringLiteral("打开设备"), 533, 44, 92);
    label(this, QStringLiteral("设备信息"), 35, 71);
    edit(this, true, 125, 71, 336);
    label(this, QStringLiteral("设备插拔"), 35, 99);
    edit(this, true, 125, 99, 336);
    button(this, QStringLiteral("恢复出厂设置"), 533, 90, 92);
    label(this, QStringLiteral("波特率"), 38, 137);
    // Index 5 counts from zero and selects 9600. With the three boxes below, the form starts at no
    // parity, 1 stop bit and 8 data bits.
    combo(this,
          {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400",
           "57600", "76800", "115200"},
          5, 125, 137, 72);
    label(this, QStringLiteral("校验模式"), 252, 137);
    combo(this,
          {QStringLiteral("奇校验"), QStringLiteral("偶校验"), QStringLiteral("空白位"),
           QStringLiteral("无校验")},
          3, 389, 137, 72);
    button(this, QStringLiteral("设置默认波特率"), 533, 137, 92);
    label(this, QStringLiteral("停止位"), 38, 170);
    combo(this, {QStringLiteral("1位"), QStringLiteral("2位")}, 0, 125, 170, 72);
    label(this, QStringLiteral("数据位"), 254, 170);
    combo(this,
          {QStringLiteral("5位"), QStringLiteral("6位"), QStringLiteral("7位"),
           QStringLiteral("8位")},
          3, 389, 170, 72);

    (new QGroupBox(QStringLiteral("DeviceConfig"), this))->setGeometry(20, 206, 662, 144);
    check(this, QStringLiteral("VID:"), 38, 225, 60);
    edit(this, false, 116, 225, 60);
    check(this, QStringLiteral("PID:"), 194, 225, 60);
    edit(this, false, 278, 225, 60);
    check(this, QStringLiteral("Manufacturer"), 38, 260, 96);
    edit(this, false, 149, 260, 335);
    button(this, QStringLiteral("设置配置"), 542, 257, 75);
    check(this, QStringLiteral("Product"), 38, 290, 96);
    edit(this, false, 149, 290, 335);
    button(this, QStringLiteral("获取配置"), 542, 300, 75);
    check(this, QStringLiteral("Serial"), 38, 320, 96);
    edit(this, false, 149, 320, 335);

    // Twelve pins fill three rows of four, left to right. Pin 12 has index 7, so it takes column 7
    // % 4 = 3 and row 7 / 4 = 1, which puts its box at (521, 431).
    const int rowY[] = {359, 431, 506};
    const int columnX[] = {20, 188, 356, 521};
    for (int pin = 5; pin <= 16; ++pin) {
        const int index = pin - 5;
        pinGroup(this, pin, columnX[index % 4], rowY[index / 4]);
    }

    button(this, QStringLiteral("设置IO方向"), 93, 587, 75);
    button(this, QStringLiteral("输出IO"), 315, 587, 75);
    button(this, QStringLiteral("获取IO"), 537, 587, 75);
}

} // namespace bench
