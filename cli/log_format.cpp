#include "log_format.h"

#include "failure.h"
#include "text/terminal_text.h"
#include "text/utf8_sequence.h"

#include <array>
#include <cstdint>
#include <optional>

namespace cli {

namespace {

constexpr std::array<const char*, 8> FIELD_NAMES = {
    "time", "serial", "location", "path", "old identity", "new identity", "result", "error"};

std::array<const std::string*, 8> fieldsOf(const LogRow& row) {
    return {&row.time,        &row.serial,      &row.location, &row.path,
            &row.oldIdentity, &row.newIdentity, &row.result,   &row.error};
}

std::array<std::string*, 8> fieldsOf(LogRow& row) {
    return {&row.time,        &row.serial,      &row.location, &row.path,
            &row.oldIdentity, &row.newIdentity, &row.result,   &row.error};
}

[[noreturn]] void fault(const std::string& file, int line, const std::string& what) {
    throw CommandFailure(ExitStatus::Usage, file + ": line " + std::to_string(line) + ": " + what);
}

// A backslash is doubled, so that the escapes can be read back. With `terminalControls`, the
// characters beyond ASCII that act on a terminal (C1 controls, bidirectional formatting) are
// escaped too, each of their bytes as \xhh, which reads back as those bytes.
std::string escaped(std::string_view field, bool terminalControls = false) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size();) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c >= 0x80) {
            const text::Utf8Character character = text::utf8CharacterAt(field, i);
            if (character.length != 0 &&
                !(terminalControls && text::actsOnTerminal(character.code))) {
                out.append(field.substr(i, character.length));
                i += character.length;
                continue;
            }
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            text::appendByteEscape(out, c);
        } else {
            out += char(c);
        }
        ++i;
    }
    return out;
}

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return std::nullopt;
}

// Undoes escaped(). What escaped() never writes (an unknown escape, \x41 for "A") is kept or
// read as it stands; the field then differs from what csvLine() makes of it and is refused.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hexDigit(text[i + 2]) &&
                   hexDigit(text[i + 3])) {
            out += char(*hexDigit(text[i + 2]) * 16 + *hexDigit(text[i + 3]));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

// CSV's quoting, where the field holds one of `specials`.
std::string quoted(std::string_view field, std::string_view specials) {
    if (field.find_first_of(specials) == std::string_view::npos) {
        return std::string(field);
    }
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

std::string unquoted(std::string_view raw) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
        return std::string(raw);
    }
    std::string out;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        out += raw[i];
        i += raw[i] == '"' && raw[i + 1] == '"';
    }
    return out;
}

std::string encodedField(std::string_view value, LogFormat format) {
    return format == LogFormat::OneLinePerRow ? quoted(escaped(value), ",\"")
                                              : quoted(value, ",\"\r\n");
}

std::string decodedField(std::string_view raw, LogFormat format) {
    const std::string value = unquoted(raw);
    return format == LogFormat::OneLinePerRow ? unescaped(value) : value;
}

// A CSV record as it lies in the text: where it begins and ends (past its newline), the line it
// begins on, and each field's bytes, quotes included.
struct RawRecord {
    std::size_t begin = 0;
    std::size_t end = 0;
    int line = 1;
    std::vector<std::string_view> fields;
    bool complete = false; // a newline outside quotes ends it
};

// The records of `text` (at most `limit`), the last one possibly without its newline. A record
// ends only at a newline outside quotes, so that the same bytes split the same way in a file cut
// short at any point: a complete record in it is a complete record of the whole.
std::vector<RawRecord> splitRecords(std::string_view text, std::size_t limit = SIZE_MAX) {
    std::vector<RawRecord> records;
    RawRecord record;
    std::size_t fieldBegin = 0;
    bool inQuotes = false;
    int line = 1;
    for (std::size_t i = 0; i < text.size() && records.size() < limit; ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            }
            line += c == '\n';
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            record.fields.push_back(text.substr(fieldBegin, i - fieldBegin));
            fieldBegin = i + 1;
        } else if (c == '\n') {
            record.fields.push_back(text.substr(fieldBegin, i - fieldBegin));
            record.end = i + 1;
            record.complete = true;
            records.push_back(std::move(record));
            record = RawRecord{};
            record.begin = fieldBegin = i + 1;
            record.line = ++line;
        }
    }
    if (records.size() < limit && record.begin < text.size()) {
        record.fields.push_back(text.substr(fieldBegin));
        record.end = text.size();
        records.push_back(std::move(record));
    }
    return records;
}

// The row a complete record holds, when the record is exactly what csvLine() makes of it.
std::optional<LogRow> exactRow(const RawRecord& record, LogFormat format, std::string* why) {
    if (record.fields.size() != FIELD_NAMES.size()) {
        if (why) {
            *why = std::to_string(record.fields.size()) + " fields, not 8";
        }
        return std::nullopt;
    }
    LogRow row;
    const auto fields = fieldsOf(row);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        *fields[f] = decodedField(record.fields[f], format);
        if (encodedField(*fields[f], format) != record.fields[f]) {
            if (why) {
                *why = std::string("its ") + FIELD_NAMES[f] +
                       " field is not as ostrelctl writes it (has another program changed the "
                       "file?); the log is read back exactly or not at all";
            }
            return std::nullopt;
        }
    }
    return row;
}

// A row cut short is the start of one row: it can hold no complete row. In the one-line form
// it holds no line break at all; in the legacy form it may (inside quotes), and then no complete
// row may start after one: that is a quoted field cut open by an earlier version's repair, with
// rows appended inside it, which no cut can mend.
void checkTornRow(std::string_view text, const RawRecord& torn, LogFormat format,
                  const std::string& fileName) {
    int line = torn.line;
    for (std::size_t at = text.find('\n', torn.begin); at != std::string_view::npos;
         at = text.find('\n', at + 1)) {
        ++line;
        if (format == LogFormat::OneLinePerRow) {
            fault(fileName, torn.line,
                  "a quoted field opened here runs over the lines after it to the end of the "
                  "file; rows of this log are one line each, so this is no row cut short, and "
                  "ostrelctl does not guess where the field ends");
        }
        const auto next = splitRecords(text.substr(at + 1), 1);
        if (!next.empty() && next[0].complete && exactRow(next[0], format, nullptr)) {
            fault(fileName, torn.line,
                  "a quoted field opened here is never closed, and the complete row on line " +
                      std::to_string(line) +
                      " lies inside it (a log cut inside a field by an earlier version?); "
                      "ostrelctl does not guess where the field ends");
        }
    }
}

bool startsAHeader(std::string_view text) {
    for (const LogFormat format : {LogFormat::OneLinePerRow, LogFormat::Legacy}) {
        if (headerLine(format).starts_with(text)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string exportField(std::string_view value) {
    return quoted(escaped(value, true), ",\"");
}

std::string headerLine(LogFormat format) {
    return std::string(format == LogFormat::OneLinePerRow ? LOG_HEADER : LEGACY_LOG_HEADER) + "\n";
}

std::string csvLine(const LogRow& row, LogFormat format) {
    std::string line;
    for (const std::string* field : fieldsOf(row)) {
        line += (field == &row.time ? "" : ",") + encodedField(*field, format);
    }
    return line + "\n";
}

ParsedLog parseLog(std::string_view text, const std::string& fileName) {
    ParsedLog parsed;
    const std::vector<RawRecord> records = splitRecords(text);
    if (records.empty()) {
        return parsed;
    }
    if (!records[0].complete) {
        if (!startsAHeader(text)) {
            fault(fileName, 1, "not a production log (it has no header line)");
        }
        parsed.tornLine = 1; // a header cut short: the log is begun again
        parsed.tornBytes = text.size();
        return parsed;
    }
    const std::string_view header = text.substr(0, records[0].end - 1);
    if (header == LEGACY_LOG_HEADER) {
        parsed.format = LogFormat::Legacy;
    } else if (header != LOG_HEADER) {
        fault(fileName, 1, "not a production log; its header is " + std::string(LOG_HEADER));
    }
    parsed.completeBytes = records[0].end;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const RawRecord& record = records[r];
        if (!record.complete) {
            checkTornRow(text, record, parsed.format, fileName);
            parsed.tornLine = record.line;
            parsed.tornBytes = text.size() - record.begin;
            break;
        }
        std::string why;
        std::optional<LogRow> row = exactRow(record, parsed.format, &why);
        if (!row) {
            fault(fileName, record.line, why);
        }
        parsed.rows.push_back(std::move(*row));
        parsed.completeBytes = record.end;
    }
    return parsed;
}

} // namespace cli
