#include "window_fitter.h"

#include "display_server.h"
#include "window_fit.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <optional>

namespace ui {

namespace {

// The compositor places the windows of a Wayland client; the program cannot.
bool compositorPlacesWindows() {
    return onWayland();
}

QMargins frameMarginsOf(const QWidget* window) {
    const QWindow* handle = window != nullptr ? window->windowHandle() : nullptr;
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

// Follows a top-level widget through its first showing. `shown` runs when its native window is
// about to be mapped: the widget has had its show event (a message box has sized itself) but the
// window manager has not framed it yet. `framed` runs at its first exposure, once it is framed.
// Then the watcher goes.
class FirstShowing : public QObject {
public:
    FirstShowing(QWidget& window, std::function<void()> shown, std::function<void()> framed)
        : QObject(&window), window_(&window), shown_(std::move(shown)), framed_(std::move(framed)) {
        if (window.isVisible() && window.windowHandle() != nullptr) {
            watchNativeWindow();
        } else {
            window.installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (done_) {
            return false;
        }
        if (watched == window_ && event->type() == QEvent::Show) {
            // The native window exists from here on; its own show event follows.
            window_->removeEventFilter(this);
            watchNativeWindow();
        } else if (watched == nativeWindow_ && event->type() == QEvent::Show) {
            if (shown_) {
                shown_();
            }
        } else if (watched == nativeWindow_ && event->type() == QEvent::Expose &&
                   nativeWindow_->isExposed()) {
            done_ = true;
            nativeWindow_->removeEventFilter(this);
            framed_();
            deleteLater();
        }
        return false;
    }

private:
    void watchNativeWindow() {
        nativeWindow_ = window_->windowHandle();
        if (nativeWindow_ != nullptr) {
            nativeWindow_->installEventFilter(this);
        }
    }

    QWidget* window_;
    QPointer<QWindow> nativeWindow_;
    std::function<void()> shown_;
    std::function<void()> framed_;
    bool done_ = false;
};

// Where fitFrame puts the frame of `window` of `margins`, centred over `owner` or its screen.
std::optional<QPoint> fittedFrame(const QWidget& window, const QWidget* owner,
                                  const QMargins& margins) {
    const QScreen* screen = owner != nullptr ? owner->screen() : window.screen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    const QRect available = screen->availableGeometry();
    const QRect centreOn = owner != nullptr ? owner->frameGeometry() : available;
    return fitFrame(available, margins, window.size(), centreOn);
}

void fitCaption(QWidget& window) {
    const QString caption = window.windowTitle();
    // Measured at the window's DPI: the application's font may carry another (see DialogUnits).
    const QFont font(QApplication::font(), &window);
    // A message box is widened through its layout whatever its width; any other window already
    // as wide as the caption could need keeps its width without the caption being laid out.
    if (qobject_cast<QMessageBox*>(&window) == nullptr &&
        window.width() >= captionFitWidthBound(caption, font)) {
        return;
    }
    ensureWidth(window, captionFitWidth(caption, font));
}

} // namespace

void ensureWidth(QWidget& window, int width) {
    if (auto* box = qobject_cast<QMessageBox*>(&window)) {
        // A message box gives itself a fixed size whenever it is shown, the width its layout
        // needs at least: a spacer across the layout makes that wide enough.
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
            const QMargins margins = grid->contentsMargins();
            grid->addItem(new QSpacerItem(width - margins.left() - margins.right(), 0,
                                          QSizePolicy::Fixed, QSizePolicy::Minimum),
                          grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        }
        return;
    }
    if (window.width() >= width) {
        return;
    }
    if (window.minimumWidth() == window.maximumWidth()) {
        window.setFixedWidth(width);
    } else {
        window.setMinimumWidth(width);
    }
}

void fitWindow(QWidget& window, QWidget* owner) {
    fitCaption(window);
    if (compositorPlacesWindows()) {
        return;
    }
    QPointer<QWidget> ownerWindow = owner != nullptr ? owner->window() : nullptr;
    // Just before mapping the frame is not known: the owner's (drawn by the same window manager)
    // is the best guess, and a window without an owner is taken as having none. The frame's
    // position asked for then is where the window manager puts the frame; a move would place
    // the client area instead, under a frame of unknown height.
    auto guessed = [&window, ownerWindow] {
        const auto frame = fittedFrame(window, ownerWindow, frameMarginsOf(ownerWindow));
        if (frame && window.windowHandle() != nullptr) {
            window.windowHandle()->setFramePosition(*frame);
        }
    };
    auto framed = [&window, ownerWindow] {
        if (const auto frame = fittedFrame(window, ownerWindow, frameMarginsOf(&window))) {
            moveFrame(window, *frame);
        }
    };
    new FirstShowing(window, guessed, framed);
}

void moveFrame(QWidget& window, QPoint frameTopLeft) {
    if (compositorPlacesWindows()) {
        return;
    }
    if (!window.isVisible()) {
        // Qt takes a move of a window as its frame's: before the window exists by asking the
        // window manager for that, afterwards from the frame it has had.
        window.move(frameTopLeft);
        return;
    }
    // Shown: the window manager may have it already, framed or about to be.
    const QRect frame = window.frameGeometry();
    const QScreen* screen = window.screen();
    if (frame.topLeft() == frameTopLeft || screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    if (frame.width() <= available.width() && frame.height() <= available.height() &&
        window.windowHandle() != nullptr) {
        window.windowHandle()->setFramePosition(frameTopLeft);
    }
}

void placeWhenFramed(QWidget& window, std::function<void()> place) {
    if (compositorPlacesWindows()) {
        return;
    }
    if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
        place();
        return;
    }
    new FirstShowing(window, nullptr, std::move(place));
}

} // namespace ui
