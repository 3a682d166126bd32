#pragma once
// ostrelctl run over the emulator: a virtual host, the USB locations its nodes sit at, a folder
// of udev rules of the test's own, and what the run printed. The host's notices and the
// program's waiting come from the poll(2) loop ostrelctl itself runs, not from Qt's.

#include "cli/ostrelctl.h"
#include "device/system_event_loop.h"
#include "emulator/virtual_hid_host.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// The lines of a text, without their newlines.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Standard output as JSON.
inline QJsonDocument json(const Run& run) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
}

// Standard error as text lines whatever --json made of it: each JSON object of a line (a warning
// or the error) as the line "ostrelctl: TEXT" it stands for; other lines as they are. A line
// that is neither is kept, so that a comparison shows it.
inline std::string messages(const Run& run) {
    std::string text;
    for (const std::string& line : lines(run.err)) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QString message = object.contains("error") ? object.value("error").toString()
                                                         : object.value("warning").toString();
        text += message.isEmpty() ? line + '\n' : "ostrelctl: " + message.toStdString() + '\n';
    }
    return text;
}

// A file's whole text; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary); // as written: no line ends made over on Windows
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Args = std::vector<std::string>;

// Whether chips are opened to users by udev rules (Linux), or to every user whatever the rules
// (Windows: no lock-out warnings, and the advice for a node refused is the machine's policy).
#if defined(_WIN32)
inline constexpr bool SYSTEM_HAS_UDEV = false;
#else
inline constexpr bool SYSTEM_HAS_UDEV = true;
#endif
Q_DECLARE_METATYPE(Args)

// The loop of the tests' runs, as main() gives ostrelctl its own.
inline device::EventLoop& testLoop() {
    static const auto loop = device::makeSystemEventLoop();
    return *loop;
}

struct OstrelctlBench {
    emulator::VirtualHidHost host{testLoop()};
    QTemporaryDir rules; // the only udev rule folder the runs see
    std::string input;   // what the terminal answers
    bool terminal = false;
    bool outputFails = false;            // standard output cannot be written (a full disk)
    device::UserStanding user{true, {}}; // at a seat, as on a desktop

    // Plugs a chip with this identity at /dev/hidrawN, at a USB location when one is given.
    std::shared_ptr<emulator::OstrelChip> plug(int node, const std::u16string& serial,
                                               const std::string& location = {},
                                               uint16_t vendorId = 0x1209,
                                               uint16_t productId = 0x0001) {
        auto chip = std::make_shared<emulator::OstrelChip>();
        auto identity = chip->identity();
        identity.vendorId = vendorId;
        identity.productId = productId;
        identity.serialNumber = serial;
        chip->setIdentity(identity);
        const std::string path = "/dev/hidraw" + std::to_string(node);
        ids[path] = host.plugChip(chip, {.path = path});
        host.setLocation(ids[path], location); // empty: no USB parent, like a uhid device
        return chip;
    }

    // Installs a rule file in the test's rule folder.
    void addRules(const std::string& name, const std::string& text) {
        std::ofstream(rules.filePath(QString::fromStdString(name)).toStdString()) << text;
    }

    Run run(const std::vector<std::string>& args, device::HidHost* over = nullptr) {
        std::vector<const char*> argv{"ostrelctl"};
        for (const auto& a : args) {
            argv.push_back(a.c_str());
        }
        std::ostringstream out, err;
        std::istringstream in(input);
        if (outputFails) {
            out.setstate(std::ios::badbit);
        }
        cli::Environment env{out,   err,  in,         terminal, {rules.path().toStdString()},
                             false, user, &testLoop()};
        Run result;
        result.status = cli::runOstrelctl(int(argv.size()), argv.data(), over ? *over : host, env);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    std::map<std::string, emulator::DeviceId> ids;
};
