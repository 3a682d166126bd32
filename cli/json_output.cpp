#include "json_output.h"

#include "gpio/pins.h"

#include <QJsonArray>
#include <ostream>

namespace cli {

QString jsonText(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QJsonObject pinsJson(uint16_t levels) {
    QJsonObject pins;
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        pins.insert(jsonText("IO" + std::to_string(pin)), (levels & gpio::pinMask(pin)) ? 1 : 0);
    }
    return pins;
}

void printJsonDocument(std::ostream& out, const QJsonDocument& document) {
    if (document.isArray() && document.array().isEmpty()) {
        out << "[]\n";
        return;
    }
    out << document.toJson(QJsonDocument::Indented).toStdString();
}

} // namespace cli
