// The Linux side of the Windows host's tests on a real HID stack: runs the Windows test program
// under wine (whose HID bus presents this kernel's hidraw nodes to Windows programs) and plugs,
// unplugs and faults emulated chips and foreign devices through /dev/uhid when the program asks.
//
// Usage: wine_hid_driver WINE-RUN PROGRAM.exe
// The program asks on its standard error, one line each: "ostrel-driver: plug chip", "plug
// foreign", "unplug N", "unplug-later N MS" (answered at once), "stop-answering N on|off", "reports
// N" (how many output reports device N was sent); it is answered on its standard input with "ok
// ..." or "error WHY". Its other output is passed on; the exit status is the program's.

#include "plugged_chip.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <variant>

namespace {

// A vendor-defined device with the Ostrel's IDs and report sizes but another usage page: only
// its usage tells it from a chip.
std::vector<uint8_t> foreignDescriptor() {
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
            0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
}

using Device = std::variant<std::unique_ptr<PluggedChip>, std::unique_ptr<ForeignDevice>>;

class Driver {
public:
    QString answer(const QString& request) {
        const QStringList words = request.split(u' ', Qt::SkipEmptyParts);
        if (words.size() == 2 && words[0] == u"plug") {
            return plug(words[1]);
        }
        bool ok = false;
        const int n = words.size() >= 2 ? words[1].toInt(&ok) : -1;
        if (!ok || n < 0 || n >= int(devices_.size())) {
            return QStringLiteral("error no such request or device: ") + request;
        }
        auto* chip = std::get_if<std::unique_ptr<PluggedChip>>(&devices_[n]);
        auto* foreign = std::get_if<std::unique_ptr<ForeignDevice>>(&devices_[n]);
        if (words[0] == u"unplug") {
            if (chip) {
                (*chip)->unplug();
            } else {
                (*foreign)->device.reset();
            }
            return QStringLiteral("ok");
        }
        if (words[0] == u"unplug-later" && chip && words.size() == 3) {
            PluggedChip* plugged = chip->get();
            QTimer::singleShot(words[2].toInt(), [plugged] { plugged->unplug(); });
            return QStringLiteral("ok");
        }
        if (words[0] == u"stop-answering" && chip && words.size() == 3) {
            (*chip)->chip.setFault(emulator::ChipFault::StopAnswering, words[2] == u"on");
            return QStringLiteral("ok");
        }
        if (words[0] == u"reports" && foreign) {
            return QStringLiteral("ok %1").arg((*foreign)->sizes().size());
        }
        return QStringLiteral("error no such request: ") + request;
    }

private:
    QString plug(const QString& kind) {
        QString why;
        if (kind == u"chip") {
            auto chip = std::make_unique<PluggedChip>();
            if (!chip->plug(why)) {
                return QStringLiteral("error ") + why;
            }
            const QString node = QString::fromStdString(chip->node);
            devices_.emplace_back(std::move(chip));
            return QStringLiteral("ok %1 %2").arg(devices_.size() - 1).arg(node);
        }
        if (kind == u"foreign") {
            auto foreign = std::make_unique<ForeignDevice>();
            if (!foreign->plug(foreignDescriptor(), why)) {
                return QStringLiteral("error ") + why;
            }
            const QString node = QString::fromStdString(foreign->node);
            devices_.emplace_back(std::move(foreign));
            return QStringLiteral("ok %1 %2").arg(devices_.size() - 1).arg(node);
        }
        return QStringLiteral("error no such kind of device: ") + kind;
    }

    std::vector<Device> devices_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: wine_hid_driver WINE-RUN PROGRAM.exe\n", stderr);
        return 2;
    }
    Driver driver;
    QProcess program;
    program.setProgram(QString::fromLocal8Bit(argv[1]));
    program.setArguments({QString::fromLocal8Bit(argv[2])});
    QObject::connect(&program, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray out = program.readAllStandardOutput();
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    });
    QObject::connect(&program, &QProcess::readyReadStandardError, [&] {
        program.setReadChannel(QProcess::StandardError);
        while (program.canReadLine()) {
            const QString line = QString::fromUtf8(program.readLine()).trimmed();
            static const QString prefix = QStringLiteral("ostrel-driver: ");
            if (!line.startsWith(prefix)) {
                std::fprintf(stderr, "%s\n", qPrintable(line));
                continue;
            }
            const QString reply = driver.answer(line.mid(prefix.size()));
            std::fprintf(stderr, "wine_hid_driver: %s -> %s\n", qPrintable(line.mid(prefix.size())),
                         qPrintable(reply));
            program.write((reply + u'\n').toUtf8());
        }
    });
    QObject::connect(&program, &QProcess::finished, &application, [&](int code) {
        program.setReadChannel(QProcess::StandardOutput);
        const QByteArray rest = program.readAllStandardOutput();
        std::fwrite(rest.data(), 1, rest.size(), stdout);
        application.exit(code);
    });
    program.start();
    if (!program.waitForStarted(30000)) {
        std::fprintf(stderr, "wine_hid_driver: cannot start %s\n", argv[1]);
        return 1;
    }
    return application.exec();
}
