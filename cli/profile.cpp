#include "profile.h"

#include "config/identity_fields.h"
#include "config/usb_identity.h"
#include "failure.h"
#include "gpio/pins.h"
#include "identity_args.h"
#include "pin_args.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

namespace cli {

namespace {

class ProfileReader {
public:
    explicit ProfileReader(const std::string& fileName) : fileName_(fileName) {}

    [[noreturn]] void fail(const toml::source_region& where, const std::string& key,
                           const std::string& message) const {
        throw CommandFailure(ExitStatus::Usage, fileName_ + ":" + std::to_string(where.begin.line) +
                                                    ":" + std::to_string(where.begin.column) +
                                                    ": " + key + ": " + message);
    }

    // Every key of `table` must be one of `allowed`.
    void onlyKeys(const toml::table& table, const std::string& prefix,
                  std::initializer_list<std::string_view> allowed) const {
        for (auto&& [key, node] : table) {
            if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
                std::string known;
                for (const auto name : allowed) {
                    known += (known.empty() ? "" : ", ") + std::string(name);
                }
                fail(key.source(), prefix + std::string(key.str()),
                     "unknown key; this table takes " + known);
            }
        }
    }

    const toml::table* table(const toml::node* node, const std::string& key) const {
        if (node && !node->is_table()) {
            fail(node->source(), key, "expected a table ([" + key + "])");
        }
        return node ? node->as_table() : nullptr;
    }

    std::optional<std::string> string(const toml::table& table, const std::string& prefix,
                                      std::string_view name) const {
        const toml::node* node = table.get(name);
        if (!node) {
            return std::nullopt;
        }
        if (!node->is_string()) {
            fail(node->source(), prefix + std::string(name),
                 "expected a string, not " + typeName(*node));
        }
        return node->as_string()->get();
    }

    std::optional<uint16_t> id(const toml::table& table, std::string_view name) const {
        const std::string key = "identity." + std::string(name);
        const auto text = string(table, "identity.", name);
        if (!text) {
            return std::nullopt;
        }
        const auto where = table.get(name)->source();
        const auto value = parseHexId(*text);
        if (!value) {
            fail(where, key, "'" + *text + "' is not four hex digits (0-9, a-f, A-F)");
        }
        if (*value == 0x0000 || *value == 0xFFFF) {
            fail(where, key, "'" + *text + "': no USB host accepts this ID");
        }
        return value;
    }

    std::optional<std::string> identityString(const toml::table& table,
                                              std::string_view name) const {
        const std::string key = "identity." + std::string(name);
        const auto text = string(table, "identity.", name);
        if (!text) {
            return std::nullopt;
        }
        const auto where = table.get(name)->source();
        Cp936Conversion converted = utf8ToCp936Strict(*text);
        if (!converted.error.empty()) {
            fail(where, key, converted.error);
        }
        if (converted.bytes.empty() || converted.bytes.size() > config::MAX_STRING_BYTES) {
            fail(where, key,
                 std::to_string(converted.bytes.size()) + " bytes; it takes 1 to " +
                     std::to_string(config::MAX_STRING_BYTES) + " bytes in CP936");
        }
        return std::move(converted.bytes);
    }

    static std::string typeName(const toml::node& node) {
        std::ostringstream out;
        out << node.type();
        return "a " + out.str();
    }

private:
    const std::string& fileName_;
};

// "IO5" to "IO16", exactly; 0 for anything else.
int pinNumber(std::string_view key) {
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        if (key == "IO" + std::to_string(pin)) {
            return pin;
        }
    }
    return 0;
}

} // namespace

Profile parseProfile(std::string_view text, const std::string& fileName) {
    const ProfileReader reader(fileName);
    toml::table document;
    try {
        document = toml::parse(text, std::string_view(fileName));
    } catch (const toml::parse_error& error) {
        reader.fail(error.source(), "(syntax)", std::string(error.description()));
    }
    reader.onlyKeys(document, "", {"identity", "serial", "pins"});
    Profile profile;

    if (const toml::table* identity = reader.table(document.get("identity"), "identity")) {
        reader.onlyKeys(*identity, "identity.",
                        {"vid", "pid", "manufacturer", "product", "serial"});
        profile.vendorId = reader.id(*identity, "vid");
        profile.productId = reader.id(*identity, "pid");
        profile.manufacturer = reader.identityString(*identity, "manufacturer");
        profile.product = reader.identityString(*identity, "product");
        profile.serial = reader.identityString(*identity, "serial");
    }

    if (const toml::table* serial = reader.table(document.get("serial"), "serial")) {
        reader.onlyKeys(*serial, "serial.", {"settings"});
        if (const auto settings = reader.string(*serial, "serial.", "settings")) {
            const auto where = serial->get("settings")->source();
            const std::size_t space = settings->find(' ');
            SerialWords words;
            if (space == std::string::npos ||
                !splitFrame(std::string_view(*settings).substr(space + 1), words)) {
                reader.fail(where, "serial.settings",
                            "'" + *settings +
                                "': expected BAUD FRAME, e.g. \"115200 8N1\" (data bits, parity "
                                "O/E/S/N, stop bits)");
            }
            words.baud = settings->substr(0, space);
            const SerialOutcome outcome = serialCodes(words);
            if (!outcome.error.empty()) {
                reader.fail(where, "serial.settings", outcome.error);
            }
            profile.serialSettings = outcome.codes;
            profile.serialSettingsText = *settings;
        }
    }

    if (const toml::table* pins = reader.table(document.get("pins"), "pins")) {
        reader.onlyKeys(*pins, "pins.", {"direction", "level"});
        std::vector<std::string> directionArgs, levelArgs;
        if (const toml::table* directions =
                reader.table(pins->get("direction"), "pins.direction")) {
            for (auto&& [key, node] : *directions) {
                const std::string name = "pins.direction." + std::string(key.str());
                if (pinNumber(key.str()) == 0) {
                    reader.fail(key.source(), name, "no such pin; the pins are IO5 to IO16");
                }
                if (!node.is_string()) {
                    reader.fail(node.source(), name,
                                "expected \"out\" or \"in\", not " + ProfileReader::typeName(node));
                }
                const std::string value = node.as_string()->get();
                const std::string assignment = std::string(key.str()) + "=" + value;
                const PinWord alone = directionWord(std::vector<std::string>{assignment});
                if (value != "out" && value != "in") {
                    reader.fail(node.source(), name, "'" + value + "': expected \"out\" or \"in\"");
                }
                if (!alone.error.empty()) {
                    // The pin rule's own words, without the assignment it quotes.
                    const std::string quotedPart = "'" + assignment + "': ";
                    reader.fail(node.source(), name,
                                alone.error.starts_with(quotedPart)
                                    ? alone.error.substr(quotedPart.size())
                                    : alone.error);
                }
                directionArgs.push_back(assignment);
                profile.directions.push_back({pinNumber(key.str()), value});
            }
        }
        if (const toml::table* levels = reader.table(pins->get("level"), "pins.level")) {
            for (auto&& [key, node] : *levels) {
                const std::string name = "pins.level." + std::string(key.str());
                if (pinNumber(key.str()) == 0) {
                    reader.fail(key.source(), name, "no such pin; the pins are IO5 to IO16");
                }
                const auto value = node.value_exact<int64_t>();
                if (!value || (*value != 0 && *value != 1)) {
                    reader.fail(node.source(), name,
                                "expected 1 or 0" +
                                    (node.is_integer() ? std::string()
                                                       : ", not " + ProfileReader::typeName(node)));
                }
                levelArgs.push_back(std::string(key.str()) + "=" + std::to_string(*value));
                profile.levels.push_back({pinNumber(key.str()), std::to_string(*value)});
            }
        }
        if (!directionArgs.empty()) {
            profile.directionWord = directionWord(directionArgs).mask;
        }
        if (!levelArgs.empty()) {
            profile.levelWord = levelWord(levelArgs).mask;
        }
    }
    return profile;
}

Profile loadProfile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw CommandFailure(ExitStatus::Usage, file.string() + ": cannot read the profile");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseProfile(text.str(), file.string());
}

} // namespace cli
