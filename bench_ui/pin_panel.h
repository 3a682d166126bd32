#pragma once
// The selected chip's twelve pins IO5-IO16: a lamp per pin for the level on it, its direction,
// and a switch for the level the outside world puts on it. The switch counts while the pin is
// an input; an output pin is driven by the chip, so its switch is disabled.

#include "emulator/ostrel_chip.h"
#include "gpio/pins.h"

#include <QGroupBox>
#include <array>
#include <memory>

class QCheckBox;
class QLabel;

namespace bench {

class LampWidget;

class PinPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit PinPanel(QWidget* parent = nullptr);

    // `chip` null: no chip selected. Pins of an unplugged chip are shown greyed.
    void showChip(std::shared_ptr<emulator::OstrelChip> chip, bool plugged);

private:
    struct Pin {
        QLabel* name = nullptr;
        LampWidget* lamp = nullptr;
        QLabel* direction = nullptr;
        QCheckBox* outside = nullptr;
    };
    void setOutsideLevel(int pin, bool high);
    void refreshPins();

    std::array<Pin, gpio::PIN_COUNT> pins_;
    QLabel* words_;
    std::shared_ptr<emulator::OstrelChip> chip_;
    bool plugged_ = false;
};

} // namespace bench
