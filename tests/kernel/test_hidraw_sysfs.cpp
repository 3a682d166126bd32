// LinuxHidHost's enumeration over a sysfs tree made by hand: hidraw nodes of uhid chips, of chips
// under a USB device, of other buses, each with a file taken away the way a device that leaves
// mid-enumeration takes it (its uevent, its report descriptor, its whole directory behind the
// class link, one USB string). The node is then left out, or only that field is empty, and the
// others are listed as before, in udev's order.
//
// The tree is a tmpfs mounted on /sys in a mount namespace of this process alone (libudev is told
// that its /sys need not be sysfs, as systemd's own tests do). Making that namespace needs root
// or an unprivileged user namespace, so the program runs in the real-kernel tier, which runs as
// root in its guest.

#include "device/linux_hid_host.h"

#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/input.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;
using device::HidInterfaceInfo;

namespace {

struct UsbParent {
    std::string name; // "1-4.2"
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> release; // bcdDevice
};

struct FakeNode {
    uint16_t bus = BUS_USB;
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x0001;
    std::string name;
    std::string uniq;
    std::vector<uint8_t> descriptor;
    std::optional<UsbParent> usb;
};

// Usage Page, Usage, Collection ... End Collection.
std::vector<uint8_t> collection(uint16_t page, uint8_t usage) {
    return {0x06, uint8_t(page), uint8_t(page >> 8), 0x09, usage, 0xA1, 0x01, 0xC0};
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(fs::relative(target, at.parent_path()), at);
}

// What the kernel makes for node `n`: the HID device (with its hidraw child) under the USB
// interface of its USB device, or under uhid's misc device; returns the HID device's directory.
fs::path makeNode(int n, const FakeNode& node) {
    const fs::path sys = "/sys";
    fs::path parent = sys / "devices/virtual/misc/uhid";
    if (node.usb) {
        const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1" / node.usb->name;
        writeFile(usb / "uevent", "MAJOR=189\nMINOR=" + std::to_string(n) +
                                      "\nDEVNAME=bus/usb/001/00" + std::to_string(n + 2) +
                                      "\nDEVTYPE=usb_device\n");
        link(sys / "bus/usb", usb / "subsystem");
        const std::pair<const char*, const std::optional<std::string>*> attributes[] = {
            {"manufacturer", &node.usb->manufacturer},
            {"product", &node.usb->product},
            {"bcdDevice", &node.usb->release}};
        for (const auto& [file, value] : attributes) {
            if (*value) {
                writeFile(usb / file, **value + "\n");
            }
        }
        parent = usb / (node.usb->name + ":1.0");
        writeFile(parent / "uevent", "DEVTYPE=usb_interface\n");
        link(sys / "bus/usb", parent / "subsystem");
    }
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "%04X:%04X:%04X.%04X", node.bus, node.vendorId,
                  node.productId, n + 1);
    const fs::path hid = parent / hidName;
    char id[32];
    std::snprintf(id, sizeof id, "%04X:%08X:%08X", node.bus, node.vendorId, node.productId);
    writeFile(hid / "uevent", std::string("DRIVER=hid-generic\nHID_ID=") + id +
                                  "\nHID_NAME=" + node.name + "\nHID_PHYS=fake/" +
                                  std::to_string(n) + "\nHID_UNIQ=" + node.uniq + "\n");
    link(sys / "bus/hid", hid / "subsystem");
    writeFile(hid / "report_descriptor",
              std::string(node.descriptor.begin(), node.descriptor.end()));
    const std::string rawName = "hidraw" + std::to_string(n);
    const fs::path raw = hid / "hidraw" / rawName;
    writeFile(raw / "uevent",
              "MAJOR=245\nMINOR=" + std::to_string(n) + "\nDEVNAME=" + rawName + "\n");
    writeFile(raw / "dev", "245:" + std::to_string(n) + "\n");
    link(sys / "class/hidraw", raw / "subsystem");
    link(hid, raw / "device");
    link(raw, sys / "class/hidraw" / rawName);
    return hid;
}

// The nodes of every case: a uhid chip, two chips on USB ports (one with a keyboard's collection
// beside the chip's), a Bluetooth device, and a node on a bus enumeration does not list.
std::vector<FakeNode> bench() {
    std::vector<uint8_t> two = collection(0xFF4F, 0x01);
    const auto keyboard = collection(0x0001, 0x06);
    two.insert(two.end(), keyboard.begin(), keyboard.end());
    return {
        {BUS_USB, 0x1209, 0x0001, "DIV Od Evoder", "12345678", collection(0xFF4F, 0x01), {}},
        {BUS_USB, 0x1209, 0x0002, "x", "SER-2", two,
         UsbParent{"1-4", "OstrelIC", "Bridge", "0150"}},
        {BUS_USB, 0x2E8A, 0x000A, "x", "SER-3", collection(0xFF4F, 0x01),
         UsbParent{"1-5.2", "Acme", "台架桥", "0100"}},
        {BUS_BLUETOOTH, 0x046D, 0xB342, "Keys", "aa:bb", keyboard, {}},
        {0x06, 0x1209, 0x0009, "virtual", "", collection(0xFF4F, 0x01), {}},
    };
}

// Each listed entry in one line, for comparing whole enumerations.
QStringList shown(const std::vector<HidInterfaceInfo>& entries) {
    QStringList lines;
    for (const HidInterfaceInfo& e : entries) {
        lines << QStringLiteral("%1 %2:%3 %4 %5/%6 [%7] [%8] [%9] [%10]")
                     .arg(QString::fromStdString(e.path))
                     .arg(e.vendorId, 4, 16, QChar(u'0'))
                     .arg(e.productId, 4, 16, QChar(u'0'))
                     .arg(e.releaseNumber, 4, 16, QChar(u'0'))
                     .arg(e.usagePage, 4, 16, QChar(u'0'))
                     .arg(e.usage, 4, 16, QChar(u'0'))
                     .arg(QString::fromStdU16String(e.manufacturer),
                          QString::fromStdU16String(e.product),
                          QString::fromStdU16String(e.serialNumber),
                          QString::fromStdString(e.location));
    }
    return lines;
}

const QStringList EVERY_ENTRY = {
    "/dev/hidraw1 1209:0002 0150 ff4f/0001 [OstrelIC] [Bridge] [SER-2] [1-4]",
    "/dev/hidraw1 1209:0002 0150 0001/0006 [OstrelIC] [Bridge] [SER-2] [1-4]",
    "/dev/hidraw2 2e8a:000a 0100 ff4f/0001 [Acme] [台架桥] [SER-3] [1-5.2]",
    "/dev/hidraw0 1209:0001 0000 ff4f/0001 [] [DIV Od Evoder] [12345678] []",
    "/dev/hidraw3 046d:b342 0000 0001/0006 [] [Keys] [aa:bb] []",
};

using Loss = std::function<void(const std::vector<fs::path>& hidDirectories)>;

// A mount namespace of this process's own, with a tmpfs on /sys: through a user namespace where
// one can be made (no mount can then reach the namespace it came from), otherwise as root with
// every mount made private first.
bool ownSys(QString& why) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        const auto write = [](const char* file, const std::string& text) {
            std::ofstream(file) << text;
        };
        write("/proc/self/setgroups", "deny");
        write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        why = QStringLiteral("no mount namespace can be made: %1").arg(std::strerror(errno));
        return false;
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = QStringLiteral("the mounts cannot be made private: %1").arg(std::strerror(errno));
        return false;
    }
    if (::mount("fake-sysfs", "/sys", "tmpfs", 0, "mode=0755") != 0) {
        why = QStringLiteral("no tmpfs can be mounted on /sys: %1").arg(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Loss)

class HidrawSysfs : public QObject {
    Q_OBJECT

private slots:
    // Only ever on the tmpfs of this process's own /sys (main() ends before otherwise).
    void init() {
        for (const auto& entry : fs::directory_iterator("/sys")) {
            fs::remove_all(entry.path());
        }
    }

    void enumerate_data();
    void enumerate();
    void nothingToList();
};

void HidrawSysfs::enumerate_data() {
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<QStringList>("expected");
    const auto without = [](int left) {
        QStringList lines = EVERY_ENTRY;
        const QString node = QStringLiteral("/dev/hidraw%1 ").arg(left);
        lines.removeIf([&](const QString& line) { return line.startsWith(node); });
        return lines;
    };

    QTest::newRow("all there") << Loss([](const auto&) {}) << EVERY_ENTRY;
    QTest::newRow("HID uevent gone")
        << Loss([](const auto& hid) { fs::remove(hid[1] / "uevent"); }) << without(1);
    QTest::newRow("report descriptor gone")
        << Loss([](const auto& hid) { fs::remove(hid[0] / "report_descriptor"); }) << without(0);
    QTest::newRow("hidraw uevent gone")
        << Loss([](const auto& hid) { fs::remove(hid[2] / "hidraw/hidraw2/uevent"); })
        << without(2);
    QTest::newRow("device gone behind its class link")
        << Loss([](const auto& hid) { fs::remove_all(hid[3]); }) << without(3);
    QTest::newRow("HID parent's uevent empty")
        << Loss([](const auto& hid) { writeFile(hid[0] / "uevent", ""); }) << without(0);
    QTest::newRow("HID_ID unreadable") << Loss([](const auto& hid) {
        writeFile(hid[2] / "uevent", "HID_ID=0003:0000\nHID_NAME=x\nHID_UNIQ=y\n");
    }) << without(2);
    QStringList noManufacturer = EVERY_ENTRY;
    noManufacturer[0].replace("[OstrelIC]", "[]");
    noManufacturer[1].replace("[OstrelIC]", "[]");
    QTest::newRow("USB manufacturer gone") << Loss([](const auto& hid) {
        fs::remove(hid[1].parent_path().parent_path() / "manufacturer");
    }) << noManufacturer;
    QStringList noRelease = EVERY_ENTRY;
    noRelease[2].replace(" 0100 ", " 0000 ");
    QTest::newRow("USB release gone") << Loss([](const auto& hid) {
        fs::remove(hid[2].parent_path().parent_path() / "bcdDevice");
    }) << noRelease;
    QTest::newRow("every node gone but one") << Loss([](const auto& hid) {
        for (int n : {0, 1, 2}) {
            fs::remove_all(hid[n]);
        }
    }) << QStringList{EVERY_ENTRY[4]};
}

void HidrawSysfs::enumerate() {
    QFETCH(Loss, loss);
    QFETCH(QStringList, expected);
    std::vector<fs::path> hid;
    int n = 0;
    for (const FakeNode& node : bench()) {
        hid.push_back(makeNode(n++, node));
    }
    loss(hid);
    device::LinuxHidHost host;
    QCOMPARE(shown(host.enumerate()), expected);
    // Enumeration again, on the same host and its udev context, sees the same.
    QCOMPARE(shown(host.enumerate()), expected);
}

void HidrawSysfs::nothingToList() {
    device::LinuxHidHost host;
    QCOMPARE(shown(host.enumerate()), QStringList());
    fs::create_directories("/sys/class/hidraw");
    QCOMPARE(shown(host.enumerate()), QStringList());
}

int main(int argc, char** argv) {
    // Before any thread: a process with threads cannot enter a user namespace.
    QString why;
    if (!ownSys(why)) {
        std::fprintf(stderr, "test_hidraw_sysfs: %s\n", qPrintable(why));
        return 1;
    }
    ::setenv("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);
    HidrawSysfs test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hidraw_sysfs.moc"
