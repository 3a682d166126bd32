#pragma once
// Texts with access-key marks, as templates write them: a single "&" marks the next character as
// the access key and is not shown, "&&" stands for one ampersand.

#include <QString>

namespace ui {

// The text as it is shown and spoken: the marks taken out, "&&" as one ampersand.
QString withoutAccessKeys(const QString& text);

} // namespace ui
