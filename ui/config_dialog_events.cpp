// The event table of the main dialog: which handler each window message and control event
// reaches, in one static table. Control events are bound to their controls by one loop when the
// controls are created; window messages are looked up in the same table when they arrive.

#include "config_dialog.h"
#include "plug_event.h"
#include "resource_ids.h"
#include "template_builder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <variant>

namespace ui {

namespace {

enum class Event {
    SysCommand,    // a system-menu command
    Paint,         // the window needs painting
    QueryDragIcon, // the cursor for dragging the minimised window
    DeviceChange,  // a device-change notice from the host
    PlugEvent,     // WM_PLUG_EVENT, posted by the dialog to itself
    Clicked,       // a button or check box was clicked
    SelChange,     // the user chose another entry of a combo box's list
};

using PlainHandler = void (ConfigDialog::*)();
using ControlHandler = void (ConfigDialog::*)(int control);
using SysCommandHandler = void (ConfigDialog::*)(uint32_t, intptr_t);
using PaintHandler = void (ConfigDialog::*)(QPaintEvent*);
using DragIconHandler = QIcon (ConfigDialog::*)();
using DeviceChangeHandler = int (ConfigDialog::*)(uint32_t, const device::DevBroadcastHdr*);
using PlugEventHandler = intptr_t (ConfigDialog::*)(uintptr_t, intptr_t);

using Handler = std::variant<PlainHandler, ControlHandler, SysCommandHandler, PaintHandler,
                             DragIconHandler, DeviceChangeHandler, PlugEventHandler>;

struct EventEntry {
    Event event;
    int firstControl; // control events: the control, or the first of a range
    int lastControl;
    Handler handler;
};

using D = ConfigDialog;
using gpio::PinButton;

// The two runs of pin radio buttons.
constexpr int IO5_INPUT = gpio::controlNumber(5, PinButton::Input);   // 1023
constexpr int IO10_LOW = gpio::controlNumber(10, PinButton::Low);     // 1046
constexpr int IO11_INPUT = gpio::controlNumber(11, PinButton::Input); // 1071
constexpr int IO16_LOW = gpio::controlNumber(16, PinButton::Low);     // 1094

// clang-format off
const EventEntry eventTable[] = {
    {Event::SysCommand,    0, 0, &D::onSysCommand},
    {Event::Paint,         0, 0, &D::onPaint},
    {Event::QueryDragIcon, 0, 0, &D::onQueryDragIcon},
    {Event::DeviceChange,  0, 0, &D::onDeviceChange},
    {Event::PlugEvent,     0, 0, &D::onPlugEvent},
    {Event::Clicked,   IDC_OPEN_DEVICE,      IDC_OPEN_DEVICE,      &D::onOpenDevice},
    {Event::Clicked,   IDC_SET_DEFAULT_RATE, IDC_SET_DEFAULT_RATE, &D::onSetDefaultRate},
    {Event::Clicked,   IDC_SET_CONFIG,       IDC_SET_CONFIG,       &D::onSetConfig},
    {Event::Clicked,   IDC_GET_CONFIG,       IDC_GET_CONFIG,       &D::onGetConfig},
    {Event::Clicked,   IO5_INPUT,            IO10_LOW,             &D::onIoRadio},
    {Event::Clicked,   IO11_INPUT,           IO16_LOW,             &D::onIoRadio},
    {Event::SelChange, IDC_PARITY_COMBO,     IDC_PARITY_COMBO,     &D::onParitySelected},
    {Event::SelChange, IDC_DATA_BITS_COMBO,  IDC_DATA_BITS_COMBO,  &D::onDataBitsSelected},
    {Event::SelChange, IDC_BAUD_COMBO,       IDC_BAUD_COMBO,       &D::onBaudSelected},
    {Event::SelChange, IDC_STOP_BITS_COMBO,  IDC_STOP_BITS_COMBO,  &D::onStopBitsSelected},
    {Event::Clicked,   IDC_SET_IO_DIRECTION, IDC_SET_IO_DIRECTION, &D::onSetIoDirection},
    {Event::Clicked,   IDC_WRITE_IO,         IDC_WRITE_IO,         &D::onWriteIo},
    {Event::Clicked,   IDC_READ_IO,          IDC_READ_IO,          &D::onReadIo},
    {Event::Clicked,   IDC_VID_CHECK,        IDC_VID_CHECK,        &D::onVidCheck},
    {Event::Clicked,   IDC_PID_CHECK,        IDC_PID_CHECK,        &D::onPidCheck},
    {Event::Clicked,   IDC_MANUFACTURER_CHECK, IDC_MANUFACTURER_CHECK, &D::onManufacturerCheck},
    {Event::Clicked,   IDC_PRODUCT_CHECK,    IDC_PRODUCT_CHECK,    &D::onProductCheck},
    {Event::Clicked,   IDC_SERIAL_CHECK,     IDC_SERIAL_CHECK,     &D::onSerialCheck},
    {Event::Clicked,   IDC_FACTORY_RESET,    IDC_FACTORY_RESET,    &D::onFactoryReset},
};
// clang-format on

// The handler of a window message, or nullptr when the table has none.
template <typename H> H messageHandler(Event event) {
    for (const EventEntry& entry : eventTable) {
        if (entry.event == event) {
            if (const H* handler = std::get_if<H>(&entry.handler)) {
                return *handler;
            }
        }
    }
    return nullptr;
}

} // namespace

void ConfigDialog::bindEvents() {
    for (const EventEntry& entry : eventTable) {
        if (entry.event != Event::Clicked && entry.event != Event::SelChange) {
            continue;
        }
        for (int id = entry.firstControl; id <= entry.lastControl; ++id) {
            auto invoke = [this, id, handler = entry.handler] {
                if (const auto* plain = std::get_if<PlainHandler>(&handler)) {
                    (this->**plain)();
                } else if (const auto* ranged = std::get_if<ControlHandler>(&handler)) {
                    (this->**ranged)(id);
                }
            };
            if (entry.event == Event::Clicked) {
                if (auto* button = control<QAbstractButton>(id)) {
                    connect(button, &QAbstractButton::clicked, this, invoke);
                }
            } else if (auto* combo = control<QComboBox>(id)) {
                // activated: the user's choice only, never a selection the program makes.
                connect(combo, &QComboBox::activated, this, invoke);
            }
        }
    }
}

bool ConfigDialog::event(QEvent* event) {
    if (event->type() == WM_PLUG_EVENT) {
        const auto* plug = static_cast<PlugEvent*>(event);
        if (auto handler = messageHandler<PlugEventHandler>(Event::PlugEvent)) {
            (this->*handler)(plug->wParam(), plug->lParam());
        }
        return true;
    }
    return QDialog::event(event);
}

void ConfigDialog::paintEvent(QPaintEvent* event) {
    if (auto handler = messageHandler<PaintHandler>(Event::Paint)) {
        (this->*handler)(event);
    } else {
        QDialog::paintEvent(event);
    }
}

int ConfigDialog::sendDeviceChange(uint32_t eventCode, const device::DevBroadcastHdr* notice) {
    if (auto handler = messageHandler<DeviceChangeHandler>(Event::DeviceChange)) {
        return (this->*handler)(eventCode, notice);
    }
    return 0;
}

void ConfigDialog::sendSysCommand(uint32_t command, intptr_t param) {
    if (auto handler = messageHandler<SysCommandHandler>(Event::SysCommand)) {
        (this->*handler)(command, param);
    }
}

} // namespace ui
