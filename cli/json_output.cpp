/*
 * Builds the JSON values the verbs share and prints finished documents, indented or on one line.
 */
#include "json_output.h"

#include "config/hex_ids.h"
#include "gpio/pins.h"

#include <ostream>

namespace cli {

Json pinsJson(uint16_t levels) {
    Json pins = Json::object();
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        // Added in rising pin order, which the ordered Json keeps; sorted keys would put IO10
        // before IO5.
        pins["IO" + std::to_string(pin)] = (levels & gpio::pinMask(pin)) ? 1 : 0;
    }
    return pins;
}

Json directionsJson(uint16_t outputs) {
    Json pins = Json::object();
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        pins["IO" + std::to_string(pin)] = (outputs & gpio::pinMask(pin)) ? "out" : "in";
    }
    return pins;
}

Json hexIdJson(uint16_t id) {
    return config::hexId(id);
}

Json textOrNull(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

void printJson(std::ostream& out, const Json& document) {
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void printJsonLine(std::ostream& out, const Json& document) {
    // An indent of -1 means no line breaks, and dump escapes those inside strings, so a document
    // stays on one line.
    out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

} // namespace cli
