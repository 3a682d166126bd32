/*
 * Performs one start-up in this process and prints its figures as a single line. A watcher is
 * hooked to the application object before either dialog runs; on the first paint it fills a Shown
 * record and closes the dialog, which lets the modal call return. runStartup() then turns the
 * record into key=value words that the comparing process splits at white space. A dialog that was
 * never painted gives an error and status 1 instead of a line.
 */
#include "startup_run.h"

#include "app/config_app.h"
#include "bare_dialog.h"
#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"
#include "first_paint.h"
#include "malloc_status.h"
#include "proc_status.h"
#include "ui/template_builder.h"
#include "widget_census.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QSize>
#include <QString>
#include <cstdio>
#include <memory>

namespace bench {

namespace {

// Lives on runStartup()'s stack and is filled in by the paint callback. A -1 marks a figure that
// was not obtained, and `seen` tells whether the callback ran at all.
struct Shown {
    bool seen = false;
    int64_t atNs = 0;
    int64_t vmHwmKb = -1;
    int64_t vmRssKb = -1;
    int64_t heapInUseBytes = -1;
    int listed = -1; // entries of list 1000; -1 where there is none (the bare dialog)
    WidgetCensus census;
    QSize size;
    QString fontFamily; // the family and size the dialog's font resolved to
    int fontPoints = 0;
};

// Takes the figures the moment the dialog has been painted, then ends its modal run.
FirstPaintWatcher* watchFirstPaint(QObject* owner, Shown& shown) {
    // The callback holds `shown` by reference, so the record must outlive the watcher; it does, as
    // the watcher belongs to an application object that ends before runStartup() reads the record.
    auto* watcher = new FirstPaintWatcher([&shown](QDialog& dialog) {
        // The clock comes first and the memory figures next, because the census and the font
        // lookup below take time and may allocate, which would otherwise count as part of the
        // start-up.
        shown.atNs = monotonicNs();
        shown.vmHwmKb = procStatusKb("VmHWM").value_or(-1);
        shown.vmRssKb = procStatusKb("VmRSS").value_or(-1);
        shown.heapInUseBytes = mallocInUseBytes();
        shown.seen = true;
        shown.census = takeCensus(dialog);
        shown.size = dialog.size();
        const QFontInfo font(dialog.font());
        shown.fontFamily = font.family();
        shown.fontPoints = font.pointSize();
        if (auto* list = dialog.findChild<QComboBox*>(ui::controlName(1000))) {
            shown.listed = list->count();
        }
        dialog.done(QDialog::Rejected);
    });
    watcher->setParent(owner);
    return watcher;
}

// The program's own start-up (app/main.cpp) with the virtual host in place of the machine's.
void startDialog(Shown& shown) {
    static char name[] = "ostrelsetcfg";
    static char* qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    ConfigApp app(qtArgc, qtArgv);

    emulator::VirtualHidHost host;
    host.plugChip(std::make_shared<emulator::OstrelChip>());
    host.plugChip(std::make_shared<emulator::OstrelChip>());
    QCoreApplication::processEvents(); // the chips were there before the program started
    device::OstrelLibrary library(host);
    // Must come before InitInstance(), which runs the dialog; a watcher set up afterwards would
    // miss the first paint.
    watchFirstPaint(&app, shown);
    app.InitInstance(host, library);
}

void startBare(Shown& shown) {
    static char name[] = "bare";
    // QApplication keeps referring to argc and argv for as long as it exists, so they are static
    // rather than temporary.
    static char* qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    watchFirstPaint(&app, shown);
    BareDialog dialog;
    dialog.exec();
}

} // namespace

std::string_view modeName(StartupMode mode) {
    return mode == StartupMode::Dialog ? "dialog" : "bare";
}

// The inverse of modeName(); the match is exact, and any other word gives nothing.
std::optional<StartupMode> modeFromName(std::string_view name) {
    if (name == "dialog") {
        return StartupMode::Dialog;
    }
    if (name == "bare") {
        return StartupMode::Bare;
    }
    return std::nullopt;
}

int runStartup(StartupMode mode, int64_t mainEntryNs, std::optional<int64_t> spawnedAtNs) {
    Shown shown;
    mode == StartupMode::Dialog ? startDialog(shown) : startBare(shown);
    if (!shown.seen) {
        std::fprintf(stderr, "bench_startup: the %s dialog was never painted\n",
                     modeName(mode).data());
        return 1;
    }
    // Nanoseconds become whole microseconds with the rest cut off: 12,345,678 ns prints as 12345.
    std::printf("startup mode=%s main_to_shown_us=%lld", modeName(mode).data(),
                static_cast<long long>((shown.atNs - mainEntryNs) / 1000));
    // Without a spawn time both figures are left out, and the comparing process would reject such
    // a line.
    if (spawnedAtNs) {
        std::printf(" spawn_to_main_us=%lld spawn_to_shown_us=%lld",
                    static_cast<long long>((mainEntryNs - *spawnedAtNs) / 1000),
                    static_cast<long long>((shown.atNs - *spawnedAtNs) / 1000));
    }
    // The family name goes as one word.
    const QString family = QString(shown.fontFamily).replace(u' ', u'_');
    // No value may hold a blank, as the reader splits there. The census goes last and adds
    // key=value words of its own.
    std::printf(" vmhwm_kb=%lld vmrss_kb=%lld heap_kb=%lld listed=%d size=%dx%d font=%s_%dpt %s\n",
                static_cast<long long>(shown.vmHwmKb), static_cast<long long>(shown.vmRssKb),
                static_cast<long long>(shown.heapInUseBytes / 1024), shown.listed,
                shown.size.width(), shown.size.height(), family.toUtf8().constData(),
                shown.fontPoints, shown.census.describe().toUtf8().constData());
    return 0;
}

} // namespace bench
