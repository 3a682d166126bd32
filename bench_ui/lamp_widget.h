#pragma once
// One pin's lamp: a filled circle when the pin is high, a hollow ring when it is low; amber for
// a pin the chip drives (output), green for one the outside world drives (input), grey while
// the widget is disabled (the chip is not plugged in).

#include <QWidget>

namespace bench {

class LampWidget : public QWidget {
    Q_OBJECT
public:
    explicit LampWidget(QWidget* parent = nullptr);

    // Repaints only when something changed.
    void setLamp(bool output, bool high);
    bool isOutput() const { return output_; }
    bool isHigh() const { return high_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QColor outputColor();
    static QColor inputColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool output_ = false;
    bool high_ = false;
};

} // namespace bench
