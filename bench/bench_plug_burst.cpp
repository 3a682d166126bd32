// A burst of device-change notices through the main dialog over a virtual host with four chips
// (or as many as asked).
// Each phase raises its notices at once, then lets the event loop take them: every notice of a
// HID device interface must yield one plug event and every plug event one rebuild of the list,
// notices of other device types none. Prints the counts, the time the burst took and how late a
// 1 ms timer came meanwhile. Exits nonzero only when a count or the final list is wrong.
//
//   bench_plug_burst [--notices=N] [--chips=C]   (defaults 1000 and 4)

#include "burst_rig.h"
#include "device/device_list.h"

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

const QString ARRIVED = QStringLiteral("有HID设备到达");
const QString LEFT = QStringLiteral("有HID设备离开");

int option(int argc, char** argv, std::string_view name, int fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(name) && argument.size() > name.size() &&
            argument[name.size()] == '=') {
            return std::atoi(argv[i] + name.size() + 1);
        }
    }
    return fallback;
}

int chips = 4;

// The list the chips at /dev/hidraw0, 1, ... give: the enumeration order reversed, upper case.
QStringList expectedList() {
    QStringList entries;
    for (int i = chips - 1; i >= 0; --i) {
        entries << QStringLiteral("/DEV/HIDRAW%1").arg(i);
    }
    return entries;
}

struct Check {
    bool ok = true;
    void require(bool condition, const char* what) {
        if (!condition) {
            std::printf("  MISMATCH: %s\n", what);
            ok = false;
        }
    }
};

void print(const char* title, const bench::PhaseResult& r) {
    std::printf("%s\n", title);
    std::printf("  notices delivered %lld, plug events %lld, rebuilds %lld, probes %lld\n",
                static_cast<long long>(r.notices), static_cast<long long>(r.plugEvents),
                static_cast<long long>(r.rebuilds), static_cast<long long>(r.probes));
    const double perNoticeUs = r.notices == 0 ? 0.0 : r.totalMs * 1000.0 / double(r.notices);
    std::printf("  total %.2f ms (raising %.2f ms), %.2f us per notice\n", r.totalMs, r.raiseMs,
                perNoticeUs);
    std::printf("  1 ms timer: %lld firings, lateness max %.2f ms, mean %.3f ms\n",
                static_cast<long long>(r.timerFirings), r.maxLatenessMs, r.meanLatenessMs);
}

void checkCounts(Check& check, const bench::PhaseResult& r, int64_t notices, int64_t rebuilds) {
    check.require(!r.stalled, "the burst stalled before every notice was handled");
    check.require(r.notices == notices, "notices delivered");
    check.require(r.plugEvents == rebuilds, "one plug event per qualifying notice");
    check.require(r.rebuilds == rebuilds, "one rebuild per plug event");
    check.require(r.probes == rebuilds * chips, "one probe per chip per rebuild");
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication app(argc, argv);
    const int notices = option(argc, argv, "--notices", 1000);
    chips = option(argc, argv, "--chips", 4);
    if (notices <= 0 || notices % 2 != 0 || chips <= 0) {
        std::fprintf(stderr, "usage: bench_plug_burst [--notices=N] [--chips=C]   (N even)\n");
        return 2;
    }
    bench::BurstRig rig(chips);
    Check check;
    std::printf("plug burst: %d notices per phase, %d chips, QT_QPA_PLATFORM=%s\n", notices, chips,
                std::getenv("QT_QPA_PLATFORM"));
    check.require(rig.listed() == expectedList(), "the list at start");

    const auto arrivals = rig.runPhase(
        [&] {
            for (int i = 0; i < notices; ++i) {
                rig.host.raiseNotice(device::DBT_DEVICEARRIVAL, device::DBT_DEVTYP_DEVICEINTERFACE);
            }
        },
        notices, notices);
    print("arrival notices", arrivals);
    checkCounts(check, arrivals, notices, notices);
    check.require(rig.listed() == expectedList(), "the list after the arrivals");
    check.require(rig.dialog->plugEdit->text() == ARRIVED, "the plug text after the arrivals");

    // A chip opened first: the first removal closes it, every later one finds none open. Each
    // pair plugs one more chip and unplugs it again before the loop runs.
    rig.dialog->deviceHandle = rig.library.OstrelOpenDevicePath("/DEV/HIDRAW0");
    check.require(rig.dialog->deviceHandle != device::NO_DEVICE, "a chip opened");
    const auto pairs = rig.runPhase(
        [&] {
            for (int i = 0; i < notices / 2; ++i) {
                rig.host.unplug(rig.host.plugChip(std::make_shared<emulator::OstrelChip>()));
            }
        },
        notices, notices);
    print("plug and unplug pairs of one more chip", pairs);
    checkCounts(check, pairs, notices, notices);
    check.require(rig.listed() == expectedList(), "the list after the pairs");
    check.require(rig.dialog->plugEdit->text() == LEFT, "the plug text after the pairs");
    check.require(rig.dialog->deviceHandle == device::NO_DEVICE, "the open chip closed");
    check.require(rig.host.openConnectionCount() == 0, "no connection left open");

    const auto others = rig.runPhase(
        [&] {
            for (int i = 0; i < notices; ++i) {
                rig.host.raiseNotice(device::DBT_DEVICEARRIVAL, device::DBT_DEVTYP_VOLUME);
            }
        },
        notices, 0);
    print("arrival notices of another device type (volumes)", others);
    checkCounts(check, others, notices, 0);
    check.require(rig.listed() == expectedList(), "the list after the other notices");

    const QStringList listed = rig.listed();
    const QString shown = listed.size() <= 8
                              ? listed.join(QStringLiteral(", "))
                              : listed.first() + QStringLiteral(" ... ") + listed.last();
    std::printf("final list: %lld entries: %s  (%s)\n", static_cast<long long>(listed.size()),
                shown.toUtf8().constData(), check.ok ? "as expected" : "WRONG");
    return check.ok ? 0 : 1;
}
