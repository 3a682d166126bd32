#include "resources.h"

#include "resource_ids.h"

#include <QtGlobal>

// The icon images are compiled into this static library; their registration has to be pulled in
// by name, from outside any namespace.
static void initIconResources() {
    Q_INIT_RESOURCE(ostrelsetcfg);
}

namespace ui {

QString loadString(int id) {
    switch (id) {
    case IDS_ABOUTBOX:
        return QStringLiteral("关于 OstrelSetCfg(&A)...");
    default:
        return {};
    }
}

QIcon loadAppIcon() {
    initIconResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/ostrelsetcfg-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/ostrelsetcfg-32.png"), QSize(32, 32));
    return icon;
}

} // namespace ui
