// One of OstrelSetCfg's windows on a Wayland compositor, for the wayland tier: the main dialog
// over an emulated chip, the about box over it, or a message box over it. Driven by the tier's
// script through standard input and output:
//   out "ready W H CX CY B" the window under test is on screen: its size, where its caption
//                           bar's close button is, in window coordinates (-1 -1 when it has none),
//                           and the bar's height (0 when it has none)
//   in  "report"           out "report maximized=0|1 size=WxH frameless=0|1 caption=0|1
//                           maximize-button=0|1 close-button=0|1 dialog-type=0|1
//                           modal-on-dialog=0|1 dialog-open=0|1 box-open=0|1"
//   in  "grab FILE"        out "grabbed WxH" once the window's pixels, as the X server holds
//                           them, are in the PNG FILE; "grab-failed" where that cannot be done
//                           (a Wayland client cannot read the screen)
//   in  "quit"             ends with 0.
// The window's own state is read here; what the compositor did is read by the script, from the
// compositor and from WAYLAND_DEBUG.

#include "app/config_app.h"
#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"
#include "ui/caption_bar.h"
#include "ui/config_dialog.h"
#include "ui/resource_ids.h"
#include "ui/template_builder.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

QWidget* windowUnderTest(const std::string& mode, ui::ConfigDialog& dialog) {
    if (mode == "dialog") {
        return &dialog;
    }
    QWidget* modal = QApplication::activeModalWidget();
    return modal != &dialog ? modal : nullptr;
}

int flag(bool value) {
    return value ? 1 : 0;
}

void say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// The window's pixels as the display server holds them, into the PNG `file`.
QString grab(QWidget* window, const QString& file) {
    if (window == nullptr || window->screen() == nullptr) {
        return QStringLiteral("grab-failed");
    }
    const QPixmap pixels = window->screen()->grabWindow(window->winId());
    if (pixels.isNull() || !pixels.save(file, "PNG")) {
        return QStringLiteral("grab-failed");
    }
    return QStringLiteral("grabbed %1x%2").arg(pixels.width()).arg(pixels.height());
}

QString report(QWidget* window, ui::ConfigDialog& dialog) {
    if (window == nullptr) {
        // The box under test was closed.
        return QStringLiteral("report box-open=0 dialog-open=%1").arg(flag(dialog.isVisible()));
    }
    const auto* bar = window->findChild<ui::CaptionBar*>(QString(), Qt::FindDirectChildrenOnly);
    const bool hasMaximizeButton =
        window->findChild<QToolButton*>(QStringLiteral("maximizeButton")) != nullptr;
    const bool isBox = window != &dialog;
    const QWindow* handle = window->windowHandle();
    const bool modalOnDialog =
        !isBox || (window->windowModality() == Qt::WindowModal && handle != nullptr &&
                   handle->transientParent() == dialog.windowHandle());
    QPoint close(-1, -1);
    if (bar != nullptr && bar->closeButton() != nullptr) {
        close = bar->closeButton()->geometry().center() + bar->pos();
    }
    return QStringLiteral("report maximized=%1 size=%2x%3 frameless=%4 caption=%5 "
                          "maximize-button=%6 close-button=%7 dialog-type=%8 "
                          "modal-on-dialog=%9 dialog-open=%10 box-open=%11 close-at=%12,%13")
        .arg(flag(window->isMaximized()))
        .arg(window->width())
        .arg(window->height())
        .arg(flag(window->windowFlags() & Qt::FramelessWindowHint))
        .arg(flag(bar != nullptr && bar->isVisible()))
        .arg(flag(hasMaximizeButton))
        .arg(flag(bar != nullptr && bar->closeButton() != nullptr))
        .arg(flag(window->windowType() == Qt::Dialog))
        .arg(flag(modalOnDialog))
        .arg(flag(dialog.isVisible()))
        .arg(flag(isBox && window->isVisible()))
        .arg(close.x())
        .arg(close.y());
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "dialog";
    // The program's own application object: its translation and names, as the user sees them.
    ConfigApp application(argc, argv);

    emulator::VirtualHidHost host;
    host.plugChip(std::make_shared<emulator::OstrelChip>());
    QCoreApplication::processEvents();
    device::OstrelLibrary library(host);
    library.OstrelDllInt();
    ui::ConfigDialog dialog(host, library);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.ShowModeless();

    // The box under test is opened from the running dialog, as a user would open it.
    QTimer::singleShot(300, &dialog, [&] {
        if (mode == "about") {
            dialog.onSysCommand(ui::IDM_ABOUT, 0);
        } else if (mode == "message") {
            // No entry selected: "请选择一个HID设备".
            dialog.findChild<QPushButton*>(ui::controlName(ui::IDC_OPEN_DEVICE))->click();
        }
    });

    QPointer<QWidget> tested;
    QTimer readiness;
    readiness.setInterval(50);
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        tested = windowUnderTest(mode, dialog);
        if (tested == nullptr || tested->windowHandle() == nullptr ||
            !tested->windowHandle()->isExposed()) {
            return;
        }
        readiness.stop();
        QPoint close(-1, -1);
        int barHeight = 0;
        if (const auto* bar = tested->findChild<ui::CaptionBar*>()) {
            barHeight = bar->height();
            if (bar->closeButton() != nullptr) {
                close = bar->closeButton()->geometry().center() + bar->pos();
            }
        }
        say(QStringLiteral("ready %1 %2 %3 %4 %5")
                .arg(tested->width())
                .arg(tested->height())
                .arg(close.x())
                .arg(close.y())
                .arg(barHeight));
    });
    readiness.start();

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (count <= 0) {
            QCoreApplication::exit(2);
            return;
        }
        const QString input = QString::fromUtf8(buffer, count);
        for (const QString& command : input.split(u'\n', Qt::SkipEmptyParts)) {
            if (command == QStringLiteral("report")) {
                say(report(tested, dialog));
            } else if (command.startsWith(QStringLiteral("grab "))) {
                say(grab(tested, command.mid(5)));
            } else if (command == QStringLiteral("quit")) {
                // From inside a box's modal loop too: nothing is left to tidy.
                std::fflush(stdout);
                ::_exit(0);
            }
        }
    });

    return application.exec();
}
