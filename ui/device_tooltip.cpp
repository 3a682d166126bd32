/*
 * Builds the device list's tooltip line by line, then joins the lines with newlines, so a part
 * left out leaves no blank line behind.
 */
#include "device_tooltip.h"

#include <QStringList>

namespace ui {

namespace {

// Pads with zeros to four digits, then upper-cases them: 0x0a3 becomes "00A3".
QString hex4(uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString deviceTooltip(const device::HidInterfaceInfo& info) {
    QStringList lines;
    if (!info.location.empty()) {
        lines << QStringLiteral("USB location: %1").arg(QString::fromStdString(info.location));
    }
    lines << QStringLiteral("VID:PID: %1:%2").arg(hex4(info.vendorId), hex4(info.productId));
    // Both values go into one arg() call, which replaces in a single pass, so a "%1" inside a
    // device string stays as it is.
    const auto add = [&lines](const char* label, const std::u16string& text) {
        if (!text.empty()) {
            lines << QStringLiteral("%1: %2").arg(QLatin1String(label),
                                                  QString::fromStdU16String(text));
        }
    };
    add("Manufacturer", info.manufacturer);
    add("Product", info.product);
    add("Serial", info.serialNumber);
    return lines.join(QLatin1Char('\n'));
}

} // namespace ui
