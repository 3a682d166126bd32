#pragma once
// The application object: start-up runs the bridge library's initialisation and the main dialog,
// modally; when the dialog ends, the program ends.

#include <QApplication>

namespace device {
class HidHost;
class OstrelLibrary;
} // namespace device

class ConfigApp : public QApplication {
    Q_OBJECT
public:
    ConfigApp(int& argc, char** argv);

    // Start-up over the given host and library. Returns false: the program ends with the dialog,
    // without a message loop of its own.
    bool InitInstance(device::HidHost& host, device::OstrelLibrary& library);
};
