// list, show and gpio read: what the chips hold, in words or as JSON.

#include "chip.h"
#include "failure.h"
#include "gpio/pins.h"
#include "identity_args.h"
#include "verbs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <ostream>

namespace cli {

namespace {

// Reads chips and prints what they hold, as JSON or as text, with small helpers shaping values for
// both forms. The listing goes through all candidates and keeps going when one cannot be opened or
// read, putting the reason in that chip's entry and in a warning. Showing one chip and reading its
// pins work on a single chosen chip and let a failure pass to the caller. Both finish their reads
// before they print.
std::string release(uint16_t bcd) {
    char text[8];
    // The digits are binary-coded decimal, so printing them as hex gives the decimal reading:
    // 0x0100 becomes \"1.00\" and 0x1234 \"12.34\". The longest result, from 0xFFFF, is five
    // characters and fits the buffer.
    std::snprintf(text, sizeof text, "%x.%02x", bcd >> 8, bcd & 0xFF);
    return text;
}

// These short words appear in both the JSON \"access\" value and the ACCESS column, so changing
// one changes both outputs.
std::string_view accessWord(Access access) {
    switch (access) {
    case Access::Ok:
        return "ok";
    case Access::Permission:
        return "permission";
    case Access::Busy:
        return "busy";
    case Access::Missing:
        return "gone";
    case Access::Other:
        return "error";
    }
    return {};
}

// An empty hint means there is no problem to report, and listChips relies on that. The IDs are
// needed only for the permission case, where they complete the suggested command.
std::string accessHint(Access access, uint16_t vendorId, uint16_t productId) {
    switch (access) {
    case Access::Ok:
        return {};
    case Access::Permission:
        return "permission denied; no udev rule tags this node \"uaccess\": install the lines "
               "of 'ostrelctl udev-rule " +
               hexId(vendorId) + ":" + hexId(productId) +
               "' in /etc/udev/rules.d/70-ostrel-local.rules and replug the chip";
    case Access::Busy:
        return "busy: held by another program or the system";
    case Access::Missing:
        return "gone: it left while being listed";
    case Access::Other:
        return "cannot be opened";
    }
    return {};
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

struct ChipStrings {
    std::u16string manufacturer, product, serial;
};

// Returns only when all three reads have succeeded, so a caller never gets a partly filled set.
ChipStrings readStrings(Chip& chip) {
    ChipStrings strings;
    strings.manufacturer = chip.readString(StringField::Manufacturer);
    strings.product = chip.readString(StringField::Product);
    strings.serial = chip.readString(StringField::Serial);
    return strings;
}

QJsonObject pinsJson(uint16_t levels) {
    QJsonObject pins;
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        // The values are the numbers 1 and 0, not booleans, under keys such as \"IO5\".
        pins.insert(q("IO" + std::to_string(pin)), (levels & gpio::pinMask(pin)) ? 1 : 0);
    }
    return pins;
}

// The separator goes between pins and a newline always follows the last one, so callers add none.
// A space gives \"IO5=1 IO6=0 ...\" on one line; a newline gives one pin per line.
std::string pinsText(uint16_t levels, char separator) {
    std::string text;
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        text += "IO" + std::to_string(pin) + "=" + ((levels & gpio::pinMask(pin)) ? "1" : "0");
        text += pin == gpio::LAST_PIN ? '\n' : separator;
    }
    return text;
}

void printJson(std::ostream& out, const QJsonDocument& document) {
    out << document.toJson(QJsonDocument::Indented).toStdString();
}

} // namespace

void listChips(Session& session, uint32_t timeoutMs, bool json) {
    const auto candidates = ostrelCandidates(session.host);
    QJsonArray array;
    // The header is the first row, so it takes part in the column widths like any other.
    std::vector<std::vector<std::string>> rows = {
        {"PATH", "ID", "RELEASE", "LOCATION", "ACCESS", "MANUFACTURER", "PRODUCT", "SERIAL"}};
    for (const Candidate& c : candidates) {
        const std::string ids = hexId(c.info.vendorId) + ":" + hexId(c.info.productId);
        QJsonObject entry{
            {"path", q(c.info.path)},
            {"vendorId", q(hexId(c.info.vendorId))},
            {"productId", q(hexId(c.info.productId))},
            {"release", q(release(c.info.releaseNumber))},
            {"location", c.facts.location.empty() ? QJsonValue() : QJsonValue(q(c.facts.location))},
            {"access", q(std::string(accessWord(c.facts.access)))}};
        // The strings start as \"-\" and keep it if the chip is not opened or a read fails. The
        // indexes 4 to 7 used below depend on this column order.
        std::vector<std::string> row = {c.info.path,
                                        ids,
                                        release(c.info.releaseNumber),
                                        c.facts.location.empty() ? "-" : c.facts.location,
                                        std::string(accessWord(c.facts.access)),
                                        "-",
                                        "-",
                                        "-"};
        std::string problem = accessHint(c.facts.access, c.info.vendorId, c.info.productId);
        if (c.facts.access == Access::Ok) {
            // A failure is caught per chip, so one that is unplugged or refuses does not end the
            // listing. The strings are stored after readStrings returns, so a failed read leaves
            // none of them in the entry.
            try {
                Chip chip(session.library, c.info.path, timeoutMs);
                const ChipStrings s = readStrings(chip);
                entry.insert("manufacturer", QString::fromStdU16String(s.manufacturer));
                entry.insert("product", QString::fromStdU16String(s.product));
                entry.insert("serialNumber", QString::fromStdU16String(s.serial));
                row[5] = toUtf8(s.manufacturer);
                row[6] = toUtf8(s.product);
                row[7] = toUtf8(s.serial);
            } catch (const CommandFailure& failure) {
                // A node may refuse the open after a probe went through.
                const Access access = failure.status() == ExitStatus::Permission
                                          ? Access::Permission
                                      : failure.status() == ExitStatus::NoChip ? Access::Missing
                                                                               : Access::Other;
                problem = failure.what();
                // The earlier probe said \"ok\", so the row and the JSON entry are both corrected;
                // inserting under an existing key replaces its value.
                row[4] = accessWord(access);
                entry.insert("access", q(std::string(accessWord(access))));
            }
        } else {
            // The hint does not say which chip it is about, so the path is put in front.
            problem = c.info.path + ": " + problem;
        }
        if (!problem.empty()) {
            // The warning is given in JSON mode too, in addition to the \"error\" value.
            session.warn(problem);
            entry.insert("error", q(problem));
        }
        array.append(entry);
        rows.push_back(std::move(row));
    }
    // Comes before the test for no candidates, so JSON output with no chips is an empty array and
    // not a sentence.
    if (json) {
        printJson(session.env.out, QJsonDocument(array));
        return;
    }
    if (candidates.empty()) {
        session.env.out << "no Ostrel chip is plugged in\n";
        return;
    }
    // Columns as wide as their widest cell (in bytes; the strings are mostly ASCII).
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Every row has the header's eight cells, so the index stays within widths.
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Pads to the column width plus two: a 2-byte cell in a 10-byte column gets 10
                // spaces. The width is at least the cell's size, so the unsigned subtraction
                // cannot wrap. The last cell is not padded, which avoids trailing spaces.
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        session.env.out << line << '\n';
    }
}

void showChip(Session& session, const Target& target, bool json) {
    const Candidate chosen = session.choose(target);
    // Both references point into chosen, which must live as long as they are used.
    const std::string& path = chosen.info.path;
    const std::string& location = chosen.facts.location;
    Chip chip(session.library, path, target.timeoutMs);
    // The IDs and release come from the open chip, whereas the listing takes them from the
    // candidate's info.
    const device::HidAttributes attributes = chip.attributes();
    const ChipStrings s = readStrings(chip);
    const uint16_t levels = chip.readLevels();
    if (json) {
        const QJsonObject object{
            {"path", q(path)},
            {"vendorId", q(hexId(attributes.vendorId))},
            {"productId", q(hexId(attributes.productId))},
            {"release", q(release(attributes.versionNumber))},
            {"location", location.empty() ? QJsonValue() : QJsonValue(q(location))},
            {"manufacturer", QString::fromStdU16String(s.manufacturer)},
            {"product", QString::fromStdU16String(s.product)},
            {"serialNumber", QString::fromStdU16String(s.serial)},
            {"pins", pinsJson(levels)}};
        printJson(session.env.out, QJsonDocument(object));
        return;
    }
    std::ostream& out = session.env.out;
    out << "device        " << path << '\n'
        << "id            " << hexId(attributes.vendorId) << ':' << hexId(attributes.productId)
        << '\n'
        << "release       " << release(attributes.versionNumber) << '\n'
        << "location      " << (location.empty() ? "-" : location) << '\n'
        << "manufacturer  " << toUtf8(s.manufacturer) << '\n'
        << "product       " << toUtf8(s.product) << '\n'
        << "serial        " << toUtf8(s.serial) << '\n'
        << "pins          " << pinsText(levels, ' ');
}

void readPins(Session& session, const Target& target, bool json) {
    const std::string path = session.choosePath(target);
    Chip chip(session.library, path, target.timeoutMs);
    // The levels are read once as a single word, so the printed pins belong to the same moment.
    const uint16_t levels = chip.readLevels();
    if (json) {
        printJson(session.env.out, QJsonDocument(pinsJson(levels)));
        return;
    }
    session.env.out << pinsText(levels, '\n');
}

} // namespace cli
