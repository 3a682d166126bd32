#pragma once
// JSON for --json, in one place: the values every verb shows the same way (pins in IO5 to IO16
// order, IDs as the four hex digits a user types, numbers as numbers), and a document printed,
// indented or as one line of JSON Lines. Keys keep the order they are added in.

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

namespace cli {

using Json = nlohmann::ordered_json;

// {"IO5": 1, ..., "IO16": 0}
Json pinsJson(uint16_t levels);
// {"IO5": "out", ..., "IO16": "in"}
Json directionsJson(uint16_t outputs);
// "1209"
Json hexIdJson(uint16_t id);
// The text, or null when it is empty (a chip without a USB location).
Json textOrNull(const std::string& text);

// Indented, ending in a newline. Bytes that are not UTF-8 are shown as U+FFFD, never an error.
void printJson(std::ostream& out, const Json& document);
// One line, for JSON Lines.
void printJsonLine(std::ostream& out, const Json& document);

} // namespace cli
