#include "uhid_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace uhid {

namespace {

// Copies UTF-8 text into one of the kernel's fixed, zero-terminated fields, cut before the
// character that would not fit whole.
void copyText(uint8_t* field, std::size_t capacity, const std::string& text) {
    std::size_t length = text.size();
    if (length > capacity - 1) {
        length = capacity - 1;
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) {
            --length; // text[length] continues a character: cut before that character
        }
    }
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

std::string describeErrno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::unique_ptr<UhidDevice> UhidDevice::create(const DeviceDescription& description,
                                               OutputHandler handler, std::string& error) {
    if (!handler) {
        error = "no output report handler";
        return nullptr;
    }
    if (description.reportDescriptor.empty() ||
        description.reportDescriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        error = "the report descriptor must have 1 to 4096 bytes";
        return nullptr;
    }
    // Non-blocking, so that the thread's read after poll(2) never hangs on an event another
    // reader took; close-on-exec, so that a child program does not keep the device alive.
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = describeErrno("cannot open /dev/uhid");
        return nullptr;
    }
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof(uhid_event));
    event->type = UHID_CREATE2;
    uhid_create2_req& request = event->u.create2;
    copyText(request.name, sizeof(request.name), description.name);
    copyText(request.phys, sizeof(request.phys), description.phys);
    copyText(request.uniq, sizeof(request.uniq), description.uniq);
    request.rd_size = static_cast<uint16_t>(description.reportDescriptor.size());
    request.bus = description.bus;
    request.vendor = description.vendorId;
    request.product = description.productId;
    request.version = description.version;
    request.country = 0;
    std::memcpy(request.rd_data, description.reportDescriptor.data(),
                description.reportDescriptor.size());
    if (::write(fd, event.get(), sizeof(uhid_event)) != static_cast<ssize_t>(sizeof(uhid_event))) {
        error = describeErrno("the kernel refused the device");
        ::close(fd);
        return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        error = describeErrno("cannot make an eventfd");
        ::close(fd); // closing /dev/uhid removes the device it made
        return nullptr;
    }
    std::unique_ptr<UhidDevice> device(new UhidDevice(fd, wakeFd, description, std::move(handler)));
    device->thread_ = std::thread(&UhidDevice::run, device.get());
    return device;
}

UhidDevice::UhidDevice(int fd, int wakeFd, DeviceDescription description, OutputHandler handler)
    : fd_(fd), wakeFd_(wakeFd), description_(std::move(description)), handler_(std::move(handler)) {
}

UhidDevice::~UhidDevice() {
    unplug();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(wakeFd_);
    ::close(fd_);
}

void UhidDevice::unplug() {
    std::lock_guard lock(writeMutex_);
    if (!plugged_.exchange(false)) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    // The kernel removes the device before the write returns: its node is gone and the handles
    // on it hang up. Should the write fail, closing /dev/uhid in the destructor removes it.
    writeEvent(&event, sizeof(event));
}

void UhidDevice::run() {
    auto event = std::make_unique<uhid_event>();
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return; // told to stop
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t got = ::read(fd_, event.get(), sizeof(uhid_event));
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return;
        }
        if (static_cast<std::size_t>(got) >= sizeof(event->type)) {
            handleEvent(event.get());
        }
    }
}

void UhidDevice::handleEvent(const void* raw) {
    const auto& event = *static_cast<const uhid_event*>(raw);
    switch (event.type) {
    case UHID_OUTPUT: {
        // A report still queued when the device was unplugged never reaches it, as on a wire.
        if (event.u.output.rtype != UHID_OUTPUT_REPORT || !plugged_.load()) {
            return;
        }
        outputReports_.fetch_add(1);
        const std::size_t size = std::min<std::size_t>(event.u.output.size, UHID_DATA_MAX);
        const auto replies = handler_(std::span<const uint8_t>(event.u.output.data, size));
        for (const auto& reply : replies) {
            sendInput(reply);
        }
        return;
    }
    case UHID_GET_REPORT: {
        auto reply = std::make_unique<uhid_event>();
        std::memset(reply.get(), 0, sizeof(uhid_event));
        reply->type = UHID_GET_REPORT_REPLY;
        reply->u.get_report_reply.id = event.u.get_report.id;
        reply->u.get_report_reply.err = EIO;
        reply->u.get_report_reply.size = 0;
        std::lock_guard lock(writeMutex_);
        writeEvent(reply.get(), sizeof(uhid_event));
        return;
    }
    case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        std::lock_guard lock(writeMutex_);
        writeEvent(&reply, sizeof(reply));
        return;
    }
    default:
        // START, STOP, OPEN and CLOSE tell what the kernel does with the device; nothing here
        // depends on them.
        return;
    }
}

void UhidDevice::sendInput(std::span<const uint8_t> report) {
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof(uhid_event));
    event->type = UHID_INPUT2;
    const std::size_t size = std::min<std::size_t>(report.size(), UHID_DATA_MAX);
    event->u.input2.size = static_cast<uint16_t>(size);
    std::memcpy(event->u.input2.data, report.data(), size);
    std::lock_guard lock(writeMutex_);
    if (plugged_.load() && writeEvent(event.get(), sizeof(uhid_event))) {
        inputReports_.fetch_add(1);
    }
}

bool UhidDevice::writeEvent(const void* event, std::size_t size) {
    for (;;) {
        const ssize_t written = ::write(fd_, event, size);
        if (written == static_cast<ssize_t>(size)) {
            return true;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

} // namespace uhid
