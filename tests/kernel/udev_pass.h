#pragma once
// What the tier's pass says of the udev side of the machine, and what udev tells of a node.

#include "device/linux_hid_host.h"

#include <QProcess>
#include <QString>
#include <optional>
#include <string>

// The monitor source the host must have taken: the one run-in-guest names for its pass in
// OSTREL_MONITOR_SOURCE ("kernel" with no udev daemon, "udev" with one), so that a daemon that
// failed to start is a failure rather than a quiet fall-back; elsewhere, the one this machine's
// daemon (or its absence) makes the host take.
inline QString expectedMonitorSource() {
    const QString given = qEnvironmentVariable("OSTREL_MONITOR_SOURCE");
    if (!given.isEmpty()) {
        return given;
    }
    return device::udevDaemonRunning() ? QStringLiteral("udev") : QStringLiteral("kernel");
}

// The tags udev's database holds for a device node (":seat:uaccess:"), as `udevadm info` prints
// them; empty when it holds none. Nothing when udevadm cannot be run or does not know the node.
inline std::optional<QString> udevTags(const std::string& node) {
    QProcess udevadm;
    udevadm.start(QStringLiteral("udevadm"),
                  {QStringLiteral("info"), QStringLiteral("--query=property"),
                   QStringLiteral("--name=") + QString::fromStdString(node)});
    if (!udevadm.waitForFinished(10000) || udevadm.exitStatus() != QProcess::NormalExit ||
        udevadm.exitCode() != 0) {
        return std::nullopt;
    }
    for (const QString& line : QString::fromUtf8(udevadm.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("TAGS="))) {
            return line.mid(5);
        }
    }
    return QString();
}

// Waits until the udev daemon, where one runs, has handled every event queued so far, so that a
// device of an earlier case cannot be heard leaving after a monitor made later has started.
inline bool udevSettled() {
    if (expectedMonitorSource() != QStringLiteral("udev")) {
        return true; // the kernel's events are not queued anywhere a later monitor could hear
    }
    QProcess udevadm;
    udevadm.start(QStringLiteral("udevadm"),
                  {QStringLiteral("settle"), QStringLiteral("--timeout=10")});
    return udevadm.waitForFinished(15000) && udevadm.exitStatus() == QProcess::NormalExit &&
           udevadm.exitCode() == 0;
}
