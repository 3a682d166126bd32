#pragma once
// The dialogs' message box: the text, one OK button, the program's name as its title, modal on
// the window that shows it. Returns when the user has closed it.

#include <QString>

class QWidget;

namespace ui {

inline constexpr const char* MESSAGE_BOX_TITLE = "OstrelSetCfg";

void showMessage(QWidget* owner, const QString& text);

} // namespace ui
