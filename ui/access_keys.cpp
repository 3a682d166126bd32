/*
 * One left-to-right pass strips the marks: "&R&&D&" becomes "R&D".
 */
#include "access_keys.h"

namespace ui {

QString withoutAccessKeys(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // A lone mark at the very end is dropped too.
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

} // namespace ui
