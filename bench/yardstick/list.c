/* The yardstick of `ostrelctl list`: the same enumeration in plain C, as the host does it over
 * libudev (each hidraw node, its HID parent's uevent, its report descriptor from sysfs, its USB
 * parent's strings), a line per Ostrel interface (vendor usage page 0xFF4F) on standard output, or
 * the same message as ostrelctl's on standard error when there is none. */

#include <fcntl.h>
#include <libudev.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* True when the report descriptor names the Ostrel's usage page (Usage Page 0xFF4F, 06 4F FF). */
static int ostrelUsagePage(const unsigned char* bytes, ssize_t size) {
    for (ssize_t i = 0; i + 2 < size; ++i) {
        if (bytes[i] == 0x06 && bytes[i + 1] == 0x4F && bytes[i + 2] == 0xFF) {
            return 1;
        }
    }
    return 0;
}

int main(void) {
    struct udev* context = udev_new();
    if (context == NULL) {
        return 1;
    }
    struct udev_enumerate* enumeration = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumeration, "hidraw");
    udev_enumerate_scan_devices(enumeration);
    int listed = 0;
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
        struct udev_device* node = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (node == NULL) {
            continue;
        }
        const char* devnode = udev_device_get_devnode(node);
        struct udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", NULL);
        const char* uevent = hid ? udev_device_get_sysattr_value(hid, "uevent") : NULL;
        unsigned char descriptor[4096];
        ssize_t size = -1;
        if (devnode != NULL && uevent != NULL) {
            char file[4096];
            snprintf(file, sizeof file, "%s/report_descriptor", udev_device_get_syspath(hid));
            const int fd = open(file, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                size = read(fd, descriptor, sizeof descriptor);
                close(fd);
            }
        }
        if (size > 0 && ostrelUsagePage(descriptor, size)) {
            struct udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
            const char* product = usb ? udev_device_get_sysattr_value(usb, "product") : NULL;
            const char* manufacturer = usb ? udev_device_get_sysattr_value(usb, "manufacturer") : NULL;
            printf("%s  %s  %s\n", devnode, manufacturer ? manufacturer : "-", product ? product : "-");
            ++listed;
        }
        udev_device_unref(node);
    }
    udev_enumerate_unref(enumeration);
    udev_unref(context);
    if (listed == 0) {
        fputs("ostrelctl: no Ostrel chip is plugged in\n", stderr);
    }
    return 0;
}
