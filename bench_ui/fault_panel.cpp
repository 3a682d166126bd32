/*
 * Builds the fault switches from two tables and keeps them in step with the selected device.
 * showDevice() stores the chip and the plug id, and a click passes the switch to the chip or, by
 * that id, to the host. Both paths end in refreshSwitches(), which reads the state back, so a box
 * shows what the emulator holds rather than what was clicked. The chip and the id can be missing
 * independently: a foreign device has no chip, an unplugged chip no id.
 */
#include "fault_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <iterator>

namespace bench {

namespace {

// A fault switch: the fault, the switch's object name, its caption and its tool tip.
template <typename Fault> struct FaultText {
    Fault fault;
    const char* name;
    const char* text;
    const char* tip;
};

// The order here is the order of the boxes, from column 1 on. A new entry gets its box, its
// connection and its refresh from the loops over the table.
constexpr FaultText<emulator::ChipFault> CHIP_FAULTS[] = {
    {emulator::ChipFault::FailNextCommand, "faultFailNextCommand", "下一条命令失败",
     "芯片以失败状态拒绝下一条命令，之后自动复原"},
    {emulator::ChipFault::AnswerGarbage, "faultAnswerGarbage", "回复乱码",
     "每条回复都换成随机字节"},
    {emulator::ChipFault::StopAnswering, "faultStopAnswering", "不再应答",
     "芯片收下请求，但不再回复"},
    {emulator::ChipFault::StaleReplyFirst, "faultStaleReplyFirst", "先回过期回复",
     "每条回复之前先重发上一条回复"},
    {emulator::ChipFault::ForeignReplyFirst, "faultForeignReplyFirst", "先回他令回复",
     "每条回复之前先发一条同序号、别的命令的回复"},
};

constexpr FaultText<emulator::DeviceFault> DEVICE_FAULTS[] = {
    {emulator::DeviceFault::RefuseOpen, "faultRefuseOpen", "拒绝打开", "打开失败（探测仍然成功）"},
    {emulator::DeviceFault::FailAttributes, "faultFailAttributes", "读属性失败",
     "读取 VID/PID/版本失败"},
    {emulator::DeviceFault::VanishMidOperation, "faultVanishMidOperation", "操作中途消失",
     "设备收下下一个输出报告后立即被拔出"},
};

// Who holds a chip the bench makes another program hold for writing.
const char* const OTHER_WRITER = "另一个程序";

QCheckBox* faultBox(const char* name, const char* text, const char* tip, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setToolTip(QString::fromUtf8(tip));
    return box;
}

} // namespace

FaultPanel::FaultPanel(emulator::VirtualHidHost& host, QWidget* parent)
    : QGroupBox(QStringLiteral("故障注入"), parent), host_(host) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("芯片："), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("设备（本次插入）："), this), 1, 0);
    int column = 1;
    for (const auto& entry : CHIP_FAULTS) {
        auto* box = faultBox(entry.name, entry.text, entry.tip, this);
        grid->addWidget(box, 0, column++);
        chipSwitches_.push_back({entry.fault, box});
        // It is clicked, not toggled, that is connected: setChecked() in refreshSwitches() does
        // not emit clicked, so a refresh cannot write a fault back or call itself again.
        connect(box, &QCheckBox::clicked, this, [this, fault = entry.fault](bool on) {
            if (chip_) {
                chip_->setFault(fault, on);
            }
            refreshSwitches();
        });
    }
    column = 1;
    for (const auto& entry : DEVICE_FAULTS) {
        auto* box = faultBox(entry.name, entry.text, entry.tip, this);
        grid->addWidget(box, 1, column++);
        deviceSwitches_.push_back({entry.fault, box});
        connect(box, &QCheckBox::clicked, this, [this, fault = entry.fault](bool on) {
            if (id_) {
                host_.setDeviceFault(*id_, fault, on);
            }
            refreshSwitches();
        });
    }
    heldByAnotherWriter_ =
        faultBox("faultHeldByAnotherWriter", "被另一程序写入占用",
                 "另一个程序以写入方式占用它：写入的程序（对话框、ostrelctl 的写命令）打不开它，"
                 "只读的仍能读取",
                 this);
    grid->addWidget(heldByAnotherWriter_, 1, column++);
    connect(heldByAnotherWriter_, &QCheckBox::clicked, this, [this](bool on) {
        if (id_) {
            host_.setHeldByAnotherWriter(*id_, on ? OTHER_WRITER : "");
        }
        refreshSwitches();
    });
    // The five chip switches fill columns 1 to 5, so the empty column 6 takes the spare width and
    // the boxes stay together on the left.
    grid->setColumnStretch(static_cast<int>(std::size(CHIP_FAULTS)) + 1, 1);
    // Starts with no device, which disables and clears all the switches.
    showDevice(nullptr);
}

// Copies what it needs instead of keeping the pointer, because the roster's vector may move its
// elements when it grows. The shared pointer also keeps the chip alive while it is shown. The id
// is a snapshot, so this must be called again after a plug or unplug.
void FaultPanel::showDevice(const BenchDevice* device) {
    chip_ = device != nullptr ? device->chip : nullptr;
    id_ = device != nullptr ? device->id : std::nullopt;
    refreshSwitches();
}

void FaultPanel::refreshSwitches() {
    for (const auto& s : chipSwitches_) {
        s.box->setEnabled(chip_ != nullptr);
        s.box->setChecked(chip_ && chip_->fault(s.fault));
    }
    for (const auto& s : deviceSwitches_) {
        s.box->setEnabled(id_.has_value());
        s.box->setChecked(id_ && host_.deviceFault(*id_, s.fault));
    }
    // Not while a handle of this program writes the chip: it holds the lock itself.
    std::string writer;
    // The writer stays empty when no device is selected or the host no longer lists the id.
    for (const auto& info : host_.devices()) {
        if (id_ && info.id == *id_) {
            writer = info.writer;
        }
    }
    // A plugged device without a writer gives an enabled, clear box; another program as writer
    // gives an enabled, ticked one; this program as writer gives a disabled, clear one.
    heldByAnotherWriter_->setEnabled(id_.has_value() && writer != emulator::THIS_PROGRAM);
    heldByAnotherWriter_->setChecked(!writer.empty() && writer != emulator::THIS_PROGRAM);
}

} // namespace bench
