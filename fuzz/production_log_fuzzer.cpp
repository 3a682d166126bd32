// The production log's text: any bytes read as a log, and rows of any bytes written and read
// back, whole and cut short at any byte.
//
// Input: a mode byte. Bit 0 clear: the rest is a log's text, read as it stands. Bit 0 set: bit 1
// picks the form (clear: one line per row, set: legacy), the next byte the number of rows (1 to
// 4), then each row's eight fields (a length byte and that many bytes each), then where to cut
// the text (LE16, modulo its length plus one).

#include "byte_reader.h"
#include "check.h"
#include "cli/failure.h"
#include "cli/log_format.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using cli::LogFormat;
using cli::LogRow;

std::optional<cli::ParsedLog> parsed(const std::string& text) {
    try {
        return cli::parseLog(text, "log.csv");
    } catch (const cli::CommandFailure& failure) {
        FUZZ_CHECK(std::string(failure.what()).starts_with("log.csv: line "));
        return std::nullopt;
    }
}

// Whatever is read is exactly what the rows are written as, and only a row cut short is left.
void checkAnyText(const std::string& text) {
    const auto log = parsed(text);
    if (!log) {
        return;
    }
    FUZZ_CHECK(log->completeBytes + log->tornBytes == text.size());
    FUZZ_CHECK((log->tornLine > 0) == (log->tornBytes > 0));
    std::string written = log->completeBytes > 0 ? cli::headerLine(log->format) : std::string();
    for (const LogRow& row : log->rows) {
        written += cli::csvLine(row, log->format);
    }
    FUZZ_CHECK(written == text.substr(0, log->completeBytes));
    const std::string torn = text.substr(log->completeBytes);
    FUZZ_CHECK(torn.find('\n') == std::string::npos || log->format == LogFormat::Legacy ||
               log->completeBytes == 0);
}

void checkRows(fuzz::ByteReader& in, LogFormat format) {
    const std::size_t count = in.byte() % 4 + 1;
    std::vector<LogRow> rows(count);
    for (LogRow& row : rows) {
        for (std::string* field : {&row.time, &row.serial, &row.location, &row.path,
                                   &row.oldIdentity, &row.newIdentity, &row.result, &row.error}) {
            *field = in.counted();
        }
    }
    std::string text = cli::headerLine(format);
    std::vector<std::size_t> ends; // where each row's line ends
    for (const LogRow& row : rows) {
        const std::string line = cli::csvLine(row, format);
        FUZZ_CHECK(format == LogFormat::Legacy || std::count(line.begin(), line.end(), '\n') == 1);
        text += line;
        ends.push_back(text.size());
    }
    const auto whole = parsed(text);
    FUZZ_CHECK(whole && whole->rows == rows && whole->completeBytes == text.size());

    const std::size_t cut = in.le16() % (text.size() + 1);
    const std::string prefix = text.substr(0, cut);
    const auto log = parsed(prefix);
    const std::size_t kept =
        std::count_if(ends.begin(), ends.end(), [&](std::size_t end) { return end <= cut; });
    const std::size_t header = cli::headerLine(format).size();
    const std::size_t complete = cut < header ? 0 : kept ? ends[kept - 1] : header;
    if (!log) {
        // Only the legacy form refuses a row cut short: one whose fields hold a line break and,
        // after it, what reads as a complete row.
        FUZZ_CHECK(format == LogFormat::Legacy && prefix.find('\n', complete) != std::string::npos);
        return;
    }
    FUZZ_CHECK(log->rows == std::vector<LogRow>(rows.begin(), rows.begin() + long(kept)));
    FUZZ_CHECK(log->completeBytes == complete);
    FUZZ_CHECK(log->tornBytes == cut - complete);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t mode = in.byte();
    if (mode & 1) {
        checkRows(in, mode & 2 ? LogFormat::Legacy : LogFormat::OneLinePerRow);
    } else {
        const std::size_t rest = in.left();
        checkAnyText(std::string(reinterpret_cast<const char*>(data) + (size - rest), rest));
    }
    return 0;
}
