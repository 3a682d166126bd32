#pragma once
// Numbers of the program's resources: dialog templates, strings, the icon, the system-menu
// command of the about entry, and the controls of the main dialog.

namespace ui {

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_OSTRELSETCFG_DIALOG = 102;

// Strings.
inline constexpr int IDS_ABOUTBOX = 101;

// Icon 128: the program's icon (16 and 32 pixel images).
inline constexpr int IDR_MAINFRAME = 128;

// System-menu command of the about entry.
inline constexpr unsigned IDM_ABOUT = 0x0010;

// Unnumbered controls (frames, labels, icons).
inline constexpr int IDC_STATIC = -1;
// The about box's OK button.
inline constexpr int IDOK = 1;

// Main dialog: device area.
inline constexpr int IDC_DEVICE_COMBO = 1000;
inline constexpr int IDC_INFO_EDIT = 1001;
inline constexpr int IDC_PLUG_EDIT = 1002;
inline constexpr int IDC_BAUD_COMBO = 1003;
inline constexpr int IDC_STOP_BITS_COMBO = 1004;
inline constexpr int IDC_PARITY_COMBO = 1005;
inline constexpr int IDC_DATA_BITS_COMBO = 1006;
inline constexpr int IDC_OPEN_DEVICE = 1019;
inline constexpr int IDC_SET_DEFAULT_RATE = 1020;
inline constexpr int IDC_FACTORY_RESET = 1050;

// Main dialog: USB identity ("DeviceConfig").
inline constexpr int IDC_VID_CHECK = 1007;
inline constexpr int IDC_VID_EDIT = 1008;
inline constexpr int IDC_PID_CHECK = 1009;
inline constexpr int IDC_PID_EDIT = 1010;
inline constexpr int IDC_MANUFACTURER_CHECK = 1013;
inline constexpr int IDC_MANUFACTURER_EDIT = 1014;
inline constexpr int IDC_PRODUCT_CHECK = 1015;
inline constexpr int IDC_PRODUCT_EDIT = 1016;
inline constexpr int IDC_SERIAL_CHECK = 1017;
inline constexpr int IDC_SERIAL_EDIT = 1018;
inline constexpr int IDC_SET_CONFIG = 1021;
inline constexpr int IDC_GET_CONFIG = 1022;

// Main dialog: pin panel. The 48 radio buttons are numbered by gpio::controlNumber
// (1023-1046 for IO5-IO10, 1071-1094 for IO11-IO16).
inline constexpr int IDC_SET_IO_DIRECTION = 1047;
inline constexpr int IDC_WRITE_IO = 1048;
inline constexpr int IDC_READ_IO = 1049;

} // namespace ui
