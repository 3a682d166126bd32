/*
 * Turns the text of a TOML profile into checked values for a chip. The whole text is parsed first;
 * then the tables for identity, serial settings and pins are read in that order, and in each the
 * unknown keys are refused before a value is used. The first fault throws with its file, line and
 * column, so the caller gets a complete profile or none. Pin entries are rewritten as command-line
 * assignments, so that the functions behind the command line build the words from them.
 */
#include "profile.h"

#include "config/hex_ids.h"
#include "failure.h"
#include "file_io.h"
#include "gpio/pins.h"
#include "identity_values.h"
#include "near_words.h"
#include "pin_args.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <toml++/toml.h>

namespace cli {

namespace {

// Checks single nodes of the document and throws at the position of a bad one. fail() does not
// return, so the code after a failed check can rely on the node being right.
class ProfileReader {
public:
    explicit ProfileReader(const std::string& fileName) : fileName_(fileName) {}

    // Makes messages such as "bench.toml:3:7: identity.vid: ...", with the line and column where
    // the node or key begins.
    [[noreturn]] void fail(const toml::source_region& where, const std::string& key,
                           const std::string& message) const {
        throw CommandFailure(ExitStatus::Usage, fileName_ + ":" + std::to_string(where.begin.line) +
                                                    ":" + std::to_string(where.begin.column) +
                                                    ": " + key + ": " + message);
    }

    // Every key of `table` must be one of `allowed`.
    void onlyKeys(const toml::table& table, const std::string& prefix,
                  const std::vector<std::string>& allowed) const {
        for (auto&& [key, node] : table) {
            if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
                std::string known;
                // Joined for the message, e.g. "direction, level".
                for (const auto& name : allowed) {
                    known += (known.empty() ? "" : ", ") + name;
                }
                // Points at the key, not at its value, as the name is what is wrong.
                fail(key.source(), prefix + std::string(key.str()),
                     "unknown key" + didYouMean(key.str(), allowed) + "; this table takes " +
                         known);
            }
        }
    }

    // A missing table is no fault: null comes back and the caller skips that part. Only a node of
    // another type fails, such as identity = 5.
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
            // Only a missing key gives nullopt; an empty string in the file comes back as an empty
            // string.
            return std::nullopt;
        }
        if (!node->is_string()) {
            fail(node->source(), prefix + std::string(name),
                 "expected a string, not " + typeName(*node));
        }
        return node->as_string()->get();
    }

    // One of the five identity keys, checked as identity set checks its operands.
    void identityField(const toml::table& table, IdentityKey key, Profile& profile) const {
        const std::string_view name = keyName(key);
        const toml::node* node = table.get(name);
        if (!node) {
            // A key not in the file leaves the profile's field untouched.
            return;
        }
        const std::string where = "identity." + std::string(name);
        if (!node->is_string()) {
            fail(node->source(), where, notAString(*node, name));
        }
        const std::string& text = node->as_string()->get();
        const IdentityValue value = checkIdentityValue(key, text);
        if (!value.error.empty()) {
            // For an ID the text as written is quoted before the error; the other keys give the
            // error alone.
            fail(node->source(), where, (isIdKey(key) ? "'" + text + "': " : "") + value.error);
        }
        setIdentityValue(profile, key, value);
    }

    // What to write instead of a value that is no string: for an ID given as a number, the
    // string it was meant to be.
    static std::string notAString(const toml::node& node, std::string_view name) {
        std::string message = "expected a string in quotes, not " + typeName(node);
        if (name == "vid" || name == "pid") {
            // value_exact takes integers only and converts nothing. Written as vid = 0x2e8a, or as
            // 11914, the number is 0x2e8a and the message offers vid = "2e8a". A negative number,
            // one above 65535 or another type gets the fixed example instead.
            const auto number = node.value_exact<int64_t>();
            const std::string digits = number && *number >= 0 && *number <= 0xFFFF
                                           ? config::hexId(uint16_t(*number))
                                           : std::string("2e8a");
            message += ": write " + std::string(name) + " = \"" + digits + "\"";
        }
        return message;
    }

    // "an integer", "a boolean".
    static std::string typeName(const toml::node& node) {
        std::ostringstream out;
        // toml++ writes the type's name through its stream operator, so a stream is the way to get
        // it as text.
        out << node.type();
        const std::string name = out.str();
        return (std::string_view("aeiou").find(name.front()) != std::string_view::npos ? "an "
                                                                                       : "a ") +
               name;
    }

private:
    const std::string& fileName_;
};

// toml++'s description of a syntax error in the tool's words: "Error while parsing key-value
// pair: expected value, saw '\n'" becomes "expected a value, saw the end of the line (in a
// key-value pair)".
std::string syntaxError(std::string_view description) {
    std::string text(description);
    std::string context;
    constexpr std::string_view PREFIX = "Error while parsing ";
    if (text.starts_with(PREFIX)) {
        // The first ": " ends the context. In "Error while parsing key-value pair: expected value"
        // the context becomes "key-value pair" and the text "expected value"; without a colon the
        // text stays whole.
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos) {
            context = text.substr(PREFIX.size(), colon - PREFIX.size());
            text = text.substr(colon + 2);
        }
    }
    const auto replace = [&](std::string_view from, std::string_view to) {
        // The search goes on behind the inserted text, so a replacement that contained its own
        // pattern could not loop forever.
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    // The pattern is the quoted escape as the message spells it, a backslash and a letter, not a
    // real line break.
    replace("'\\n'", "the end of the line");
    replace("'\\r'", "the end of the line");
    replace("expected value", "expected a value");
    replace("encountered end-of-file", "the file ends here");
    std::string message = "not valid TOML: " + text;
    if (!context.empty()) {
        message +=
            " (in " +
            std::string(std::string_view("aeiou").find(context.front()) != std::string_view::npos
                            ? "an "
                            : "a ") +
            context + ")";
    }
    // A hex ID written bare is read as a number: "vid = 2e8a".
    if (context == "integer" || context == "floating-point") {
        message += "; an ID is a string in quotes, e.g. vid = \"2e8a\"";
    }
    return message;
}

// "IO5" to "IO16", exactly; 0 for anything else.
int pinNumber(std::string_view key) {
    // Comparing with made-up names instead of reading the digits refuses "io5", "IO05" and "IO5 "
    // without further checks. 0 is free to mean "no pin", as the range starts above it.
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        if (key == "IO" + std::to_string(pin)) {
            return pin;
        }
    }
    return 0;
}

} // namespace

Profile parseProfile(std::string_view text, const std::string& fileName) {
    // Only refers to fileName, which lives until this function returns.
    const ProfileReader reader(fileName);
    toml::table document;
    try {
        document = toml::parse(text, std::string_view(fileName));
    } catch (const toml::parse_error& error) {
        // A syntax error leaves no node to point at, so the position comes from the exception and
        // the message is put together here.
        const auto& where = error.source().begin;
        refuse(fileName + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) +
               ": " + syntaxError(error.description()));
    }
    reader.onlyKeys(document, "", {"identity", "serial", "pins"});
    // Tables and keys missing from the file leave their fields here as they start out.
    Profile profile;

    if (const toml::table* identity = reader.table(document.get("identity"), "identity")) {
        reader.onlyKeys(*identity, "identity.",
                        std::vector<std::string>(IDENTITY_KEYS.begin(), IDENTITY_KEYS.end()));
        // Goes by the order of IDENTITY_KEYS, not of the file, so with two bad values the one
        // listed first there is reported. The dereference relies on identityKey() knowing each
        // name of that list.
        for (const std::string_view name : IDENTITY_KEYS) {
            reader.identityField(*identity, *identityKey(name), profile);
        }
    }

    if (const toml::table* serial = reader.table(document.get("serial"), "serial")) {
        reader.onlyKeys(*serial, "serial.", {"settings"});
        if (const auto settings = reader.string(*serial, "serial.", "settings")) {
            // The value's position, shared by the two failures below.
            const auto where = serial->get("settings")->source();
            // "115200 8N1" splits at the first space into the baud "115200" and the frame "8N1". A
            // missing space must be tested before substr: npos + 1 wraps to 0, and the whole
            // string would be taken for the frame.
            const std::size_t space = settings->find(' ');
            SerialWords words;
            if (space == std::string::npos ||
                !splitFrame(std::string_view(*settings).substr(space + 1), words)) {
                reader.fail(where, "serial.settings",
                            "'" + *settings +
                                "': expected BAUD FRAME, e.g. \"115200 8N1\" (data bits, parity "
                                "O/E/S/N, stop bits)");
            }
            // splitFrame() saw only the text behind the space, so the baud is filled in here,
            // before serialCodes() takes both.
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
        // Gathered first, since a word covers the pins together and is built from the full list at
        // the end.
        std::vector<std::string> directionArgs, levelArgs;
        if (const toml::table* directions =
                reader.table(pins->get("direction"), "pins.direction")) {
            // toml++ keeps a table sorted by key as text, so IO10 comes before IO5 here and in
            // profile.directions, whatever the order in the file.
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
                // Tried alone, so that a refusal can be reported at this pin's own position; the
                // word made here is not kept.
                const PinWord alone = directionWord(std::vector<std::string>{assignment});
                // Stricter than the command line: "output" and "input" are refused here. This
                // comes before the pin rule's error, so that a misspelled value gets the plainer
                // message.
                if (value != "out" && value != "in") {
                    reader.fail(node.source(), name, "'" + value + "': expected \"out\" or \"in\"");
                }
                if (!alone.error.empty()) {
                    // The pin rule's own words, without the assignment it quotes.
                    const std::string quotedPart = "'" + assignment + "': ";
                    // An error "'IO12=in': reason" is cut to "reason", because the message already
                    // begins with pins.direction.IO12. An error that starts otherwise is shown
                    // whole.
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
                // No conversion takes place: true, 1.0 and "1" give no value and are refused with
                // their type named, while an integer such as 2 gets "expected 1 or 0" alone.
                const auto value = node.value_exact<int64_t>();
                if (!value || (*value != 0 && *value != 1)) {
                    reader.fail(node.source(), name,
                                "expected 1 or 0" +
                                    (node.is_integer() ? std::string()
                                                       : ", not " + ProfileReader::typeName(node)));
                }
                // The value is 0 or 1 by now, so the assignment reads "IO5=1" or "IO5=0".
                levelArgs.push_back(std::string(key.str()) + "=" + std::to_string(*value));
                profile.levels.push_back({pinNumber(key.str()), std::to_string(*value)});
            }
        }
        // An absent or empty table must leave the word unset: made from no assignments, it would
        // still carry the default directions, as if the profile had asked for them.
        if (!directionArgs.empty()) {
            profile.directionWord = directionWord(directionArgs).mask;
        }
        if (!levelArgs.empty()) {
            // Called without levels read from a chip, so pins not named take the default of 0 in
            // this word; profile.levels tells which pins the file did name.
            profile.levelWord = levelWord(levelArgs).mask;
        }
    }
    return profile;
}

// A file that cannot be read fails with the status File, while a bad key or value found by the
// reader fails with Usage.
Profile loadProfile(const std::string& file) {
    std::string text;
    if (const SystemError error = readWholeFile(file, text)) {
        throw CommandFailure(ExitStatus::File,
                             file + ": cannot read the profile: " + systemErrorText(error));
    }
    return parseProfile(text, file);
}

} // namespace cli
