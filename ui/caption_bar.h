#pragma once
// A title bar drawn by the program itself, for fixed-size windows on a display server that leaves
// decorations to its clients (Wayland compositors without server-side decorations, e.g. weston
// and GNOME's). It shows the window's icon and caption, a close button and, where the window's
// flags ask for one, a minimise button; never a maximise button, because a window of fixed size
// cannot honour a maximised state (a compositor that is told to maximise it anyway ends the
// connection when the window keeps its size). Dragging the bar moves the window; a right-click
// asks for the window's menu.

#include <QWidget>

class QToolButton;

namespace ui {

class CaptionBar : public QWidget {
    Q_OBJECT
public:
    // Becomes the top strip of `window` and follows its width, title and icon.
    explicit CaptionBar(QWidget* window);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The buttons the bar shows (null when the window's flags do not ask for them).
    QToolButton* closeButton() const { return closeButton_; }
    QToolButton* minimizeButton() const { return minimizeButton_; }

signals:
    // A right-click on the bar, at this global position.
    void menuRequested(const QPoint& globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QToolButton* addButton(const QString& name, const QString& text, int standardPixmap);
    void layoutButtons();
    QRect titleArea() const;
    int barHeight() const;

    QWidget& window_;
    QToolButton* minimizeButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
};

} // namespace ui
