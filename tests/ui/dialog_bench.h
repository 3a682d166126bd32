#pragma once
// The main dialog over the emulator, for the dialog tests: a virtual host that counts probes (one
// per listed interface on every rebuild of the device list), the production library over it, and
// the dialog, initialised and shown.

#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"
#include "ui/config_dialog.h"
#include "ui/template_builder.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QStringList>
#include <memory>
#include <string>

// Delivers what the host and the dialog have queued: a notice, then the plug event it posts.
inline void settle() {
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::processEvents();
    }
}

class ProbeCountingHost : public emulator::VirtualHidHost {
public:
    bool probe(const std::string& path) override {
        ++probes;
        return VirtualHidHost::probe(path);
    }
    int probes = 0;
};

struct DialogBench {
    ProbeCountingHost host;
    device::OstrelLibrary library{host};
    std::unique_ptr<ui::ConfigDialog> dialog;

    emulator::DeviceId plugChip(const std::string& path = {}, bool heldBySystem = false) {
        return host.plugChip(std::make_shared<emulator::OstrelChip>(),
                             {.path = path, .heldBySystem = heldBySystem});
    }

    // Builds and initialises the dialog over the devices plugged so far (their arrival notices
    // are taken first, as they came before the program started). Returns OnInitDialog's result.
    bool start() {
        QCoreApplication::processEvents();
        library.OstrelDllInt();
        dialog = std::make_unique<ui::ConfigDialog>(host, library);
        const bool initialised = dialog->OnInitDialog();
        dialog->show();
        return initialised;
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
