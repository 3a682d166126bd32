/*
 * Turns the emulator's values into the strings the bench displays. The functions keep no state and
 * depend on their arguments alone, so a caller can compare a new text with the one on screen to
 * see whether anything changed. The hexadecimal texts share hex4() for their digits, and the
 * serial settings are worded by the config module.
 */
#include "bench_text.h"

#include "config/serial_settings.h"

namespace bench {

namespace {

// The prefix is joined on after hex4() has upper-cased the digits, so its x stays lower case:
// 0x5800, not 0X5800.
QString hexWord(uint16_t value) {
    return QStringLiteral("0x") + hex4(value);
}

} // namespace

QString hex4(uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString usbIds(uint16_t vendorId, uint16_t productId) {
    return hex4(vendorId) + QLatin1Char(':') + hex4(productId);
}

QString serialDefaultsText(const emulator::SerialDefaults& defaults) {
    return QString::fromStdString(config::describeSerialSettings(
        defaults.baudCode, defaults.parityCode, defaults.stopBitsCode, defaults.dataBitsCode));
}

// The order of the tests decides what wins: an unplugged device shows only that, and one held by
// the system shows neither its open count nor its writer.
QString deviceStateText(bool plugged, bool heldBySystem, int openConnections,
                        const QString& writer) {
    if (!plugged) {
        return QStringLiteral("已拔出");
    }
    if (heldBySystem) {
        return QStringLiteral("系统占用");
    }
    const QString state = openConnections > 0 ? QStringLiteral("已打开 ×%1").arg(openConnections)
                                              : QStringLiteral("已插入");
    if (writer.isEmpty()) {
        return state;
    }
    if (writer == QLatin1String(emulator::THIS_PROGRAM)) {
        return state + QStringLiteral("，本程序写入");
    }
    return state + QStringLiteral("，写入占用：") + writer;
}

QString hostSeesNote(const QString& stored, const QString& presented, bool plugged) {
    if (!plugged || stored == presented) {
        return {};
    }
    return QStringLiteral("（重新插拔前主机看到 %1）").arg(presented);
}

QString directionWord(bool output) {
    return output ? QStringLiteral("输出") : QStringLiteral("输入");
}

QString pinWordsText(uint16_t direction, uint16_t outputLevels, uint16_t inputLevels) {
    return QStringLiteral("方向 %1 · 输出 %2 · 外部 %3")
        .arg(hexWord(direction), hexWord(outputLevels), hexWord(inputLevels));
}

} // namespace bench
