#pragma once
// OstrelSetCfg's start-up over a host, as the program runs it: the devices already plugged have
// announced themselves (their notices came before the program started), the library is
// initialised, and the dialog is built, initialised and shown.

#include "device/hid_host.h"
#include "device/ostrel_library.h"
#include "ui/config_dialog.h"

#include <QCoreApplication>
#include <memory>

namespace test_support {

struct StartedDialog {
    std::unique_ptr<ui::ConfigDialog> dialog;
    bool initialised = false; // what OnInitDialog returned
};

inline StartedDialog startDialog(device::HidHost& host, device::OstrelLibrary& library) {
    QCoreApplication::processEvents();
    library.OstrelDllInt();
    StartedDialog started{std::make_unique<ui::ConfigDialog>(host, library)};
    started.initialised = started.dialog->OnInitDialog();
    started.dialog->show();
    return started;
}

} // namespace test_support
