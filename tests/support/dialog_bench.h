#pragma once
// The main dialog over the emulator, for the dialog tests: a virtual host that counts what the
// device list asks of it, the production library over it, and the dialog, initialised and
// shown.

#include "counting_host.h"
#include "device/ostrel_library.h"
#include "settle.h"
#include "start_dialog.h"
#include "ui/config_dialog.h"
#include "ui/template_builder.h"

#include <QComboBox>
#include <QStringList>
#include <memory>
#include <string>

using test_support::settle;

struct DialogBench {
    test_support::CountingHost host;
    device::OstrelLibrary library{host};
    std::unique_ptr<ui::ConfigDialog> dialog;

    emulator::DeviceId plugChip(const std::string& path = {}, bool heldBySystem = false) {
        return host.plugChip(std::make_shared<emulator::OstrelChip>(),
                             {.path = path, .heldBySystem = heldBySystem});
    }

    // Builds and initialises the dialog over the devices plugged so far (their arrival notices
    // are taken first, as they came before the program started). Returns OnInitDialog's result.
    bool start() {
        auto started = test_support::startDialog(host, library);
        dialog = std::move(started.dialog);
        return started.initialised;
    }

    // Opens a listed device through the library, as the open button will.
    void openDevice(const char* path) { dialog->deviceHandle = library.OstrelOpenDevicePath(path); }

    QStringList listed() const {
        QStringList entries;
        for (int i = 0; i < dialog->deviceCombo->count(); ++i) {
            entries << dialog->deviceCombo->itemText(i);
        }
        return entries;
    }

    template <typename T> T* control(int id) const {
        return dialog->findChild<T*>(ui::controlName(id));
    }
};
