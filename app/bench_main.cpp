// OstrelSetCfg on the virtual bench: the dialog over emulated devices (two Ostrel chips and a
// USB keyboard), with the bench window beside it to plug and unplug them, watch what each chip
// stores and what its pins do, and switch on faults. The program ends when the dialog ends, as
// OstrelSetCfg itself does.
//
// Like OstrelSetCfg it reads no command line but --help and --version. For screenshots without
// a person at the screen, OSTREL_BENCH_SCREENSHOT=<file.png> makes it save the whole screen once
// both windows are up, and end.

#include "bench_ui/bench_window.h"
#include "bench_ui/screen_grab.h"
#include "bench_ui/window_placement.h"
#include "config_app.h"
#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"
#include "program_texts.h"
#include "ui/config_dialog.h"
#include "ui/own_caption.h"
#include "ui/qt_platform.h"
#include "ui/window_fitter.h"

#include <QScreen>
#include <memory>

namespace {

constexpr int WINDOW_GAP = 16;

// OstrelSetCfg on the left, the bench to its right, the pair centred on the screen.
void placeWindows(QWidget& dialog, QWidget& benchWindow) {
    const QScreen* screen = dialog.screen();
    if (screen == nullptr) {
        return;
    }
    const auto places =
        bench::placeSideBySide(screen->availableGeometry(), dialog.frameGeometry().size(),
                               benchWindow.frameGeometry().size(), WINDOW_GAP);
    ui::moveFrame(dialog, places.left);
    ui::moveFrame(benchWindow, places.right);
}

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they need no display; Qt is given only the name.
    if (const auto answer = app::answerCommandLine(app::BENCH_TEXTS, argc, argv)) {
        return app::printAnswer(app::BENCH_TEXTS, *answer);
    }
    static char name[] = "ostrelsetcfg-bench";
    static char* qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    ui::chooseQtPlatform();
    ConfigApp app(qtArgc, qtArgv);

    emulator::VirtualHidHost host;
    device::OstrelLibrary library(host);
    bench::BenchWindow benchWindow(host);
    benchWindow.devices().addStartingDevices();
    // The devices were there before the program started: their arrival notices are done with.
    QCoreApplication::processEvents();

    library.OstrelDllInt();
    ui::ConfigDialog dialog(host, library);
    // Modal in spirit, but blocking no other window: the bench window stays usable.
    dialog.setWindowModality(Qt::WindowModal);
    QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
    benchWindow.adjustSize();
    if (ui::captionsAreOurs()) {
        // Wayland: the compositor places windows, and the one mapped last lies on top. The bench
        // comes first, so that the dialog starts above it, whole; the bench says how to arrange
        // them.
        benchWindow.setNote(QStringLiteral(
            "窗口由 Wayland 合成器摆放：拖动标题栏可把 OstrelSetCfg 与工作台并排放置。"));
        benchWindow.show();
        dialog.ShowModeless();
    } else {
        // Placed before they are shown, when a window manager puts a frame where it is asked,
        // and again once framed, when their frames' sizes (title bars included) are known.
        dialog.OnInitDialog();
        placeWindows(dialog, benchWindow);
        dialog.ShowModeless();
        benchWindow.show();
        auto placeFramed = [&] { placeWindows(dialog, benchWindow); };
        ui::placeWhenFramed(dialog, placeFramed);
        ui::placeWhenFramed(benchWindow, placeFramed);
    }

    const QString screenshot = qEnvironmentVariable("OSTREL_BENCH_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        bench::grabScreenWhenShown({&dialog, &benchWindow}, screenshot,
                                   [](bool saved) { QCoreApplication::exit(saved ? 0 : 1); });
    }
    return app.exec();
}
