#pragma once
// The production log as text: a CSV header and one record per row, and the way back from text to
// rows. The text is read back exactly or not at all: every record must be what csvLine() makes
// of the row it reads as, byte for byte, so that nothing is ever guessed.
//
// A log holds whatever a chip's strings hold. In the form new logs take, every row is one line:
// a backslash, and every byte that is a control character (newline, CR, NUL, ESC...) or no part
// of valid UTF-8, is written as an escape (\\ \n \r \t \xHH), and a field holding a comma or a
// quote is quoted as CSV quotes it. Logs begun by earlier versions have the legacy header; their
// fields hold those bytes as they are (a field holding a line break is quoted and spans lines),
// and rows added to them keep that form.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct LogRow {
    std::string time; // ISO 8601, UTC
    std::string serial;
    std::string location;
    std::string path;
    std::string oldIdentity;
    std::string newIdentity;
    std::string result; // started, done, failed
    std::string error;
    bool operator==(const LogRow&) const = default;
};

enum class LogFormat {
    OneLinePerRow, // escaped fields; the header LOG_HEADER
    Legacy,        // raw fields, quoted where they must be; the header LEGACY_LOG_HEADER
};

inline constexpr std::string_view LOG_HEADER =
    "time (UTC),serial,location,path,old identity,new identity,result,error";
inline constexpr std::string_view LEGACY_LOG_HEADER =
    "time,serial,location,path,old identity,new identity,result,error";

// One field of CSV that is never read back as a log (the ledger's export), and may be shown on a
// terminal: as a log of the current form writes a field (a backslash doubled, control characters
// and bytes that are not UTF-8 as \n, \r, \t and \xhh, quoted where it holds a comma or a
// quote), with C1 controls and bidirectional formatting characters escaped as well, each of their
// bytes as \xhh, as the log's own reading would take them back.
std::string exportField(std::string_view value);

// The header line of a log of this form, newline included.
std::string headerLine(LogFormat format);
// One row as a line of the log, newline included.
std::string csvLine(const LogRow& row, LogFormat format = LogFormat::OneLinePerRow);

struct ParsedLog {
    LogFormat format = LogFormat::OneLinePerRow;
    std::vector<LogRow> rows;
    // The header and the complete rows: the bytes a torn row is cut back to. Zero when the text
    // is empty or holds only the start of a header.
    std::size_t completeBytes = 0;
    // Where a row cut short (no newline ends it) begins, and its size; 0 when there is none.
    int tornLine = 0;
    std::size_t tornBytes = 0;
};

// Reads a log's text. Throws a CommandFailure (status Usage) naming the file and line where the
// text is not a log as this program writes it; the last record may be cut short (a crash, a
// power cut, a full disk), and is then left out and named in `tornLine`.
ParsedLog parseLog(std::string_view text, const std::string& fileName);

} // namespace cli
