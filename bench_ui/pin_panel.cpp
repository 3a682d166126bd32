/*
 * Builds a grid with a column per pin and fills it from the chip's own state. showChip and
 * setOutsideLevel both end in refreshPins, which reads the direction, output and input words
 * again, has pinLamps unpack them and updates the widgets from the result. A click therefore
 * travels through the chip's input word before it shows, and the panel keeps no pin levels of its
 * own.
 */
#include "pin_panel.h"

#include "bench_text.h"
#include "lamp_widget.h"
#include "pin_lamps.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace bench {

namespace {

QString pinName(int pin) {
    return QStringLiteral("IO%1").arg(pin);
}

QLabel* rowHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QString legend() {
    const auto swatch = [](const QColor& color) {
        return QStringLiteral("<span style='color:%1'>●</span>").arg(color.name());
    };
    return QStringLiteral(
               "%1 输出（芯片驱动）　%2 输入（外部施加）　实心 = 高电平，空心 = 低电平<br>"
               "外部置高：外部加在输入引脚上的电平；输出引脚由芯片驱动，开关不可用")
        .arg(swatch(LampWidget::outputColor()), swatch(LampWidget::inputColor()));
}

} // namespace

PinPanel::PinPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("引脚 IO5–IO16"), parent), words_(new QLabel(this)) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->addWidget(rowHeading(QStringLiteral("电平"), this), 1, 0);
    grid->addWidget(rowHeading(QStringLiteral("方向"), this), 2, 0);
    grid->addWidget(rowHeading(QStringLiteral("外部置高"), this), 3, 0);
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        Pin& p = pins_[static_cast<std::size_t>(pin - gpio::FIRST_PIN)];
        // Column 0 holds the row headings, so IO5 is stored at index 0 and shown in column 1, and
        // IO16 at index 11 in column 12.
        const int column = pin - gpio::FIRST_PIN + 1;
        p.name = new QLabel(pinName(pin), this);
        p.lamp = new LampWidget(this);
        p.lamp->setObjectName(QStringLiteral("lamp") + pinName(pin));
        p.direction = new QLabel(this);
        p.direction->setObjectName(QStringLiteral("direction") + pinName(pin));
        p.outside = new QCheckBox(this);
        p.outside->setObjectName(QStringLiteral("outside") + pinName(pin));
        grid->addWidget(p.name, 0, column, Qt::AlignHCenter);
        grid->addWidget(p.lamp, 1, column, Qt::AlignHCenter);
        grid->addWidget(p.direction, 2, column, Qt::AlignHCenter);
        grid->addWidget(p.outside, 3, column, Qt::AlignHCenter);
        grid->setColumnMinimumWidth(column, p.lamp->sizeHint().width() * 2);
        // clicked is emitted for the user's action but not for setChecked, so refreshPins can set
        // the box without coming back into setOutsideLevel. toggled would fire for both.
        connect(p.outside, &QCheckBox::clicked, this,
                [this, pin](bool checked) { setOutsideLevel(pin, checked); });
    }
    words_->setObjectName(QStringLiteral("pinWords"));
    auto* legendLabel = new QLabel(legend(), this);
    legendLabel->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(words_);
    layout->addWidget(legendLabel);
    // Must come last: refreshPins goes through the widgets in pins_ and words_, which have to
    // exist by then.
    showChip(nullptr, false);
}

void PinPanel::showChip(std::shared_ptr<emulator::OstrelChip> chip, bool plugged) {
    chip_ = std::move(chip);
    plugged_ = plugged;
    refreshPins();
}

void PinPanel::setOutsideLevel(int pin, bool high) {
    // Without a chip there is nowhere to keep the level, and the refresh puts the box back to
    // unchecked.
    if (chip_) {
        chip_->setInputLevels(withOutsideLevel(chip_->inputLevels(), pin, high));
    }
    refreshPins();
}

void PinPanel::refreshPins() {
    // A chip that is selected but unplugged keeps its levels on show, greyed; with no chip the
    // three words are 0 and every pin comes out as a low input.
    const bool live = chip_ && plugged_;
    const uint16_t direction = chip_ ? chip_->ioDirection() : 0;
    const uint16_t outputs = chip_ ? chip_->outputLevels() : 0;
    const uint16_t inputs = chip_ ? chip_->inputLevels() : 0;
    const PinLamps lamps = pinLamps(direction, outputs, inputs);
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        const PinLamp& lamp = lamps[i];
        const Pin& p = pins_[i];
        p.lamp->setLamp(lamp.output, lamp.high);
        p.lamp->setEnabled(live);
        p.name->setEnabled(live);
        p.direction->setText(live ? directionWord(lamp.output) : QStringLiteral("—"));
        p.direction->setEnabled(live);
        // Shows the level held outside, not the level on the pin, so an output pin driven low can
        // still have its box ticked, and that level counts again once the pin turns to input.
        p.outside->setChecked(lamp.outsideHigh);
        p.outside->setEnabled(live && !lamp.output);
        const QString tip = !live ? QStringLiteral("芯片未插入")
                            : lamp.output
                                ? QStringLiteral("%1：输出，芯片驱动为%2")
                                      .arg(pinName(lamp.pin),
                                           lamp.high ? QStringLiteral("高") : QStringLiteral("低"))
                                : QStringLiteral("%1：输入，外部施加%2电平")
                                      .arg(pinName(lamp.pin),
                                           lamp.high ? QStringLiteral("高") : QStringLiteral("低"));
        p.lamp->setToolTip(tip);
        p.outside->setToolTip(lamp.output && live
                                  ? QStringLiteral("输出引脚由芯片驱动，外部电平不起作用")
                                  : QStringLiteral("勾选：外部把 %1 拉高").arg(pinName(lamp.pin)));
    }
    words_->setText(chip_ ? pinWordsText(direction, outputs, inputs) : QString());
}

} // namespace bench
