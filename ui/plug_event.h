#pragma once
// WM_PLUG_EVENT: the message the configuration dialog posts to itself for each device-change
// notice it accepts. Its first parameter is the plug code (device::PLUG_ARRIVED,
// PLUG_REMOVE_PENDING or PLUG_REMOVED), its second is always 0.

#include <QEvent>
#include <cstdint>

namespace ui {

inline constexpr QEvent::Type WM_PLUG_EVENT = static_cast<QEvent::Type>(QEvent::User + 4);

class PlugEvent : public QEvent {
public:
    PlugEvent(uintptr_t wParam, intptr_t lParam)
        : QEvent(WM_PLUG_EVENT), wParam_(wParam), lParam_(lParam) {}

    uintptr_t wParam() const { return wParam_; }
    intptr_t lParam() const { return lParam_; }

private:
    uintptr_t wParam_;
    intptr_t lParam_;
};

} // namespace ui
