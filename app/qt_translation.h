#pragma once
// Qt's own texts (the standard buttons of message boxes, the edit fields' context menus) in
// Simplified Chinese, like the program's, whatever the user's locale: Qt's translation
// qtbase_zh_CN.qm from where Qt keeps its translations (Debian's qt6-translations-l10n).

class QCoreApplication;

namespace app {

// Loads the translation into `application`; false when it is not installed (Qt's English texts
// then stay).
bool installQtChineseTranslation(QCoreApplication& application);

} // namespace app
