// Makes the README's pictures from the real program: OstrelSetCfg over two emulated chips, driven
// through its own controls into a typical state (a chip opened, pins set and driven, an input
// held high from outside and read back), then the dialog and the bench window side by side.
// Writes dialog.png and bench.png into the folder given as the only argument.
//
// OSTREL_SHOTS_PORTABLE=1 draws them in Qt's Fusion style with its own palette, whatever the
// platform's: the windows tier compares the dialog drawn so under wine with the Linux build's,
// pixel for pixel, which the platforms' own styles would not allow.

#include "bench_ui/bench_window.h"
#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"
#include "gpio/pins.h"
#include "settle.h"
#include "ui/config_dialog.h"
#include "ui/qt_platform.h"
#include "ui/template_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <cstdio>

using test_support::settle;

namespace {

void click(ui::ConfigDialog& dialog, int control) {
    if (auto* button = dialog.findChild<QAbstractButton*>(ui::controlName(control))) {
        button->click();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readme_shots <output folder>\n");
        return 2;
    }
    ui::chooseQtPlatform();
    QApplication app(argc, argv);
    if (qEnvironmentVariableIntValue("OSTREL_SHOTS_PORTABLE") == 1) {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    emulator::VirtualHidHost host;
    device::OstrelLibrary library(host);
    bench::BenchWindow benchWindow(host);
    benchWindow.devices().addStartingDevices();
    const std::shared_ptr<emulator::OstrelChip> chip = benchWindow.devices()[0].chip;
    settle();

    library.OstrelDllInt();
    ui::ConfigDialog dialog(host, library);
    dialog.ShowModeless();
    benchWindow.show();
    settle();

    // Open the first chip the list shows (the last one plugged is on top: pick /dev/hidraw0).
    const int entry = dialog.deviceCombo->findText(QStringLiteral("/DEV/HIDRAW0"));
    if (entry < 0) {
        std::fprintf(stderr, "readme_shots: the first chip is not listed\n");
        return 1;
    }
    dialog.deviceCombo->setCurrentIndex(entry);
    click(dialog, 1019);
    if (dialog.deviceHandle == device::NO_DEVICE) {
        std::fprintf(stderr, "readme_shots: the first chip did not open\n");
        return 1;
    }
    // IO5 and IO7 outputs, IO5 and IO13 driven high; IO9 held high from outside; send and read
    // back.
    using gpio::PinButton;
    click(dialog, gpio::controlNumber(5, PinButton::Output));
    click(dialog, gpio::controlNumber(5, PinButton::High));
    click(dialog, gpio::controlNumber(7, PinButton::Output));
    click(dialog, gpio::controlNumber(13, PinButton::High));
    chip->setInputLevels(gpio::pinMask(9));
    click(dialog, 1047);
    click(dialog, 1048);
    click(dialog, 1049);
    settle();
    benchWindow.refresh();
    settle();
    // Windows' own style fades a button into its new state: the pictures wait for the fades.
    QEventLoop fades;
    QTimer::singleShot(500, &fades, &QEventLoop::quit);
    fades.exec();

    const QPixmap dialogShot = dialog.grab();
    const QPixmap benchShot = benchWindow.grab();
    QPixmap both(dialogShot.width() + 16 + benchShot.width(),
                 std::max(dialogShot.height(), benchShot.height()));
    both.fill(QColor(0x30, 0x30, 0x30));
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, dialogShot);
        painter.drawPixmap(dialogShot.width() + 16, 0, benchShot);
    }
    const bool saved = dialogShot.save(out.filePath(QStringLiteral("dialog.png"))) &&
                       both.save(out.filePath(QStringLiteral("bench.png")));
    return saved ? 0 : 1;
}
