#pragma once
// OstrelSetCfg's start-up and modal run over the real host, exactly as main() wires them, with a
// script run on the main dialog's event loop: what the tier's dialog tests drive.

#include "app/config_app.h"
#include "device/linux_hid_host.h"
#include "device/ostrel_library.h"
#include "device/qt_event_loop.h"
#include "udev_pass.h"
#include "ui/config_dialog.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

// Runs the program's start-up and modal dialog over the real host, with `script` on the
// dialog's event loop; the dialog ends after the script, whatever happened in it.
inline void runTheProgram(const std::function<void(ui::ConfigDialog&)>& script) {
    device::QtEventLoop loop;
    device::LinuxHidHost host(loop);
    device::OstrelLibrary library(host);
    bool ran = false;
    std::string source; // the one the dialog's subscription made the host take
    QTimer::singleShot(0, [&] {
        source = host.monitorSource();
        auto* dialog = qobject_cast<ui::ConfigDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            // Ended all the same, so that the modal run returns.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* other = qobject_cast<ui::ConfigDialog*>(widget)) {
                    other->reject();
                }
            }
            QFAIL("the main dialog is not the active modal window");
        }
        ran = true;
        script(*dialog);
        dialog->reject(); // the dialog ends whatever happened, and with it the modal run
    });
    // Start-up as the program's: the library's initialisation, then the modal dialog.
    QCOMPARE(static_cast<ConfigApp*>(qApp)->InitInstance(host, library), false);
    QVERIFY2(ran, "the script never ran on the dialog");
    QCOMPARE(QString::fromStdString(source), expectedMonitorSource());
}
