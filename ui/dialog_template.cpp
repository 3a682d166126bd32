/*
 * Holds the layouts of the main dialog and the about box as tables, and answers questions about
 * the controls in them. The main template starts as a literal list; the pin groups are then
 * computed and appended, followed by the three IO buttons. The order of entries carries meaning:
 * it is the creation and tab order, and captionOf() finds a field's caption by looking one entry
 * back. Each template is built once, on first request, and then shared read-only by its callers.
 */
#include "dialog_template.h"

#include "gpio/pins.h"
#include "resource_ids.h"

#include <array>
#include <cstdlib>
#include <string>

namespace ui {

namespace {

using K = ControlKind;

constexpr uint32_t COMBO = DropDown | VScroll;
constexpr uint32_t EDIT = AutoHScroll;
constexpr uint32_t READ_ONLY_EDIT = ReadOnly | AutoHScroll;

// The group box of one pin and its four radio buttons: input above output on the left, high
// above low on the right, in control-number order.
void addPinGroup(std::vector<ControlSpec>& controls, int pin, int x, int y) {
    using gpio::PinButton;
    // Serves as the frame's caption and as the start of each button's text: pin 5 gives "IO5" and
    // "IO5输入".
    const std::string name = "IO" + std::to_string(pin);
    controls.push_back({IDC_STATIC, K::GroupBox, name, x, y, 105, 42});
    // Offsets from the group's top left corner, chosen to stay inside its 105 by 42 frame: the
    // right column ends at 55 + 47 = 102, the bottom row at 26 + 10 = 36.
    constexpr int LEFT = 5, RIGHT = 55, TOP = 11, BOTTOM = 26, WIDTH = 47, HEIGHT = 10;
    struct Button {
        PinButton button;
        const char* suffix;
        int dx;
        int dy;
    };
    constexpr std::array<Button, 4> buttons = {{
        {PinButton::Input, "输入", LEFT, TOP},
        {PinButton::Output, "输出", LEFT, BOTTOM},
        {PinButton::High, "拉高", RIGHT, TOP},
        {PinButton::Low, "拉低", RIGHT, BOTTOM},
    }};
    for (const Button& b : buttons) {
        controls.push_back({gpio::controlNumber(pin, b.button), K::RadioButton, name + b.suffix,
                            x + b.dx, y + b.dy, WIDTH, HEIGHT});
    }
}

DialogTemplate makeConfigDialogTemplate() {
    // Each row gives number, kind, text, x, y, width and height; a row without an eighth value
    // gets NoStyle. Keep a label or check box directly before the field it names, or captionOf()
    // no longer pairs the two.
    DialogTemplate t{IDD_OSTRELSETCFG_DIALOG,
                     "OstrelSetCfg",
                     472,
                     419,
                     "宋体",
                     9,
                     ModalFrame | Caption | SysMenu | AppWindow,
                     {
                         {IDC_STATIC, K::GroupBox, "设备信息", 13, 13, 441, 120},
                         {IDC_STATIC, K::Label, "选择设备", 23, 28, 33, 8},
                         {IDC_DEVICE_COMBO, K::ComboBox, "", 83, 28, 224, 72, COMBO},
                         {IDC_OPEN_DEVICE, K::PushButton, "打开设备", 355, 29, 61, 14},
                         {IDC_STATIC, K::Label, "设备信息", 23, 47, 33, 8},
                         {IDC_INFO_EDIT, K::Edit, "", 83, 47, 224, 12, READ_ONLY_EDIT},
                         {IDC_STATIC, K::Label, "设备插拔", 23, 66, 33, 8},
                         {IDC_PLUG_EDIT, K::Edit, "", 83, 66, 224, 12, READ_ONLY_EDIT},
                         {IDC_FACTORY_RESET, K::PushButton, "恢复出厂设置", 355, 60, 61, 14},
                         {IDC_STATIC, K::Label, "波特率", 25, 91, 33, 8},
                         {IDC_BAUD_COMBO, K::ComboBox, "", 83, 91, 48, 76, COMBO},
                         {IDC_STATIC, K::Label, "校验模式", 168, 91, 33, 8},
                         {IDC_PARITY_COMBO, K::ComboBox, "", 259, 91, 48, 88, COMBO},
                         {IDC_SET_DEFAULT_RATE, K::PushButton, "设置默认波特率", 355, 91, 61, 14},
                         {IDC_STATIC, K::Label, "停止位", 25, 113, 33, 8},
                         {IDC_STOP_BITS_COMBO, K::ComboBox, "", 83, 113, 48, 81, COMBO},
                         {IDC_STATIC, K::Label, "数据位", 169, 113, 33, 8},
                         {IDC_DATA_BITS_COMBO, K::ComboBox, "", 259, 113, 48, 86, COMBO},
                         {IDC_STATIC, K::GroupBox, "DeviceConfig", 13, 137, 441, 96},
                         {IDC_VID_CHECK, K::CheckBox, "VID:", 25, 150, 40, 10},
                         {IDC_VID_EDIT, K::Edit, "", 77, 150, 40, 14, EDIT},
                         {IDC_PID_CHECK, K::CheckBox, "PID:", 129, 150, 40, 10},
                         {IDC_PID_EDIT, K::Edit, "", 185, 150, 40, 14, EDIT},
                         {IDC_MANUFACTURER_CHECK, K::CheckBox, "Manufacturer", 25, 173, 64, 10},
                         {IDC_MANUFACTURER_EDIT, K::Edit, "", 99, 173, 223, 12, EDIT},
                         {IDC_SET_CONFIG, K::PushButton, "设置配置", 361, 171, 50, 14},
                         {IDC_PRODUCT_CHECK, K::CheckBox, "Product", 25, 193, 64, 10},
                         {IDC_PRODUCT_EDIT, K::Edit, "", 99, 193, 223, 12, EDIT},
                         {IDC_GET_CONFIG, K::PushButton, "获取配置", 361, 200, 50, 14},
                         {IDC_SERIAL_CHECK, K::CheckBox, "Serial", 25, 213, 64, 10},
                         {IDC_SERIAL_EDIT, K::Edit, "", 99, 213, 223, 12, EDIT},
                     }};

    // Twelve pin groups in three rows of four, IO5 at the top left. The hand-placed layout has
    // the middle row one unit to the right in its first two columns.
    constexpr std::array<int, 3> rowY = {239, 287, 337};
    constexpr std::array<std::array<int, 4>, 3> columnX = {{
        {13, 125, 237, 347},
        {14, 126, 237, 347},
        {13, 125, 237, 347},
    }};
    // Pins fill the grid row by row. Pin 10 has index 5, so row 1 and column 1, which puts its
    // group at x 126, y 287. The tables hold exactly twelve places and the lookups are unchecked,
    // so a wider pin range needs another row in both.
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        const int index = pin - gpio::FIRST_PIN;
        const auto row = static_cast<std::size_t>(index / 4);
        const auto column = static_cast<std::size_t>(index % 4);
        addPinGroup(t.controls, pin, columnX[row][column], rowY[row]);
    }

    // These sit below the last pin row, which ends at 337 + 42 = 379, and end at 391 + 14 = 405,
    // within the dialog's height of 419.
    t.controls.push_back({IDC_SET_IO_DIRECTION, K::PushButton, "设置IO方向", 62, 391, 50, 14});
    t.controls.push_back({IDC_WRITE_IO, K::PushButton, "输出IO", 210, 391, 50, 14});
    t.controls.push_back({IDC_READ_IO, K::PushButton, "获取IO", 358, 391, 50, 14});
    // Kept for the program's whole run: no room for more controls.
    t.controls.shrink_to_fit();
    return t;
}

// Unlike the main dialog, this one does not ask for AppWindow, so it requests no task-bar button
// of its own.
DialogTemplate makeAboutBoxTemplate() {
    return {IDD_ABOUTBOX,
            "关于 OstrelSetCfg",
            235,
            55,
            "宋体",
            9,
            ModalFrame | Caption | SysMenu,
            {
                {IDC_STATIC, K::Icon, "", 11, 17, 20, 20},
                {IDC_STATIC, K::Label, "OstrelSetCfg 1.0 版", 40, 10, 119, 8, NoPrefix},
                {IDC_STATIC, K::Label, "版权所有 (C) 2026", 40, 25, 119, 8},
                {IDOK, K::DefaultButton, "确定", 178, 7, 50, 14},
            }};
}

} // namespace

// The function-local static is initialised on the first call, even if several threads arrive
// together. The reference stays valid until the program's static objects are destroyed.
const DialogTemplate& aboutBoxTemplate() {
    static const DialogTemplate t = makeAboutBoxTemplate();
    return t;
}

const DialogTemplate& configDialogTemplate() {
    static const DialogTemplate t = makeConfigDialogTemplate();
    return t;
}

// Returns the first match in template order. IDC_STATIC is shared by frames, labels and icons, so
// looking it up yields just the first of them: in the about box, the icon. The pointer refers into
// the template's own vector and lives only as long as that does.
const ControlSpec* findControl(const DialogTemplate& dialog, int id) {
    for (const ControlSpec& control : dialog.controls) {
        if (control.id == id) {
            return &control;
        }
    }
    return nullptr;
}

// Here `index` is a position in the controls vector, not a control number. Position 0 has nothing
// before it, and a position past the end is answered with null as well.
const ControlSpec* captionOf(const DialogTemplate& dialog, std::size_t index) {
    if (index == 0 || index >= dialog.controls.size()) {
        return nullptr;
    }
    const ControlSpec& field = dialog.controls[index];
    const ControlSpec& before = dialog.controls[index - 1];
    const bool isField = field.kind == K::Edit || field.kind == K::ComboBox;
    const bool isCaption = before.kind == K::Label || before.kind == K::CheckBox;
    // The tops may differ by less than the caption's height: beside a label 8 units high, a field
    // 7 units lower still counts as on its row, one 8 units lower does not.
    const bool onItsRow = std::abs(before.y - field.y) < before.height;
    if (!isField || !isCaption || !onItsRow || before.x >= field.x) {
        return nullptr;
    }
    return &before;
}

} // namespace ui
