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
    widget->setGeometry(x, y, 58, 14);
    return widget;
}

QComboBox* combo(QWidget* parent, const QStringList& items, int current, int x, int y, int w) {
    auto* widget = new QComboBox(parent);
    widget->setEditable(true);
    widget->addItems(items);
    widget->setCurrentIndex(current);
    widget->setGeometry(x, y, w, 22);
    return widget;
}

QLineEdit* edit(QWidget* parent, bool readOnly, int x, int y, int w) {
    auto* widget = new QLineEdit(parent);
    widget->setReadOnly(readOnly);
    widget->setEnabled(readOnly);
    widget->setGeometry(x, y, w, 21);
    return widget;
}

QPushButton* button(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* widget = new QPushButton(text, parent);
    widget->setGeometry(x, y, w, 25);
    return widget;
}

QCheckBox* check(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* widget = new QCheckBox(text, parent);
    widget->setGeometry(x, y, w, 18);
    return widget;
}

void pinGroup(QWidget* parent, int pin, int x, int y) {
    const QString name = QStringLiteral("IO%1").arg(pin);
    (new QGroupBox(name, parent))->setGeometry(x, y, 184, 74);
    const bool output = pin == 12 || pin == 13 || pin == 15;
    const struct {
        const char* suffix;
        int dx;
        int dy;
        bool checked;
        bool enabled;
    } radios[] = {
        {"输入", 9, 19, !output, !output},
        {"输出", 9, 46, output, true},
        {"拉高", 96, 19, false, output},
        {"拉低", 96, 46, true, output},
    };
    for (const auto& r : radios) {
        auto* radio = new QRadioButton(name + QString::fromUtf8(r.suffix), parent);
        radio->setAutoExclusive(false);
        radio->setChecked(r.checked);
        radio->setEnabled(r.enabled);
        radio->setGeometry(x + r.dx, y + r.dy, 82, 18);
    }
}

} // namespace

BareDialog::BareDialog(QWidget* parent) : QDialog(parent) {
    setFont(ui::standInFont("宋体", 9));
    setWindowTitle(QStringLiteral("OstrelSetCfg"));
    setFixedSize(826, 733);

    (new QGroupBox(QStringLiteral("设备信息"), this))->setGeometry(23, 23, 772, 210);
    label(this, QStringLiteral("选择设备"), 40, 49);
    combo(this, {QStringLiteral("/DEV/HIDRAW1"), QStringLiteral("/DEV/HIDRAW0")}, -1, 145, 49, 392);
    button(this, QStringLiteral("打开设备"), 621, 51, 107);
    label(this, QStringLiteral("设备信息"), 40, 82);
    edit(this, true, 145, 82, 392);
    label(this, QStringLiteral("设备插拔"), 40, 116);
    edit(this, true, 145, 116, 392);
    button(this, QStringLiteral("恢复出厂设置"), 621, 105, 107);
    label(this, QStringLiteral("波特率"), 44, 159);
    combo(this,
          {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400",
           "57600", "76800", "115200"},
          5, 145, 159, 84);
    label(this, QStringLiteral("校验模式"), 294, 159);
    combo(this,
          {QStringLiteral("奇校验"), QStringLiteral("偶校验"), QStringLiteral("空白位"),
           QStringLiteral("无校验")},
          3, 453, 159, 84);
    button(this, QStringLiteral("设置默认波特率"), 621, 159, 107);
    label(this, QStringLiteral("停止位"), 44, 198);
    combo(this, {QStringLiteral("1位"), QStringLiteral("2位")}, 0, 145, 198, 84);
    label(this, QStringLiteral("数据位"), 296, 198);
    combo(this,
          {QStringLiteral("5位"), QStringLiteral("6位"), QStringLiteral("7位"),
           QStringLiteral("8位")},
          3, 453, 198, 84);

    (new QGroupBox(QStringLiteral("DeviceConfig"), this))->setGeometry(23, 240, 772, 168);
    check(this, QStringLiteral("VID:"), 44, 263, 70);
    edit(this, false, 135, 263, 70);
    check(this, QStringLiteral("PID:"), 226, 263, 70);
    edit(this, false, 324, 263, 70);
    check(this, QStringLiteral("Manufacturer"), 44, 303, 112);
    edit(this, false, 173, 303, 390);
    button(this, QStringLiteral("设置配置"), 632, 299, 88);
    check(this, QStringLiteral("Product"), 44, 338, 112);
    edit(this, false, 173, 338, 390);
    button(this, QStringLiteral("获取配置"), 632, 350, 88);
    check(this, QStringLiteral("Serial"), 44, 373, 112);
    edit(this, false, 173, 373, 390);

    const int rowY[] = {418, 502, 590};
    const int columnX[] = {23, 219, 415, 607};
    for (int pin = 5; pin <= 16; ++pin) {
        const int index = pin - 5;
        pinGroup(this, pin, columnX[index % 4], rowY[index / 4]);
    }

    button(this, QStringLiteral("设置IO方向"), 109, 684, 88);
    button(this, QStringLiteral("输出IO"), 368, 684, 88);
    button(this, QStringLiteral("获取IO"), 627, 684, 88);
}

} // namespace bench
