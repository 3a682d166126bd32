#pragma once
// Dialog templates as data, the way a resource script holds them: the dialog's caption, size,
// font and frame, and every control with its number, kind, text, position and size in dialog
// units and its style. buildFromTemplate() (template_builder.h) turns one into widgets.
//
// Texts are UTF-8 here; the dialog shows the same characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

enum class ControlKind {
    GroupBox,      // a frame with a caption
    Label,         // left-aligned static text
    Icon,          // the program's icon, shown at its own size
    ComboBox,      // a combo box; drop-down with an edit field when it has DropDown
    Edit,          // a single-line edit
    PushButton,    // a push button
    DefaultButton, // the dialog's default push button (Enter anywhere presses it)
    CheckBox,      // an automatic check box
    RadioButton,   // an automatic radio button
};

// Control styles, as the resource script spells them.
enum ControlStyle : uint32_t {
    NoStyle = 0,
    ReadOnly = 1u << 0,    // ES_READONLY: an edit the user cannot change
    AutoHScroll = 1u << 1, // ES_AUTOHSCROLL: an edit scrolls as text is typed past its end
    DropDown = 1u << 2,    // CBS_DROPDOWN: a combo box with an edit field
    VScroll = 1u << 3,     // WS_VSCROLL: a combo's list scrolls vertically
    NoPrefix = 1u << 4,    // SS_NOPREFIX: a label shows ampersands literally
};

// Dialog styles.
enum DialogStyle : uint32_t {
    ModalFrame = 1u << 0, // DS_MODALFRAME: a fixed-size dialog frame
    Caption = 1u << 1,    // WS_CAPTION
    SysMenu = 1u << 2,    // WS_SYSMENU: system menu and close box
    AppWindow = 1u << 3,  // WS_EX_APPWINDOW: a button of its own on the task bar
};

struct ControlSpec {
    int id; // IDC_STATIC for frames, labels and icons
    ControlKind kind;
    std::string text;
    int x;
    int y;
    int width; // a combo box's height is that of its dropped-down list
    int height;
    uint32_t style = NoStyle;
};

struct DialogTemplate {
    int id;
    std::string_view caption;
    int width;
    int height;
    std::string_view fontFace;
    int pointSize;
    uint32_t style;
    std::vector<ControlSpec> controls; // in creation (and tab) order
};

// Template 100: the about box.
const DialogTemplate& aboutBoxTemplate();
// Template 102: the main dialog, its twelve pin groups built from the pin table.
const DialogTemplate& configDialogTemplate();

// The control numbered `id`, or nullptr.
const ControlSpec* findControl(const DialogTemplate& dialog, int id);

// The control whose text names the field at `index` (an edit or a list): the label or check box
// just before it in the template, on its row and to its left, as a field's caption comes first
// in the tab order. Null for other controls and for a field without such a caption.
const ControlSpec* captionOf(const DialogTemplate& dialog, std::size_t index);

} // namespace ui
