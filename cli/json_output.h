#pragma once
// JSON for --json, in one place: text values, the twelve pins, and a document printed.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace cli {

QString jsonText(const std::string& utf8);

// {"IO5": 1, ..., "IO16": 0}
QJsonObject pinsJson(uint16_t levels);

// Indented, ending in a newline; an empty array as "[]".
void printJsonDocument(std::ostream& out, const QJsonDocument& document);

} // namespace cli
