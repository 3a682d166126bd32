#pragma once
// The words the bench shows for what the emulator holds: device states, USB IDs, stored serial
// settings, pin words, and what the host sees of a chip's identity until it is plugged again.

#include "emulator/ostrel_chip.h"
#include "emulator/virtual_hid_host.h"

#include <QString>
#include <cstdint>

namespace bench {

// Four upper-case hex digits: "1209".
QString hex4(uint16_t value);
// "1209:0001".
QString usbIds(uint16_t vendorId, uint16_t productId);

// "9600 8N1", as a technician writes it.
QString serialDefaultsText(const emulator::SerialDefaults& defaults);

// A device's state in the list: "已拔出" (unplugged), "系统占用" (held by the system),
// "已插入" (plugged, not open) or "已打开 ×N" (open N times); while its writer lock is held
// (`writer` as VirtualDeviceInfo gives it), who holds it after that: "，本程序写入" for a handle
// of the bench's own program, "，写入占用：HOLDER" for another program.
QString deviceStateText(bool plugged, bool heldBySystem, int openConnections,
                        const QString& writer = {});

// Empty when the host sees what the chip stores (or sees nothing, while unplugged); otherwise a
// note of what the host sees until the chip is plugged in again.
QString hostSeesNote(const QString& stored, const QString& presented, bool plugged);

// "输出" or "输入".
QString directionWord(bool output);

// The three pin words as the dialog's masks write them: "方向 0x5800 · 输出 0x1000 · 外部 0x0020".
QString pinWordsText(uint16_t direction, uint16_t outputLevels, uint16_t inputLevels);

} // namespace bench
